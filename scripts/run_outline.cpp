/*
 * Entries are appended by started() and notRun(), and ended() or finish() later settles those
 * still Running. A text is charged to the character budget only once its statement ends without
 * failing or is recorded as not run, so a failed one stays whole. asScript() turns a list of
 * statements back into script text and tries each through the splitter to choose where its
 * semicolon goes.
 */
#include "scripts/run_outline.h"

namespace {

// Whether the script gives back exactly this one text.
bool splitsInto(const QString &script, const QString &text)
{
    try {
        ScriptSplitter splitter(script, false);
        const std::optional<SqlStatement> first = splitter.next();
        // The second next() must find nothing, or the script holds an extra statement.
        return first && first->text == text && !splitter.next();
    } catch (const SplitError &) {
        // A text that cannot be split counts as a mismatch, which sends asScript() to its
        // separate-line form.
        return false;
    }
}

} // namespace

void RunOutline::started(const SqlStatement &statement, qint64 bufferLine)
{
    Entry entry;
    entry.statement = statement;
    entry.status = StatementStatus::Running;
    entry.bufferLine = bufferLine;
    // Taken now because keepOrDrop() may empty the text later.
    entry.firstLine = firstLineOf(statement.text);
    m_entries.push_back(std::move(entry));
}

int RunOutline::ended(const StatementOutcome &outcome)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        // The Running test passes over an entry with the same number that is already settled.
        if (it->statement.number != outcome.number || it->status != StatementStatus::Running)
            continue;
        it->status = outcome.status;
        it->rows = outcome.rows;
        it->milliseconds = outcome.milliseconds;
        m_failed += outcome.status == StatementStatus::Failed ? 1 : 0;
        if (outcome.status != StatementStatus::Failed)
            keepOrDrop(it->statement);
        // With three entries and a match on the last, rend() - it is 3, so the index is 2.
        return int(m_entries.rend() - it) - 1;
    }
    return -1;
}

void RunOutline::keepOrDrop(SqlStatement &statement)
{
    // With a budget of 100 and 90 kept, a text of 20 is dropped and not counted, while a later one
    // of 10 still fits.
    if (m_textBudget == NoLimit || m_keptChars + statement.text.size() <= m_textBudget)
        m_keptChars += statement.text.size();
    else
        statement.text = QString();
}

int RunOutline::finish()
{
    int first = -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].status != StatementStatus::Running)
            continue;
        // keepOrDrop() is not called here, so the text stays for failedStatements(). A second
        // finish() finds nothing Running and returns -1.
        m_entries[i].status = StatementStatus::Failed;
        ++m_failed;
        if (first < 0)
            first = int(i);
    }
    return first;
}

void RunOutline::notRun(const SqlStatement &statement)
{
    Entry entry;
    entry.statement = statement;
    entry.firstLine = firstLineOf(statement.text);
    keepOrDrop(entry.statement);
    m_entries.push_back(std::move(entry));
}

std::vector<SqlStatement> RunOutline::failedStatements() const
{
    std::vector<SqlStatement> statements;
    for (const Entry &entry : m_entries) {
        if (entry.status == StatementStatus::Failed)
            statements.push_back(entry.statement);
    }
    return statements;
}

std::vector<SqlStatement> RunOutline::statementsFrom(int index) const
{
    std::vector<SqlStatement> statements;
    // A negative index gives the whole list; one past the end gives an empty list.
    for (std::size_t i = std::size_t(std::max(index, 0)); i < m_entries.size(); ++i)
        statements.push_back(m_entries[i].statement);
    return statements;
}

QString RunOutline::firstLineOf(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size() && end < FirstLineChars && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.left(end);
}

QString RunOutline::statusText(StatementStatus status)
{
    switch (status) {
    case StatementStatus::NotRun:
        return QStringLiteral("not run");
    case StatementStatus::Running:
        return QStringLiteral("running");
    case StatementStatus::Done:
        return QStringLiteral("done");
    case StatementStatus::Failed:
        return QStringLiteral("failed");
    case StatementStatus::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

QString RunOutline::asScript(const std::vector<SqlStatement> &statements)
{
    const QString breakText = QStringLiteral("\r\n");
    QString script;
    for (const SqlStatement &statement : statements) {
        QString text = statement.text;
        // CRLF pairs go first, or the lone CR pass would turn one break into two.
        text.replace(breakText, QStringLiteral("\n")).replace(u'\r', u'\n');
        text.replace(QStringLiteral("\n"), breakText);
        const QString sameLine = text + QStringLiteral(";") + breakText;
        // A ';' right after the text could join what it ends with (a body, a dollar quote
        // left open by a shorter tag): then it goes on a line of its own.
        if (splitsInto(sameLine, statement.text))
            script += sameLine;
        else
            script += text + breakText + QStringLiteral(";") + breakText;
    }
    return script;
}
