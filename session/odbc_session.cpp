#include "session/odbc_session.h"

#include "session/connection.h"
#include "session/odbc_support.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// The driver's own timeout comes first; the cancel a moment later; the sockets are shut two
// seconds after the limit, when the server answered neither.
constexpr std::chrono::milliseconds WatchdogMargin{500};
constexpr std::chrono::milliseconds AbortGrace{1500};
// How long a Stop waits for the driver to take its cancel: a refusal comes at once, an
// accepted cancel may take a round trip to the server or, for a server that stopped
// answering, for ever.
constexpr std::chrono::milliseconds StopCancelWait{250};

struct OpenSocket
{
    int fd;
    dev_t device;
    ino_t inode;
};

// The sockets this process has open now.
std::vector<OpenSocket> openSockets()
{
    std::vector<OpenSocket> sockets;
    const QStringList fds
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        struct stat st = {};
        if (ok && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            sockets.push_back({fd, st.st_dev, st.st_ino});
    }
    return sockets;
}

using SocketId = std::pair<dev_t, ino_t>;

// The sockets every live session opened while connecting: a cancel's socket is any other
// socket to the same server.
std::mutex sessionSocketsMutex;
std::multiset<SocketId> sessionSockets; // under sessionSocketsMutex

bool isSessionSocket(const OpenSocket &s)
{
    const std::lock_guard lock(sessionSocketsMutex);
    return sessionSockets.count({s.device, s.inode}) > 0;
}

bool stillThatSocket(int fd, unsigned long device, unsigned long inode)
{
    struct stat st = {};
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// The answer to one cancel request, shared by its sender and the thread that waits for it.
struct CancelAnswer
{
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false; // under mutex
    bool accepted = false; // under mutex
};

// psqlODBC's connection attribute for UseDeclareFetch (SQL_ATTR_PGOPT_USE_DECLAREFETCH).
constexpr SQLINTEGER PgDeclareFetchAttribute = 65539;

SQLPOINTER integerAttribute(SQLULEN value)
{
    return reinterpret_cast<SQLPOINTER>(value);
}

} // namespace

OdbcSession::OdbcSession(const QString &connectionString,
                         const QString &fallbackSource,
                         const QString &secret)
    : m_source(fallbackSource.isEmpty() ? QStringLiteral("ODBC") : fallbackSource)
    , m_secret(secret)
{
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw makeError(
            QStringLiteral("The ODBC driver manager could not allocate an environment."), 0);
    m_env = OdbcHandle(SQL_HANDLE_ENV, env);
    check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, integerAttribute(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV,
          env);

    SQLHANDLE dbc = SQL_NULL_HANDLE;
    check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env);
    m_dbc = OdbcHandle(SQL_HANDLE_DBC, dbc);
    // Not every driver supports a login timeout; connecting goes on without one.
    SQLSetConnectAttrW(
        dbc, SQL_ATTR_LOGIN_TIMEOUT, integerAttribute(Connection::ConnectionTimeoutSeconds), 0);

    std::vector<SQLWCHAR> completed(1024);
    SQLSMALLINT completedLength = 0;
    // The sockets that appear while connecting are the connection's own: the last resort
    // against a server that stops answering is to shut them down.
    const std::vector<OpenSocket> before = openSockets();
    const SQLRETURN rc = SQLDriverConnectW(dbc,
                                           nullptr,
                                           odbcText(connectionString),
                                           SQLSMALLINT(connectionString.size()),
                                           completed.data(),
                                           SQLSMALLINT(completed.size()),
                                           &completedLength,
                                           SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        const QList<OdbcDiagnostic> records = odbcDiagnostics(SQL_HANDLE_DBC, dbc);
        QString message = odbcMessage(records);
        const QString prefix = odbcMessageSource(message);
        if (!prefix.isEmpty())
            m_source = prefix;
        if (message.isEmpty())
            message = QStringLiteral("The ODBC driver could not connect to the data source.");
        throw makeError(message, records.isEmpty() ? 0 : records.first().native);
    }
    m_connected = true;
    for (const OpenSocket &s : openSockets()) {
        const bool known = std::any_of(before.begin(), before.end(), [&](const OpenSocket &b) {
            return b.inode == s.inode && b.device == s.device;
        });
        if (known)
            continue;
        Socket own = {s.fd, s.device, s.inode, {}, sizeof(sockaddr_storage)};
        if (getpeername(s.fd, reinterpret_cast<sockaddr *>(&own.peer), &own.peerLength) != 0)
            own.peerLength = 0;
        m_sockets.push_back(own);
    }
    {
        const std::lock_guard lock(sessionSocketsMutex);
        for (const Socket &s : m_sockets)
            sessionSockets.insert({dev_t(s.device), ino_t(s.inode)});
    }

    m_dbmsName = infoText(SQL_DBMS_NAME);
    if (!m_dbmsName.isEmpty())
        m_source = m_dbmsName;
    m_identifierQuote = infoText(SQL_IDENTIFIER_QUOTE_CHAR).trimmed();
    m_searchEscape = infoText(SQL_SEARCH_PATTERN_ESCAPE);
    // The source already names the database; the version tags would only make messages
    // differ from one installation to the next.
    m_taggedMessages = infoText(SQL_DRIVER_NAME).contains(QLatin1String("maodbc"));
    m_streamsForwardOnly = m_taggedMessages;
    if (isPostgres()) {
        SQLUINTEGER value = 0;
        m_declareFetch
            = SQL_SUCCEEDED(SQLGetConnectAttrW(dbc, PgDeclareFetchAttribute, &value, 0, nullptr))
              && value != 0;
    }
}

OdbcSession::~OdbcSession()
{
    if (m_connected)
        SQLDisconnect(m_dbc.get());
    const std::lock_guard lock(sessionSocketsMutex);
    for (const Socket &s : m_sockets) {
        const auto it = sessionSockets.find({dev_t(s.device), ino_t(s.inode)});
        if (it != sessionSockets.end())
            sessionSockets.erase(it);
    }
}

void OdbcSession::setDeclareFetchEnabled(bool enabled) const
{
    if (m_declareFetch)
        SQLSetConnectAttrW(
            m_dbc.get(), PgDeclareFetchAttribute, integerAttribute(enabled ? 1 : 0), 0);
}

OdbcHandle OdbcSession::newStatement() const
{
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    // Fails on some drivers once the connection is lost: report it, never use the handle.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc.get(), &stmt))) {
        const ProviderError e = error(SQL_HANDLE_DBC, m_dbc.get());
        throw e;
    }
    OdbcHandle handle(SQL_HANDLE_STMT, stmt);
    SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, integerAttribute(SQLULEN(m_timeoutSeconds)), 0);
    if (m_streamsForwardOnly)
        SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, integerAttribute(SQL_CURSOR_STATIC), 0);
    return handle;
}

void OdbcSession::streamResults(SQLHSTMT stmt) const
{
    if (m_streamsForwardOnly)
        SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, integerAttribute(SQL_CURSOR_FORWARD_ONLY), 0);
}

StatementWatchdog::Watch OdbcSession::watch(SQLHSTMT stmt) const
{
    const int seconds = m_timeoutSeconds;
    if (seconds <= 0)
        return {};
    // The watch ends before the call returns, so the session outlives both actions; the
    // cancel waits for the driver no longer than until the abort is due. A driver without
    // sockets (SQLite's) has no server to stop answering.
    StatementWatchdog::Action abort;
    if (!m_sockets.empty())
        abort = [this] {
            closeSockets();
        };
    return StatementWatchdog::instance().watch(
        std::chrono::seconds(seconds) + WatchdogMargin,
        AbortGrace,
        [this, stmt] { cancel(stmt, AbortGrace); },
        std::move(abort));
}

bool OdbcSession::cancel(SQLHSTMT stmt, std::chrono::milliseconds wait) const
{
    const auto answer = std::make_shared<CancelAnswer>();
    OdbcHandle::hold(stmt);
    try {
        std::thread([self = shared_from_this(), stmt, answer]() mutable {
            const bool accepted = SQL_SUCCEEDED(SQLCancel(stmt));
            OdbcHandle::release(stmt);
            {
                const std::lock_guard lock(answer->mutex);
                answer->answered = true;
                answer->accepted = accepted;
            }
            answer->done.notify_all();
            // The last owner may be this thread: the session then disconnects here.
            self.reset();
        }).detach();
    } catch (const std::system_error &) {
        OdbcHandle::release(stmt);
        return false; // no thread to send it from
    }
    std::unique_lock lock(answer->mutex);
    answer->done.wait_for(lock, wait, [&] { return answer->answered; });
    return !answer->answered || answer->accepted;
}

bool OdbcSession::stopStatement(SQLHSTMT stmt) const
{
    return cancel(stmt, StopCancelWait);
}

void OdbcSession::checkTimeout(SQLRETURN rc,
                               const StatementWatchdog::Watch &watch,
                               StatementWatchdog::Clock::time_point start,
                               SQLHSTMT stmt) const
{
    const int seconds = m_timeoutSeconds;
    // Once cancelled, a statement that still reports success has no trustworthy result:
    // MariaDB's interrupted SLEEP or BENCHMARK simply return early.
    if ((SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || seconds <= 0) && !watch.cancelled())
        return;
    const QList<OdbcDiagnostic> records = odbcDiagnostics(SQL_HANDLE_STMT, stmt);
    const QString state = records.isEmpty() ? QString() : records.first().state;
    // Drivers word their own timeout each in their way (HYT00 is ODBC's state for it): a
    // failure once the time is up is taken for one.
    const bool timeUp = StatementWatchdog::Clock::now() - start >= std::chrono::seconds(seconds);
    if (!watch.cancelled() && !timeUp && state != QLatin1String("HYT00"))
        return;
    QString text = commandTimeoutMessage(seconds);
    if (watch.aborted())
        text += QStringLiteral(" The server answered neither the statement nor the cancel "
                               "request: the connection was closed.");
    const QString detail = message(records);
    if (!detail.isEmpty())
        text += QLatin1Char('\n') + detail;
    // A failure like any other: the driver's own transaction may need ending after it.
    m_failed = true;
    // With its sockets shut, the connection is gone and the next statement reopens it.
    throw TimeoutError(
        makeError(text, records.isEmpty() ? 0 : records.first().native, watch.aborted()));
}

void OdbcSession::closeSockets() const
{
    for (const Socket &s : m_sockets) {
        // Only while the descriptor still is that socket: it may have been closed and reused.
        if (stillThatSocket(s.fd, s.device, s.inode))
            shutdown(s.fd, SHUT_RDWR);
    }
    // A driver sends its cancel request on a connection of its own (psqlODBC, MariaDB), and
    // that one waits for the same server.
    for (const OpenSocket &open : openSockets()) {
        if (isSessionSocket(open))
            continue;
        sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        if (getpeername(open.fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        const bool sameServer
            = std::any_of(m_sockets.begin(), m_sockets.end(), [&](const Socket &s) {
                  return s.peerLength == length && std::memcmp(&s.peer, &peer, length) == 0;
              });
        if (sameServer && stillThatSocket(open.fd, open.device, open.inode))
            shutdown(open.fd, SHUT_RDWR);
    }
}

ProviderError OdbcSession::error(SQLSMALLINT handleType, SQLHANDLE handle) const
{
    const QList<OdbcDiagnostic> records = odbcDiagnostics(handleType, handle);
    QString message = this->message(records);
    if (message.isEmpty())
        message = QStringLiteral("The ODBC driver reported an error without a description.");
    m_failed = true;
    return makeError(
        message, records.isEmpty() ? 0 : records.first().native, connectionLost(records));
}

bool OdbcSession::connectionLost(const QList<OdbcDiagnostic> &records) const
{
    // Class 08 is the connection's failure; PostgreSQL's 57P0x end the session (terminated
    // by an administrator, server shutdown or crash). MySQL and MariaDB: "server has gone
    // away", "lost connection during query" (their drivers do not always say so with 08).
    const bool mysql = m_dbmsName.contains(QLatin1String("MySQL"), Qt::CaseInsensitive)
                       || m_dbmsName.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
    return std::any_of(records.begin(), records.end(), [mysql](const OdbcDiagnostic &record) {
        return record.state.startsWith(QLatin1String("08"))
               || record.state.startsWith(QLatin1String("57P0"))
               || (mysql && (record.native == 2006 || record.native == 2013));
    });
}

bool OdbcSession::alive() const
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    // Drivers that cannot tell are taken as alive: only a definite answer reconnects.
    return !SQL_SUCCEEDED(SQLGetConnectAttrW(
               m_dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr))
           || dead != SQL_CD_TRUE;
}

bool OdbcSession::autocommit() const
{
    SQLUINTEGER value = SQL_AUTOCOMMIT_ON;
    return !SQL_SUCCEEDED(SQLGetConnectAttrW(
               m_dbc.get(), SQL_ATTR_AUTOCOMMIT, &value, SQL_IS_UINTEGER, nullptr))
           || value != SQL_AUTOCOMMIT_OFF;
}

QString OdbcSession::message(QList<OdbcDiagnostic> records) const
{
    if (m_taggedMessages) {
        for (OdbcDiagnostic &record : records)
            record.message = withoutMessageTags(record.message);
    }
    return odbcMessage(records);
}

void OdbcSession::noteServerMessages(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) const
{
    if (rc != SQL_SUCCESS_WITH_INFO)
        return;
    // A server message starts with its severity ("NOTICE: ", "WARNING: ", in the server's
    // language); psqlODBC joins the messages of one call with ';'.
    static const QRegularExpression severity(QStringLiteral("^\\p{Lu}+: "));
    static const QRegularExpression joint(QStringLiteral(";(?=\\p{Lu}+: )"));
    for (const OdbcDiagnostic &record : odbcDiagnostics(handleType, handle)) {
        if (!severity.match(record.message).hasMatch())
            continue;
        for (const QString &text : record.message.split(joint))
            addServerMessage(text);
    }
}

void OdbcSession::addServerMessage(const QString &text) const
{
    if (m_serverMessages.size() >= MaxServerMessages) {
        ++m_droppedMessages;
        return;
    }
    QString kept = text;
    if (m_secret.size() >= 3)
        kept.replace(m_secret, QStringLiteral("***"));
    m_serverMessages.append(kept);
}

QStringList OdbcSession::takeServerMessages() const
{
    QStringList messages = std::exchange(m_serverMessages, {});
    if (m_droppedMessages > 0)
        messages.append(
            QStringLiteral("(%1 more server messages left out)").arg(m_droppedMessages));
    m_droppedMessages = 0;
    return messages;
}

void OdbcSession::raise(SQLSMALLINT handleType, SQLHANDLE handle) const
{
    throw error(handleType, handle);
}

ProviderError OdbcSession::makeError(QString message, qint32 code, bool connectionLost) const
{
    if (m_secret.size() >= 3)
        message.replace(m_secret, QStringLiteral("***"));
    return ProviderError(std::move(message), code, m_source, connectionLost);
}

QString OdbcSession::infoText(SQLUSMALLINT infoType) const
{
    std::vector<SQLWCHAR> buffer(512);
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetInfoW(m_dbc.get(),
                                     infoType,
                                     buffer.data(),
                                     SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)),
                                     &length);
    if (!SQL_SUCCEEDED(rc))
        return {};
    const qsizetype chars = std::min<qsizetype>(length / 2, qsizetype(buffer.size()) - 1);
    return fromOdbcText(buffer.data(), std::max<qsizetype>(chars, 0));
}
