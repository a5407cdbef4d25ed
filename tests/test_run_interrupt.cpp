// welkor-run and Ctrl+C: the running statement is cancelled on the server, the run ends with
// "Cancelled." and its summary, status 130; a second Ctrl+C ends the program at once. The
// command timeout comes from the editor's setting unless --timeout says otherwise.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/run_welkor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

struct Interrupted
{
    bool finished = false;
    int exitCode = -1;
    qint64 msAfterSignal = 0;
    QString out;
    QString err;
};

// The first row of a statement on a connection of its own; "" when it fails.
QString firstValue(const QString &connectionString, const QString &sql)
{
    try {
        Connection db;
        db.setConnectionString(connectionString);
        db.open();
        Query query(&db);
        query.setSql(sql);
        query.open();
        return query.eof() ? QString() : query.text(0);
    } catch (const DbError &) {
        return QString();
    }
}

// The processor time a process has used so far, in seconds (-1 when it cannot be read).
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // After the command name in parentheses: state is field 3, utime and stime 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong())
           / double(sysconf(_SC_CLK_TCK));
}

// Starts welkor-run on the script, waits until underWay (given the process id) says the
// statement is under way, sends SIGINT (signals of them) and waits for the end.
Interrupted interruptRunner(const QString &connection,
                            const QByteArray &script,
                            int signals,
                            const std::function<bool(qint64 pid)> &underWay)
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
    QElapsedTimer waited;
    waited.start();
    while (!underWay(process.processId())) {
        if (waited.elapsed() > 30000) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        QThread::msleep(10);
    }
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
    for (const Backend backend : {Backend::Postgres, Backend::PgNative}) {
        SCOPED_TRACE(backendName(backend));
        const QString cs = backendConnectionString(backend, dir);
        REQUIRE_BACKEND(cs);
        // Seen on the server: the statement, named by a column of its own, is running.
        const QString sleeper = scratchPrefix("ri") + QStringLiteral("slept");
        const Interrupted run = interruptRunner(
            cs,
            QStringLiteral("select pg_sleep(30) as %1;\nselect 'after' as x;\n")
                .arg(sleeper)
                .toUtf8(),
            1,
            [&](qint64) {
                return firstValue(
                           cs,
                           QStringLiteral("select count(*) from pg_stat_activity where state = "
                                          "'active' and position('%1' in query) > 0 and pid "
                                          "<> pg_backend_pid()")
                               .arg(sleeper))
                       == QLatin1String("1");
            });
        ASSERT_TRUE(run.finished) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, 130);
        EXPECT_LT(run.msAfterSignal, 1000);
        EXPECT_TRUE(run.out.contains(QStringLiteral("\nCancelled.\n"))) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("after")));
        EXPECT_TRUE(run.err.contains(QStringLiteral("Done: 1 statements, 0 errors")))
            << run.err.toStdString();
    }
}

TEST(RunInterrupt, SecondCtrlCEndsAtOnceAndTheOptionGivesTheTimeout)
{
    QTemporaryDir dir;
    const QString cs = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("a.db"));
    const QByteArray count = "with recursive c(x) as (select 1 union all select x + 1 from c "
                             "where x < 1000000000) select count(*) from c;\n";
    // The count is under way once the table made just before it is there and the runner has
    // worked on since (processor time, not time waited): a Ctrl+C between two statements
    // would stop the run before the count and test nothing.
    double cpuAtTable = -1;
    const Interrupted twice
        = interruptRunner(cs, "create table started (x integer);\n" + count, 2, [&](qint64 pid) {
              if (cpuAtTable < 0) {
                  if (!firstValue(cs,
                                  QStringLiteral("select name from sqlite_master where name = "
                                                 "'started'"))
                           .isEmpty())
                      cpuAtTable = cpuSeconds(pid);
                  return false;
              }
              return cpuSeconds(pid) - cpuAtTable >= 0.2;
          });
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
