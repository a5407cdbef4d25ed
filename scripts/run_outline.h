#pragma once

#include "scripts/script_splitter.h"

#include <QString>

#include <vector>

// How a statement of a run ended.
enum class StatementStatus : quint8 { NotRun, Running, Done, Failed, Cancelled };

// What a run reports when a statement has ended: rows fetched by a query or affected by a
// command, and the time of its execution and listing.
struct StatementOutcome
{
    int number = 0;
    StatementStatus status = StatementStatus::Done;
    qint64 rows = 0;
    qint64 milliseconds = 0;
};

// The statements of the last run, one entry each in the order they came, with how each ended
// and the buffer line where its output starts. It fills while the run goes, a few calls per
// statement, never per row. It holds the statements' texts so that they can run again as the
// run split them, up to a budget of characters: past it only the texts of the statements that
// failed are kept (a script read from a file is not held whole after all).
class RunOutline
{
public:
    static constexpr qsizetype NoLimit = -1;
    // Characters of a statement's first line shown in the outline.
    static constexpr qsizetype FirstLineChars = 80;

    struct Entry
    {
        SqlStatement statement; // its text is empty when it was dropped (over the budget)
        StatementStatus status = StatementStatus::NotRun;
        qint64 rows = -1;         // -1: none reported
        qint64 milliseconds = -1; // -1: none reported
        qint64 bufferLine = 0;    // 1-based; 0: no output
        QString firstLine;
    };

    explicit RunOutline(qsizetype textBudget = NoLimit)
        : m_textBudget(textBudget)
    {}
    // For the next run (clear() keeps it).
    void setTextBudget(qsizetype chars) { m_textBudget = chars; }

    void clear()
    {
        m_entries.clear();
        m_failed = 0;
        m_keptChars = 0;
    }
    void started(const SqlStatement &statement, qint64 bufferLine);
    // Applies to the last entry started with the outcome's number; returns its index, or -1.
    int ended(const StatementOutcome &outcome);
    void notRun(const SqlStatement &statement);
    // The run is over: a statement it left without an outcome (an error ended the run)
    // failed. Returns the index of the first entry changed, or -1.
    int finish();

    int size() const { return int(m_entries.size()); }
    const Entry &at(int index) const { return m_entries.at(std::size_t(index)); }
    int failedCount() const { return m_failed; }

    // The texts as the run split them, with their numbers and lines in the run.
    std::vector<SqlStatement> failedStatements() const;
    // From the entry at index to the last one; a text dropped is empty.
    std::vector<SqlStatement> statementsFrom(int index) const;

    // The first line of a text, cut at FirstLineChars.
    static QString firstLineOf(const QString &text);
    static QString statusText(StatementStatus status);
    // The statements as a script that splits into the same texts again: each ends with ';',
    // on a line of its own where the text's last line would otherwise swallow it.
    static QString asScript(const std::vector<SqlStatement> &statements);

private:
    // A text that did not fail is kept while the budget allows.
    void keepOrDrop(SqlStatement &statement);

    qsizetype m_textBudget;
    qsizetype m_keptChars = 0;
    std::vector<Entry> m_entries;
    int m_failed = 0;
};
