#pragma once

#include "browse/hex_document.h"

#include <QAbstractScrollArea>
#include <QStaticText>

// A hex editor for values of any size: 16 bytes a row with "0x" offsets, the hex column and
// the text column. Only the visible rows are painted. Typing overwrites (hex digits in the hex
// column, characters in the text column); bytes typed over are drawn in maroon on light
// yellow. Arrows, Page Up/Down, Home/End (row), Ctrl+Home/End move the caret, Shift extends
// the selection, Tab changes column, Ctrl+A selects all, Ctrl+C copies the selection.
class HexView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit HexView(QWidget *parent = nullptr);

    void setData(const QByteArray &bytes);
    const HexDocument &document() const { return m_doc; }
    HexDocument &document() { return m_doc; }

    qint64 caret() const { return m_caret; }
    bool caretInText() const { return m_inText; }
    void setCaret(qint64 offset, bool extendSelection = false);
    // Selected bytes, first and last included; first > last when nothing is selected.
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    bool hasSelection() const { return m_anchor >= 0; }

Q_SIGNALS:
    void edited();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int offsetDigits() const;
    int hexX() const;  // left edge of the hex column, in pixels from the document's left
    int textX() const; // left edge of the text column
    int byteHexX(int column) const;
    int documentWidth() const;
    int visibleRows() const;
    void updateScrollBars();
    void ensureCaretVisible();
    // The byte and column under a viewport point; -1 when none.
    qint64 offsetAt(const QPoint &pos, bool *inText, bool *lowNibble) const;
    void moveCaret(qint64 offset, bool low, bool extend);
    void copySelection();

    HexDocument m_doc;
    qint64 m_caret = 0;
    bool m_low = false;    // the caret is on the low half of its byte (hex column)
    bool m_inText = false; // the caret is in the text column
    qint64 m_anchor = -1;  // the selection's other end; -1: none
    int m_charWidth = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    // Laid out once: painting a screen of bytes draws these, never lays out text.
    QStaticText m_hexGlyphs[256];
    QStaticText m_textGlyphs[256];
};
