#pragma once

#include "session/db_error.h"
#include "session/odbc_handle.h"
#include "session/odbc_support.h"
#include "session/statement_watchdog.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <sys/socket.h>

// One connected ODBC connection handle with its environment, shared by the connection and
// its cursors so that a cursor outliving the connection object never uses a freed handle.
// Disconnects when the last owner lets go. Single-threaded, but for the cancel and the
// socket shutdown, which the watchdog and a Stop send from other threads. Always owned by a
// shared_ptr: a cancel that the server leaves unanswered keeps the session alive.
class OdbcSession : public std::enable_shared_from_this<OdbcSession>
{
public:
    // Connects with SQL_DRIVER_NOPROMPT. connectionString goes to the driver manager;
    // fallbackSource names the driver in errors raised before a database is reached;
    // secret (the password) is blanked out of any message. Raises ProviderError.
    OdbcSession(const QString &connectionString,
                const QString &fallbackSource,
                const QString &secret);
    ~OdbcSession();
    OdbcSession(const OdbcSession &) = delete;
    OdbcSession &operator=(const OdbcSession &) = delete;

    SQLHDBC dbc() const { return m_dbc.get(); }
    const QString &dbmsName() const { return m_dbmsName; }
    bool isSqlite() const { return m_dbmsName == QLatin1String("SQLite"); }
    bool isPostgres() const { return m_dbmsName == QLatin1String("PostgreSQL"); }
    // MariaDB or MySQL: their notes and warnings are read with SHOW WARNINGS.
    bool keepsWarnings() const
    {
        return m_dbmsName == QLatin1String("MariaDB") || m_dbmsName == QLatin1String("MySQL");
    }
    const QString &identifierQuote() const { return m_identifierQuote; }
    const QString &searchEscape() const { return m_searchEscape; }

    // psqlODBC's server-side cursors for queries (UseDeclareFetch), switchable per statement.
    bool declareFetch() const { return m_declareFetch; }
    void setDeclareFetchEnabled(bool enabled) const;

    // A new statement handle with the command timeout set; its results are buffered where
    // the driver could otherwise stream them. Raises ProviderError.
    OdbcHandle newStatement() const;
    // The results of stmt (from newStatement, not yet executed) streamed where the driver can.
    void streamResults(SQLHSTMT stmt) const;

    // Seconds for the driver's query timeout and the watchdog; 0: none.
    void setCommandTimeout(int seconds) { m_timeoutSeconds = seconds; }
    int commandTimeout() const { return m_timeoutSeconds; }
    // Watches one call on stmt: the driver's own timeout comes first; a moment later the
    // watchdog cancels the statement, and when even that is not answered it shuts the
    // connection's sockets down, which ends any wait for the server.
    StatementWatchdog::Watch watch(SQLHSTMT stmt) const;
    // After a watched call begun at start: raises the timeout error, with the driver's
    // message below it, when the watchdog cancelled the call or the call failed once the
    // time had run out (the driver's own timeout).
    void checkTimeout(SQLRETURN rc,
                      const StatementWatchdog::Watch &watch,
                      StatementWatchdog::Clock::time_point start,
                      SQLHSTMT stmt) const;
    // Shuts down the connection's sockets and the sockets of cancel requests sent to the
    // same server (connected to its address, owned by no other session): every wait for the
    // server ends. Safe from any thread while the session lives.
    void closeSockets() const;

    // Sends SQLCancel for stmt (which must be a live handle of this session) on a thread
    // of its own, which holds the session and the handle until the driver returns: a
    // server that answers nothing can keep a cancel for ever, and nobody waits for it.
    // Waits at most wait for the driver's answer: false when it refused to cancel, true
    // when it accepted or has not answered yet.
    bool cancel(SQLHSTMT stmt, std::chrono::milliseconds wait) const;
    // The cancel of a Stop: waits a quarter of a second at most.
    bool stopStatement(SQLHSTMT stmt) const;

    // The message of diagnostic records, as the layer reports it.
    QString message(QList<OdbcDiagnostic> records) const;
    // The error the handle's diagnostic records describe.
    ProviderError error(SQLSMALLINT handleType, SQLHANDLE handle) const;
    [[noreturn]] void raise(SQLSMALLINT handleType, SQLHANDLE handle) const;
    // Raises the handle's error unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
    void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) const
    {
        if (!SQL_SUCCEEDED(rc))
            raise(handleType, handle);
    }
    // Keeps the server's own messages (NOTICE, WARNING, INFO, ...) among the handle's
    // diagnostics when rc is SQL_SUCCESS_WITH_INFO; the driver's own notes (truncated data
    // and the like) are left out. At most MaxServerMessages are kept, then a count.
    void noteServerMessages(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) const;
    void addServerMessage(const QString &text) const;
    QStringList takeServerMessages() const;
    static constexpr int MaxServerMessages = 10000;

    // True once after error() was asked for a failure (then false until the next one).
    bool takeFailure() const { return std::exchange(m_failed, false); }

    // False once the driver knows the connection is gone (SQL_ATTR_CONNECTION_DEAD).
    bool alive() const;
    // The driver's autocommit mode (on unless someone turned it off).
    bool autocommit() const;

    // ProviderError from a message and code, with this session's source and secret rules.
    ProviderError makeError(QString message, qint32 code, bool connectionLost = false) const;

    QString infoText(SQLUSMALLINT infoType) const;

private:
    // Diagnostics that say the connection itself failed.
    bool connectionLost(const QList<OdbcDiagnostic> &records) const;

    OdbcHandle m_env;
    OdbcHandle m_dbc;
    bool m_connected = false;
    QString m_source;
    QString m_secret;
    QString m_dbmsName;
    QString m_identifierQuote;
    QString m_searchEscape;
    bool m_declareFetch = false;
    mutable bool m_failed = false;
    mutable QStringList m_serverMessages;
    mutable qint64 m_droppedMessages = 0;
    bool m_taggedMessages = false;
    bool m_streamsForwardOnly = false; // forward-only results are streamed (MariaDB)
    std::atomic<int> m_timeoutSeconds = 0;
    struct Socket
    {
        int fd;
        unsigned long device;
        unsigned long inode;
        sockaddr_storage peer;
        socklen_t peerLength;
    };
    std::vector<Socket> m_sockets; // opened by the driver while connecting
};
