// welkor-run --rerun-failed: the statements that failed are written as a script which, run
// again with welkor-run once the cause is fixed, runs exactly those statements.

#include "scripts/script_splitter.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/run_welkor.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the headless runner as a child process, has it write the statements that failed into a
// file, and reads that file back through the splitter to compare it with the expected texts. The
// script needs a table that is absent at first, so its failures are known in advance. The test
// then creates the table and runs the written file as a script of its own. Row counts afterwards
// show which statements ran. The steps build on each other: each run finds the tables, trigger or
// function and the file that the previous one left.
class RerunFailed : public testing::TestWithParam<Backend>
{
};

// Reads until the splitter returns no statement. Comparing split texts rather than raw bytes
// leaves out how the runner separates the statements in the file.
QStringList splitFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    ScriptSplitter splitter(QString::fromUtf8(file.readAll()));
    QStringList texts;
    while (const std::optional<SqlStatement> statement = splitter.next())
        texts << statement->text;
    return texts;
}

TEST_P(RerunFailed, TheFileRunsExactlyTheFailedStatementsAgain)
{
    // The order of declaration matters: scratch goes first, while db still exists, and the
    // directory goes last, after the connection that may have its database file there.
    QTemporaryDir dir;
    Connection db;
    OPEN_BACKEND(GetParam(), dir, db);
    const QString connection = backendConnectionString(GetParam(), dir);
    const bool postgres = isPostgres(GetParam());
    ScratchObjects scratch(db, GetParam(), "rerun");
    const QString table = scratch.name("t");
    const QString missing = scratch.name("missing");
    const QString function = scratch.name("f");
    // Dropped whatever the runs left.
    scratch.create(QStringLiteral("CREATE TABLE %1 (a integer)").arg(missing),
                   QStringLiteral("DROP TABLE %1").arg(missing));
    // The first run must find this table absent. Its DROP has no IF EXISTS, which works at the end
    // because the test creates the table again further down.
    scratch.exec(QStringLiteral("DROP TABLE %1").arg(missing));
    scratch.create(QStringLiteral("CREATE TABLE %1 (a integer)").arg(table),
                   QStringLiteral("DROP TABLE %1").arg(table));
    // Only PostgreSQL gets a function. The trigger made on SQLite needs no entry here, since it
    // goes with its table.
    if (postgres) {
        scratch.create(
            QStringLiteral("CREATE FUNCTION %1() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql")
                .arg(function),
            QStringLiteral("DROP FUNCTION IF EXISTS %1()").arg(function));
        scratch.exec(QStringLiteral("DROP FUNCTION %1()").arg(function));
    }

    // A body with ';' inside dollar quotes, statements over several lines, comments.
    const QString body
        = postgres ? QStringLiteral("create or replace function %1() returns int as $$\r\n"
                                    "  select 0; select count(*)::int from %2;\r\n"
                                    "$$ language sql")
                         .arg(function, missing)
                   : QStringLiteral("create trigger if not exists %1 after insert on %2 begin\r\n"
                                    "  insert into %3 values (new.a); select 1;\r\n"
                                    "end")
                         .arg(function, table, missing);
    // Five statements: the first insert and the first select succeed, while the second insert and
    // the last select need the absent table. The body fails on PostgreSQL as well, because an SQL
    // function is checked against the tables when it is created.
    const QString script = QStringLiteral("insert into %1 values (1);\n"
                                          "-- fails until the table exists\n"
                                          "%2;\n"
                                          "insert into %3\n  values (2);\n"
                                          "select a from %1; select a from %3 /* here */;\n")
                               .arg(table, body, missing);
    const QString scriptPath = dir.filePath(QStringLiteral("script.sql"));
    {
        // The inner scope closes the file, so the whole script is on disk before the runner opens
        // it.
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
    }
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString rerun = dir.filePath(QStringLiteral("failed.sql"));

    const RunnerOutcome first = runWelkorProcess(
        {QStringLiteral("--rerun-failed"), rerun, connection, scriptPath}, env, std::nullopt);
    ASSERT_TRUE(first.finished && !first.crashed);
    // Exit code 1 stands for a run that finished with failed statements; the runs below expect 2
    // for a refused start and 0 for no errors.
    EXPECT_EQ(first.exitCode, 1) << first.err.toStdString();
    // SQLite makes the trigger, which names its table only when it fires. The blank where
    // the comment was stays, as the splitter gave the text.
    const QStringList failed
        = postgres ? QStringList{body,
                                 QStringLiteral("insert into %1\r\n  values (2)").arg(missing),
                                 QStringLiteral("select a from %1 ").arg(missing)}
                   : QStringList{QStringLiteral("insert into %1\r\n  values (2)").arg(missing),
                                 QStringLiteral("select a from %1 ").arg(missing)};
    // The insert has a plain \n in the script but is expected with \r\n, the form in which the
    // splitter returns line breaks.
    EXPECT_EQ(splitFile(rerun).join(QStringLiteral("|")).toStdString(),
              failed.join(QStringLiteral("|")).toStdString());
    EXPECT_TRUE(
        first.err.contains(QStringLiteral("Done: 5 statements, %1 errors").arg(failed.size())));

    // Fixed: the file runs those statements, and only those.
    scratch.exec(QStringLiteral("CREATE TABLE %1 (a integer)").arg(missing));
    // Here the output file is also the script. The runner must refuse before it empties the file,
    // as the next run still needs the statements in it.
    const RunnerOutcome again = runWelkorProcess(
        {QStringLiteral("--rerun-failed"), rerun, connection, rerun}, env, std::nullopt);
    ASSERT_TRUE(again.finished && !again.crashed);
    EXPECT_TRUE(again.err.contains(QStringLiteral("cannot be written"))
                || again.err.contains(QStringLiteral("is the script being run")))
        << again.err.toStdString();
    EXPECT_EQ(again.exitCode, 2);
    const RunnerOutcome second = runWelkorProcess({connection, rerun}, env, std::nullopt);
    ASSERT_TRUE(second.finished && !second.crashed);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(
        second.err.contains(QStringLiteral("Done: %1 statements, 0 errors").arg(failed.size())));
    // Still one row: had the file repeated the first insert, there would be two. The other table
    // gets its single row from the second run.
    EXPECT_EQ(scratch.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(), 1);
    EXPECT_EQ(scratch.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(missing)).toInt(), 1);
    if (postgres) {
        // The function returns the result of its last select, the row count of the once missing
        // table, so 1 also shows that the body was kept whole.
        EXPECT_EQ(scratch.scalar(QStringLiteral("SELECT %1()").arg(function)).toInt(), 1);
    }

    // Nothing failed: an empty script.
    const RunnerOutcome clean = runWelkorProcess(
        {QStringLiteral("--rerun-failed"), rerun, connection, scriptPath}, env, std::nullopt);
    ASSERT_TRUE(clean.finished && !clean.crashed);
    // The same script now passes as a whole: the table exists, and "or replace" or "if not exists"
    // lets the body be run a second time.
    EXPECT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    EXPECT_EQ(splitFile(rerun), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         RerunFailed,
                         testing::Values(Backend::SqliteNative,
                                         Backend::Postgres,
                                         Backend::PgNative),
                         backendParamName);

} // namespace
