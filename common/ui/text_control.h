#pragma once

#include "common/ui/qscintilla.h"

#include <QFont>
#include <QString>

// What a find or replace looks for.
struct SearchOptions
{
    QString text;
    bool matchCase = false;
    bool wholeWord = false;
    bool forward = true; // the dialog's direction "Down"
};

// The source editor control of the SQL editor and history windows (script editor, result
// buffer, history text), with the editing options, keystrokes, status line, search and
// selection modes the windows share.
class TextControl : public QsciScintilla
{
    Q_OBJECT

public:
    enum class SelectionMode { Normal, Line, Column };

    explicit TextControl(QWidget *parent = nullptr);

    // Fixed-pitch font of the size, a line-number gutter as wide as the digits (wider once the
    // line numbers need more), the caret
    // line on yellow, automatic indent, the caret allowed past the end of a line, tabs
    // turned into spaces, LF line ends.
    void setupEditing(int pointSize, int numberDigits);
    // Shift+Enter and Esc (left to the window's Stop) removed; Ctrl+Z redoes, Alt+Backspace
    // undoes, Ctrl+Y and Ctrl+Shift+Z redo. With the standard editing keys Ctrl+Z undoes
    // (Alt+Backspace too) and Ctrl+Y and Ctrl+Shift+Z redo.
    void remapKeys();
    // The standard editing keys for every control that remaps its keys, now and later.
    static void setStandardEditingKeys(bool on);
    static bool usesStandardEditingKeys();
    // Widens (or narrows, down to the digits set up) the line-number gutter when the line
    // count has crossed a power of ten since the last call; otherwise costs a comparison.
    // Runs whenever the control reports a new line count; text appended with its change
    // reports off must call it.
    void fitNumberMargin();
    // false: the Tab key moves the focus instead of going into the text.
    void setTabTakesText(bool takes) { m_tabTakesText = takes; }

    // "Line: %d:  Col: %d  Char: %d  Lines: %d  Selected: %d" for the caret.
    QString statusText() const;
    // Lines as the status shows them: an empty text has none.
    int lineCountShown() const;
    // The word at the caret (empty when the caret is not on a word).
    QString wordAtCaret() const;

    SelectionMode selectionMode() const;
    void setSelectionMode(SelectionMode mode);

    // The whole text, its selection, and replacing the whole text (without undo). Unlike
    // QsciScintilla's own, these keep a NUL character and what follows it: a script read
    // from a file may hold one, and the run reports it instead of losing the rest.
    QString text() const;
    using QsciScintilla::text; // one line
    QString selectedText() const;
    void setText(const QString &text);

    // Removes every mark and every line.
    void clearAll();
    bool canPaste() const;
    // Searches from the caret (forward from the selection's end, backward from its start)
    // and selects the hit. False when there is none or the text is empty.
    bool find(const SearchOptions &options);
    // Searches forward from the selection's start, whatever the direction, and replaces the
    // first hit or, with all, every hit up to the end. Returns the number replaced.
    int replace(const SearchOptions &options, const QString &replacement, bool all);

    // The editors' font: Courier New or the system's fixed-pitch substitute.
    static QFont fixedFont(int pointSize);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    bool m_tabTakesText = true;
    bool m_keysRemapped = false;
    int m_minNumberDigits = 0; // 0: no line-number gutter
    int m_numberDigits = 0;    // what the gutter is as wide as now
};
