/*
 * Runs statements and catalog lookups on a PostgreSQL session through libpq and hands results out
 * as cursors or schema rows. A statement first passes beforeStatement, which readies the
 * connection and brings the server's statement_timeout in line; it may then be described to learn
 * its NOT NULL columns, is sent, and is read by collect, which returns at the first row so that
 * the cursor streams the rest. Catalog lookups go through runOwn and read a whole result at once.
 * The last settled transaction status and the timeout the server holds are shared by these paths,
 * and noteTransactionState must follow a statement to keep both right. A watchdog bounds the
 * waits, and cancel() sees the running flag under a mutex.
 */
#include "session/pg_connection.h"

#include "session/pg_copy_in.h"
#include "session/pg_cursor.h"
#include "session/statement_words.h"

#include <QDateTime>

#include <sys/socket.h>

#include <climits>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The watchdog cancels a moment after the server's own statement_timeout should have ended
// the statement, and shuts the socket when even the cancel is not answered.
constexpr std::chrono::seconds WatchdogMargin{1};
constexpr std::chrono::seconds AbortGrace{1};

constexpr unsigned ByteaOid = 17;

// Sends a cancel request from a thread of its own: PQcancel blocks while the server does not
// answer, and nobody waits for it. The handle lives as long as the thread needs it.
void cancelDetached(const std::shared_ptr<PGcancel> &handle)
{
    if (!handle)
        return;
    // The lambda copies the shared pointer, so the handle outlives the connection if the request
    // is still blocked when that goes. The error text is dropped, since no caller is left to read
    // it.
    std::thread([handle] {
        char error[256];
        PQcancel(handle.get(), error, int(sizeof error));
    }).detach();
}

// Parameter values as libpq takes them: text, except binary values.
struct BoundParams
{
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<unsigned> types;

    explicit BoundParams(const QVariantList &params)
    {
        // Room for every value up front, so that the vector does not reallocate while pointers
        // into its elements are being collected.
        storage.reserve(size_t(params.size()));
        for (const QVariant &v : params) {
            QByteArray text;
            unsigned type = 0;
            int format = 0;
            // SQL NULL is a null pointer. Type 0 leaves the parameter's type for the server to
            // infer, and the empty storage entry keeps the arrays in step.
            if (!v.isValid() || v.isNull()) {
                storage.emplace_back();
                values.push_back(nullptr);
                lengths.push_back(0);
                formats.push_back(0);
                types.push_back(0);
                continue;
            }
            if (v.typeId() == QMetaType::QByteArray) {
                text = v.toByteArray();
                // A null byte array inside a variant that is not null itself goes out as an empty
                // value, not as NULL.
                if (text.isNull())
                    text = QByteArray("");
                // Format 1 sends the bytes as they are, without escaping; the explicit type keeps
                // the server from inferring another one for them.
                type = ByteaOid;
                format = 1;
            } else {
                text = pgValueText(v, &type);
            }
            storage.push_back(text);
            values.push_back(storage.back().constData());
            // libpq needs the length for binary values, which may hold zero bytes; for text it
            // goes by the terminating zero.
            lengths.push_back(int(storage.back().size()));
            formats.push_back(format);
            types.push_back(type);
        }
    }
    int count() const { return int(values.size()); }
};

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

// Marks the connection as running a statement, for cancel().
class PgConnection::Running
{
public:
    explicit Running(PgConnection &c)
        : m_c(c)
    {
        const std::lock_guard lock(m_c.m_runningMutex);
        m_c.m_running = true;
    }
    ~Running()
    {
        const std::lock_guard lock(m_c.m_runningMutex);
        m_c.m_running = false;
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    PgConnection &m_c;
};

PgConnection::PgConnection(const PgConnectParams &params)
    : m_session(std::make_shared<PgSession>(params))
    , m_reported(params.reported())
{
    // The starting point for inTransaction, which falls back on this status while the real one is
    // active or unknown.
    m_lastStatus = PQtransactionStatus(m_session->conn());
}

PgConnection::~PgConnection() = default;

QString PgConnection::dbmsName() const
{
    return QStringLiteral("PostgreSQL");
}

QString PgConnection::connectionString() const
{
    return m_reported;
}

// Must run before a statement is sent. libpq handles one command at a time, so what is left of
// earlier work is settled before the SET below or the caller's own command goes out.
void PgConnection::beforeStatement()
{
    PgSession &s = *m_session;
    s.settle();
    s.deallocatePending();
    // Taken before the SET and before any describing, so the elapsed time collect checks includes
    // those round trips.
    m_sentAt = StatementWatchdog::Clock::now();
    const int wanted = m_timeoutSeconds;
    // An unchanged timeout costs no round trip. After noteTransactionState has reset the applied
    // value to -1 this never matches, as the wanted value is 0 or more.
    if (wanted == m_appliedTimeout || !s.alive())
        return;
    const PGTransactionStatusType status = PQtransactionStatus(s.conn());
    // In a failed transaction the server refuses everything but its end, so a SET would only raise
    // an error. The applied value stays as it was, and a later statement tries again.
    if (status == PQTRANS_INERROR)
        return; // refused now; the watchdog still holds
    // Watched like a statement: the server may have stopped answering.
    const int seconds = wanted > 0 ? wanted : m_appliedTimeout;
    // When the timeout is being switched off (wanted 0) the previous one still bounds the SET.
    // With 0 or -1 there as well, the guard is empty.
    const StatementWatchdog::Watch guard = watch(seconds);
    try {
        // The setting is in milliseconds: a timeout of 30 seconds is sent as 30000, and 0 lifts
        // the server's limit. The product is computed in 64 bits so that large values do not
        // overflow.
        s.run("SET statement_timeout = " + QByteArray::number(qint64(wanted) * 1000));
        m_appliedTimeout = wanted;
        // A rollback takes the setting back with it.
        m_timeoutInTransaction = status != PQTRANS_IDLE;
    } catch (const ProviderError &e) {
        if (guard.cancelled() || !s.alive())
            throw timeoutError(seconds, guard, e);
        // A server without the setting: the watchdog ends overrunning statements alone.
        m_appliedTimeout = wanted;
    }
}

// Runs a lookup of the layer's own under the watchdog. It skips beforeStatement, so a timeout
// changed since the last statement is not yet known to the server here and the guard alone applies
// it. An error becomes a timeout only when the guard has sent its cancel.
PgResultPtr PgConnection::runOwn(const QByteArray &sql, const QList<QByteArray> &params)
{
    const int seconds = m_timeoutSeconds;
    const StatementWatchdog::Watch guard = watch(seconds);
    try {
        return m_session->run(sql, params);
    } catch (const ProviderError &e) {
        if (guard.cancelled())
            throw timeoutError(seconds, guard, e);
        throw;
    }
}

// Called after a statement, also a failed one, since an error inside a transaction changes its
// status.
void PgConnection::noteTransactionState()
{
    const PGTransactionStatusType status = PQtransactionStatus(m_session->conn());
    // Active and unknown say nothing about an open transaction, so the last settled status is kept
    // for inTransaction while a result streams or after the connection is lost.
    if (status != PQTRANS_ACTIVE && status != PQTRANS_UNKNOWN)
        m_lastStatus = status;
    // A SET made inside a transaction lasts only if that commits. Commit and rollback look the
    // same here, so the value is forgotten either way and the next beforeStatement sends it again.
    if (status == PQTRANS_IDLE && m_timeoutInTransaction) {
        m_timeoutInTransaction = false;
        m_appliedTimeout = -1;
    }
}

// Guards a wait for as long as the returned object lives. With 30 seconds the cancel goes out at
// 31 and the socket is shut at 32 if nothing has ended the wait by then; 0 or less gives an empty
// guard.
StatementWatchdog::Watch PgConnection::watch(int seconds)
{
    if (seconds <= 0)
        return {};
    const std::shared_ptr<PGcancel> handle = m_session->cancelHandle();
    const int fd = m_session->socket();
    // The callbacks hold the handle and the descriptor by value and do not touch this object.
    // shutdown wakes a read blocked on the socket but leaves the descriptor open, so closing it
    // remains libpq's business.
    return StatementWatchdog::instance().watch(
        std::chrono::seconds(seconds) + WatchdogMargin,
        AbortGrace,
        [handle] { cancelDetached(handle); },
        [fd] { shutdown(fd, SHUT_RDWR); });
}

// Puts the timeout message before the server's own and keeps the original error code. An aborted
// watch counts as a lost connection even if the session does not show it yet.
TimeoutError PgConnection::timeoutError(int seconds,
                                        const StatementWatchdog::Watch &watch,
                                        const ProviderError &cause)
{
    QString text = commandTimeoutMessage(std::max(seconds, 0));
    if (watch.aborted())
        text += QStringLiteral(" The server answered neither the statement nor the cancel "
                               "request: the connection was closed.");
    text += QLatin1Char('\n') + cause.message();
    return TimeoutError(
        m_session->makeError(text, cause.code(), watch.aborted() || !m_session->alive()));
}

// Reads the results of the command just sent. It returns early when a cursor or a COPY writer
// takes over the connection; otherwise it reads until PQgetResult gives null, because libpq
// accepts no new command before that. The first result set becomes the cursor, and later ones are
// read and dropped.
std::unique_ptr<DriverCursor>
PgConnection::collect(qint64 *rowsAffected, const PGresult *copyColumns, bool *copyIn)
{
    PGconn *conn = m_session->conn();
    const int seconds = m_timeoutSeconds;
    const auto start = m_sentAt;
    std::unique_ptr<DriverCursor> cursor;
    std::optional<ProviderError> failure;
    bool timedOut = false;
    qint64 changed = 0;
    {
        // The flag and the guard last for this block, so with a streamed result they cover the
        // wait up to its first row and not the reading of the others.
        const Running running(*this);
        const StatementWatchdog::Watch watch = this->watch(seconds);
        while (PGresult *r = PQgetResult(conn)) {
            PgResultPtr result(r);
            switch (PQresultStatus(r)) {
            case PGRES_SINGLE_TUPLE:
                // The first row of a result in single-row mode. The rest is still on the wire, so
                // the cursor gets the session and reads on from there.
                if (!failure && !cursor) {
                    cursor = std::make_unique<PgCursor>(m_session, std::move(result), true);
                    noteTransactionState();
                    return cursor;
                }
                break;
            case PGRES_TUPLES_OK:
                // In single-row mode this status closes a result. Arriving with no row before it,
                // it means an empty result, which still makes a cursor because its columns are
                // known.
                if (!failure && !cursor)
                    cursor = std::make_unique<PgCursor>(m_session, std::move(result), false);
                break;
            case PGRES_COMMAND_OK:
                // Counts add up over the commands of a script: an UPDATE of 3 rows and an INSERT
                // of 2 give 5. Commands without a count, such as CREATE TABLE, return an empty
                // text, which converts to 0.
                changed += QByteArray(PQcmdTuples(r)).toLongLong();
                break;
            case PGRES_COPY_IN:
                // The caller asked to feed the COPY itself: it gets the connection in copy state
                // and no cursor, and has to end the COPY.
                if (copyIn && !failure) {
                    *copyIn = true;
                    noteTransactionState();
                    return nullptr;
                }
                // Ending the COPY with an error text makes the server fail the command, and that
                // error arrives as the next result. Without this PQgetResult would report the same
                // copy state forever.
                PQputCopyEnd(conn, "COPY FROM STDIN is not served here");
                break;
            case PGRES_COPY_OUT: {
                // The rows come as COPY data without any column description, so the cursor takes
                // its columns from the description made beforehand.
                if (copyColumns && !failure && !cursor) {
                    cursor = std::make_unique<PgCursor>(m_session, copyColumns, PgCursor::Copy{});
                    noteTransactionState();
                    return cursor;
                }
                // Nobody wants the data, but it has to be read to its end before PQgetResult moves
                // on to the next result.
                char *buffer = nullptr;
                while (PQgetCopyData(conn, &buffer, 0) > 0)
                    PQfreemem(buffer);
                break;
            }
            case PGRES_EMPTY_QUERY:
            case PGRES_NONFATAL_ERROR:
                break;
            default:
                // The first error is the one reported. Reading goes on after it so that the
                // connection is free for the next command.
                if (!failure)
                    failure = m_session->error(r);
                break;
            }
        }
        if (failure) {
            // SQLSTATE 57014 is a cancelled query, which the server reports both for its own
            // statement_timeout and for a user's cancel. The elapsed time tells them apart: with a
            // timeout of 30 seconds, a cancel after 5 stays an ordinary error, and one after 30 is
            // a timeout.
            const bool cancelled = failure->code() == pgSqlStateCode("57014");
            const bool timeUp
                = seconds > 0
                  && StatementWatchdog::Clock::now() - start >= std::chrono::seconds(seconds);
            // Once the watchdog has sent its cancel, the failure counts as a timeout whatever its
            // code, since a shut socket yields another one.
            timedOut = watch.cancelled() || (timeUp && cancelled);
            if (timedOut) {
                QString text = commandTimeoutMessage(seconds);
                if (watch.aborted())
                    text += QStringLiteral(" The server answered neither the statement nor the "
                                           "cancel request: the connection was closed.");
                text += QLatin1Char('\n') + failure->message();
                failure = m_session->makeError(
                    text, failure->code(), watch.aborted() || !m_session->alive());
            }
        }
    }
    // Before the throws below, so that a transaction the error has broken is known as such.
    noteTransactionState();
    // A timeout is never sent again, not even on a reopened connection.
    if (failure && timedOut)
        throw TimeoutError(*failure);
    if (failure)
        throw *failure;
    // The count is for statements without a result set; with a cursor the caller's 0 stays.
    if (rowsAffected && !cursor)
        *rowsAffected = changed;
    return cursor;
}

namespace {

bool startsQuery(const QString &text)
{
    static const QStringList queries = {QStringLiteral("SELECT"),
                                        QStringLiteral("WITH"),
                                        QStringLiteral("VALUES"),
                                        QStringLiteral("TABLE")};
    const QStringList words = leadingWords(text, 1);
    return !words.isEmpty() && queries.contains(words.first());
}

// A query the server can describe before it runs: one statement (a ';' inside a literal also
// counts as two, which only costs the description).
bool describable(const QString &text)
{
    return startsQuery(text) && !text.contains(QLatin1Char(';'));
}

// Strips repeated semicolons and the spaces between them, so "SELECT 1; ;" becomes "SELECT 1".
// describable then finds no semicolon, and the text fits inside COPY's parentheses.
QString withoutFinalSemicolons(const QString &sql)
{
    QString text = sql.trimmed();
    while (text.endsWith(QLatin1Char(';')))
        text = text.chopped(1).trimmed();
    return text;
}

// Does nothing for a null cursor or one of another class. The bound on the fields guards against a
// result with fewer columns than were described.
void markRequired(DriverCursor *cursor, const std::vector<bool> &required)
{
    auto *rows = dynamic_cast<PgCursor *>(cursor);
    if (!rows)
        return;
    for (size_t i = 0; i < required.size() && int(i) < rows->fields().size(); ++i) {
        if (required[i])
            rows->markRequired(int(i));
    }
}

} // namespace

// Prepares the text as the unnamed statement, which the next unnamed one replaces, so there is
// nothing to deallocate. The statement itself does not run; the result carries the columns, and
// required gets one flag for each.
PgResultPtr PgConnection::describeUnnamed(const QByteArray &text,
                                          int paramCount,
                                          const unsigned *types,
                                          std::vector<bool> *required)
{
    PGconn *conn = m_session->conn();
    const int seconds = m_timeoutSeconds;
    const Running running(*this);
    const StatementWatchdog::Watch guard = watch(seconds);
    // The transaction state is noted first, because a statement that fails to parse also breaks an
    // open transaction.
    const auto fail = [&](const PGresult *result) {
        noteTransactionState();
        const ProviderError error = m_session->error(result);
        if (guard.cancelled())
            throw timeoutError(seconds, guard, error);
        throw error;
    };
    PgResultPtr prepared(PQprepare(conn, "", text.constData(), paramCount, types));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
        fail(prepared.get());
    PgResultPtr columns(PQdescribePrepared(conn, ""));
    if (!columns || PQresultStatus(columns.get()) != PGRES_COMMAND_OK)
        fail(columns.get());
    // The catalog lookup has a guard of its own, but the one here started earlier and spans all
    // the round trips, so it can fire first. The lookup then sees a plain error, which is turned
    // into a timeout here.
    try {
        *required = requiredColumns(columns.get());
    } catch (const ProviderError &error) {
        if (guard.cancelled())
            throw timeoutError(seconds, guard, error);
        throw;
    }
    return columns;
}

std::unique_ptr<DriverCursor>
PgConnection::execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected)
{
    if (rowsAffected)
        *rowsAffected = 0;
    refuseUnsendable(sql);
    beforeStatement();
    PGconn *conn = m_session->conn();
    const BoundParams bound(params);
    std::vector<bool> required;
    // A result read straight through (a script's listing) goes at once: describing costs
    // round trips that a script of many short queries would feel.
    const bool streamed = std::exchange(m_streamNext, false);
    const QString text = withoutFinalSemicolons(sql);
    if (!streamed && describable(text)) {
        // Described first, so that a table's NOT NULL columns are marked required before the
        // rows stream.
        describeUnnamed(utf8(params.isEmpty() ? text : numberPlaceholders(text, nullptr)),
                        bound.count(),
                        bound.types.data(),
                        &required);
    }
    int sent = 0;
    // Without parameters the simple protocol is used, which accepts several statements in one
    // text; with parameters libpq takes a single one. The temporary UTF-8 text lives until the
    // call returns, and libpq has copied it by then.
    if (params.isEmpty()) {
        sent = PQsendQuery(conn, utf8(sql).constData());
    } else {
        sent = PQsendQueryParams(conn,
                                 utf8(numberPlaceholders(sql, nullptr)).constData(),
                                 bound.count(),
                                 bound.types.data(),
                                 bound.values.data(),
                                 bound.lengths.data(),
                                 bound.formats.data(),
                                 0);
    }
    // Nothing was sent, so there is no result to take the error from and the session's own is
    // used.
    if (!sent)
        throw m_session->error(nullptr);
    // Works only between sending and the first PQgetResult. Without it libpq would hold the whole
    // result in memory before returning it.
    PQsetSingleRowMode(conn);
    std::unique_ptr<DriverCursor> cursor = collect(rowsAffected);
    markRequired(cursor.get(), required);
    return cursor;
}

// Reads a query's rows as COPY output instead of as result rows, and leaves other statements to
// execute.
std::unique_ptr<DriverCursor> PgConnection::executeBulk(const QString &sql, qint64 *rowsAffected)
{
    const QString text = withoutFinalSemicolons(sql);
    // Only queries: COPY takes no other statement, and a refusal would end the transaction.
    if (!startsQuery(text))
        return execute(sql, {}, rowsAffected);
    if (rowsAffected)
        *rowsAffected = 0;
    refuseUnsendable(sql);
    beforeStatement();
    PGconn *conn = m_session->conn();
    // The columns first: a statement without any (SELECT ... INTO) runs as it is.
    std::vector<bool> required;
    // Besides the NOT NULL flags this gives the column names and types that COPY's text output
    // lacks. A WITH clause ending in an INSERT without RETURNING also has no columns and so goes
    // to execute below.
    const PgResultPtr columns = describeUnnamed(utf8(text), 0, nullptr, &required);
    if (PQnfields(columns.get()) == 0)
        return execute(sql, {}, rowsAffected);
    // A line end before the parenthesis closes a comment at the statement's end.
    const QByteArray copy = "COPY (\n" + utf8(text) + "\n) TO STDOUT";
    if (!PQsendQuery(conn, copy.constData()))
        throw m_session->error(nullptr);
    std::unique_ptr<DriverCursor> cursor = collect(rowsAffected, columns.get());
    markRequired(cursor.get(), required);
    return cursor;
}

// Traces result columns back to their table columns and asks the catalog which of those are NOT
// NULL. An expression such as a + 1 has no source table and stays false.
std::vector<bool> PgConnection::requiredColumns(const PGresult *description)
{
    const int count = PQnfields(description);
    std::vector<bool> required(size_t(count), false);
    QByteArray tables;
    for (int i = 0; i < count; ++i) {
        // Two columns of table 16400 make "16400,16400"; the repeat does no harm in = ANY.
        if (PQftable(description, i) != InvalidOid && PQftablecol(description, i) > 0)
            tables += (tables.isEmpty() ? "" : ",") + QByteArray::number(PQftable(description, i));
    }
    if (tables.isEmpty())
        return required;
    static const QByteArray sql = "SELECT attrelid, attnum FROM pg_catalog.pg_attribute "
                                  "WHERE attnotnull AND attrelid = ANY ($1::oid[])";
    PgResultPtr result = runOwn(sql, {"{" + tables + "}"});
    const PGresult *r = result.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        const unsigned table = QByteArray(PQgetvalue(r, row, 0)).toUInt();
        const int column = QByteArray(PQgetvalue(r, row, 1)).toInt();
        // The whole list is searched for each row, as a query may select the same table column
        // more than once.
        for (int i = 0; i < count; ++i) {
            if (PQftable(description, i) == table && PQftablecol(description, i) == column)
                required[size_t(i)] = true;
        }
    }
    return required;
}

// A named server-side statement that can run many times. It holds the connection by reference, so
// execute needs that alive, but shares ownership of the session, which is what the destructor
// uses.
class PgConnection::Prepared : public PreparedStatement
{
public:
    Prepared(PgConnection &connection, const QString &sql)
        : m_connection(connection)
        , m_session(connection.session())
        , m_name(m_session->nextStatementName())
    {
        m_connection.beforeStatement();
        // No parameter types are given, so the server infers them here, once. That is why execute
        // passes values, lengths and formats but no types.
        PgResultPtr result(PQprepare(m_session->conn(),
                                     m_name.constData(),
                                     utf8(numberPlaceholders(sql, nullptr)).constData(),
                                     0,
                                     nullptr));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        m_connection.noteTransactionState();
        if (status != PGRES_COMMAND_OK)
            throw m_session->error(result.get());
        m_prepared = true;
        // Its columns are the same on every run.
        try {
            PgResultPtr columns(PQdescribePrepared(m_session->conn(), m_name.constData()));
            if (!columns || PQresultStatus(columns.get()) != PGRES_COMMAND_OK)
                throw m_session->error(columns.get());
            m_required = m_connection.requiredColumns(columns.get());
        } catch (...) {
            // A constructor that throws gets no destructor call, so the name is released here.
            m_session->deallocate(m_name);
            throw;
        }
    }
    ~Prepared() override
    {
        if (m_prepared)
            m_session->deallocate(m_name);
    }

    std::unique_ptr<DriverCursor> execute(const QVariantList &params, qint64 *rowsAffected) override
    {
        if (rowsAffected)
            *rowsAffected = 0;
        m_connection.beforeStatement();
        const BoundParams bound(params);
        if (!PQsendQueryPrepared(m_session->conn(),
                                 m_name.constData(),
                                 bound.count(),
                                 bound.values.data(),
                                 bound.lengths.data(),
                                 bound.formats.data(),
                                 0))
            throw m_session->error(nullptr);
        PQsetSingleRowMode(m_session->conn());
        std::unique_ptr<DriverCursor> cursor = m_connection.collect(rowsAffected);
        markRequired(cursor.get(), m_required);
        return cursor;
    }

private:
    PgConnection &m_connection;
    std::shared_ptr<PgSession> m_session;
    QByteArray m_name;
    bool m_prepared = false;
    std::vector<bool> m_required;
};

std::unique_ptr<BulkWriter> PgConnection::bulkInsert(const QString &table,
                                                     const QStringList &columns)
{
    return std::make_unique<PgCopyIn>(*this, table, columns);
}

// The expected result size is ignored: rows are streamed in either case.
std::unique_ptr<PreparedStatement> PgConnection::prepare(const QString &sql, ResultSize)
{
    refuseUnsendable(sql);
    return std::make_unique<Prepared>(*this, sql);
}

// Lists tables, views and foreign tables by schema and name. Materialised views count as views and
// partitioned tables as tables; of the temporary schemas only this session's own is included.
QList<SchemaTableRow> PgConnection::tables()
{
    // Only the real tables of the system schemas are system tables; their views are listed
    // as "SYSTEM VIEW", which no list takes.
    static const QByteArray sql
        = "SELECT n.nspname, c.relname, "
          "CASE WHEN n.nspname IN ('pg_catalog', 'information_schema') THEN "
          "  CASE WHEN c.relkind IN ('r', 'p') THEN 'SYSTEM TABLE' ELSE 'SYSTEM VIEW' END "
          "WHEN c.relkind IN ('r', 'p') THEN 'TABLE' "
          "WHEN c.relkind IN ('v', 'm') THEN 'VIEW' ELSE 'FOREIGN TABLE' END "
          "FROM pg_catalog.pg_class c "
          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
          "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname !~ '^pg_toast' "
          "AND (n.nspname !~ '^pg_temp_' OR n.oid = pg_catalog.pg_my_temp_schema()) "
          "ORDER BY 1, 2";
    PgResultPtr result = runOwn(sql);
    QList<SchemaTableRow> rows;
    const PGresult *r = result.get();
    for (int i = 0; i < PQntuples(r); ++i) {
        rows.append({QString::fromUtf8(PQgetvalue(r, i, 0)),
                     QString::fromUtf8(PQgetvalue(r, i, 1)),
                     QString::fromUtf8(PQgetvalue(r, i, 2))});
    }
    return rows;
}

// There is no DISTINCT, so an overloaded name appears once per overload.
QList<SchemaProcRow> PgConnection::procedures()
{
    static const QByteArray sql = "SELECT n.nspname, p.proname FROM pg_catalog.pg_proc p "
                                  "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
                                  "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') "
                                  "ORDER BY 1, 2";
    PgResultPtr result = runOwn(sql);
    QList<SchemaProcRow> rows;
    const PGresult *r = result.get();
    for (int i = 0; i < PQntuples(r); ++i)
        rows.append(
            {QString::fromUtf8(PQgetvalue(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1))});
    return rows;
}

namespace {

// The first OID of a lookup's result; 0 for none.
unsigned firstOid(const PgResultPtr &result)
{
    // No object has OID 0, so callers can take it as "not found".
    if (PQntuples(result.get()) == 0)
        return 0;
    return QByteArray(PQgetvalue(result.get(), 0, 0)).toUInt();
}

} // namespace

unsigned PgConnection::relationOid(const QString &schema, const QString &table)
{
    // Names as they are stored: "Foo" and "foo" are two tables, and a window naming one must
    // never reach the other. Without a schema the visible relation first.
    static const QByteArray sql
        = "SELECT c.oid FROM pg_catalog.pg_class c "
          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
          "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND c.relname = $2 "
          "AND ($1 = '' OR n.nspname = $1) "
          "ORDER BY pg_catalog.pg_table_is_visible(c.oid) DESC, n.nspname LIMIT 1";
    return firstOid(runOwn(sql, {utf8(schema), utf8(table)}));
}

// The name alone does not tell overloads apart: a visible routine wins, then the first schema by
// name, then the lowest OID.
unsigned PgConnection::routineOid(const QString &schema, const QString &name)
{
    static const QByteArray sql
        = "SELECT p.oid FROM pg_catalog.pg_proc p "
          "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
          "WHERE p.proname = $2 AND ($1 = '' OR n.nspname = $1) "
          "ORDER BY pg_catalog.pg_function_is_visible(p.oid) DESC, n.nspname, p.oid LIMIT 1";
    return firstOid(runOwn(sql, {utf8(schema), utf8(name)}));
}

// An unknown table gives an empty list, not an error. The columns are read first, in table order,
// and the check constraints are then added to them by name.
FieldDefs PgConnection::columns(const QString &schema, const QString &table)
{
    FieldDefs fields;
    const unsigned oid = relationOid(schema, table);
    if (oid == 0)
        return fields;
    const QByteArray id = QByteArray::number(oid);
    // A domain column has its base type's type and length.
    static const QByteArray sql
        = "SELECT a.attname, "
          "CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, "
          "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END, "
          "a.attnotnull OR (t.typtype = 'd' AND t.typnotnull), "
          "pg_catalog.pg_get_expr(d.adbin, d.adrelid) "
          "FROM pg_catalog.pg_attribute a "
          "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
          "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
          "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";
    {
        PgResultPtr result = runOwn(sql, {id});
        const PGresult *r = result.get();
        for (int i = 0; i < PQntuples(r); ++i) {
            FieldDef field;
            field.name = QString::fromUtf8(PQgetvalue(r, i, 0));
            const PgType type = pgFieldType(QByteArray(PQgetvalue(r, i, 1)).toUInt(),
                                            QByteArray(PQgetvalue(r, i, 2)).toInt());
            field.type = type.type;
            field.size = type.size;
            field.dataSize = dataSizeFor(type.type, type.size);
            // Booleans arrive as the text "t" or "f". A domain that is itself NOT NULL makes the
            // column required too.
            field.required = PQgetvalue(r, i, 3)[0] == 't';
            // libpq returns an empty string for NULL, so a column without a default gets an empty
            // text.
            field.defaultText = QString::fromUtf8(PQgetvalue(r, i, 4));
            fields.append(field);
        }
    }
    static const QByteArray checks
        = "SELECT a.attname, pg_catalog.pg_get_constraintdef(c.oid) "
          "FROM pg_catalog.pg_constraint c "
          "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = ANY (c.conkey) "
          "WHERE c.contype = 'c' AND c.conrelid = $1 ORDER BY c.conname";
    PgResultPtr result = runOwn(checks, {id});
    const PGresult *r = result.get();
    for (int i = 0; i < PQntuples(r); ++i) {
        const int index = findField(fields, QString::fromUtf8(PQgetvalue(r, i, 0)));
        if (index < 0)
            continue;
        // A check over two columns is added to both. Several on one column are joined in order of
        // their names, as in "CHECK ((a > 0)) AND CHECK ((a < 9))".
        QString &text = fields[index].constraintText;
        if (!text.isEmpty())
            text += QLatin1String(" AND ");
        text += QString::fromUtf8(PQgetvalue(r, i, 1));
    }
    return fields;
}

// The query gives one row per key column, and the loop folds them into one entry per index.
// Columns that an index merely INCLUDEs are left out by the limit on indnkeyatts.
QList<IndexDef> PgConnection::indexes(const QString &schema, const QString &table)
{
    QList<IndexDef> out;
    const unsigned oid = relationOid(schema, table);
    if (oid == 0)
        return out;
    // Unique indexes first, then by name, as ODBC's statistics list them; an expression
    // stands where a column would.
    static const QByteArray sql
        = "SELECT i.relname, x.indisprimary, x.indisunique, "
          "CASE WHEN k.attnum > 0 THEN a.attname::text "
          "ELSE pg_catalog.pg_get_indexdef(x.indexrelid, k.ord::int, true) END "
          "FROM pg_catalog.pg_index x "
          "JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid "
          "CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
          "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
          "WHERE x.indrelid = $1 AND k.ord <= x.indnkeyatts "
          "ORDER BY NOT x.indisunique, i.relname, k.ord";
    PgResultPtr result = runOwn(sql, {QByteArray::number(oid)});
    const PGresult *r = result.get();
    for (int i = 0; i < PQntuples(r); ++i) {
        const QString name = QString::fromUtf8(PQgetvalue(r, i, 0));
        // Comparing with the last entry is enough because the rows are sorted by index name;
        // changing that order would split an index into several entries.
        if (out.isEmpty() || out.last().name != name) {
            IndexDef index;
            index.name = name;
            index.primary = PQgetvalue(r, i, 1)[0] == 't';
            index.unique = PQgetvalue(r, i, 2)[0] == 't';
            out.append(index);
        }
        out.last().fieldNames.append(QString::fromUtf8(PQgetvalue(r, i, 3)));
    }
    for (IndexDef &index : out)
        index.fields = index.fieldNames.join(QLatin1Char(';'));
    return out;
}

// Directions are 1 for input, 2 for output, 3 for both and 4 for the return value, which comes
// first in the list. An unknown routine gives an empty list.
QList<ProcParam> PgConnection::procedureParams(const QString &schema, const QString &name)
{
    QList<ProcParam> params;
    const unsigned oid = routineOid(schema, name);
    if (oid == 0)
        return params;
    // Arguments with their declared types; a function without output arguments also has a
    // return value.
    static const QByteArray sql
        = "SELECT COALESCE(p.proargnames[k.ord], ''), COALESCE(p.proargmodes[k.ord], 'i'), "
          "k.typ, p.prorettype, p.prokind "
          "FROM pg_catalog.pg_proc p "
          "LEFT JOIN LATERAL unnest(COALESCE(p.proallargtypes, p.proargtypes::oid[])) "
          "WITH ORDINALITY AS k(typ, ord) ON true "
          "WHERE p.oid = $1 ORDER BY k.ord";
    PgResultPtr result = runOwn(sql, {QByteArray::number(oid)});
    const PGresult *r = result.get();
    bool outputs = false;
    unsigned returnType = 0;
    bool function = false;
    for (int i = 0; i < PQntuples(r); ++i) {
        returnType = QByteArray(PQgetvalue(r, i, 3)).toUInt();
        function = PQgetvalue(r, i, 4)[0] == 'f';
        // The outer join yields one row even for a routine without arguments, with a NULL type.
        // Its return type and kind have been read by now, and there is no parameter to add.
        if (PQgetisnull(r, i, 2))
            continue;
        ProcParam param;
        param.name = QString::fromUtf8(PQgetvalue(r, i, 0));
        switch (PQgetvalue(r, i, 1)[0]) {
        case 'o':
            param.direction = 2;
            outputs = true;
            break;
        case 'b':
            param.direction = 3;
            outputs = true;
            break;
        case 't':
            // Not a parameter, but it counts as output, so a function returning a table gets no
            // return value below.
            outputs = true;
            continue; // a column of the returned table
        // Plain inputs and variadic arguments both end up here.
        default:
            param.direction = 1;
            break;
        }
        // The catalog keeps no length for arguments; -1 is PostgreSQL's mark for none.
        const PgType type = pgFieldType(QByteArray(PQgetvalue(r, i, 2)).toUInt(), -1);
        param.type = type.type;
        param.size = type.size;
        params.append(param);
    }
    constexpr unsigned VoidOid = 2278;
    // For add(a int, b int) returning int the list is returnValue, a, b. Procedures, functions
    // with outputs and void functions get no such entry.
    if (function && !outputs && returnType != 0 && returnType != VoidOid) {
        const PgType type = pgFieldType(returnType, -1);
        params.prepend({QStringLiteral("returnValue"), 4, type.type, type.size});
    }
    return params;
}

// Outside a transaction nothing is sent, which spares the server's warning. Going through execute
// gives the COMMIT the command timeout and updates the transaction state.
void PgConnection::commit()
{
    if (inTransaction())
        execute(QStringLiteral("COMMIT"), {}, nullptr);
}

void PgConnection::rollback()
{
    if (inTransaction())
        execute(QStringLiteral("ROLLBACK"), {}, nullptr);
}

bool PgConnection::inTransaction()
{
    // A lost connection answers UNKNOWN: what it had open when it went is what was lost.
    const PGTransactionStatusType status = PQtransactionStatus(m_session->conn());
    const PGTransactionStatusType known
        = status == PQTRANS_ACTIVE || status == PQTRANS_UNKNOWN ? m_lastStatus : status;
    // A failed transaction is still open: it has to be rolled back before the server accepts other
    // statements.
    return known == PQTRANS_INTRANS || known == PQTRANS_INERROR;
}

bool PgConnection::alive()
{
    return m_session->alive();
}

void PgConnection::streamNextResult()
{
    m_streamNext = true;
}

// Negative values mean no limit, like 0. Nothing is sent here; the next beforeStatement passes the
// value to the server.
void PgConnection::setCommandTimeout(int seconds)
{
    m_timeoutSeconds = std::max(seconds, 0);
}

// Meant to be called while another thread waits for a statement. It does not wait for the server,
// and it returns true even when there was nothing to cancel.
bool PgConnection::cancel()
{
    const std::lock_guard lock(m_runningMutex);
    // collect clears the flag when it hands out a streaming cursor, so the session is asked as
    // well whether something is waiting.
    if (m_running || m_session->waiting())
        cancelDetached(m_session->cancelHandle());
    return true;
}

QStringList PgConnection::takeServerMessages()
{
    return m_session->takeServerMessages();
}

std::unique_ptr<DriverConnection> openPgConnection(const PgConnectParams &params)
{
    return std::make_unique<PgConnection>(params);
}
