#include "scripts/script_run.h"
#include "session/connection.h"
#include "session/query.h"
#include "tests/recording_page.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// A primary and its streaming standby on loopback, made for one test by the test server
// script and removed with it.
class ServerPair
{
public:
    ServerPair()
    {
        if (!m_dir.isValid()) {
            m_failure = QStringLiteral("no temporary folder");
            return;
        }
        // The servers run as the postgres user, which must reach the folder.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther);
        QString out;
        if (!script({QStringLiteral("start-pair")}, &out))
            return;
        static const QRegularExpression line(QStringLiteral("^export (\\w+)=(\\S+)$"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.captured(1) == QLatin1String("WELKOR_PG_PRIMARY_PORT"))
                primaryPort = m.captured(2);
            else if (m.captured(1) == QLatin1String("WELKOR_PG_STANDBY_PORT"))
                standbyPort = m.captured(2);
        }
        if (primaryPort.isEmpty() || standbyPort.isEmpty())
            m_failure = QStringLiteral("start-pair printed no ports:\n") + out;
    }
    ~ServerPair()
    {
        if (m_dir.isValid())
            script({QStringLiteral("stop-pair")}, nullptr);
    }
    ServerPair(const ServerPair &) = delete;
    ServerPair &operator=(const ServerPair &) = delete;

    // Why the pair could not be made; "" when it runs.
    const QString &failure() const { return m_failure; }

    // Runs a sub-command of the script on the pair; false, with failure() set, when it fails.
    bool script(const QStringList &arguments, QString *out)
    {
        QProcess process;
        process.start(QStringLiteral("bash"),
                      QStringList{QStringLiteral(WELKOR_TEST_DIR "/../tools/pg-test-server.sh"),
                                  arguments.first(),
                                  m_dir.filePath(QStringLiteral("pair"))}
                          + arguments.mid(1));
        const bool ended = process.waitForFinished(120000);
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput());
        if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        m_failure = QStringLiteral("pg-test-server.sh %1 failed: %2")
                        .arg(arguments.join(u' '),
                             QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }

    // A connection straight to one server of the pair.
    QString single(const QString &port) const
    {
        return QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial Catalog=testdb;"
                              "User ID=tester;Password=secret")
            .arg(port);
    }

    QString primaryPort;
    QString standbyPort;

private:
    QTemporaryDir m_dir;
    QString m_failure;
};

QString firstRow(Connection &connection, const QString &sql)
{
    Query query(&connection);
    query.setSql(sql);
    query.open();
    QStringList values;
    for (int i = 0; i < query.fieldCount(); ++i)
        values.append(query.text(i));
    return values.join(u'|');
}

// The primary stops between two statements of a script with an open transaction and the
// standby takes over: the run reopens on the host list, which now leads to the new primary,
// says that the transaction was lost, and runs the statement there.
TEST(PgFailover, RunReopensOnThePromotedStandby)
{
    struct Case
    {
        const char *stopMode;
        // %1 primary port, %2 standby port
        const char *connectionString;
    };
    const Case cases[] = {
        {"fast",
         "Provider=PostgreSQL;host=127.0.0.1,127.0.0.1;port=%1,%2;dbname=testdb;user=tester;"
         "password=secret;target_session_attrs=read-write"},
        {"immediate",
         "Provider=PostgreSQL;Data Source=127.0.0.1:%1,127.0.0.1:%2;Initial Catalog=testdb;"
         "User ID=tester;Password=secret;target_session_attrs=read-write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stopMode);
        ServerPair pair;
        if (!pair.failure().isEmpty())
            GTEST_SKIP() << "no primary and standby pair: " << pair.failure().toStdString();
        Connection connection;
        connection.setConnectionString(
            QString::fromLatin1(c.connectionString).arg(pair.primaryPort, pair.standbyPort));
        connection.open();
        ASSERT_EQ(firstRow(connection, QStringLiteral("SELECT inet_server_port()")),
                  pair.primaryPort);

        RecordingPage page;
        std::unique_ptr<ScriptRun> run;
        ScriptRun::Hooks hooks;
        hooks.yieldInterval = RunControl::Clock::duration::zero();
        bool failedOver = false;
        hooks.yield = [&] {
            // After the first insert, with its transaction open.
            if (failedOver || run->statementCount() != 3)
                return;
            failedOver = true;
            ASSERT_TRUE(
                pair.script({QStringLiteral("stop-primary"), QLatin1String(c.stopMode)}, nullptr))
                << pair.failure().toStdString();
            ASSERT_TRUE(pair.script({QStringLiteral("promote")}, nullptr))
                << pair.failure().toStdString();
        };
        run = std::make_unique<ScriptRun>(connection, page, RunOptions(), hooks);
        run->run(QStringLiteral("create table moved (n integer, port integer);\n"
                                "begin;\n"
                                "insert into moved values (1, inet_server_port());\n"
                                "insert into moved values (2, inet_server_port());\n"
                                "commit;\n"));
        const std::string transcript = page.lines.join(u'\n').toStdString();
        ASSERT_TRUE(failedOver);
        EXPECT_EQ(run->errorCount(), 0) << transcript;
        const qsizetype lost = page.lines.indexOf(QStringLiteral(
            "The connection was lost and has been reopened: the open transaction was lost."));
        ASSERT_GE(lost, 0) << transcript;
        EXPECT_EQ(page.lines.filter(QStringLiteral("connection was lost")).size(), 1) << transcript;
        // It follows the second insert, which ran once more on the new connection.
        EXPECT_EQ(page.lines.at(lost - 2), QStringLiteral("1 row(s) affected.")) << transcript;

        // The run's connection is on the new primary and still names both hosts.
        EXPECT_EQ(
            firstRow(connection, QStringLiteral("SELECT pg_is_in_recovery(), inet_server_port()")),
            QStringLiteral("False|") + pair.standbyPort);
        EXPECT_TRUE(connection.connectionString().contains(pair.primaryPort));
        EXPECT_TRUE(connection.connectionString().contains(pair.standbyPort));
        // Only the statement after the loss was kept, written on the promoted standby.
        Connection standby;
        standby.setConnectionString(pair.single(pair.standbyPort));
        standby.open();
        EXPECT_EQ(firstRow(standby,
                           QStringLiteral("SELECT string_agg(n || ':' || port, ',') FROM moved")),
                  QStringLiteral("2:") + pair.standbyPort);
    }
}

// The same through the headless runner, with the primary gone while a statement waits on it:
// the statement runs once more on the new primary and the script goes on there.
TEST(PgFailover, WelkorRunGoesOnOnThePromotedStandby)
{
    ServerPair pair;
    if (!pair.failure().isEmpty())
        GTEST_SKIP() << "no primary and standby pair: " << pair.failure().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const char *name, const QString &text) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return file.fileName();
    };
    const QString connection
        = write("connection",
                QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1,127.0.0.1:%2;"
                               "Initial Catalog=testdb;User ID=tester;Password=secret;"
                               "target_session_attrs=read-write\n")
                    .arg(pair.primaryPort, pair.standbyPort));
    const QString script
        = write("script.sql",
                QStringLiteral("create table held (n integer, port integer);\n"
                               "begin;\n"
                               "insert into held values (1, inet_server_port());\n"
                               "select count(*) as waited from (select pg_advisory_lock(4242)) l;\n"
                               "insert into held values (2, inet_server_port());\n"
                               "commit;\n"
                               "select pg_is_in_recovery() as in_recovery;\n"));

    // The lock the script waits for, held on the primary.
    Connection holder;
    holder.setConnectionString(pair.single(pair.primaryPort));
    holder.open();
    firstRow(holder, QStringLiteral("SELECT count(*) FROM (SELECT pg_advisory_lock(4242)) l"));

    QProcess run;
    run.start(QStringLiteral(WELKOR_RUN_EXE),
              {QStringLiteral("--connection-file"), connection, script});
    ASSERT_TRUE(run.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    const QString waiting = QStringLiteral(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
    while (firstRow(holder, waiting) != QLatin1String("1")) {
        ASSERT_LT(waited.elapsed(), 60000) << "the script never waited for the lock";
        ASSERT_EQ(run.state(), QProcess::Running) << run.readAllStandardOutput().toStdString()
                                                  << run.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The standby takes writes before the primary goes, so that the reopen finds it at once.
    ASSERT_TRUE(pair.script({QStringLiteral("promote")}, nullptr)) << pair.failure().toStdString();
    ASSERT_TRUE(pair.script({QStringLiteral("stop-primary"), QStringLiteral("fast")}, nullptr))
        << pair.failure().toStdString();
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    const QString err = QString::fromUtf8(run.readAllStandardError());
    const std::string transcript = (out + err).toStdString();
    EXPECT_EQ(run.exitCode(), 0) << transcript;
    EXPECT_TRUE(err.contains(QLatin1String("Done: 7 statements, 0 errors"))) << transcript;
    EXPECT_EQ(out.count(QStringLiteral("The connection was lost and has been reopened: the open "
                                       "transaction was lost.")),
              1)
        << transcript;
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("in_recovery *\n.*\n-+\nFalse"))))
        << transcript;

    Connection standby;
    standby.setConnectionString(pair.single(pair.standbyPort));
    standby.open();
    EXPECT_EQ(
        firstRow(standby, QStringLiteral("SELECT string_agg(n || ':' || port, ',') FROM held")),
        QStringLiteral("2:") + pair.standbyPort);
}

} // namespace
