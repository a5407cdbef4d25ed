#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "scripts/script_span.h"

// Where a script run writes: the result buffer (lines), the message list (one entry per failed
// statement) and the run status. The SQL editor window shows them in its controls; the headless
// runner streams the lines to standard output and only counts them; tests record them. The run
// and the renderer write through these operations only and never read lines back, so a host
// need not keep what it was given.
//
// Line rules, the same for every host: a line break (CR LF, LF or CR) inside a text always
// starts a new buffer line.
// Appends text to out with each line break in it (CR LF, LF or CR) made one LF, as the line
// rules want it; returns the number of breaks.
qint64 appendWithLfBreaks(QByteArray &out, QByteArrayView text);

class ResultPage
{
public:
    virtual ~ResultPage() = default;

    // Appends the text as the next buffer line (line breaks inside it start further lines).
    virtual void addLine(const QString &text) = 0;
    // Appends the text broken into lines at CR LF, LF or CR. A line break at its very end
    // closes the last line instead of starting an empty one; an empty text adds nothing.
    virtual void addText(const QString &text);
    // addLine with the text as UTF-8 (well-formed): listings write their rows this way, and a
    // host that keeps UTF-8 takes the bytes as they are.
    virtual void addUtf8Line(QByteArrayView text);
    // The run's progress and result ("Executing statement #3", "Done: ..."); the editor window
    // also puts it into its caption.
    virtual void showRunStatus(const QString &text) = 0;
    // Removes every line (and every mark) from the buffer.
    virtual void clearBuffer() = 0;
    // Marks the line the next added line will occupy (lineCount() + 1) as a statement's start.
    virtual void markStatementStart() = 0;
    // Adds an entry to the message list; its buffer line is lineCount() + 1, where the error
    // heading will go. span is where the statement stands in the editor's script (its line
    // is shown with the entry). The texts hold no line breaks.
    virtual void addMessageEntry(int number,
                                 const ScriptSpan &span,
                                 const QString &message,
                                 const QString &statement)
        = 0;
    virtual void clearMessageList() = 0;
    virtual void caretToLastLine() = 0;
    // Holds back and releases the display of the buffer for the length of a run.
    virtual void suspendUpdates() = 0;
    virtual void resumeUpdates() = 0;
    // Lines in the buffer now.
    virtual qint64 lineCount() const = 0;

    // Many lines at once, as UTF-8 (well-formed) joined by LF, with no other line break
    // inside; lines is how many there are (one more than the LFs). Replayed runs hand their
    // output over this way; a host that keeps UTF-8 takes the block as it is.
    virtual void addJoinedUtf8Lines(const QByteArray &joined, qint64 lines);
    // Bytes handed over that are still on their way into the page on a thread of the
    // page's own; a host that feeds the page waits while there are many, and for none
    // before resumeUpdates(). Pages without such a thread always have none.
    virtual qint64 backlog() const { return 0; }
    // The host has handed over all it has for now and waits for backlog() to reach none:
    // work the page holds back to do in larger pieces is to be done now.
    virtual void settle() {}
};
