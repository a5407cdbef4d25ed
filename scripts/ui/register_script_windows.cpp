#include "scripts/ui/register_script_windows.h"

#include "common/ui/text_control.h"
#include "common/ui/window_host.h"
#include "scripts/ui/history_window.h"
#include "scripts/ui/sql_editor_window.h"

#include <QTabWidget>

namespace {

QString lineEnd(const TextControl &editor)
{
    switch (editor.eolMode()) {
    case QsciScintilla::EolWindows:
        return QStringLiteral("\r\n");
    case QsciScintilla::EolMac:
        return QStringLiteral("\r");
    case QsciScintilla::EolUnix:
        break;
    }
    return QStringLiteral("\n");
}

// Two empty lines added at the end (a final line break opens no line of its own), the caret
// at the start of the last line, and the clipboard pasted there.
void pasteAfterEmptyLine(TextControl &editor)
{
    const QString text = editor.text();
    const QString eol = lineEnd(editor);
    const bool endsWithBreak = text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'));
    editor.append(text.isEmpty() || endsWithBreak ? eol : eol + eol);
    editor.setCursorPosition(editor.lines() - 1, 0);
    editor.paste();
}

// Script As: the statement goes to the first SQL editor, a new one when none is open.
void scriptIntoEditor(WindowHost &host, const std::function<void()> &putOnClipboard)
{
    const auto findEditor = [&host] {
        return qobject_cast<Twnd_welk_Query *>(
            host.FindChild(QLatin1String(QueryWindowClass), QString()));
    };
    Twnd_welk_Query *editor = findEditor();
    if (!editor) {
        host.openSqlEditor();
        editor = findEditor();
    }
    if (!editor)
        return;
    putOnClipboard();
    // The statement lands where the user sees it: the editor in front, on its text.
    host.bringToFront(editor);
    editor->pc->setCurrentWidget(editor->tsEditor);
    pasteAfterEmptyLine(*editor->Editor);
    editor->Editor->setFocus();
}

} // namespace

void registerScriptWindows()
{
    WindowHost::registerChildFactory(QLatin1String(QueryWindowClass),
                                     [] { return new Twnd_welk_Query; });
    WindowHost::registerChildFactory(QLatin1String(HistoryWindowClass),
                                     [] { return new Twnd_welk_History; });
    WindowHost::setScriptHandler(&scriptIntoEditor);
}
