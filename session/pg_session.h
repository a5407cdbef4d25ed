#pragma once

#include "session/db_error.h"
#include "session/pg_support.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libpq-fe.h>

#include <atomic>
#include <memory>

class PgCursor;

// Frees a PGresult.
struct PgResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultFree>;

// One libpq connection, shared by the connection object and its cursors so that a cursor
// outliving the connection never uses a freed handle. Only one statement can be on the wire:
// a cursor streaming its rows is registered here, and whatever must send something else first
// lets it read the rest of its rows into memory.
class PgSession
{
public:
    // Connects; raises ProviderError with libpq's reason, the password blanked out.
    explicit PgSession(const PgConnectParams &params);
    ~PgSession();
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    PGconn *conn() const { return m_conn; }
    // The cancel handle, kept alive by whoever still needs it (a cancel thread).
    const std::shared_ptr<PGcancel> &cancelHandle() const { return m_cancel; }
    int socket() const { return m_socket; }

    // Before anything else is sent: the streaming cursor reads the rest into memory.
    void settle();
    void setStreaming(PgCursor *cursor) { m_streaming = cursor; }
    void endStreaming(PgCursor *cursor)
    {
        if (m_streaming == cursor)
            m_streaming = nullptr;
    }

    // The error a failed result (or, without one, the connection) describes: the primary
    // message with its DETAIL and HINT lines as psql shows them, the SQLSTATE as the code.
    ProviderError error(const PGresult *result) const;
    ProviderError makeError(QString message, std::int32_t code, bool connectionLost) const;
    bool alive() const { return PQstatus(m_conn) == CONNECTION_OK; }

    // Runs a statement of the layer's own to its end with bound text parameters (no result
    // streaming); raises on failure.
    PgResultPtr run(const QByteArray &sql, const QList<QByteArray> &params = {});

    // A name for a server-side prepared statement, unique for the connection's life.
    QByteArray nextStatementName();
    // Frees a prepared statement on the server, now or (in a failed transaction, where
    // the server refuses it) before the next statement. Never raises.
    void deallocate(const QByteArray &name);
    void deallocatePending();

    // True while a cursor reads its next rows of a statement still under way: a cancel then
    // stops the statement. Any thread may ask.
    bool waiting() const { return m_waiting; }
    // Marks a cursor's read of its next rows.
    class Wait
    {
    public:
        explicit Wait(PgSession &session)
            : m_session(session)
        {
            m_session.m_waiting = true;
        }
        ~Wait() { m_session.m_waiting = false; }
        Wait(const Wait &) = delete;
        Wait &operator=(const Wait &) = delete;

    private:
        PgSession &m_session;
    };

    // The messages (NOTICE, WARNING, ...) the server sent since the last call.
    QStringList takeServerMessages();

private:
    static void receiveNotice(void *self, const PGresult *result);

    PGconn *m_conn = nullptr;
    std::shared_ptr<PGcancel> m_cancel;
    int m_socket = -1;
    QStringList m_secrets;
    PgCursor *m_streaming = nullptr;
    quint64 m_statements = 0;
    QList<QByteArray> m_pendingDeallocations;
    QStringList m_notices;
    std::atomic<bool> m_waiting = false;
};
