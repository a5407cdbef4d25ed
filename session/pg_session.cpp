/*
 * Opens a libpq connection, runs statements on it, and turns its failures and notices into the
 * program's errors and messages. m_streaming marks the cursor whose rows still occupy the
 * connection: run() first has it move them into memory, while freeing prepared statements waits
 * until it is gone. Errors built here pass through makeError(), which takes the connection's
 * secrets out of the text.
 */
#include "session/pg_session.h"

#include "session/pg_cursor.h"

#include <vector>

namespace {

const QString &source()
{
    static const QString name = QStringLiteral("PostgreSQL");
    return name;
}

// A field the server did not send is a null pointer and becomes an empty text. Trimming also
// removes the line feed that ends libpq's messages.
QString trimmedText(const char *text)
{
    return QString::fromUtf8(text ? text : "").trimmed();
}

// Notices kept at most between two takeServerMessages() calls: a loop of RAISE NOTICE must not
// fill the memory.
constexpr qsizetype MaxNotices = 10000;

} // namespace

PgSession::PgSession(const PgConnectParams &params)
    : m_secrets(params.secrets)
{
    // These arrays own the UTF-8 text that k and v point into, so they must live until
    // PQconnectdbParams() returns.
    std::vector<QByteArray> keywords;
    std::vector<QByteArray> values;
    for (qsizetype i = 0; i < params.keywords.size(); ++i) {
        keywords.push_back(params.keywords[i].toUtf8());
        values.push_back(params.values[i].toUtf8());
    }
    std::vector<const char *> k;
    std::vector<const char *> v;
    for (size_t i = 0; i < keywords.size(); ++i) {
        k.push_back(keywords[i].constData());
        v.push_back(values[i].constData());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    // The last argument, 1 when a URI was given, lets libpq expand a connection string passed as
    // the database name.
    m_conn = PQconnectdbParams(k.data(), v.data(), params.uri.isEmpty() ? 0 : 1);
    if (!m_conn)
        throw makeError(QStringLiteral("Out of memory while connecting to PostgreSQL."), 0, false);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        QString message = trimmedText(PQerrorMessage(m_conn));
        if (message.isEmpty())
            message = QStringLiteral("The connection to PostgreSQL failed.");
        // The message was copied above, as PQfinish() frees it. The connection is closed here
        // because a constructor that throws gets no destructor call.
        PQfinish(m_conn);
        m_conn = nullptr;
        throw makeError(message, pgSqlStateCode("08001"), false);
    }
    // libpq keeps this pointer for its callbacks, so the session must stay at its address while
    // the connection is open.
    PQsetNoticeReceiver(m_conn, &PgSession::receiveNotice, this);
    // A shared_ptr runs its deleter even for a null pointer it was given, and PQgetCancel() can
    // return null.
    m_cancel = std::shared_ptr<PGcancel>(PQgetCancel(m_conn), [](PGcancel *c) {
        if (c)
            PQfreeCancel(c);
    });
    m_socket = PQsocket(m_conn);
}

PgSession::~PgSession()
{
    if (m_conn)
        PQfinish(m_conn);
}

void PgSession::settle()
{
    if (m_streaming)
        m_streaming->settle();
}

ProviderError PgSession::makeError(QString message, std::int32_t code, bool connectionLost) const
{
    return ProviderError(
        withoutSecrets(std::move(message), m_secrets), code, source(), connectionLost);
}

// Prefers the result's own fields and falls back on the connection's message, so a null result is
// allowed.
ProviderError PgSession::error(const PGresult *result) const
{
    QString message;
    QByteArray state;
    if (result) {
        state = QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary) {
            message = trimmedText(primary);
            const QString detail = trimmedText(PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL));
            const QString hint = trimmedText(PQresultErrorField(result, PG_DIAG_MESSAGE_HINT));
            if (!detail.isEmpty())
                message += QStringLiteral("\nDETAIL:  ") + detail;
            if (!hint.isEmpty())
                message += QStringLiteral("\nHINT:  ") + hint;
        } else {
            message = trimmedText(PQresultErrorMessage(result));
        }
    }
    if (message.isEmpty())
        message = trimmedText(PQerrorMessage(m_conn));
    if (message.isEmpty())
        message = QStringLiteral("PostgreSQL reported an error without a description.");
    // SQLSTATE class 08 is a connection failure, and codes such as 57P01 say that the server is
    // shutting the session down, even if libpq has not yet noticed the loss.
    const bool lost
        = PQstatus(m_conn) == CONNECTION_BAD || state.startsWith("08") || state.startsWith("57P0");
    if (state.isEmpty() && lost)
        state = "08006";
    return makeError(message, pgSqlStateCode(state), lost);
}

// Rows of an open cursor are stored first, since libpq cannot start a statement while another's
// results are pending. Parameters go as zero-terminated text with types left to the server, and
// results come back as text.
PgResultPtr PgSession::run(const QByteArray &sql, const QList<QByteArray> &params)
{
    settle();
    std::vector<const char *> values;
    for (const QByteArray &p : params)
        values.push_back(p.constData()); // "" also for a null array: never SQL NULL
    PgResultPtr result(PQexecParams(
        m_conn, sql.constData(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    // libpq returns null when it could not even send the statement or lacks memory; that counts as
    // a failure, described by the connection's message.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw error(result.get());
    return result;
}

// The counter makes names unique within this session, which is enough: prepared statements belong
// to one connection.
QByteArray PgSession::nextStatementName()
{
    return "welkor_" + QByteArray::number(++m_statements);
}

// On a dead connection there is nothing to free, as the server drops prepared statements with the
// session. Otherwise the name is queued first, so it is not lost if it cannot be freed now.
void PgSession::deallocate(const QByteArray &name)
{
    if (!m_conn || !alive())
        return;
    m_pendingDeallocations.append(name);
    if (m_streaming)
        return; // the next statement frees it: a destructor should not read a whole result
    deallocatePending();
}

void PgSession::deallocatePending()
{
    // In a failed transaction the server rejects commands until the rollback, so the names stay
    // queued for a later call.
    if (m_pendingDeallocations.isEmpty() || m_streaming || !alive()
        || PQtransactionStatus(m_conn) == PQTRANS_INERROR)
        return;
    QByteArray sql;
    for (const QByteArray &name : m_pendingDeallocations)
        sql += "DEALLOCATE \"" + name + "\";";
    // Cleared before the call: the names are sent once, in a single round trip, and not tried
    // again whatever the result.
    m_pendingDeallocations.clear();
    PgResultPtr result(PQexec(m_conn, sql.constData()));
    (void)result;
}

QStringList PgSession::takeServerMessages()
{
    return std::exchange(m_notices, {});
}

void PgSession::receiveNotice(void *self, const PGresult *result)
{
    auto *session = static_cast<PgSession *>(self);
    // When the list is full, new notices are dropped and the earliest are kept, until
    // takeServerMessages() empties it.
    if (session->m_notices.size() >= MaxNotices)
        return;
    const QString severity = trimmedText(PQresultErrorField(result, PG_DIAG_SEVERITY));
    QString text = trimmedText(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    if (text.isEmpty())
        text = trimmedText(PQresultErrorMessage(result));
    session->m_notices.append((severity.isEmpty() ? QStringLiteral("NOTICE") : severity)
                              + QStringLiteral(":  ") + text);
}
