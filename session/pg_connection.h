#pragma once

#include "session/driver.h"
#include "session/pg_session.h"
#include "session/statement_watchdog.h"

#include <atomic>
#include <memory>
#include <mutex>

// A connection of the native PostgreSQL provider over libpq. Statements run one at a time
// in autocommit unless a statement begins a transaction; the transaction state is the
// server's own (PQtransactionStatus).
class PgConnection : public DriverConnection
{
public:
    // Connects; raises ProviderError naming what is wrong, never showing the password.
    explicit PgConnection(const PgConnectParams &params);
    ~PgConnection() override;

    QString dbmsName() const override;
    QString connectionString() const override;

    // Without parameters the text goes as psql sends it; with parameters its '?'s become
    // $1..$n and the values are bound.
    std::unique_ptr<DriverCursor>
    execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected) override;
    // A query's rows through COPY (...) TO STDOUT: no per-row messages, the server's text as
    // it is. Other statements run as execute() runs them.
    std::unique_ptr<DriverCursor> executeBulk(const QString &sql, qint64 *rowsAffected) override;
    // COPY table (columns) FROM STDIN in the text format.
    bool hasBulkInsert() const override { return true; }
    std::unique_ptr<BulkWriter> bulkInsert(const QString &table,
                                           const QStringList &columns) override;
    // A server-side prepared statement, deallocated when the statement is freed.
    std::unique_ptr<PreparedStatement> prepare(const QString &sql, ResultSize size) override;

    QList<SchemaTableRow> tables() override;
    QList<SchemaProcRow> procedures() override;
    FieldDefs columns(const QString &schema, const QString &table) override;
    QList<IndexDef> indexes(const QString &schema, const QString &table) override;
    QList<ProcParam> procedureParams(const QString &schema, const QString &name) override;

    // Such a result is sent at once, not described first: its columns are not marked
    // required.
    void streamNextResult() override;

    void commit() override;
    void rollback() override;
    bool inTransaction() override;
    bool alive() override;

    // Also the server's statement_timeout, set before the next statement.
    void setCommandTimeout(int seconds) override;
    // PQcancel from a thread of its own, never waited for: it returns even when the server
    // does not answer.
    bool cancel() override;
    QStringList takeServerMessages() override;

    // Sends what execute() and prepared statements send: settles a streaming result, frees
    // pending prepared statements and brings statement_timeout up to date.
    void beforeStatement();
    // After sending: waits for the results under the watchdog and the command timeout.
    // With copyColumns, a COPY's rows become a cursor with those columns; with copyIn, a COPY
    // FROM STDIN is left open for its data and *copyIn set.
    std::unique_ptr<DriverCursor>
    collect(qint64 *rowsAffected, const PGresult *copyColumns = nullptr, bool *copyIn = nullptr);
    const std::shared_ptr<PgSession> &session() const { return m_session; }

private:
    friend class PgCopyIn;
    class Prepared;
    class Running;

    // The OID of the relation (or routine) named exactly, "" schema meaning any, the visible first;
    // 0 when there is none.
    unsigned relationOid(const QString &schema, const QString &table);
    unsigned routineOid(const QString &schema, const QString &name);
    void noteTransactionState();
    // A catalog lookup of the layer's own, under the watchdog like a statement: a server that
    // stopped answering ends it at the command timeout too.
    PgResultPtr runOwn(const QByteArray &sql, const QList<QByteArray> &params = {});
    // Per column of a described statement: true for a NOT NULL column of a table.
    std::vector<bool> requiredColumns(const PGresult *description);
    // Parses text as the unnamed statement and gives its description, with requiredColumns()
    // (which replaces the unnamed statement), watched like a statement; raises what the server
    // says.
    PgResultPtr describeUnnamed(const QByteArray &text,
                                int paramCount,
                                const unsigned *types,
                                std::vector<bool> *required);
    // The watchdog's watch over one wait for the server: cancels past the timeout, shuts
    // the socket when even that is not answered. Does nothing without a timeout.
    StatementWatchdog::Watch watch(int seconds);
    // The command timeout's error, with the server's or libpq's message below it.
    TimeoutError
    timeoutError(int seconds, const StatementWatchdog::Watch &watch, const ProviderError &cause);

    std::shared_ptr<PgSession> m_session;
    QString m_reported;
    std::atomic<int> m_timeoutSeconds = 0;
    int m_appliedTimeout = -1; // seconds the server's statement_timeout has; -1 unknown
    bool m_timeoutInTransaction = false;
    PGTransactionStatusType m_lastStatus = PQTRANS_IDLE;
    // Before the statement went: the server's timeout counts from a moment after it.
    StatementWatchdog::Clock::time_point m_sentAt;
    std::mutex m_runningMutex;
    bool m_running = false;
    bool m_streamNext = false;
};

// Native PostgreSQL provider (libpq).
std::unique_ptr<DriverConnection> openPgConnection(const PgConnectParams &params);
