#include "common/ui/text_control.h"

#include "common/ui/theme.h"

#include <QGuiApplication>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QColor>

#include <algorithm>

namespace {

// The control's own accessible text works out the caret's offset by counting characters from
// the start of the text on every caret move and scroll: in a result buffer of a million lines
// each of them stalls for a good part of a second. When no assistive technology is listening
// nobody reads that text, so a plain editable-text entry stands in; with one listening, the
// full interface is used for controls made from then on.
QAccessibleInterface *plainAccessible(const QString &, QObject *object)
{
    auto *control = qobject_cast<TextControl *>(object);
    if (!control || QAccessible::isActive())
        return nullptr;
    return new QAccessibleWidget(control, QAccessible::EditableText);
}

QsciCommand *command(QsciScintilla &control, QsciCommand::Command id)
{
    return control.standardCommands()->find(id);
}

} // namespace

TextControl::TextControl(QWidget *parent)
    : QsciScintilla(parent)
{
    // Installed after the base class has put up its own, so it is asked first.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(plainAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setUtf8(true);
    setEolMode(EolUnix);
    connect(this, &QsciScintilla::linesChanged, this, [this] { fitNumberMargin(); });
    // Typing is undone a word or a line at a time: Scintilla would join a whole run of typing
    // into one step. An empty undo group after a blank or a line break ends the step.
    connect(this, &QsciScintillaBase::SCN_CHARADDED, this, [this](int ch) {
        if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
            SendScintilla(SCI_BEGINUNDOACTION);
            SendScintilla(SCI_ENDUNDOACTION);
        }
    });
}

namespace {

bool standardEditingKeys = false;

} // namespace

void TextControl::setStandardEditingKeys(bool on)
{
    standardEditingKeys = on;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *control = qobject_cast<TextControl *>(widget);
        if (control && control->m_keysRemapped)
            control->remapKeys();
    }
}

bool TextControl::usesStandardEditingKeys()
{
    return standardEditingKeys;
}

void TextControl::fitNumberMargin()
{
    if (m_minNumberDigits <= 0)
        return;
    int digits = 1;
    for (long limit = 10; lines() >= limit && digits < 19; limit *= 10)
        ++digits;
    digits = std::max(digits, m_minNumberDigits);
    if (digits == m_numberDigits)
        return;
    m_numberDigits = digits;
    // A digit more than the numbers have: the control pads the number on both sides.
    setMarginWidth(0, QString(digits + 1, QLatin1Char('0')));
}

QFont TextControl::fixedFont(int pointSize)
{
    QFont font(QStringLiteral("Courier New"), pointSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

void TextControl::setupEditing(int pointSize, int numberDigits)
{
    const QFont font = fixedFont(pointSize);
    setFont(font);
    setMarginsFont(font);
    setMarginType(0, NumberMargin);
    setMarginLineNumbers(0, true);
    m_minNumberDigits = numberDigits;
    m_numberDigits = 0;
    fitNumberMargin();
    setCaretLineVisible(true);
    setCaretLineBackgroundColor(caretLineColour(QGuiApplication::palette()));
    setAutoIndent(true);
    setIndentationsUseTabs(false);
    setTabWidth(8);
    setTabIndents(true);
    setBackspaceUnindents(true);
    setWrapMode(WrapNone);
    SendScintilla(SCI_SETVIRTUALSPACEOPTIONS, SCVS_USERACCESSIBLE | SCVS_RECTANGULARSELECTION);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
}

void TextControl::remapKeys()
{
    m_keysRemapped = true;
    command(*this, QsciCommand::Newline)->setAlternateKey(0); // Shift+Enter
    // Clear the alternate first: it is the key undo keeps.
    QsciCommand *undo = command(*this, QsciCommand::Undo);
    QsciCommand *redo = command(*this, QsciCommand::Redo);
    undo->setAlternateKey(0);
    redo->setAlternateKey(0);
    if (standardEditingKeys) {
        redo->setKey(int(Qt::CTRL) | Qt::Key_Y);
        undo->setKey(int(Qt::CTRL) | Qt::Key_Z);
        undo->setAlternateKey(int(Qt::ALT) | Qt::Key_Backspace);
    } else {
        undo->setKey(int(Qt::ALT) | Qt::Key_Backspace);
        redo->setKey(int(Qt::CTRL) | Qt::Key_Z);
        redo->setAlternateKey(int(Qt::CTRL) | Qt::Key_Y);
    }
    // A third redo key, as most programs have it; a command holds only two.
    SendScintilla(SCI_ASSIGNCMDKEY, 'Z' + ((SCMOD_CTRL | SCMOD_SHIFT) << 16), SCI_REDO);
    // The control would take Esc for itself; the window's Stop needs it.
    command(*this, QsciCommand::Cancel)->setKey(0);
}

bool TextControl::focusNextPrevChild(bool next)
{
    if (!m_tabTakesText)
        return QWidget::focusNextPrevChild(next);
    return QsciScintilla::focusNextPrevChild(next);
}

int TextControl::lineCountShown() const
{
    return length() == 0 ? 0 : lines();
}

QString TextControl::statusText() const
{
    const TextControl *self = this;
    const long pos = self->SendScintilla(SCI_GETCURRENTPOS);
    const long line = self->SendScintilla(SCI_LINEFROMPOSITION, pos);
    const long virtualSpace = self->SendScintilla(SCI_GETSELECTIONNCARETVIRTUALSPACE,
                                                  self->SendScintilla(SCI_GETMAINSELECTION));
    const long column = self->SendScintilla(SCI_GETCOLUMN, pos) + virtualSpace;
    const long lineEnd = self->SendScintilla(SCI_GETLINEENDPOSITION, line);
    uint code = 0;
    if (virtualSpace == 0 && pos < lineEnd) {
        const long after = self->SendScintilla(SCI_POSITIONAFTER, pos);
        const QList<uint> chars = text(int(pos), int(after)).toUcs4();
        if (!chars.isEmpty())
            code = chars.constFirst();
    }
    const long selStart = self->SendScintilla(SCI_GETSELECTIONSTART);
    const long selEnd = self->SendScintilla(SCI_GETSELECTIONEND);
    const long selected = self->SendScintilla(SCI_COUNTCHARACTERS, selStart, selEnd);
    return QStringLiteral("Line: %1:  Col: %2  Char: %3  Lines: %4  Selected: %5")
        .arg(line + 1)
        .arg(column + 1)
        .arg(code)
        .arg(lineCountShown())
        .arg(selected);
}

QString TextControl::text() const
{
    const long length = SendScintilla(SCI_GETLENGTH);
    QByteArray bytes(length, Qt::Uninitialized);
    // Room for the terminating NUL Scintilla writes.
    bytes.reserve(length + 1);
    SendScintilla(SCI_GETTEXT, static_cast<unsigned long>(length) + 1, bytes.data());
    return QString::fromUtf8(bytes.constData(), length);
}

QString TextControl::selectedText() const
{
    const long start = SendScintilla(SCI_GETSELECTIONSTART);
    const long end = SendScintilla(SCI_GETSELECTIONEND);
    if (end <= start || SendScintilla(SCI_GETSELECTIONS) != 1)
        return QsciScintilla::selectedText(); // several or rectangular selections
    QByteArray bytes(end - start, Qt::Uninitialized);
    bytes.reserve(end - start + 1);
    SendScintilla(SCI_GETTEXTRANGE, start, end, bytes.data());
    return QString::fromUtf8(bytes.constData(), end - start);
}

void TextControl::setText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const bool readOnly = isReadOnly();
    setReadOnly(false);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()), bytes.constData());
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    setReadOnly(readOnly);
}

QString TextControl::wordAtCaret() const
{
    int line = 0;
    int index = 0;
    getCursorPosition(&line, &index);
    return wordAtLineIndex(line, index);
}

TextControl::SelectionMode TextControl::selectionMode() const
{
    switch (SendScintilla(SCI_GETSELECTIONMODE)) {
    case SC_SEL_LINES:
        return SelectionMode::Line;
    case SC_SEL_RECTANGLE:
    case SC_SEL_THIN:
        return SelectionMode::Column;
    default:
        return SelectionMode::Normal;
    }
}

void TextControl::setSelectionMode(SelectionMode mode)
{
    int value = SC_SEL_STREAM;
    if (mode == SelectionMode::Line)
        value = SC_SEL_LINES;
    else if (mode == SelectionMode::Column)
        value = SC_SEL_RECTANGLE;
    SendScintilla(SCI_SETSELECTIONMODE, value);
}

void TextControl::clearAll()
{
    markerDeleteAll();
    clear();
}

bool TextControl::canPaste() const
{
    return SendScintilla(SCI_CANPASTE) != 0;
}

bool TextControl::find(const SearchOptions &options)
{
    const QByteArray needle = options.text.toUtf8();
    if (needle.isEmpty())
        return false;
    const long start = SendScintilla(options.forward ? SCI_GETSELECTIONEND : SCI_GETSELECTIONSTART);
    const long end = options.forward ? SendScintilla(SCI_GETLENGTH) : 0;
    SendScintilla(SCI_SETTARGETSTART, start);
    SendScintilla(SCI_SETTARGETEND, end);
    SendScintilla(SCI_SETSEARCHFLAGS,
                  (options.matchCase ? SCFIND_MATCHCASE : 0)
                      | (options.wholeWord ? SCFIND_WHOLEWORD : 0));
    const long found = SendScintilla(SCI_SEARCHINTARGET, needle.size(), needle.constData());
    if (found < 0)
        return false;
    const long foundEnd = SendScintilla(SCI_GETTARGETEND);
    // Forward leaves the caret after the hit, backward before it, for the next search.
    if (options.forward)
        SendScintilla(SCI_SETSEL, found, foundEnd);
    else
        SendScintilla(SCI_SETSEL, foundEnd, found);
    return true;
}

int TextControl::replace(const SearchOptions &options, const QString &replacement, bool all)
{
    const QByteArray needle = options.text.toUtf8();
    if (needle.isEmpty())
        return 0;
    const QByteArray with = replacement.toUtf8();
    SendScintilla(SCI_SETSEARCHFLAGS,
                  (options.matchCase ? SCFIND_MATCHCASE : 0)
                      | (options.wholeWord ? SCFIND_WHOLEWORD : 0));
    long pos = SendScintilla(SCI_GETSELECTIONSTART);
    long lastStart = -1;
    long lastEnd = -1;
    int count = 0;
    beginUndoAction();
    for (;;) {
        SendScintilla(SCI_SETTARGETSTART, pos);
        SendScintilla(SCI_SETTARGETEND, SendScintilla(SCI_GETLENGTH));
        const long found = SendScintilla(SCI_SEARCHINTARGET, needle.size(), needle.constData());
        if (found < 0)
            break;
        SendScintilla(SCI_REPLACETARGET, with.size(), with.constData());
        lastStart = found;
        lastEnd = SendScintilla(SCI_GETTARGETEND);
        pos = lastEnd;
        ++count;
        if (!all)
            break;
    }
    endUndoAction();
    if (count > 0)
        SendScintilla(SCI_SETSEL, lastStart, lastEnd);
    return count;
}
