#pragma once

#include "scripts/result_page.h"

#include <QRegularExpression>
#include <QStringList>

// A result page that keeps everything it is given, the way the editor window's buffer would
// hold it: lines split at every line break, marks and message entries with their line numbers.
class RecordingPage : public ResultPage
{
public:
    struct Entry
    {
        int number = 0;
        QString message;
        QString statement;
        qint64 line = 0;
        ScriptSpan span;
    };

    QStringList lines;
    QStringList statuses;
    QList<Entry> entries;
    QList<qint64> statementMarks;
    int suspended = 0; // suspend minus resume calls
    int caretMoves = 0;
    int messageListClears = 0;

    void addLine(const QString &text) override
    {
        static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
        lines.append(text.split(breaks));
    }
    void showRunStatus(const QString &text) override { statuses.append(text); }
    void clearBuffer() override
    {
        lines.clear();
        statementMarks.clear();
    }
    void markStatementStart() override { statementMarks.append(lines.size() + 1); }
    void addMessageEntry(int number,
                         const ScriptSpan &span,
                         const QString &message,
                         const QString &statement) override
    {
        entries.append({number, message, statement, lines.size() + 1, span});
    }
    void clearMessageList() override
    {
        entries.clear();
        ++messageListClears;
    }
    void caretToLastLine() override { ++caretMoves; }
    void suspendUpdates() override { ++suspended; }
    void resumeUpdates() override { --suspended; }
    qint64 lineCount() const override { return lines.size(); }
};
