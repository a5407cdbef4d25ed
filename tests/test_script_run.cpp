/*
 * Runs whole scripts through ScriptRun and checks what reaches the result page, the history and
 * the database. The SQLite fixture gives the run hooks that count into its members, so a test can
 * tell afterwards whether each start was matched by an end. Other tests use the yield and
 * statement hooks to act in the middle of a run: to stop it, start a second one or end the
 * server's session. The parameterized suites repeat server behaviour against PostgreSQL and
 * MariaDB. Page lines are indexed from 0, but line numbers reported by the run count from 1.
 */
#include "scripts/script_run.h"
#include "scripts/split_error.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/terminate_backend.h"
#include "tests/db/test_backends.h"
#include "tests/recording_page.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

// Readable failure messages (internal linkage: other test files may print Qt texts too).
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The elapsed time is left out because it differs from run to run; the defaulted comparison lets
// whole lists be compared.
struct HistoryEntry
{
    QString sql;
    qint64 rows = 0;
    bool operator==(const HistoryEntry &) const = default;
};

// Has to stay in the namespace of HistoryEntry, where GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const HistoryEntry &entry, std::ostream *os)
{
    *os << entry.sql.toStdString() << " / " << entry.rows;
}

// The whole text has to match, not just a part of it. Dots, brackets and parentheses meant
// literally need a backslash in the pattern.
bool matches(const QString &text, const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(text)
        .hasMatch();
}

// Begins with SELECT, so it takes the query path.
const QString hundredRows = QStringLiteral(
    "select i from (with recursive n(i) as (select 1 union all select i + 1 from n where i < 100) "
    "select i from n)");

// Each test gets a new database file and its own counters. Within a test, the connection, the
// page, the history and the counters carry over from one run() to the next, so a test that looks
// at one run alone clears what it compares.
class ScriptRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_connection.setConnectionString(
            QStringLiteral("Data Source=%1").arg(m_dir.filePath(QStringLiteral("run.db"))));
        m_connection.open();
    }

    // Returned by value, so a test can add or replace hooks before it builds its own ScriptRun.
    // The lambdas hold the fixture's address and must not be called after it is gone.
    ScriptRun::Hooks hooks()
    {
        ScriptRun::Hooks h;
        h.history = [this](const QString &sql, qint64 rows, qint64 ms) {
            // The time varies, so only its sign is checked; the entry keeps the text and the rows.
            EXPECT_GE(ms, 0);
            m_history.append({sql, rows});
        };
        // The deltas have to add up to 0 by the end of a run. The highest value is kept as well,
        // because a sum back at 0 no longer shows that the run was ever announced.
        h.runningScripts = [this](int delta) {
            m_runningScripts += delta;
            m_maxRunningScripts = std::max(m_maxRunningScripts, m_runningScripts);
        };
        h.idleUpdate = [this] {
            ++m_idleUpdates;
        };
        // Counted rather than stored as a flag, so a call that is missing or made twice leaves a
        // value other than 0.
        h.busy = [this](bool busy) {
            m_busy += busy ? 1 : -1;
        };
        return h;
    }

    // Runs a script with fresh hooks; the run object stays for inspection.
    ScriptRun &run(const QString &script, const RunOptions &options = {})
    {
        // Replaces the run object before, so a reference returned by an earlier call is no longer
        // valid.
        m_run = std::make_unique<ScriptRun>(m_connection, m_page, options, hooks());
        // When this throws, m_run is already set, and expectIdle() can still look at the run that
        // failed.
        m_run->run(script);
        return *m_run;
    }

    // Asks the database directly, past ScriptRun, so the question leaves nothing on the page or in
    // the history. It uses the same connection and therefore also sees rows of an open
    // transaction.
    qint64 count(const QString &table)
    {
        Query query(&m_connection);
        query.setSql(QStringLiteral("select count(*) from ") + table);
        query.open();
        return query.text(0).toLongLong();
    }

    // Holds after a run that ended normally and after one that threw: the counters are balanced,
    // the page is no longer suspended and the last status is the summary. Needs m_run and at least
    // one status.
    void expectIdle() const
    {
        EXPECT_FALSE(m_run->running());
        EXPECT_EQ(m_runningScripts, 0);
        EXPECT_EQ(m_busy, 0);
        EXPECT_EQ(m_page.suspended, 0);
        EXPECT_TRUE(
            matches(m_page.statuses.last(), "Done: \\d+ statements, \\d+ errors, \\d+\\.\\d\\d s"));
    }

    // Declared before the connection and so destroyed after it: the database is closed before its
    // folder is removed. In the same way the connection and the page outlive m_run.
    QTemporaryDir m_dir;
    Connection m_connection;
    RecordingPage m_page;
    std::unique_ptr<ScriptRun> m_run;
    QList<HistoryEntry> m_history;
    int m_runningScripts = 0;
    int m_maxRunningScripts = 0;
    int m_idleUpdates = 0;
    int m_busy = 0;
};

} // namespace

TEST_F(ScriptRunTest, QueryThenUpdate)
{
    run(QStringLiteral("create table t (id integer, name varchar(10));\n"
                       "insert into t values (1, 'a'), (2, 'b'), (3, 'c')"));
    // The page is cleared by the next run itself, the history is not.
    m_history.clear();

    run(QStringLiteral("select id from t;\nupdate t set name = 'z'"));
    const QStringList &lines = m_page.lines; // the first run's output was cleared
    // The query gives three heading lines, three rows, an empty line, then counts, times and an
    // empty line; the update gives its count, its time and an empty line. That makes 13.
    ASSERT_EQ(lines.size(), 3 + 3 + 1 + 3 + 3);
    EXPECT_EQ(lines.at(0).trimmed(), QStringLiteral("id"));
    EXPECT_EQ(lines.at(3).trimmed(), QStringLiteral("1"));
    EXPECT_EQ(lines.at(6), QString());
    EXPECT_EQ(lines.at(7), QStringLiteral("3 row(s) fetched (3 row(s) listed)."));
    EXPECT_TRUE(matches(lines.at(8), "Exec time: \\d+\\.\\d\\d s / Fetch time: \\d+\\.\\d\\d s"));
    EXPECT_EQ(lines.at(9), QString());
    EXPECT_EQ(lines.at(10), QStringLiteral("3 row(s) affected."));
    EXPECT_TRUE(matches(lines.at(11), "Exec time: \\d+\\.\\d\\d s"));
    EXPECT_EQ(lines.at(12), QString());

    EXPECT_EQ(m_page.statementMarks, QList<qint64>({1, 11}));
    EXPECT_EQ(m_page.statuses.first(), QStringLiteral("Parsing and preparing..."));
    EXPECT_TRUE(m_page.statuses.contains(QStringLiteral("Executing statement #2")));
    EXPECT_TRUE(matches(m_page.statuses.last(), "Done: 2 statements, 0 errors, \\d+\\.\\d\\d s"));
    EXPECT_EQ(m_run->summary(), m_page.statuses.last());
    // The history gets the text without its ';', with the listed rows for a query and the affected
    // rows for an update.
    EXPECT_EQ(m_history,
              QList<HistoryEntry>({{QStringLiteral("select id from t"), 3},
                                   {QStringLiteral("update t set name = 'z'"), 3}}));
    EXPECT_EQ(m_maxRunningScripts, 1);
    // Not reset between the runs, so it covers both run() calls of this test.
    EXPECT_EQ(m_idleUpdates, 2);
    EXPECT_TRUE(m_page.entries.isEmpty());
    expectIdle();
}

TEST_F(ScriptRunTest, FailingStatementWithAndWithoutStopOnError)
{
    // The failed statement counts as a statement and as an error in both cases. Without
    // stopOnError the third one still runs, giving 3 statements; with it the run ends at 2. The
    // failed one never enters the history.
    struct Case
    {
        bool stopOnError;
        const char *summary;
        QList<HistoryEntry> history;
    } const cases[] = {
        {false,
         "Done: 3 statements, 1 errors, \\d+\\.\\d\\d s",
         {{QStringLiteral("select 1"), 1}, {QStringLiteral("select 3"), 1}}},
        {true, "Done: 2 statements, 1 errors, \\d+\\.\\d\\d s", {{QStringLiteral("select 1"), 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stopOnError);
        m_history.clear();
        RunOptions options;
        options.stopOnError = c.stopOnError;
        // The failing statement spans two lines, so the message entry can be seen to fold it into
        // one.
        run(QStringLiteral("select 1;\r\nselect *\r\nfrom nosuch;\r\nselect 3"), options);
        EXPECT_EQ(m_run->errorCount(), 1);
        EXPECT_TRUE(matches(m_page.statuses.last(), c.summary))
            << m_page.statuses.last().toStdString();
        EXPECT_EQ(m_history, c.history);

        ASSERT_EQ(m_page.entries.size(), 1);
        const RecordingPage::Entry &entry = m_page.entries.first();
        EXPECT_EQ(entry.number, 2);
        EXPECT_EQ(entry.statement, QStringLiteral("select * from nosuch"));
        EXPECT_TRUE(entry.message.contains(QLatin1String("nosuch")));
        // entry.line counts from 1 and points to the heading. Used as an index from 0 it is
        // therefore the line below, with the error text, which is why it has to be less than the
        // size.
        ASSERT_LT(entry.line, m_page.lines.size());
        EXPECT_EQ(m_page.lines.at(entry.line - 1), QStringLiteral("Statement #2:"));
        const QString error = m_page.lines.at(entry.line);
        EXPECT_TRUE(error.startsWith(entry.message + QLatin1String(" [Error code: ")));
        EXPECT_TRUE(error.endsWith(QLatin1String(", Source: SQLite]"))) << error.toStdString();
        expectIdle();
    }
}

TEST_F(ScriptRunTest, EmptyStatementEndsTheRun)
{
    // The empty statement between the two ';' throws out of run(). It is counted, which makes 2
    // statements, but not as an error, and the select after it is not reached.
    EXPECT_THROW(run(QStringLiteral("select 1;;select 2")), LayerError);
    EXPECT_TRUE(matches(m_page.statuses.last(), "Done: 2 statements, 0 errors, \\d+\\.\\d\\d s"));
    EXPECT_EQ(m_history, QList<HistoryEntry>({{QStringLiteral("select 1"), 1}}));
    EXPECT_EQ(m_page.lines.filter(QStringLiteral("row(s) fetched")).size(), 1);
    EXPECT_GE(m_page.caretMoves, 1);
    expectIdle();

    // The window is idle afterwards and can run again.
    run(QStringLiteral("select 2"));
    // One entry from the run that threw and one from this run, since the history was not cleared.
    EXPECT_EQ(m_history.size(), 2);
    expectIdle();
}

TEST_F(ScriptRunTest, UnclosedQuoteEndsTheRunAfterEarlierStatements)
{
    // The script is split while it runs: the open quote is met only after the first statement has
    // been executed and recorded.
    EXPECT_THROW(run(QStringLiteral("select 1; select 'abc")), SplitError);
    EXPECT_EQ(m_history, QList<HistoryEntry>({{QStringLiteral("select 1"), 1}}));
    expectIdle();
}

TEST_F(ScriptRunTest, OnlyCommentsRunNothing)
{
    // Comments alone make no statement, yet the run still reports its summary and leaves the
    // window idle.
    run(QStringLiteral("-- nothing\n/* at all */"));
    EXPECT_TRUE(m_page.lines.isEmpty());
    EXPECT_TRUE(matches(m_page.statuses.last(), "Done: 0 statements, 0 errors, \\d+\\.\\d\\d s"));
    expectIdle();
}

TEST_F(ScriptRunTest, StopDuringListing)
{
    int yields = 0;
    ScriptRun::Hooks h = hooks();
    // With no interval to wait for, yields depend on the progress of the listing and not on the
    // clock, so the stop lands on the same row each time.
    h.yieldInterval = RunControl::Clock::duration::zero();
    // Names m_run before it is set, which works because the hook is first called inside run().
    h.yield = [&] {
        if (++yields == 36)
            m_run->stop();
    };
    m_run = std::make_unique<ScriptRun>(m_connection, m_page, RunOptions(), h);
    m_run->run(hundredRows + QStringLiteral(";\nselect 2"));

    const QStringList &lines = m_page.lines;
    const qsizetype cancelled = lines.indexOf(QStringLiteral("Cancelled."));
    // Three heading lines and 37 rows come first, so the note stands at index 40. The stop asked
    // for in the 36th yield takes effect with 37 rows listed.
    ASSERT_EQ(cancelled, 3 + 37);
    EXPECT_EQ(lines.at(cancelled + 1), QString());
    EXPECT_EQ(lines.at(cancelled + 2), QStringLiteral("37 row(s) fetched (37 row(s) listed)."));
    // The cancelled query counts as a statement without an error, and the second select is never
    // started.
    EXPECT_TRUE(matches(m_page.statuses.last(), "Done: 1 statements, 0 errors, \\d+\\.\\d\\d s"));
    // A cancelled query is still recorded, with the rows it had listed by then.
    EXPECT_EQ(m_history, QList<HistoryEntry>({{hundredRows, 37}}));
    expectIdle();
}

// A Stop that lands after a statement has started but before it reaches the database: the
// statement is not sent, and the run says it did not run.
TEST_F(ScriptRunTest, StopJustBeforeAStatementIsSentSendsNothing)
{
    QList<StatementOutcome> outcomes;
    ScriptRun::Hooks h = hooks();
    // Called once the second statement has started but before it is sent, so the stop falls just
    // between the two.
    h.statementStarted = [this](const SqlStatement &statement) {
        if (statement.number == 2)
            m_run->stop();
    };
    h.statementEnded = [&outcomes](const StatementOutcome &outcome) {
        outcomes.append(outcome);
    };
    m_run = std::make_unique<ScriptRun>(m_connection, m_page, RunOptions(), h);
    m_run->run(QStringLiteral("create table s (a integer);\ninsert into s values (1);\n"
                              "insert into s values (2)"));

    // The table exists, so the first statement ran; neither insert left a row.
    EXPECT_EQ(count(QStringLiteral("s")), 0);
    // The third statement was never started, so it has no outcome at all.
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes.at(0).status, StatementStatus::Done);
    EXPECT_EQ(outcomes.at(1).status, StatementStatus::NotRun);
    EXPECT_FALSE(m_run->cancelled()) << "nothing was cancelled on the server";
    // A statement that started but was not sent is left out of the count: 1, not 2.
    EXPECT_TRUE(matches(m_page.statuses.last(), "Done: 1 statements, 0 errors, \\d+\\.\\d\\d s"));
    EXPECT_EQ(m_history.size(), 1);
    expectIdle();
}

TEST_F(ScriptRunTest, FailedStatementLeavesTheSessionAsItWas)
{
    // The temporary table and the open transaction live in the connection: a plain error
    // keeps both, and the transaction ends as SQLite ends it.
    run(QStringLiteral("create temp table tt (a integer primary key);\n"
                       "begin;\n"
                       "insert into tt values (1);\n"
                       "insert into tt values (1);\n"
                       "select * from nosuch;\n"
                       "select a from tt"));
    // The second insert repeats a primary key and the select names a missing table; these are
    // statements 4 and 5.
    EXPECT_EQ(m_run->errorCount(), 2);
    ASSERT_EQ(m_page.entries.size(), 2);
    EXPECT_EQ(m_page.entries.at(0).number, 4);
    EXPECT_TRUE(m_connection.inTransaction());
    // The temporary table still answers with its one row after both errors, so the session is the
    // same one.
    EXPECT_EQ(m_history.last(), (HistoryEntry{QStringLiteral("select a from tt"), 1}));
    EXPECT_TRUE(m_page.lines.filter(QStringLiteral("transaction was lost")).isEmpty());

    // A second run on the same connection can end the transaction that the first left open, and
    // the row from before the errors is committed.
    run(QStringLiteral("commit;\nselect count(*) from tt"));
    EXPECT_EQ(m_run->errorCount(), 0);
    EXPECT_FALSE(m_connection.inTransaction());
    EXPECT_EQ(count(QStringLiteral("tt")), 1);
    expectIdle();
}

TEST_F(ScriptRunTest, StatementThatReturnsRowsPrintsThemOnEitherPath)
{
    // The names contain the word INTO inside strings, where it must not be taken for part of the
    // statement.
    run(QStringLiteral("create table track (name varchar(20));\n"
                       "insert into track values ('Into the Void'), ('Pinto'), ('Intolerance')"));
    const struct
    {
        const char *sql;
        qint64 rows; // listed rows for the history; -1: a command without rows
        const char *firstValue;
    } cases[] = {
        {"select name from track where name like 'Into%' order by name", 2, "Into the Void"},
        {"with q(n) as (select 1 union all select 2) select n from q", 2, "1"},
        {"values (5, 6), (7, 8), (9, 10)", 3, "5"},
        {"pragma user_version = 7", -1, nullptr},
        {"pragma user_version", 1, "7"},
        {"explain query plan select * from track", 1, "2"},
        {"select name from track where 0 = 1", 0, nullptr},
        {"update track set name = name where name like 'Into%'", -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        m_history.clear();
        run(QString::fromLatin1(c.sql));
        ASSERT_EQ(m_run->errorCount(), 0) << m_page.lines.join(QLatin1Char('\n')).toStdString();
        const QStringList &lines = m_page.lines;
        if (c.rows < 0) {
            // A command prints its count on the first line, without any heading, so the checks for
            // rows are skipped.
            EXPECT_TRUE(matches(lines.at(0), "\\d+ row\\(s\\) affected\\."));
            continue;
        }
        // Header, type line, rule, the rows, an empty line, the counts.
        ASSERT_GE(lines.size(), 3 + c.rows + 3);
        // A null value means that there is no row to look at or that the statement returns none.
        if (c.firstValue) {
            // Columns are parted by at least two spaces. Splitting at two keeps a value with
            // single spaces, such as Into the Void, in one piece.
            EXPECT_EQ(lines.at(3).section(QStringLiteral("  "), 0, 0),
                      QString::fromLatin1(c.firstValue));
        }
        EXPECT_EQ(lines.at(3 + c.rows + 1),
                  QStringLiteral("%1 row(s) fetched (%1 row(s) listed).").arg(c.rows));
        EXPECT_TRUE(matches(lines.at(3 + c.rows + 2),
                            "Exec time: \\d+\\.\\d\\d s / Fetch time: \\d+\\.\\d\\d s"));
        ASSERT_EQ(m_history.size(), 1);
        EXPECT_EQ(m_history.first().rows, c.rows);
    }
}

TEST_F(ScriptRunTest, RefusedStatementFailsOnlyItself)
{
    run(QStringLiteral("create table nt (id integer);\ninsert into nt values (1), (2)"));
    // Cut off at the U+0000, this text would be a valid delete of every row. It has to be refused
    // as a whole, which the count of 2 below confirms.
    const QString nul
        = QStringLiteral("delete from nt") + QChar(0) + QStringLiteral(" where id = 1");
    // The meta-command ends at its line end and takes nothing of the next line with it.
    run(nul + QStringLiteral(";\n\\i other.sql\ncopy nt from stdin;\nselect count(*) from nt"));
    // The text with U+0000, the meta-command and the COPY are refused one by one; the count after
    // them still runs.
    EXPECT_EQ(m_run->errorCount(), 3);
    ASSERT_EQ(m_page.entries.size(), 3);
    EXPECT_TRUE(m_page.entries.at(0).message.contains(QLatin1String("U+0000")));
    EXPECT_TRUE(m_page.entries.at(1).message.contains(QLatin1String("\"\\i\"")));
    EXPECT_EQ(m_page.entries.at(1).statement, QStringLiteral("\\i other.sql"));
    EXPECT_EQ(m_page.entries.at(2).span.line, 3);
    EXPECT_TRUE(m_page.entries.at(2).message.contains(QLatin1String("COPY ... FROM STDIN")));
    const qsizetype heading = m_page.lines.indexOf(QStringLiteral("Statement #1:"));
    ASSERT_GE(heading, 0);
    // Code 0 with Welkor as the source marks a refusal by the program itself; an error from the
    // database names SQLite there.
    EXPECT_TRUE(
        m_page.lines.at(heading + 1).endsWith(QLatin1String("[Error code: 0, Source: Welkor]")));
    EXPECT_EQ(count(QStringLiteral("nt")), 2);
    EXPECT_EQ(m_history.last().sql, QStringLiteral("select count(*) from nt"));
    expectIdle();

    // What follows a \c was written for another database: it is not run here.
    run(QStringLiteral("select 1;\n\\c other\ndelete from nt;"));
    // Here the error ends the run although stopOnError was not set. The select and the \c are
    // counted, the delete is not, and the table keeps its two rows.
    EXPECT_EQ(m_run->errorCount(), 1);
    EXPECT_EQ(m_run->statementCount(), 2);
    EXPECT_TRUE(m_page.lines.contains(QStringLiteral(
        "The statements after it were meant for another database: the run ends here.")));
    EXPECT_EQ(count(QStringLiteral("nt")), 2);
}

TEST_F(ScriptRunTest, ServerGetsLineFeedsHistoryKeepsCrLf)
{
    // SQLite keeps the text of a create statement in sqlite_master as it was sent, so looking for
    // char(13) there shows what the database received.
    run(QStringLiteral("create view crlf_view as\r\nselect 1 as a,\r\n2 as b;\r\n"
                       "select count(*) from sqlite_master where instr(sql, char(13)) > 0"));
    EXPECT_EQ(m_run->errorCount(), 0);
    ASSERT_EQ(m_history.size(), 2);
    // The history keeps the line breaks of the script, so a statement taken from it has the text
    // that was written.
    EXPECT_EQ(m_history.first().sql,
              QStringLiteral("create view crlf_view as\r\nselect 1 as a,\r\n2 as b"));
    const qsizetype counts
        = m_page.lines.indexOf(QStringLiteral("1 row(s) fetched (1 row(s) listed)."));
    // Fails here when the line is missing, since indexOf() then gives -1, and keeps the index
    // below within the list.
    ASSERT_GT(counts, 2);
    // The value stands two lines above the counts, with an empty line between; 0 means no stored
    // text holds a CR.
    EXPECT_EQ(m_page.lines.at(counts - 2).trimmed(), QStringLiteral("0"));
}

TEST_F(ScriptRunTest, OneRunObjectStartsEveryRunAtZero)
{
    // The editor window keeps its run object: counters of one run never leak into the next.
    m_run = std::make_unique<ScriptRun>(m_connection, m_page, RunOptions(), hooks());
    const QString script = QStringLiteral("select 1;\nselect * from nosuch;\nselect 3");
    // The order covers a change of the option both ways and a repeat without change. A counter
    // carried over would give 2 errors in the second run instead of 1.
    const struct
    {
        bool stopOnError;
        int statements;
    } cases[] = {{false, 3}, {true, 2}, {true, 2}, {false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stopOnError);
        RunOptions options;
        options.stopOnError = c.stopOnError;
        // Options can be changed on the same object between runs and take effect with the next
        // one.
        m_run->setOptions(options);
        m_run->run(script);
        EXPECT_EQ(m_run->statementCount(), c.statements);
        EXPECT_EQ(m_run->errorCount(), 1);
        EXPECT_TRUE(m_page.statuses.last().startsWith(
            QStringLiteral("Done: %1 statements, 1 errors, ").arg(c.statements)));
        EXPECT_EQ(m_page.entries.size(), 1);
        expectIdle();
    }
}

TEST_F(ScriptRunTest, RunsInTwoWindowsDoNotInterfere)
{
    RecordingPage otherPage;
    // Shares the connection but has a page of its own. Its hooks are empty, so a run must also
    // work when none is set.
    ScriptRun other(m_connection, otherPage, RunOptions(), ScriptRun::Hooks());
    // Declared outside the hook, because a std::thread destroyed while still joinable ends the
    // program.
    std::thread otherThread;
    int yields = 0;
    ScriptRun::Hooks h = hooks();
    h.yieldInterval = RunControl::Clock::duration::zero();
    h.yield = [&] {
        // The other window asks to run while this one is listing: it waits for its turn.
        if (++yields == 10)
            otherThread = std::thread([&] { other.run(QStringLiteral("select 42 as answer")); });
    };
    m_run = std::make_unique<ScriptRun>(m_connection, m_page, RunOptions(), h);
    m_run->run(hundredRows);
    // Shows that the tenth yield was reached; join() on a thread that was never started would
    // throw.
    ASSERT_TRUE(otherThread.joinable());
    // The other run writes to otherPage from its own thread, so the page may be read only after
    // this.
    otherThread.join();

    // The first run lists its full 100 rows although the other asked for its turn in the middle.
    EXPECT_TRUE(m_page.lines.contains(QStringLiteral("100 row(s) fetched (100 row(s) listed).")));
    EXPECT_EQ(otherPage.lines.at(3).trimmed(), QStringLiteral("42"));
    EXPECT_TRUE(otherPage.lines.contains(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
    EXPECT_EQ(other.errorCount(), 0);
    expectIdle();
}

TEST_F(ScriptRunTest, ClearBufferOffAppendsButMessagesAreCleared)
{
    // Turns off the clearing of the output only; the message list is emptied at the start of a run
    // either way.
    RunOptions keep;
    keep.clearBuffer = false;
    run(QStringLiteral("select * from nosuch"), keep);
    const qsizetype first = m_page.lines.size();
    EXPECT_EQ(m_page.entries.size(), 1);
    run(QStringLiteral("select 1"), keep);
    EXPECT_GT(m_page.lines.size(), first);
    // The first line is still the heading from the first run, so the second one was added below
    // it.
    EXPECT_EQ(m_page.lines.at(0), QStringLiteral("Statement #1:"));
    EXPECT_TRUE(m_page.entries.isEmpty());
    // One clear for each of the two runs.
    EXPECT_EQ(m_page.messageListClears, 2);
}

TEST_F(ScriptRunTest, EndTransactionOnClose)
{
    run(QStringLiteral("create table t (a integer)"));
    QStringList questions;
    // Makes a callback that notes the question and gives a fixed answer, so a test can also tell
    // that nothing was asked.
    auto answer = [&](bool commit) {
        return [&questions, commit](const QString &question) {
            questions.append(question);
            return commit;
        };
    };

    // The 3 is the editor's number, which appears in the question as #3.
    endTransactionOnClose(m_connection, m_page, 3, answer(true));
    EXPECT_TRUE(questions.isEmpty()); // no open transaction, no question

    // The first case commits its row, leaving 1. The second inserts another and rolls it back, so
    // the count is 1 again.
    struct Case
    {
        bool commit;
        const char *line;
        qint64 rows;
    } const cases[] = {
        {true, "Transaction commited retaining\\. Elapsed time: \\d+\\.\\d\\d s", 1},
        {false, "Transaction rolled back\\. Elapsed time: \\d+\\.\\d\\d s", 1},
    };
    for (const Case &c : cases) {
        // The script ends without a commit, which leaves the transaction open for the call below.
        run(QStringLiteral("begin; insert into t values (1)"));
        ASSERT_TRUE(m_connection.inTransaction());
        m_page.lines.clear();
        endTransactionOnClose(m_connection, m_page, 3, answer(c.commit));
        ASSERT_EQ(m_page.lines.size(), 2);
        EXPECT_TRUE(matches(m_page.lines.at(0), c.line)) << m_page.lines.at(0).toStdString();
        EXPECT_EQ(m_page.lines.at(1), QString());
        EXPECT_FALSE(m_connection.inTransaction());
        EXPECT_EQ(count(QStringLiteral("t")), c.rows);
    }
    // Cancel: the window stays, and so does the transaction with its rows.
    run(QStringLiteral("begin; insert into t values (2)"));
    m_page.lines.clear();
    // An empty optional stands for Cancel, and the false result tells the caller not to close.
    EXPECT_FALSE(endTransactionOnClose(
        m_connection, m_page, 3, [](const QString &) { return std::optional<bool>(); }));
    EXPECT_TRUE(m_page.lines.isEmpty());
    EXPECT_TRUE(m_connection.inTransaction());
    // The committed row and the one still in the open transaction, which the same connection can
    // see.
    EXPECT_EQ(count(QStringLiteral("t")), 2);
    // One question for each of the two cases. The call without a transaction asked none, and the
    // cancelling callback does not note its own.
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.first(),
              QStringLiteral("Commit transaction in SQL Editor #3?\n"
                             "(if you say \"No\", transaction will be rolled back.)"));
}

// Uses a real PostgreSQL server through each provider named at the instantiation below.
class ScriptRunPostgres : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        connectionString = backendConnectionString(GetParam(), dir);
        REQUIRE_SERVER(GetParam(), connectionString);
        connection.setConnectionString(connectionString);
        connection.open();
    }

    QTemporaryDir dir;
    // Kept as a member because the test also needs it to end the session from outside.
    QString connectionString;
    Connection connection;
    RecordingPage page;
};

TEST_P(ScriptRunPostgres, LostConnectionIsReopenedAndTheLostTransactionSaidSo)
{
    // The process id has to be read before the run, while this connection still has the session
    // that is to be ended.
    Query pid(&connection);
    pid.setSql(QStringLiteral("select pg_backend_pid()"));
    pid.open();
    const QString backend = pid.text(0);
    pid.close();

    // Declared before the hooks because yield reads the statement count through it; it is filled
    // once the hooks are complete.
    std::unique_ptr<ScriptRun> run;
    ScriptRun::Hooks hooks;
    hooks.yieldInterval = RunControl::Clock::duration::zero();
    bool killed = false;
    hooks.yield = [&] {
        // The server ends the session while the script's transaction is open.
        if (!killed && run->statementCount() == 4) {
            // At count 4 the script has got to the first insert, inside its transaction. The flag
            // makes this happen once, although several yields may come while the count stays at 4.
            terminateBackend(connectionString, backend);
            killed = true;
        }
    };
    run = std::make_unique<ScriptRun>(connection, page, RunOptions(), hooks);
    // arg() replaces every %1 with the same table name, so one call is enough for the whole
    // script.
    run->run(QStringLiteral("drop table if exists %1;\n"
                            "create table %1 (a integer);\n"
                            "begin;\n"
                            "insert into %1 values (1);\n"
                            "insert into %1 values (2);\n"
                            "commit;\n"
                            "select a from %1;\n"
                            "drop table %1")
                 .arg(scratchPrefix("sr") + QStringLiteral("lost")));
    ASSERT_TRUE(killed);
    // The loss is reported as a note and not as an error. The later commit adds none either:
    // without an open transaction PostgreSQL answers it with a warning.
    EXPECT_EQ(run->errorCount(), 0) << page.lines.join(QLatin1Char('\n')).toStdString();
    const qsizetype lost = page.lines.indexOf(QStringLiteral(
        "The connection was lost and has been reopened: the open transaction was lost."));
    // A missing note gives -1 and fails here; otherwise lost - 2 is a valid index.
    ASSERT_GT(lost, 2);
    EXPECT_EQ(page.lines.at(lost - 2), QStringLiteral("1 row(s) affected."));
    // The note comes once; the statements after the reopening do not repeat it.
    EXPECT_EQ(page.lines.filter(QStringLiteral("transaction was lost")).size(), 1);
    // The first insert went with the server's session; the second ran on the new one.
    EXPECT_TRUE(page.lines.contains(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
    EXPECT_FALSE(connection.inTransaction());
}

TEST_P(ScriptRunPostgres, StoredRoutineHoldsNoCarriageReturn)
{
    ScriptRun run(connection, page, RunOptions(), ScriptRun::Hooks());
    // The CR LF inside the quoted body matters most, because PostgreSQL stores that string as it
    // is sent. position() gives 0 when the character is not found.
    run.run(
        QStringLiteral("create or replace function %1()\r\nreturns integer\r\n"
                       "language sql as 'select\r\n1';\r\n"
                       "select position(chr(13) in pg_get_functiondef('%1'::regproc)) as cr;\r\n"
                       "drop function %1")
            .arg(scratchPrefix("sr") + QStringLiteral("lf")));
    EXPECT_EQ(run.errorCount(), 0) << page.lines.join(QLatin1Char('\n')).toStdString();
    const qsizetype counts
        = page.lines.indexOf(QStringLiteral("1 row(s) fetched (1 row(s) listed)."));
    ASSERT_GT(counts, 2);
    EXPECT_EQ(page.lines.at(counts - 2).trimmed(), QStringLiteral("0"));
}

// Runs each test of the suite once per provider, with the backend in the test's name.
INSTANTIATE_TEST_SUITE_P(Providers,
                         ScriptRunPostgres,
                         testing::Values(Backend::Postgres, Backend::PgNative),
                         backendParamName);

TEST(ScriptRunSeconds, LocaleDecimalSeparatorWithoutGrouping)
{
    // The argument is in milliseconds and the result is rounded to two places: 1234567 becomes
    // 1234.57, with no separator for the thousands.
    EXPECT_EQ(runSeconds(1234), QStringLiteral("1.23"));
    EXPECT_EQ(runSeconds(0), QStringLiteral("0.00"));
    EXPECT_EQ(runSeconds(1234567), QStringLiteral("1234.57"));
    // The default locale belongs to the whole process, so it is set to C at the end; otherwise
    // later tests would get a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(runSeconds(1234), QStringLiteral("1,23"));
    EXPECT_EQ(runSeconds(1234567), QStringLiteral("1234,57"));
    QLocale::setDefault(QLocale::c());
}

// The server's notes on a statement come after its own lines, as the server words them.
class ScriptRunServerMessages : public ::testing::TestWithParam<Backend>
{
protected:
    // Hands the recording page out as its base type, which is what ScriptRun works with.
    ResultPage &page() { return m_page; }
    RecordingPage m_page;
};

TEST_P(ScriptRunServerMessages, FollowTheirStatement)
{
    QTemporaryDir dir;
    Connection connection;
    OPEN_BACKEND(GetParam(), dir, connection);
    ScratchObjects scratch(connection, GetParam(), "srm");
    // The name of a table that is never created, so dropping it if it exists makes the server send
    // a note.
    const QString missing = scratch.name("missing");
    struct Case
    {
        QString script;
        QStringList after; // the lines after the statement's "Exec time" line
    };
    QList<Case> cases;
    if (isPostgres(GetParam())) {
        // The native provider words them as psql does, two spaces after the severity.
        const QString gap
            = GetParam() == Backend::PgNative ? QStringLiteral("  ") : QStringLiteral(" ");
        // The semicolons in the block and in 'w; x' must not split the script. The % in the notice
        // is filled with 1 by the server, which gives n 1.
        cases = {
            {QStringLiteral("do $$ begin raise notice 'n %', 1; raise warning 'w; x'; "
                            "raise info 'i'; end $$"),
             {QStringLiteral("NOTICE:") + gap + QStringLiteral("n 1"),
              QStringLiteral("WARNING:") + gap + QStringLiteral("w; x"),
              QStringLiteral("INFO:") + gap + QStringLiteral("i")}},
            {QStringLiteral("drop table if exists %1").arg(missing),
             {QStringLiteral("NOTICE:%1table \"%2\" does not exist, skipping").arg(gap, missing)}},
            {QStringLiteral("select 1 as one"), {}},
        };
    } else {
        // The order matters: the plain select follows the drop, so a note left over from it would
        // show there. In MariaDB 1/0 gives a warning and NULL, hence no error is expected.
        cases = {
            {QStringLiteral("drop table if exists %1").arg(missing),
             {QStringLiteral("Note (Code 1051): Unknown table 'testdb.%1'").arg(missing)}},
            // The note above is not brought again by a statement that reads no table.
            {QStringLiteral("select 1 as one"), {}},
            {QStringLiteral("select 1/0 as z"),
             {QStringLiteral("Warning (Code 1365): Division by 0")}},
        };
    }
    // One run object and one connection serve the cases in turn, so messages kept from an earlier
    // statement would be noticed.
    ScriptRun run(connection, page(), RunOptions(), ScriptRun::Hooks());
    for (const Case &c : cases) {
        m_page.lines.clear();
        run.run(c.script);
        EXPECT_EQ(run.errorCount(), 0) << m_page.lines.join(QLatin1Char('\n')).toStdString();
        // Ends up at the last such line, the one after which messages are printed. The prefix also
        // fits the line of a query, which goes on with the fetch time.
        qsizetype exec = -1;
        for (qsizetype i = 0; i < m_page.lines.size(); ++i) {
            if (m_page.lines.at(i).startsWith(QLatin1String("Exec time: ")))
                exec = i;
        }
        ASSERT_GE(exec, 0) << c.script.toStdString();
        QStringList after = m_page.lines.mid(exec + 1);
        // A block ends with empty lines that are no messages; without this a case that expects
        // none would not compare equal to an empty list.
        while (!after.isEmpty() && after.constLast().isEmpty())
            after.removeLast();
        EXPECT_EQ(after, c.after) << c.script.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers,
                         ScriptRunServerMessages,
                         testing::Values(Backend::Postgres, Backend::MariaDB, Backend::PgNative),
                         backendParamName);
