// welkor-run's inputs: where the connection string comes from (argument, file, environment),
// and scripts or connection files it refuses to hold. A password never shows in the output.

#include "tests/run_welkor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// It is part of the strings that connection() builds, so a plain search of both output streams
// shows whether one was printed.
constexpr char Secret[] = "s3cr3t-Pw9";
// SQLite does not create missing folders, so a run that took this string instead of the source
// under test could not open a database.
const QString Unreachable = QStringLiteral("Data Source=/nonexistent/folder/never.db");

using Outcome = RunnerOutcome;

// environmentConnection: the value of WELKOR_CONNECTION, a null string to leave it unset.
Outcome runRunner(const QStringList &arguments,
                  const QString &environmentConnection,
                  const QByteArray &input = QByteArray())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A value inherited from the shell that starts the tests would otherwise act as a connection
    // source in the cases that want none.
    env.remove(QStringLiteral("WELKOR_CONNECTION"));
    // The test is for null and not for empty: an empty but non-null string would still set the
    // variable, to an empty value.
    if (!environmentConnection.isNull())
        env.insert(QStringLiteral("WELKOR_CONNECTION"), environmentConnection);
    Outcome outcome = runWelkorProcess(arguments, env, input);
    // A crash is folded into finished, so the single ASSERT_TRUE(result.finished) in the tests
    // covers a hang and a crash alike.
    outcome.finished = outcome.finished && !outcome.crashed;
    return outcome;
}

class RunMainInput : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    // A connection string to a new SQLite file, with a password the runner must never print.
    QString connection(const QString &database) const
    {
        // The two-argument form of arg() fills both places in one pass, so a percent sign in the
        // path is not taken for a placeholder.
        return QStringLiteral("Data Source=%1;Password=%2")
            .arg(path(database), QLatin1String(Secret));
    }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns a string.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed and flushed by its destructor on return, so its content is complete
        // before a runner is started on it.
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir dir;
};

// The output holds 42 only when all three statements ran. A second run on the same database would
// fail at "create table", which is why the cases below use a fresh file each.
const QByteArray Script = "create table t(a); insert into t values(42); select a from t;\n";

TEST_F(RunMainInput, EverySourceOfTheConnectionOpensItsDatabase)
{
    const QString script = write(QStringLiteral("s.sql"), Script);
    struct Case
    {
        const char *label;
        QStringList arguments; // "%c" stands for the connection string, "%f" for its file
        QString environment;   // "%c" for the connection string; null: unset
        bool scriptOnInput;
        QByteArray fileBytes; // the connection file; "%c" for the connection string
    };
    const QString c = QStringLiteral("%c");
    const QString f = QStringLiteral("%f");
    const QString cf = QStringLiteral("--connection-file");
    // The cases with Unreachable in the environment check precedence: they succeed only if the
    // argument or the connection file wins.
    const Case cases[] = {
        {"argument", {c, script}, QString(), false, {}},
        {"argument, script on standard input", {c}, QString(), true, {}},
        {"two arguments beat the environment", {c, script}, Unreachable, false, {}},
        {"file", {cf, f, script}, QString(), false, "%c\nsecond line is ignored\n"},
        {"file with BOM and CR LF, script on standard input",
         {cf, f},
         QString(),
         true,
         "\xEF\xBB\xBF%c\r\n"},
        {"file beats the environment", {cf, f, script}, Unreachable, false, "%c"},
        {"environment, script argument", {script}, c, false, {}},
        {"environment, script on standard input", {}, c, true, {}},
    };
    int n = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        // The number goes up before use, so the first case gets db1.sqlite and conn1.txt, the
        // second db2.sqlite and conn2.txt.
        const QString database = QStringLiteral("db%1.sqlite").arg(++n);
        const QString text = connection(database);
        // The bytes are copied first because replace() works in place and the case is const. A
        // case without file bytes gets an empty file that its arguments do not name.
        const QString file = write(QStringLiteral("conn%1.txt").arg(n),
                                   QByteArray(test.fileBytes).replace("%c", text.toUtf8()));
        QStringList arguments = test.arguments;
        // For the third source, {"--connection-file", "%f", script} becomes the option, the path
        // of conn4.txt and the script path.
        arguments.replaceInStrings(c, text).replaceInStrings(f, file);
        // A null environment does not equal "%c" and passes through still null, so runRunner
        // leaves the variable unset. Unreachable passes through unchanged as well.
        const QString environment = test.environment == c ? text : test.environment;
        const Outcome result
            = runRunner(arguments, environment, test.scriptOnInput ? Script : QByteArray());
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(QLatin1String("42")));
        // The file appears only if the string built for this case was the one that was opened.
        EXPECT_TRUE(QFile::exists(path(database)));
        EXPECT_FALSE(result.out.contains(QLatin1String(Secret))
                     || result.err.contains(QLatin1String(Secret)));
    }
}

TEST_F(RunMainInput, InputItCannotHoldOrUseEndsWithStatusTwo)
{
    const QString script = write(QStringLiteral("s.sql"), Script);
    const QString empty = write(QStringLiteral("empty.txt"), "\r\nData Source=x.db\n");
    const QString text = connection(QStringLiteral("x.db"));
    const QString connectionFile = write(QStringLiteral("conn.txt"), text.toUtf8());
    const QString cf = QStringLiteral("--connection-file");
    struct Case
    {
        const char *label;
        QStringList arguments;
        QString environment;
        const char *message;
    };
    const Case cases[] = {
        // Never ends: read while it runs (on a database of its own, opened first), up to the
        // longest statement, well within a minute even under sanitizers.
        {"endless script",
         {connection(QStringLiteral("endless.db")), QStringLiteral("/dev/zero")},
         QString(),
         "256 MiB"},
        {"endless connection file",
         {cf, QStringLiteral("/dev/zero"), script},
         QString(),
         "larger than 1 MiB"},
        {"missing connection file",
         {cf, path(QStringLiteral("none.txt")), script},
         text,
         "cannot read the connection file"},
        {"empty first line", {cf, empty, script}, QString(), "holds no connection string"},
        {"connection file and two arguments",
         {cf, connectionFile, text, script},
         QString(),
         "only SCRIPT"},
        {"no connection at all", {}, QString(), "usage"},
        {"three arguments", {text, script, script}, text, "usage"},
        {"script is a folder", {text, dir.path()}, QString(), "cannot read the script"},
        {"missing script named with the environment",
         {path(QStringLiteral("none.sql"))},
         text,
         "cannot read the script"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.label);
        const Outcome result = runRunner(test.arguments, test.environment);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(QLatin1String(test.message))) << result.err.toStdString();
        EXPECT_LT(result.ms, 60000);
        EXPECT_FALSE(result.out.contains(QLatin1String(Secret))
                     || result.err.contains(QLatin1String(Secret)));
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("x.db"))));
    }
}

} // namespace

namespace {

// Reads the process's output until it holds `text` or 20 s have gone by.
bool outputShows(QProcess &process, QByteArray &output, const QByteArray &text)
{
    QElapsedTimer clock;
    clock.start();
    while (!output.contains(text) && clock.elapsed() < 20000) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
    }
    return output.contains(text);
}

} // namespace

// A script fed through a pipe runs as it comes: each statement's output is there before the
// next one is written, while the input is still open.
TEST_F(RunMainInput, ScriptFedSlowlyThroughAPipeRunsAsItComes)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(WELKOR_RUN_EXE), {connection(QStringLiteral("fed.db")), {}});
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray output;
    process.write("select 41 + 1 as answer;\nselect 'split");
    EXPECT_TRUE(outputShows(process, output, "42")) << output.constData();
    process.write(" across writes' as b");
    process.write(";\n");
    EXPECT_TRUE(outputShows(process, output, "split across writes")) << output.constData();
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    output += process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_EQ(output.count("row(s) fetched"), 2) << output.constData();
}
