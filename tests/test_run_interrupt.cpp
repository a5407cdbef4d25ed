// welkor-run and Ctrl+C: the running statement is cancelled on the server, the run ends with
// "Cancelled." and its summary, status 130; a second Ctrl+C ends the program at once. The
// command timeout comes from the editor's setting unless --timeout says otherwise.

#include "db/test_backends.h"
#include "tests/run_welkor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Interrupted
{
    bool finished = false;
    int exitCode = -1;
    qint64 msAfterSignal = 0;
    QString out;
    QString err;
};

// Starts welkor-run on the script, waits for the statement to be under way, sends SIGINT
// (signals of them) and waits for the end.
Interrupted interruptRunner(const QString &connection, const QByteArray &script, int signals)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(WELKOR_RUN_EXE), {connection, QStringLiteral("-")});
    Interrupted result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(script);
    process.waitForBytesWritten(5000);
    process.closeWriteChannel();
    // Time to start (slow under the sanitizers) and send the statement.
    QThread::msleep(2500);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < signals; ++i)
        ::kill(pid_t(process.processId()), SIGINT);
    result.finished = process.waitForFinished(10000);
    result.msAfterSignal = clock.elapsed();
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

TEST(RunInterrupt, CtrlCCancelsTheStatementOnTheServer)
{
    QTemporaryDir dir;
    const QString cs = backendConnectionString(Backend::Postgres, dir);
    REQUIRE_BACKEND(cs);
    const Interrupted run = interruptRunner(cs, "select pg_sleep(30);\nselect 'after' as x;\n", 1);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_LT(run.msAfterSignal, 1000);
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nCancelled.\n"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("after")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("Done: 1 statements, 0 errors")))
        << run.err.toStdString();
}

TEST(RunInterrupt, SecondCtrlCEndsAtOnceAndTheOptionGivesTheTimeout)
{
    QTemporaryDir dir;
    const QString cs = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("a.db"));
    const QByteArray count = "with recursive c(x) as (select 1 union all select x + 1 from c "
                             "where x < 1000000000) select count(*) from c;\n";
    const Interrupted twice = interruptRunner(cs, count, 2);
    ASSERT_TRUE(twice.finished);
    EXPECT_EQ(twice.exitCode, 130);
    EXPECT_LT(twice.msAfterSignal, 1000);

    // The editor's stored setting of 1 s is the editor's: the option alone sets a timeout.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QTemporaryDir config;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QDir().mkpath(config.filePath(QStringLiteral("Brenk")));
    QFile ini(config.filePath(QStringLiteral("Brenk/Welkor.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Software]\nBrenk\\Welkor\\1.x\\wnd_welk_Main\\CommandTimeout=1\n");
    ini.close();
    const RunnerOutcome option = runWelkorProcess(
        {QStringLiteral("--timeout"), QStringLiteral("2"), cs, QStringLiteral("-")},
        env,
        count,
        20000);
    ASSERT_TRUE(option.finished);
    EXPECT_TRUE(option.out.contains(QStringLiteral("command timeout of 2 s")))
        << option.out.toStdString();
}
