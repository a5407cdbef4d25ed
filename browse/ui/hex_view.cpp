/*
 * Shows a byte array as rows of offset, hex digits and characters, and lets the user type over it
 * in place. Key and mouse handlers turn input into a byte offset for moveCaret, which clamps it,
 * updates the selection, scrolls and repaints. The same pixel functions serve painting and hit
 * testing, so a change in layout reaches both. Typed input goes to the HexDocument, and edited()
 * follows only when the document accepts it.
 */
#include "browse/ui/hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

constexpr int Margin = 4;
constexpr qint64 CopyLimit = qint64(1) << 23;
const QColor ChangedText(128, 0, 0);     // maroon
const QColor ChangedBack(255, 255, 168); // light yellow

} // namespace

HexView::HexView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    setFont(font);
    const QFontMetrics metrics(font);
    // The floor of 1 keeps visibleRows and offsetAt, which divide by these sizes, from dividing by
    // zero.
    m_charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    static const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        // The high four bits pick the first digit and the low four the second: 0x3F gives 3 and
        // 15, so "3F".
        const QChar pair[2] = {QLatin1Char(digits[b >> 4]), QLatin1Char(digits[b & 15])};
        m_hexGlyphs[b].setText(QString(pair, 2));
        m_textGlyphs[b].setText(QString(HexDocument::textChar(uchar(b))));
        for (QStaticText *t : {&m_hexGlyphs[b], &m_textGlyphs[b]}) {
            t->setTextFormat(Qt::PlainText);
            t->setPerformanceHint(QStaticText::AggressiveCaching);
            t->prepare(QTransform(), font);
        }
    }
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    updateScrollBars();
}

void HexView::setData(const QByteArray &bytes)
{
    // Loaded first because updateScrollBars takes the row count from the document. Caret and
    // anchor are reset, as old offsets may lie past the new end; the active column is kept.
    m_doc.load(bytes);
    m_caret = 0;
    m_low = false;
    m_anchor = -1;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

int HexView::offsetDigits() const
{
    return m_doc.offsetText(0).size();
}

int HexView::hexX() const
{
    return Margin + (offsetDigits() + 2) * m_charWidth;
}

int HexView::byteHexX(int column) const
{
    // A byte takes three character cells, two digits and a gap, and one more cell separates the
    // halves of the row: column 7 starts 21 cells in, column 8 at 25. textX passes 16 to get the
    // position past the last byte.
    return hexX() + (column * 3 + (column >= 8 ? 1 : 0)) * m_charWidth;
}

int HexView::textX() const
{
    return byteHexX(HexDocument::BytesPerRow) + m_charWidth;
}

int HexView::documentWidth() const
{
    return textX() + HexDocument::BytesPerRow * m_charWidth + Margin;
}

int HexView::visibleRows() const
{
    return std::max(1, viewport()->height() / m_lineHeight);
}

void HexView::updateScrollBars()
{
    const qint64 rows = m_doc.rowCount() + 1; // the row after the last byte holds nothing
    // With 100 rows of data and 20 visible, rows is 101 and the highest scroll value 81. The cap
    // below is needed because scroll bars hold an int, while rows is 64-bit.
    const qint64 last = std::max<qint64>(0, rows - visibleRows());
    verticalScrollBar()->setRange(0, int(std::min<qint64>(last, INT_MAX)));
    verticalScrollBar()->setPageStep(visibleRows());
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, documentWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(m_charWidth);
}

void HexView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

qint64 HexView::selectionStart() const
{
    // Without a selection the pair is 1 and 0, so a test for start <= offset <= end fails for any
    // byte and paintEvent needs no special case.
    return hasSelection() ? std::min(m_anchor, m_caret) : 1;
}

qint64 HexView::selectionEnd() const
{
    return hasSelection() ? std::max(m_anchor, m_caret) : 0;
}

void HexView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const QPalette &pal = palette();
    p.fillRect(viewport()->rect(), pal.base());
    p.setFont(font());
    const int dx = -horizontalScrollBar()->value();
    const qint64 firstRow = verticalScrollBar()->value();
    const int rows = visibleRows() + 1;
    const qint64 size = m_doc.size();
    const QByteArray &bytes = m_doc.bytes();
    const qint64 selFirst = selectionStart();
    const qint64 selLast = selectionEnd();

    for (int r = 0; r < rows; ++r) {
        const qint64 row = firstRow + r;
        const qint64 rowStart = row * HexDocument::BytesPerRow;
        if (rowStart >= size)
            break;
        const int y = r * m_lineHeight;
        p.setPen(pal.color(QPalette::Mid).darker(150));
        p.drawText(dx + Margin, y + m_ascent, m_doc.offsetText(rowStart));
        const int count = int(std::min<qint64>(HexDocument::BytesPerRow, size - rowStart));
        for (int c = 0; c < count; ++c) {
            const qint64 offset = rowStart + c;
            const uchar b = uchar(bytes.at(offset));
            const bool selected = offset >= selFirst && offset <= selLast;
            const bool changed = m_doc.isChanged(offset);
            QColor fore = pal.color(QPalette::Text);
            if (selected)
                fore = pal.color(QPalette::HighlightedText);
            else if (changed)
                fore = ChangedText;
            const QRect hexRect(dx + byteHexX(c), y, 2 * m_charWidth, m_lineHeight);
            const QRect textRect(dx + textX() + c * m_charWidth, y, m_charWidth, m_lineHeight);
            if (selected || changed) {
                const QColor back = selected ? pal.color(QPalette::Highlight) : ChangedBack;
                p.fillRect(hexRect, back);
                p.fillRect(textRect, back);
            }
            p.setPen(fore);
            p.drawStaticText(hexRect.topLeft(), m_hexGlyphs[b]);
            p.drawStaticText(textRect.topLeft(), m_textGlyphs[b]);
            if (offset == m_caret) {
                // A box in the active column, a dotted one on the same byte in the other.
                const QRect nibble(
                    hexRect.x() + (m_low ? m_charWidth : 0), y, m_charWidth, m_lineHeight);
                QPen solid(pal.color(QPalette::Text), hasFocus() ? 2 : 1);
                QPen dotted(pal.color(QPalette::Text), 1, Qt::DotLine);
                // In the hex column the solid box holds just the digit that the next key replaces.
                // The text column has no halves, so the hex box then spans both digits.
                p.setBrush(Qt::NoBrush);
                p.setPen(m_inText ? dotted : solid);
                p.drawRect((m_inText ? hexRect : nibble).adjusted(0, 0, -1, -1));
                p.setPen(m_inText ? solid : dotted);
                p.drawRect(textRect.adjusted(0, 0, -1, -1));
            }
        }
    }
    if (size == 0 && hasFocus()) {
        p.setPen(pal.color(QPalette::Text));
        p.drawRect(QRect(dx + hexX(), 0, m_charWidth, m_lineHeight).adjusted(0, 0, -1, -1));
    }
}

void HexView::ensureCaretVisible()
{
    // Scrolls by the least amount: with 20 rows visible from row 0, a caret on row 25 sets the
    // value to 6. It reads m_caret and m_inText, so both must be set before the call.
    const qint64 row = m_caret / HexDocument::BytesPerRow;
    QScrollBar *v = verticalScrollBar();
    if (row < v->value())
        v->setValue(int(row));
    else if (row >= v->value() + visibleRows())
        v->setValue(int(row - visibleRows() + 1));
    const int column = int(m_caret % HexDocument::BytesPerRow);
    const int left = m_inText ? textX() + column * m_charWidth : byteHexX(column);
    QScrollBar *h = horizontalScrollBar();
    if (left < h->value())
        h->setValue(left - Margin);
    else if (left + 2 * m_charWidth > h->value() + viewport()->width())
        h->setValue(left + 2 * m_charWidth - viewport()->width());
}

void HexView::moveCaret(qint64 offset, bool low, bool extend)
{
    const qint64 last = std::max<qint64>(0, m_doc.size() - 1);
    offset = std::clamp<qint64>(offset, 0, last);
    // The old caret becomes the anchor only on the first extending move; later ones keep it, so
    // the selection grows and shrinks around that point. This must happen before m_caret changes.
    if (extend) {
        if (m_anchor < 0)
            m_anchor = m_caret;
    } else {
        m_anchor = -1;
    }
    m_caret = offset;
    m_low = low && !m_inText;
    ensureCaretVisible();
    viewport()->update();
}

void HexView::setCaret(qint64 offset, bool extendSelection)
{
    moveCaret(offset, false, extendSelection);
}

void HexView::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const qint64 row = HexDocument::BytesPerRow;
    const qint64 page = qint64(visibleRows()) * row;
    if (event->matches(QKeySequence::SelectAll)) {
        if (m_doc.size() > 0) {
            m_anchor = 0;
            m_caret = m_doc.size() - 1;
            viewport()->update();
        }
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        // Plain arrows in the hex column go digit by digit: from the low digit to the high one,
        // then to the low digit of the byte before. With Shift, or in the text column, they go
        // byte by byte.
        if (!m_inText && m_low && !shift)
            moveCaret(m_caret, false, false);
        else if (!m_inText && !shift && m_caret > 0)
            moveCaret(m_caret - 1, true, false);
        else
            moveCaret(m_caret - 1, false, shift);
        return;
    case Qt::Key_Right:
        if (!m_inText && !m_low && !shift)
            moveCaret(m_caret, true, false);
        else
            moveCaret(m_caret + 1, false, shift);
        return;
    case Qt::Key_Up:
        moveCaret(m_caret >= row ? m_caret - row : m_caret, m_low, shift);
        return;
    case Qt::Key_Down:
        // Checked here because the clamp in moveCaret would change the column: with 35 bytes, Down
        // from 20 would reach 36, so the caret stays at 20.
        moveCaret(m_caret + row < m_doc.size() ? m_caret + row : m_caret, m_low, shift);
        return;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - visibleRows());
        // Stops in the top row at the same column: from byte 83 with a page of 320, the result is
        // 3.
        moveCaret(std::max<qint64>(m_caret % row, m_caret - page), m_low, shift);
        return;
    case Qt::Key_PageDown: {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + visibleRows());
        qint64 target = m_caret + page;
        // Goes back row by row until the target exists, which keeps the column: with 100 bytes,
        // the caret at 5 and a page of 320, 325 comes down to 85. It stops at the caret's own row
        // at the latest.
        while (target >= m_doc.size() && target - row >= m_caret)
            target -= row;
        moveCaret(target, m_low, shift);
        return;
    }
    case Qt::Key_Home:
        moveCaret(ctrl ? 0 : m_caret - m_caret % row, false, shift);
        return;
    case Qt::Key_End:
        moveCaret(ctrl ? m_doc.size() - 1 : m_caret - m_caret % row + row - 1, false, shift);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab arrives here only because focusNextPrevChild refuses the focus change. The selection
        // is kept.
        m_inText = !m_inText;
        m_low = false;
        ensureCaretVisible();
        viewport()->update();
        return;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() != 1 || ctrl || m_doc.size() == 0 || !text.at(0).isPrint()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const QChar c = text.at(0);
    if (m_inText) {
        if (m_doc.typeChar(m_caret, c)) {
            moveCaret(m_caret + 1, false, false);
            Q_EMIT edited();
        }
    } else if (m_doc.typeNibble(m_caret, !m_low, c)) {
        // Typing 4 then F at byte 10 sets the high digit and moves to the low one, then sets that
        // and moves to byte 11. The caret moves before edited() is emitted, so listeners see the
        // new position.
        if (m_low)
            moveCaret(m_caret + 1, false, false);
        else
            moveCaret(m_caret, true, false);
        Q_EMIT edited();
    }
}

bool HexView::focusNextPrevChild(bool)
{
    return false; // Tab changes the column
}

qint64 HexView::offsetAt(const QPoint &pos, bool *inText, bool *lowNibble) const
{
    const int x = pos.x() + horizontalScrollBar()->value();
    const qint64 row = verticalScrollBar()->value() + pos.y() / m_lineHeight;
    int column = -1;
    *lowNibble = false;
    if (x >= textX() - m_charWidth / 2) {
        *inText = true;
        column = std::clamp((x - textX()) / m_charWidth, 0, HexDocument::BytesPerRow - 1);
    } else {
        *inText = false;
        // Searched from the right, so the first column starting at or before x wins and the gap
        // after a byte counts as its low digit. The c == 0 case catches points left of the hex
        // column.
        for (int c = HexDocument::BytesPerRow - 1; c >= 0; --c) {
            if (x >= byteHexX(c) || c == 0) {
                column = c;
                *lowNibble = x >= byteHexX(c) + m_charWidth;
                break;
            }
        }
    }
    const qint64 offset = row * HexDocument::BytesPerRow + column;
    // Points past the data give the last byte. A drag above the view can give a negative offset,
    // which moveCaret clamps.
    return std::min(offset, m_doc.size() - 1);
}

void HexView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_doc.size() == 0)
        return QAbstractScrollArea::mousePressEvent(event);
    bool inText = false;
    bool low = false;
    const qint64 offset = offsetAt(event->position().toPoint(), &inText, &low);
    m_inText = inText;
    moveCaret(offset, low, event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_doc.size() == 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    bool inText = false;
    bool low = false;
    const qint64 offset = offsetAt(event->position().toPoint(), &inText, &low);
    // Skipped within the same byte, so a slight shake while clicking neither starts a selection
    // nor loses the low digit. The column under the pointer is ignored: a drag stays in the one it
    // began in.
    if (offset != m_caret)
        moveCaret(offset, false, true);
}

void HexView::copySelection()
{
    if (m_doc.size() == 0)
        return;
    const qint64 first = hasSelection() ? selectionStart() : m_caret;
    const qint64 last = hasSelection() ? selectionEnd() : m_caret;
    if (last - first >= CopyLimit)
        return; // a text of hundreds of megabytes helps no one on the clipboard
    QString text;
    if (m_inText) {
        for (qint64 i = first; i <= last; ++i)
            text += HexDocument::textChar(uchar(m_doc.bytes().at(i)));
    } else {
        // The selection includes its last byte, while hexText is given an end one past it: bytes 4
        // to 6 become 4 and 7.
        text = m_doc.hexText(first, last + 1);
    }
    QGuiApplication::clipboard()->setText(text);
}
