#include "exchange/import_engine.h"
#include "scripts/script_run.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/query.h"
#include "tests/db/test_backends.h"
#include "tests/recording_page.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/types.h>

namespace {

using Clock = std::chrono::steady_clock;

// A server of the test's own, started with the project's script in a fresh folder, so that
// all of its processes can be stopped without touching the servers other tests share.
class PrivateServer
{
public:
    PrivateServer(Backend backend, const QString &dir)
        : m_script(QStringLiteral(WELKOR_TEST_DIR "/../tools/%1")
                       .arg(isPostgres(backend) ? QStringLiteral("pg-test-server.sh")
                                                : QStringLiteral("mariadb-test-server.sh")))
        , m_dir(dir)
        , m_backend(backend)
    {
        QProcess start;
        start.start(QStringLiteral("bash"), {m_script, QStringLiteral("start"), m_dir});
        if (!start.waitForFinished(120000) || start.exitCode() != 0) {
            m_failure = QString::fromUtf8(start.readAllStandardError());
            return;
        }
        const QString exports = QString::fromUtf8(start.readAllStandardOutput());
        if (backend == Backend::PgNative) {
            const QRegularExpression port(QStringLiteral("WELKOR_PG_PORT='?(\\d+)"));
            m_connectionString = pgNativeConnectionString(port.match(exports).captured(1));
        } else {
            const QRegularExpression odbc(QStringLiteral("_ODBC='([^']*)'"));
            m_connectionString = odbc.match(exports).captured(1);
        }
        m_started = true;
    }
    ~PrivateServer()
    {
        resume();
        if (m_started) {
            QProcess stop;
            stop.start(QStringLiteral("bash"), {m_script, QStringLiteral("stop"), m_dir});
            stop.waitForFinished(120000);
        }
    }
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    const QString &connectionString() const { return m_connectionString; }
    const QString &failure() const { return m_failure; }

    // Stops every process of the server: it accepts connections (the kernel does) and
    // answers nothing, not even a cancel request.
    bool freeze()
    {
        m_frozen = serverProcesses();
        for (pid_t pid : std::as_const(m_frozen)) {
            if (kill(pid, SIGSTOP) != 0)
                return false;
        }
        return !m_frozen.isEmpty();
    }
    void resume()
    {
        for (pid_t pid : std::as_const(m_frozen))
            kill(pid, SIGCONT);
        m_frozen.clear();
    }

private:
    // The server's main process first, then its children (PostgreSQL's backends and
    // helpers; MariaDB has threads only).
    QList<pid_t> serverProcesses() const
    {
        QFile pidFile(isPostgres(m_backend) ? m_dir + QStringLiteral("/data/postmaster.pid")
                                            : m_dir + QStringLiteral("/pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return {};
        const pid_t main = pid_t(pidFile.readLine().trimmed().toLongLong());
        QList<pid_t> pids{main};
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...: the name may hold spaces, so read after its ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[1].toLongLong() == main)
                pids.append(pid_t(entry.toLongLong()));
        }
        return pids;
    }

    QString m_script;
    QString m_dir;
    Backend m_backend;
    bool m_started = false;
    QString m_failure;
    QString m_connectionString;
    QList<pid_t> m_frozen;
};

class FrozenServer : public ::testing::TestWithParam<Backend>
{
};

constexpr int TimeoutSeconds = 1;
// The statement fails two seconds after its limit, when the connection is closed; a second
// more for the run's own steps.
constexpr auto Within = std::chrono::seconds(TimeoutSeconds + 3);

bool isTimeoutWithClosedConnection(const QString &text)
{
    return text.contains(QLatin1String("command timeout of 1 s"))
           && text.contains(QLatin1String("the connection was closed"));
}

TEST_P(FrozenServer, ScriptStatementAndImportEndSoonAfterTheLimit)
{
    const BackendServer *server = backendServer(GetParam());
    const bool required = qEnvironmentVariableIsSet(server->requireVariable);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The server's scripts switch to its system user, who must reach the folder.
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther);
    PrivateServer db(GetParam(), dir.filePath(QStringLiteral("server")));
    if (db.connectionString().isEmpty()) {
        if (required)
            FAIL() << "cannot start a private server: " << db.failure().toStdString();
        GTEST_SKIP() << "cannot start a private server: " << db.failure().toStdString();
    }

    // Both connections are open before the server stops: a new one could not be made then.
    Connection scriptConnection;
    Connection importConnection;
    Connection stopConnection;
    for (Connection *c : {&scriptConnection, &importConnection, &stopConnection}) {
        c->setConnectionString(db.connectionString());
        c->open();
        c->setCommandTimeout(TimeoutSeconds);
    }
    qint64 rows = 0;
    importConnection.driver().execute(
        QStringLiteral("CREATE TABLE frozen_import (id integer PRIMARY KEY, name varchar(20))"),
        {},
        &rows);
    const QString csv = dir.filePath(QStringLiteral("frozen.csv"));
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("id,name\r\n1,one\r\n2,two\r\n");
    }
    // Continued before the connections go, whatever happens.
    struct Resume
    {
        PrivateServer &server;
        ~Resume() { server.resume(); }
    } resume{db};
    ASSERT_TRUE(db.freeze()) << "cannot stop the server's processes";

    RecordingPage page;
    ScriptRun run(scriptConnection, page, RunOptions(), {});
    auto start = Clock::now();
    run.run(QStringLiteral("SELECT 1"));
    EXPECT_LT(Clock::now() - start, Within);
    EXPECT_EQ(run.errorCount(), 1);
    const QString buffer = page.lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(isTimeoutWithClosedConnection(buffer)) << buffer.toStdString();

    ImportRequest request;
    request.setup.fileName = csv;
    request.setup.table = QStringLiteral("frozen_import");
    request.setup.targetFields = {QStringLiteral("id"), QStringLiteral("name")};
    request.setup.header = request.setup.targetFields;
    request.setup.sourceColumns = {QStringLiteral("id"), QStringLiteral("name")};
    request.setup.mode = ImportMode::Append;
    TEventLog log;
    start = Clock::now();
    runImport(importConnection.driver(), log, request);
    EXPECT_LT(Clock::now() - start, Within);
    QStringList texts;
    for (int i = 0; i < log.Count(); ++i)
        texts.append(log.Get(i).Text);
    const QString logText = texts.join(QLatin1Char('\n'));
    EXPECT_TRUE(isTimeoutWithClosedConnection(logText)) << logText.toStdString();
    EXPECT_FALSE(logText.contains(QLatin1String("Post Error"))) << logText.toStdString();

    // Stop during such a statement returns at once: the cancel it sends is never waited for.
    std::atomic<bool> executing = false;
    ScriptRun::Hooks hooks;
    hooks.busy = [&executing](bool busy) {
        if (busy)
            executing = true;
    };
    RecordingPage stopPage;
    ScriptRun stopped(stopConnection, stopPage, RunOptions(), std::move(hooks));
    start = Clock::now();
    std::thread running([&] { stopped.run(QStringLiteral("SELECT 2")); });
    while (!executing)
        std::this_thread::yield();
    const auto stopAsked = Clock::now();
    stopped.stop();
    EXPECT_LT(Clock::now() - stopAsked, std::chrono::milliseconds(1500));
    running.join();
    EXPECT_LT(Clock::now() - start, Within);

    // Once the server runs again, a new connection works.
    db.resume();
    scriptConnection.open();
    Query query(&scriptConnection);
    query.setSql(QStringLiteral("SELECT count(*) FROM frozen_import"));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Servers,
                         FrozenServer,
                         testing::Values(Backend::Postgres, Backend::MariaDB, Backend::PgNative),
                         backendParamName);

} // namespace
