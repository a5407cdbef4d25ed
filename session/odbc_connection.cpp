/*
 * Runs SQL over ODBC, prepares statements, reads the catalog and handles transactions. A statement
 * goes from execute() through guarded(), which tidies up after failures, to run(), which prepares
 * and binds when there are parameters; executeWatched() makes the driver call cancellable and
 * timed, and results() turns the outcome into a cursor or a row count. Prepared takes a similar
 * path but keeps its handle between runs, while catalog methods call executeWatched() directly and
 * read through an OdbcCursor. Flags for transactions, pending warnings and streaming carry state
 * from one call to the next, so the order of steps matters.
 */
#include "session/odbc_connection.h"

#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/odbc_cursor.h"
#include "session/odbc_session.h"
#include "session/odbc_support.h"
#include "session/settings_store.h"
#include "session/statement_words.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

// One bound parameter's storage; must stay in place until the statement has run.
struct OdbcParamBuffer
{
    // Holds the bytes of values other than text; the driver is given a pointer into it.
    QByteArray data;
    // Holds text values; the pointer bound for a text is taken from this string.
    QString text;
    // Length in bytes, or SQL_NULL_DATA. Its own address is bound too, so the whole struct must
    // not move.
    SQLLEN indicator = 0;
};

namespace {

// SHOW WARNINGS, SHOW ERRORS and SHOW COUNT(*) ... of the user: they print the notes.
bool readsDiagnostics(const QString &sql)
{
    // Such a statement shows the server's notes as its own result. results() then leaves
    // m_warningsPending off, so that takeServerMessages() does not ask for them a second time.
    const QStringList words = leadingWords(sql, 2);
    return words.size() == 2 && words[0] == QLatin1String("SHOW")
           && (words[1] == QLatin1String("WARNINGS") || words[1] == QLatin1String("ERRORS")
               || words[1] == QLatin1String("COUNT"));
}

// The driver a data source name is configured with ("" when unknown).
QString dsnDriver(const QString &dsn)
{
    // The constructor needs the answer before the session exists, so a separate environment is
    // opened for the enumeration.
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return {};
    const OdbcHandle guard(SQL_HANDLE_ENV, env);
    // The version must be declared before the environment is used for anything else.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1] = {};
    SQLWCHAR driver[512] = {};
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT driverLength = 0;
        const SQLRETURN rc = SQLDataSourcesW(env,
                                             direction,
                                             name,
                                             SQLSMALLINT(std::size(name)),
                                             &nameLength,
                                             driver,
                                             SQLSMALLINT(std::size(driver)),
                                             &driverLength);
        // The end of the list (SQL_NO_DATA) and a real error both end here: the driver is then
        // unknown.
        if (!SQL_SUCCEEDED(rc))
            return {};
        direction = SQL_FETCH_NEXT;
        // The reported length is that of the full name even if it was cut to fit the buffer; the
        // clamp keeps the read within the characters stored.
        const QString found
            = fromOdbcText(name, std::clamp<qsizetype>(nameLength, 0, std::size(name) - 1));
        if (found.compare(dsn, Qt::CaseInsensitive) == 0)
            return fromOdbcText(driver,
                                std::clamp<qsizetype>(driverLength, 0, std::size(driver) - 1));
    }
}

SQLWCHAR *optionalText(const QString &text)
{
    // A null pointer tells a catalog function not to filter by this argument; an empty string
    // would ask for objects without a schema.
    return text.isEmpty() ? nullptr : odbcText(text);
}

// The driver manager takes text lengths as 16-bit numbers: a longer text would be cut.
constexpr qsizetype MaxOdbcTextLength = 32767;

// Throws rather than cutting, as a shortened name could address another object. For pattern
// arguments the escaped text is measured, so a name with escapes counts longer than it looks.
SQLSMALLINT textLength(const QString &text)
{
    if (text.size() > MaxOdbcTextLength)
        throw LayerError(QStringLiteral("A name of %1 characters is longer than ODBC allows (%2).")
                             .arg(text.size())
                             .arg(MaxOdbcTextLength));
    return SQLSMALLINT(text.size());
}

// Rows of a catalog result that name the object asked for: exact names first, else the same
// names ignoring case; an unnamed schema keeps the first schema's rows only.
template<typename Row>
QList<Row> matchingRows(const QList<Row> &rows, const QString &schema, const QString &name)
{
    // Splits the rows into exact and case-folded matches and returns the folded ones only if no
    // exact one exists: for "Orders", rows of "Orders" win over rows of "ORDERS"; for "orders",
    // both are kept.
    auto pick = [](const QList<Row> &in, auto key, const QString &wanted) {
        QList<Row> exact;
        QList<Row> folded;
        for (const Row &row : in) {
            const QString &value = key(row);
            if (value == wanted)
                exact.append(row);
            else if (value.compare(wanted, Qt::CaseInsensitive) == 0)
                folded.append(row);
        }
        return exact.isEmpty() ? folded : exact;
    };
    QList<Row> out = pick(
        rows, [](const Row &r) -> const QString & { return r.name; }, name);
    if (!schema.isEmpty())
        return pick(
            out, [](const Row &r) -> const QString & { return r.schema; }, schema);
    if (!out.isEmpty()) {
        // A copy, not a reference: removeIf moves rows while the value is still being compared.
        const QString first = out.first().schema;
        out.removeIf([&](const Row &r) { return r.schema != first; });
    }
    return out;
}

struct ColumnRow
{
    QString schema;
    QString name; // the table's
    FieldDef field;
};

struct ParamRow
{
    QString schema;
    QString name; // the routine's
    int columnType = 0;
    int ordinal = 0; // 0 for the result
    ProcParam param;
};

// psqlODBC states sizes of its own for a routine's arguments and result (10485760 for any
// varchar): PostgreSQL keeps no length of them (no type modifier). The sizes are read from
// the catalog instead, which states none there: -1 wherever it states none, or where
// overloads of the routine disagree.
void readDeclaredSizes(DriverConnection &db,
                       const QString &schema,
                       const QString &routine,
                       QList<ParamRow> &rows)
{
    // Each half takes schema and routine, hence the four markers. The second half gives the
    // result's size under ordinal 0, the number ParamRow uses for the result.
    static const QString sql = QStringLiteral(
        "SELECT p.ordinal_position, p.character_maximum_length "
        "FROM information_schema.parameters p "
        "JOIN information_schema.routines r "
        "ON r.specific_schema = p.specific_schema AND r.specific_name = p.specific_name "
        "WHERE r.routine_schema = ? AND r.routine_name = ? "
        "UNION ALL "
        "SELECT 0, r.character_maximum_length FROM information_schema.routines r "
        "WHERE r.routine_schema = ? AND r.routine_name = ?");
    QHash<int, qint64> sizes;
    try {
        const std::unique_ptr<DriverCursor> cursor
            = db.execute(sql, {schema, routine, schema, routine}, nullptr);
        while (cursor && cursor->fetch()) {
            const int ordinal = cursor->value(0).toInt();
            const qint64 size = cursor->isNull(1) ? -1 : cursor->value(1).toLongLong();
            const auto known = sizes.constFind(ordinal);
            // The first size seen for an ordinal is stored; a different one from an overload turns
            // it into -1. That sticks: after 10 and 20 the entry is -1, and a further 20 differs
            // from -1 and stores -1 again.
            sizes.insert(ordinal, known == sizes.constEnd() || *known == size ? size : -1);
        }
    } catch (const DbError &) {
        // Servers that speak PostgreSQL without its catalog: the sizes stay unknown.
    }
    // Rows the query said nothing about get -1 rather than keeping the driver's number. The clamp
    // fits 64-bit sizes into int.
    for (ParamRow &row : rows)
        row.param.size = int(std::clamp<qint64>(sizes.value(row.ordinal, -1), -1, INT_MAX));
}

// Runs one statement without psqlODBC's server-side cursor, which the server would refuse.
class PlainExecution
{
public:
    PlainExecution(const OdbcSession &session, const QString &sql)
        : PlainExecution(session, needsPlainExecution(sql))
    {}
    // m_session stays null when there is nothing to switch: the session does not use the
    // server-side cursor, or the statement can run with it. The destructor then leaves the setting
    // alone instead of turning on what was off.
    PlainExecution(const OdbcSession &session, bool plain)
        : m_session(session.declareFetch() && plain ? &session : nullptr)
    {
        if (m_session)
            m_session->setDeclareFetchEnabled(false);
    }
    // Runs on exceptions too, so a failing statement does not leave later queries without the
    // cursor.
    ~PlainExecution()
    {
        if (m_session)
            m_session->setDeclareFetchEnabled(true);
    }
    // A copy would switch the setting back twice, the first time too early.
    PlainExecution(const PlainExecution &) = delete;
    PlainExecution &operator=(const PlainExecution &) = delete;

private:
    const OdbcSession *m_session;
};

template<typename T>
QByteArray rawBytes(const T &value)
{
    // Copies the value's memory as it stands, so the type passed in must have the layout of the C
    // type bound with it.
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

// Binds one input parameter; the buffer keeps the value until the statement has run.
SQLRETURN bindParameter(SQLHSTMT stmt, SQLUSMALLINT number, const QVariant &v, OdbcParamBuffer &b)
{
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_WVARCHAR;
    SQLULEN columnSize = 0;
    SQLSMALLINT decimals = 0;
    SQLPOINTER pointer = nullptr;
    SQLLEN bufferLength = 0;
    // Moves the bytes into the buffer before taking the pointer, so that it leads to memory owned
    // by b and not by a temporary.
    auto useBytes = [&](QByteArray bytes) {
        b.data = std::move(bytes);
        pointer = b.data.data();
        bufferLength = SQLLEN(b.data.size());
        b.indicator = bufferLength;
    };
    // A NULL carries no type to choose by, so it goes out as a one-character VARCHAR without data;
    // the indicator alone marks it.
    if (!v.isValid() || v.isNull()) {
        sqlType = SQL_VARCHAR;
        cType = SQL_C_CHAR;
        columnSize = 1;
        b.indicator = SQL_NULL_DATA;
    } else {
        switch (v.typeId()) {
        case QMetaType::Bool:
            cType = SQL_C_BIT;
            sqlType = SQL_BIT;
            columnSize = 1;
            useBytes(rawBytes<unsigned char>(v.toBool() ? 1 : 0));
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            // The integer widths listed travel as one signed 64-bit value, which takes up to 19
            // decimal digits.
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            columnSize = 19;
            useBytes(rawBytes<qint64>(v.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            columnSize = 15;
            useBytes(rawBytes<double>(v.toDouble()));
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            cType = SQL_C_BINARY;
            // Above 8000 bytes the value is declared as a long binary type. An empty value
            // declares size 1, while its indicator of 0 says that it has no bytes.
            sqlType = bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
            columnSize = SQLULEN(std::max<qsizetype>(bytes.size(), 1));
            useBytes(bytes);
            break;
        }
        case QMetaType::QDate: {
            const QDate d = v.toDate();
            SQL_DATE_STRUCT s = {};
            s.year = SQLSMALLINT(d.year());
            s.month = SQLUSMALLINT(d.month());
            s.day = SQLUSMALLINT(d.day());
            cType = SQL_C_TYPE_DATE;
            sqlType = SQL_TYPE_DATE;
            columnSize = 10;
            useBytes(rawBytes(s));
            break;
        }
        case QMetaType::QTime: {
            const QTime t = v.toTime();
            SQL_TIME_STRUCT s = {};
            // SQL_TIME_STRUCT has no fraction: 10:20:30.500 is sent as 10:20:30.
            s.hour = SQLUSMALLINT(t.hour());
            s.minute = SQLUSMALLINT(t.minute());
            s.second = SQLUSMALLINT(t.second());
            cType = SQL_C_TYPE_TIME;
            sqlType = SQL_TYPE_TIME;
            columnSize = 8;
            useBytes(rawBytes(s));
            break;
        }
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            const QDate d = dt.date();
            const QTime t = dt.time();
            SQL_TIMESTAMP_STRUCT s = {};
            s.year = SQLSMALLINT(d.year());
            s.month = SQLUSMALLINT(d.month());
            s.day = SQLUSMALLINT(d.day());
            s.hour = SQLUSMALLINT(t.hour());
            s.minute = SQLUSMALLINT(t.minute());
            s.second = SQLUSMALLINT(t.second());
            // The fraction counts nanoseconds: 250 ms gives 250000000. Size 23 and three decimals
            // match the written form yyyy-MM-dd HH:mm:ss.zzz.
            s.fraction = SQLUINTEGER(t.msec()) * 1000000u;
            cType = SQL_C_TYPE_TIMESTAMP;
            sqlType = SQL_TYPE_TIMESTAMP;
            columnSize = 23;
            decimals = 3;
            useBytes(rawBytes(s));
            break;
        }
        default: {
            // Types without a case go as their text. The string is stored in b first, because the
            // driver reads it later, at execution.
            b.text = v.toString();
            const auto chars = SQLULEN(b.text.size());
            sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            columnSize = std::max<SQLULEN>(chars, 1);
            pointer = odbcText(b.text);
            // The units differ: columnSize counts characters, while buffer length and indicator
            // count bytes, so 10 characters make 20 with a two-byte SQLWCHAR.
            bufferLength = SQLLEN(chars * sizeof(SQLWCHAR));
            b.indicator = bufferLength;
            break;
        }
        }
    }
    return SQLBindParameter(stmt,
                            number,
                            SQL_PARAM_INPUT,
                            cType,
                            sqlType,
                            columnSize,
                            decimals,
                            pointer,
                            bufferLength,
                            &b.indicator);
}

} // namespace

// Makes a statement the one cancel() stops while it executes.
class OdbcConnection::RunningStatement
{
public:
    RunningStatement(OdbcConnection &connection, SQLHSTMT stmt)
        : m_connection(connection)
    {
        const std::lock_guard lock(m_connection.m_runningMutex);
        m_connection.m_running = stmt;
    }
    ~RunningStatement()
    {
        // Waits for a cancel() in progress, which holds this mutex while it uses the handle. The
        // callers' handles outlive this object, so cancel() does not meet a freed one.
        const std::lock_guard lock(m_connection.m_runningMutex);
        m_connection.m_running = nullptr;
    }
    RunningStatement(const RunningStatement &) = delete;
    RunningStatement &operator=(const RunningStatement &) = delete;

private:
    OdbcConnection &m_connection;
};

OdbcConnection::OdbcConnection(const QString &odbcString)
    : m_connectionString(odbcString)
{
    const ConnectionPairs pairs = parseConnectionString(odbcString);
    const QString driver = pairValue(pairs, QStringLiteral("Driver"));
    const QString dsn = pairValue(pairs, QStringLiteral("DSN"));
    OdbcDriverKind kind = odbcDriverKind(driver);
    // A string that names just a data source does not say which driver it uses, so the driver
    // manager is asked. An explicit Driver makes that lookup unnecessary.
    if (driver.isEmpty() && !dsn.isEmpty())
        kind = odbcDriverKind(dsnDriver(dsn));
    // Two spellings are accepted; PWD wins when both are set.
    QString secret = pairValue(pairs, QStringLiteral("PWD"));
    if (secret.isEmpty())
        secret = pairValue(pairs, QStringLiteral("Password"));
    QString connectString = withDriverSettings(odbcString, kind);
    // The SQLite ODBC driver's busy timeout, in milliseconds.
    if (kind == OdbcDriverKind::Sqlite && !hasPair(pairs, QStringLiteral("Timeout"))) {
        // Without the separator the new pair would run into the value before it. The setting is
        // widened before the multiplication: 5 seconds gives "Timeout=5000;". A Timeout already in
        // the string is left as it is.
        if (!connectString.endsWith(QLatin1Char(';')))
            connectString += QLatin1Char(';');
        connectString += QStringLiteral("Timeout=%1;").arg(qint64(sqliteBusyTimeout()) * 1000);
    }
    // Measured after the additions, because this is the text the session connects with.
    if (connectString.size() > MaxOdbcTextLength)
        throw LayerError(QStringLiteral("The ODBC connection string has %1 characters; the driver "
                                        "manager takes at most %2.")
                             .arg(connectString.size())
                             .arg(MaxOdbcTextLength));
    m_session = std::make_shared<OdbcSession>(connectString, driver, secret);
    if (m_session->isSqlite()) {
        // Asked of the driver after connecting, so a file set in a data source is found too. An
        // empty answer adds nothing to the list.
        const QString file = m_session->infoText(SQL_DATABASE_NAME);
        if (!file.isEmpty())
            m_databaseFiles.append(file);
    }
}

QStringList OdbcConnection::databaseFiles() const
{
    return m_databaseFiles;
}

OdbcConnection::~OdbcConnection() = default;

QString OdbcConnection::dbmsName() const
{
    // The fallback is for callers of this method; tables() reads the session's name directly and
    // may see it empty.
    const QString &name = m_session->dbmsName();
    return name.isEmpty() ? QStringLiteral("ODBC") : name;
}

QString OdbcConnection::connectionString() const
{
    // Starts from the string as it was given, so the driver settings and the timeout added for
    // connecting are not part of it.
    return adoStringForOdbc(m_connectionString);
}

QString OdbcConnection::quoteIdentifier(const QString &name) const
{
    const QString &open = m_session->identifierQuote();
    if (open.isEmpty()) // the driver names no quote: the standard one still keeps names whole
        return DriverConnection::quoteIdentifier(name);
    // The closing quote is what has to be doubled inside a name: with '[' the name a]b becomes
    // [a]]b], with '"' the name a"b becomes "a""b".
    const QString close = open == QLatin1String("[") ? QStringLiteral("]") : open;
    QString quoted = name;
    quoted.replace(close, close + close);
    return open + quoted + close;
}

std::unique_ptr<DriverCursor>
OdbcConnection::execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected)
{
    // Set at once, so the caller finds 0 after an error, after a result with rows and after a
    // statement that matched nothing.
    if (rowsAffected)
        *rowsAffected = 0;
    // Stands outside guarded(): a refusal comes before the statement is sent, so it needs no
    // clean-up.
    refuseUnsendable(sql);
    return guarded(sql, [&] { return run(sql, params, rowsAffected); });
}

std::unique_ptr<DriverCursor>
OdbcConnection::guarded(const QString &sql,
                        const std::function<std::unique_ptr<DriverCursor>()> &body)
{
    // A failure can also come from a call that does not pass through here, such as a catalog read.
    // What it left behind is ended before the new statement starts.
    endFailedDriverTransaction();
    try {
        return body();
    } catch (const ProviderError &) {
        // PostgreSQL ends the transaction even when COMMIT fails (a deferred constraint).
        if (m_session->isPostgres() && transactionEffect(sql) == TransactionEffect::Ends)
            m_scriptTransaction = false;
        // Comes after the flag is cleared, because it does nothing while m_scriptTransaction is
        // set.
        endFailedDriverTransaction();
        // The error stays among the server's notes until a statement that reads a table: the
        // next statement's notes must not bring it back.
        if (m_session->keepsWarnings())
            clearServerWarnings();
        throw;
    }
}

void OdbcConnection::endFailedDriverTransaction()
{
    // takeFailure() stands first, so a recorded failure is consumed whichever way the rest of the
    // test goes. A transaction begun by a script or by beginTransaction() is the caller's to end
    // and is left alone.
    if (!m_session->takeFailure() || !m_session->isPostgres() || m_scriptTransaction
        || !m_session->autocommit())
        return;
    // psqlODBC runs a query's server-side cursor inside a transaction of its own, and after
    // an error it rolls nothing back (so that a script's own transaction stays as the server
    // left it): that transaction of the driver's is ended here. Most failures leave none
    // open, so the rollback is followed by a transaction the driver sees begin and end.
    sendToDriver(QStringLiteral("ROLLBACK;BEGIN;ROLLBACK"));
    // Drops a failure the clean-up itself may have recorded, or the next statement would start it
    // again.
    m_session->takeFailure();
}

void OdbcConnection::sendToDriver(const QString &sql)
{
    try {
        OdbcHandle statement = m_session->newStatement();
        // The return code is ignored and the usual path avoided: execute() would call the clean-up
        // again, and executeWatched() would discard the messages collected so far and reset
        // m_warningsPending.
        SQLExecDirectW(statement.get(), odbcText(sql), SQLINTEGER(sql.size()));
    } catch (const DbError &) {
        // The connection is gone: nothing left to end.
    }
}

void OdbcConnection::settleDriverTransaction(SQLHSTMT stmt, SQLRETURN rc, const QString &sql)
{
    // A ROLLBACK that finds no transaction leaves psqlODBC taking the connection for one in a
    // failed transaction. Until a transaction ends, it then holds back the DEALLOCATE of every
    // freed prepared statement, and the next statement handle at the freed address prepares
    // under the same name ("prepared statement ... already exists"). A transaction begun and
    // ended clears that, and the held back plans go.
    if (rc != SQL_SUCCESS_WITH_INFO || !m_session->isPostgres()
        || transactionEffect(sql) != TransactionEffect::Ends)
        return;
    // Has to be read while the diagnostics are still those of the execution; results() therefore
    // calls this method before SQLNumResultCols, which would replace them.
    const QList<OdbcDiagnostic> records = odbcDiagnostics(SQL_HANDLE_STMT, stmt);
    const bool none = std::any_of(records.begin(), records.end(), [](const OdbcDiagnostic &r) {
        // PostgreSQL's state for a COMMIT or ROLLBACK without an open transaction, sent as a
        // warning, which is why the return code is SQL_SUCCESS_WITH_INFO.
        return r.state == QLatin1String("25P01");
    });
    if (none)
        sendToDriver(QStringLiteral("BEGIN;ROLLBACK"));
}

std::unique_ptr<DriverCursor>
OdbcConnection::run(const QString &sql, const QVariantList &params, qint64 *rowsAffected)
{
    // Declared first and so destroyed last: the setting is off from before the handle is made
    // until results() is done.
    const PlainExecution plain(*m_session, sql);
    OdbcHandle statement = m_session->newStatement();
    SQLHSTMT stmt = statement.get();
    // The request is used up here, so it applies to one statement even if that one fails
    // afterwards.
    if (std::exchange(m_streamNext, false))
        m_session->streamResults(stmt);
    // Lives as long as run() itself. A cursor may take the handle further, but input values are
    // read during execution and not after it.
    std::vector<OdbcParamBuffer> buffers;
    if (!params.isEmpty()) {
        // Some drivers ask the server at once (MariaDB): watched as the execution is.
        m_session->check(
            executeWatched(
                stmt, [&] { return SQLPrepareW(stmt, odbcText(sql), SQLINTEGER(sql.size())); }),
            SQL_HANDLE_STMT,
            stmt);
        bindParameters(stmt, params, buffers);
    }
    // With parameters the statement was prepared above; without them one direct call replaces the
    // two steps.
    const SQLRETURN rc = executeWatched(stmt, [&] {
        return params.isEmpty() ? SQLExecDirectW(stmt, odbcText(sql), SQLINTEGER(sql.size()))
                                : SQLExecute(stmt);
    });
    return results(statement, rc, sql, rowsAffected);
}

void OdbcConnection::bindParameters(SQLHSTMT stmt,
                                    const QVariantList &params,
                                    std::vector<OdbcParamBuffer> &buffers)
{
    // Sized before the first bind: growing the vector later would move buffers whose addresses the
    // driver already holds.
    buffers.resize(size_t(params.size()));
    for (qsizetype i = 0; i < params.size(); ++i) {
        // ODBC counts parameters from 1, the list from 0.
        m_session->check(bindParameter(stmt, SQLUSMALLINT(i + 1), params[i], buffers[size_t(i)]),
                         SQL_HANDLE_STMT,
                         stmt);
    }
}

SQLRETURN OdbcConnection::executeWatched(SQLHSTMT stmt, const std::function<SQLRETURN()> &call)
{
    // Messages left from earlier statements are dropped, so what takeServerMessages() returns
    // later belongs to this one.
    m_session->takeServerMessages();
    m_warningsPending = false;
    // The handle is registered for cancel() and watched before the call can block, and stays so
    // until checkTimeout() has seen the result. The return code goes back to the callers to check,
    // since they differ in what they accept: results() takes SQL_NO_DATA, and indexes() tolerates
    // a missing function.
    const RunningStatement running(*this, stmt);
    const auto start = StatementWatchdog::Clock::now();
    const StatementWatchdog::Watch watch = m_session->watch(stmt);
    const SQLRETURN rc = call();
    m_session->checkTimeout(rc, watch, start, stmt);
    return rc;
}

std::unique_ptr<DriverCursor> OdbcConnection::results(OdbcHandle &statement,
                                                      SQLRETURN rc,
                                                      const QString &sql,
                                                      qint64 *rowsAffected)
{
    SQLHSTMT stmt = statement.get();
    // A searched UPDATE or DELETE that matched no row answers SQL_NO_DATA.
    if (rc != SQL_NO_DATA)
        m_session->check(rc, SQL_HANDLE_STMT, stmt);
    // Must come before further calls on the handle, which would discard its diagnostics.
    m_session->noteServerMessages(rc, SQL_HANDLE_STMT, stmt);
    // Set after the check, so a failed statement leaves it off and takeServerMessages() sends no
    // query for it.
    m_warningsPending = m_session->keepsWarnings() && !readsDiagnostics(sql);
    noteTransaction(sql);
    settleDriverTransaction(stmt, rc, sql);
    if (rc == SQL_NO_DATA)
        return nullptr;

    qint64 changed = 0;
    // A batch may hold several results. The loop adds up row counts until one brings columns; that
    // one becomes the cursor and takes the handle, and rowsAffected keeps the 0 stored earlier.
    // Updates of 2, 0 and 5 rows without a query give 7.
    for (;;) {
        SQLSMALLINT columns = 0;
        m_session->check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt);
        if (columns > 0)
            return std::make_unique<OdbcCursor>(m_session, std::move(statement));
        // psqlODBC leaves the count unwritten for statements that change no rows.
        SQLLEN count = -1;
        // A count of -1 means unknown, so only positive counts are added.
        if (SQL_SUCCEEDED(SQLRowCount(stmt, &count)) && count > 0)
            changed += count;
        rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA)
            break;
        m_session->check(rc, SQL_HANDLE_STMT, stmt);
        m_session->noteServerMessages(rc, SQL_HANDLE_STMT, stmt);
    }
    if (rowsAffected)
        *rowsAffected = changed;
    return nullptr;
}

// One statement handle prepared once and executed per run. A run that yields rows lends the
// handle to its cursor for good; the next run prepares a new one.
class OdbcConnection::Prepared : public PreparedStatement
{
public:
    Prepared(OdbcConnection &connection, const QString &sql, ResultSize size)
        : m_connection(connection)
        , m_sql(sql)
        , m_plain(size == ResultSize::Small || needsPlainExecution(sql))
    {
        // Prepares at once, inside guarded(), so an error the driver reports at this stage
        // surfaces from prepare(). The lambda returns nullptr because guarded() expects a cursor.
        m_connection.guarded(m_sql, [&] {
            const PlainExecution plain(*m_connection.m_session, m_plain);
            m_statement = prepared();
            return nullptr;
        });
    }

    std::unique_ptr<DriverCursor> execute(const QVariantList &params, qint64 *rowsAffected) override
    {
        if (rowsAffected)
            *rowsAffected = 0;
        return m_connection.guarded(m_sql, [&] { return run(params, rowsAffected); });
    }

private:
    // Under the caller's PlainExecution.
    OdbcHandle prepared()
    {
        const OdbcSession &session = *m_connection.m_session;
        OdbcHandle statement = session.newStatement();
        SQLHSTMT stmt = statement.get();
        // Preparing again for a later run comes through here too, and is watched and cancellable
        // like an execution.
        session.check(
            m_connection.executeWatched(
                stmt, [&] { return SQLPrepareW(stmt, odbcText(m_sql), SQLINTEGER(m_sql.size())); }),
            SQL_HANDLE_STMT,
            stmt);
        return statement;
    }

    std::unique_ptr<DriverCursor> run(const QVariantList &params, qint64 *rowsAffected)
    {
        const PlainExecution plain(*m_connection.m_session, m_plain);
        // Empty after a run whose rows went to a cursor, because results() moved the handle out. A
        // new handle has nothing bound, hence the 0.
        if (!m_statement) {
            m_statement = prepared();
            m_bound = 0;
        }
        SQLHSTMT stmt = m_statement.get();
        // bindParameters() shrinks m_buffers with the list. Going from three values to one would
        // leave bindings 2 and 3 pointing at destroyed buffers, so the old bindings are released
        // first.
        if (params.size() < m_bound)
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        // Stored before binding, so that it also covers a bind that fails halfway.
        m_bound = params.size();
        try {
            m_connection.bindParameters(stmt, params, m_buffers);
            const SQLRETURN rc
                = m_connection.executeWatched(stmt, [&] { return SQLExecute(stmt); });
            return m_connection.results(m_statement, rc, m_sql, rowsAffected);
        } catch (const DbError &) {
            // Ready for the next run: no result left open.
            if (m_statement)
                SQLFreeStmt(m_statement.get(), SQL_CLOSE);
            throw;
        }
    }

    // A plain reference: the connection must outlive this object.
    OdbcConnection &m_connection;
    QString m_sql;
    // Fixed at construction, so preparing and executing use the same cursor setting.
    bool m_plain;
    // Empty between a run that returned a cursor and the next run.
    OdbcHandle m_statement;
    // Number of values given to the last run; 0 for a fresh handle.
    qsizetype m_bound = 0;
    std::vector<OdbcParamBuffer> m_buffers; // the values bound now
};

std::unique_ptr<PreparedStatement> OdbcConnection::prepare(const QString &sql, ResultSize size)
{
    refuseUnsendable(sql);
    return std::make_unique<Prepared>(*this, sql, size);
}

QList<SchemaTableRow> OdbcConnection::tables()
{
    OdbcHandle statement = m_session->newStatement();
    m_session->check(
        executeWatched(statement.get(),
                       [&] {
                           // Null arguments throughout: no filter by catalog, schema, name or
                           // type.
                           return SQLTablesW(
                               statement.get(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
                       }),
        SQL_HANDLE_STMT,
        statement.get());
    OdbcCursor cursor(m_session, std::move(statement));
    QList<SchemaTableRow> rows;
    const QString &dbms = m_session->dbmsName();
    while (cursor.fetch()) {
        SchemaTableRow row;
        // Column numbers count from 0 here, one less than in the ODBC description of the result.
        row.schema = cursor.text(1);
        row.name = cursor.text(2);
        row.type = normaliseTableType(row.schema, row.name, cursor.text(3), dbms);
        rows.append(row);
    }
    return rows;
}

QList<SchemaProcRow> OdbcConnection::procedures()
{
    OdbcHandle statement = m_session->newStatement();
    m_session->check(
        executeWatched(
            statement.get(),
            [&] { return SQLProceduresW(statement.get(), nullptr, 0, nullptr, 0, nullptr, 0); }),
        SQL_HANDLE_STMT,
        statement.get());
    OdbcCursor cursor(m_session, std::move(statement));
    QList<SchemaProcRow> rows;
    while (cursor.fetch()) {
        SchemaProcRow row;
        row.schema = cursor.text(1);
        // SQLProcedures was asked without a filter, so the routines of system schemas are dropped
        // here.
        if (isSystemRoutineSchema(row.schema))
            continue;
        row.name = cursor.text(2);
        rows.append(row);
    }
    return rows;
}

FieldDefs OdbcConnection::columns(const QString &schema, const QString &table)
{
    const QString &escape = m_session->searchEscape();
    // SQLColumns takes patterns, in which '_' and '%' are wildcards: unescaped, order_items would
    // also match orderXitems. matchingRows() is still needed below, for names that differ in case
    // and for rows of several schemas.
    const QString schemaPattern = escapeOdbcPattern(schema, escape);
    const QString tablePattern = escapeOdbcPattern(table, escape);
    OdbcHandle statement = m_session->newStatement();
    m_session->check(executeWatched(statement.get(),
                                    [&] {
                                        return SQLColumnsW(statement.get(),
                                                           nullptr,
                                                           0,
                                                           optionalText(schemaPattern),
                                                           textLength(schemaPattern),
                                                           odbcText(tablePattern),
                                                           textLength(tablePattern),
                                                           nullptr,
                                                           0);
                                    }),
                     SQL_HANDLE_STMT,
                     statement.get());
    OdbcCursor cursor(m_session, std::move(statement));
    QList<ColumnRow> rows;
    const bool sqlite = m_session->isSqlite();
    while (cursor.fetch()) {
        ColumnRow row;
        row.schema = cursor.text(1);
        row.name = cursor.text(2);
        FieldDef &field = row.field;
        field.name = cursor.text(3);
        // A negative size would turn into a huge number in the unsigned SQLULEN, so it becomes 0
        // first.
        const OdbcType type
            = odbcFieldType(SQLSMALLINT(cursor.value(4).toInt()),
                            cursor.text(5),
                            SQLULEN(std::max<qint64>(cursor.value(6).toLongLong(), 0)),
                            SQLSMALLINT(cursor.value(8).toInt()),
                            sqlite);
        field.type = type.type;
        field.size = type.size;
        field.dataSize = dataSizeFor(type.type, type.size);
        // Needs a definite SQL_NO_NULLS; a driver that answers "unknown" or nothing leaves the
        // field optional.
        field.required = !cursor.isNull(10) && cursor.value(10).toInt() == SQL_NO_NULLS;
        // ODBC states an explicit NULL default as the word NULL: no default to show.
        field.defaultText = cursor.text(12);
        // A default that is the text NULL carries its quotes, as 'NULL', so it differs from the
        // bare word and is kept.
        if (field.defaultText.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
            field.defaultText.clear();
        rows.append(row);
    }
    const QList<ColumnRow> matching = matchingRows(rows, schema, table);
    FieldDefs fields;
    for (const ColumnRow &row : matching)
        fields.append(row.field);
    // The names come from the matched row, because the catalog query compares exactly and the
    // caller may have given another case or no schema.
    if (m_session->isPostgres() && !matching.isEmpty())
        readCheckConstraints(matching.first().schema, matching.first().name, fields);
    return fields;
}

void OdbcConnection::readCheckConstraints(const QString &schema,
                                          const QString &table,
                                          FieldDefs &fields)
{
    static const QString sql = QStringLiteral(
        "SELECT a.attname, pg_catalog.pg_get_constraintdef(c.oid) "
        "FROM pg_catalog.pg_constraint c "
        "JOIN pg_catalog.pg_class t ON t.oid = c.conrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY (c.conkey) "
        "WHERE c.contype = 'c' AND n.nspname = ? AND t.relname = ? "
        "ORDER BY c.conname");
    std::unique_ptr<DriverCursor> cursor;
    try {
        // Goes through execute(), so guarded() also tidies up after a query the server refuses.
        cursor = execute(sql, {schema, table}, nullptr);
    } catch (const DbError &) {
        // Servers that speak PostgreSQL without its catalog: the constraints stay unknown.
        return;
    }
    while (cursor && cursor->fetch()) {
        // A constraint over two columns comes as two rows and is noted at both fields.
        const int index = findField(fields, cursor->text(0));
        if (index < 0)
            continue;
        QString &text = fields[index].constraintText;
        // Several constraints of one column are joined in name order, for example CHECK ((a > 0))
        // AND CHECK ((a < 9)).
        if (!text.isEmpty())
            text += QLatin1String(" AND ");
        text += cursor->text(1);
    }
}

QList<IndexDef> OdbcConnection::indexes(const QString &schema, const QString &table)
{
    struct Entry
    {
        IndexDef index;
        QList<QPair<int, QString>> columns; // ordinal, name
    };
    // Keeps the indexes in the order in which the driver first names them, which is also the order
    // of the result.
    std::vector<Entry> entries;
    {
        OdbcHandle statement = m_session->newStatement();
        // SQLStatistics and SQLPrimaryKeys below take plain names, not patterns, so nothing is
        // escaped; an escape character would become part of the name.
        m_session->check(executeWatched(statement.get(),
                                        [&] {
                                            return SQLStatisticsW(statement.get(),
                                                                  nullptr,
                                                                  0,
                                                                  optionalText(schema),
                                                                  textLength(schema),
                                                                  odbcText(table),
                                                                  textLength(table),
                                                                  SQL_INDEX_ALL,
                                                                  SQL_QUICK);
                                        }),
                         SQL_HANDLE_STMT,
                         statement.get());
        OdbcCursor cursor(m_session, std::move(statement));
        while (cursor.fetch()) {
            // Rows with statistics of the table itself describe no index.
            if (cursor.isNull(5) || cursor.value(6).toInt() == SQL_TABLE_STAT)
                continue;
            const QString name = cursor.text(5);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) {
                return e.index.name == name;
            });
            if (it == entries.end()) {
                Entry entry;
                entry.index.name = name;
                // The column states non-uniqueness: 0 means unique.
                entry.index.unique = cursor.value(3).toInt() == 0;
                entries.push_back(entry);
                // push_back may have moved the entries, so the iterator is taken anew.
                it = entries.end() - 1;
            }
            it->columns.append({cursor.value(7).toInt(), cursor.text(8)});
        }
    }

    QString primaryName;
    QList<QPair<int, QString>> primaryColumns;
    {
        OdbcHandle statement = m_session->newStatement();
        // Not passed to check() like the other catalog calls, because a failure can be acceptable
        // here.
        const SQLRETURN rc = executeWatched(statement.get(), [&] {
            return SQLPrimaryKeysW(statement.get(),
                                   nullptr,
                                   0,
                                   optionalText(schema),
                                   textLength(schema),
                                   odbcText(table),
                                   textLength(table));
        });
        if (SQL_SUCCEEDED(rc)) {
            OdbcCursor cursor(m_session, std::move(statement));
            while (cursor.fetch()) {
                primaryColumns.append({cursor.value(4).toInt(), cursor.text(3)});
                if (primaryName.isEmpty())
                    primaryName = cursor.text(5);
            }
        } else {
            // A driver without primary-key information simply marks no index primary.
            const QList<OdbcDiagnostic> records = odbcDiagnostics(SQL_HANDLE_STMT, statement.get());
            const QString state = records.isEmpty() ? QString() : records.first().state;
            // IM001 means that the driver lacks the function, HYC00 that the feature is not
            // implemented. Other states are real errors and are raised.
            if (state != QLatin1String("IM001") && state != QLatin1String("HYC00"))
                m_session->raise(SQL_HANDLE_STMT, statement.get());
        }
    }

    // Matched by its columns then: the driver names the index of the key in its own way.
    if (m_session->isSqlite() && readSqlitePrimaryKey(schema, table, primaryColumns))
        primaryName.clear();

    // Takes a copy and sorts it by ordinal: (2, b), (1, a) gives a, b. The list passed in stays as
    // it is.
    auto columnNames = [](QList<QPair<int, QString>> columns) {
        std::stable_sort(columns.begin(), columns.end(), [](const auto &a, const auto &b) {
            return a.first < b.first;
        });
        QStringList names;
        for (const auto &column : columns)
            names.append(column.second);
        return names;
    };
    QStringList primarySet = columnNames(primaryColumns);
    // Sorted by name, because the comparison below asks which columns make the key, not in which
    // order.
    primarySet.sort();

    QList<IndexDef> result;
    bool primaryFound = false;
    for (Entry &entry : entries) {
        const QStringList names = columnNames(entry.columns);
        entry.index.fields = names.join(QLatin1Char(';'));
        entry.index.fieldNames = names;
        // At most one index is marked. A known key name decides alone; without one, the first
        // unique index over exactly the key's columns is taken: for a key (a, b) a unique index
        // (b, a) fits, a non-unique (a, b) does not. Without key columns nothing is marked.
        if (!primaryFound && !primaryColumns.isEmpty()) {
            if (!primaryName.isEmpty()) {
                entry.index.primary = entry.index.name == primaryName;
            } else {
                // Sorted in a copy, since names holds the index's own column order.
                QStringList sorted = names;
                sorted.sort();
                entry.index.primary = entry.index.unique && sorted == primarySet;
            }
            primaryFound = entry.index.primary;
        }
        result.append(entry.index);
    }
    return result;
}

bool OdbcConnection::readSqlitePrimaryKey(const QString &schema,
                                          const QString &table,
                                          QList<QPair<int, QString>> &columns)
{
    // The SQLite driver reports a UNIQUE index as the primary key of a table without one,
    // and that index takes any number of NULLs: the table's own definition says which
    // columns make the key.
    QList<QPair<int, QString>> defined;
    // pk is the column's place in the key, counted from 1, and 0 for columns outside it. The
    // schema is an optional second argument of the function and is left out when empty, so the
    // markers match the values bound below.
    const QString sql = QStringLiteral("SELECT pk, name FROM pragma_table_info(%1) WHERE pk > 0 "
                                       "ORDER BY pk")
                            .arg(schema.isEmpty() ? QStringLiteral("?") : QStringLiteral("?, ?"));
    try {
        const std::unique_ptr<DriverCursor> cursor = execute(
            sql, schema.isEmpty() ? QVariantList{table} : QVariantList{table, schema}, nullptr);
        while (cursor && cursor->fetch())
            defined.append({cursor->value(0).toInt(), cursor->text(1)});
    } catch (const DbError &) {
        return false; // the driver's answer stands
    }
    // Replaced even when the query found nothing: an empty list is the right answer for a table
    // without a key, and indexes() then marks none.
    columns = defined;
    return true;
}

QList<ProcParam> OdbcConnection::procedureParams(const QString &schema, const QString &name)
{
    const QString &escape = m_session->searchEscape();
    const QString schemaPattern = escapeOdbcPattern(schema, escape);
    const QString namePattern = escapeOdbcPattern(name, escape);
    OdbcHandle statement = m_session->newStatement();
    m_session->check(executeWatched(statement.get(),
                                    [&] {
                                        return SQLProcedureColumnsW(statement.get(),
                                                                    nullptr,
                                                                    0,
                                                                    optionalText(schemaPattern),
                                                                    textLength(schemaPattern),
                                                                    odbcText(namePattern),
                                                                    textLength(namePattern),
                                                                    nullptr,
                                                                    0);
                                    }),
                     SQL_HANDLE_STMT,
                     statement.get());
    OdbcCursor cursor(m_session, std::move(statement));
    QList<ParamRow> rows;
    const bool sqlite = m_session->isSqlite();
    while (cursor.fetch()) {
        ParamRow row;
        row.schema = cursor.text(1);
        row.name = cursor.text(2);
        row.param.name = cursor.text(3);
        row.columnType = cursor.value(4).toInt();
        const qint64 columnSize = cursor.value(7).toLongLong();
        const OdbcType type = odbcFieldType(SQLSMALLINT(cursor.value(5).toInt()),
                                            cursor.text(6),
                                            SQLULEN(std::max<qint64>(columnSize, 0)),
                                            SQLSMALLINT(cursor.value(9).toInt()),
                                            sqlite);
        row.param.type = type.type;
        // The size as the driver states it, cut to the range of int; columns() takes the size from
        // odbcFieldType instead.
        row.param.size = int(std::clamp<qint64>(columnSize, INT_MIN, INT_MAX));
        row.ordinal = cursor.value(17).toInt();
        rows.append(row);
    }
    QList<ParamRow> matching = matchingRows(rows, schema, name);
    // Replaces the sizes read above before the rows are turned into parameters.
    if (m_session->isPostgres() && !matching.isEmpty())
        readDeclaredSizes(*this, matching.first().schema, matching.first().name, matching);
    QList<ProcParam> params;
    for (ParamRow &row : matching) {
        // Maps ODBC's kinds to the codes 1 for input, 2 for output, 3 for both and 4 for the
        // result. The continue in the default case acts on the for loop, so such rows skip the
        // append.
        switch (row.columnType) {
        case SQL_PARAM_INPUT:
            row.param.direction = 1;
            break;
        case SQL_PARAM_INPUT_OUTPUT:
            row.param.direction = 3;
            break;
        case SQL_PARAM_OUTPUT:
            row.param.direction = 2;
            break;
        case SQL_RETURN_VALUE:
            row.param.direction = 4;
            break;
        default:
            continue; // result set columns are no parameters
        }
        params.append(row.param);
    }
    return params;
}

void OdbcConnection::beginTransaction()
{
    // No statement is sent here: with autocommit off, the transaction starts with the next
    // statement.
    m_session->check(SQLSetConnectAttrW(m_session->dbc(),
                                        SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                        SQL_IS_UINTEGER),
                     SQL_HANDLE_DBC,
                     m_session->dbc());
    // Set after the check: if the driver refuses, endTransaction() has no mode to switch back.
    m_ownTransaction = true;
}

void OdbcConnection::noteTransaction(const QString &sql)
{
    // results() calls this after its check, so a BEGIN that failed does not count as an open
    // transaction.
    switch (transactionEffect(sql)) {
    case TransactionEffect::Begins:
        m_scriptTransaction = true;
        break;
    case TransactionEffect::Ends:
        m_scriptTransaction = false;
        break;
    case TransactionEffect::None:
        break;
    }
}

bool OdbcConnection::inTransaction()
{
    // The flag covers a transaction begun by a statement, the autocommit mode one begun by
    // beginTransaction().
    return m_scriptTransaction || !m_session->autocommit();
}

bool OdbcConnection::alive()
{
    return m_session->alive();
}

void OdbcConnection::streamNextResult()
{
    // Picked up by the next run(), which includes queries this class sends through execute()
    // itself; a Prepared does not look at it.
    m_streamNext = true;
}

void OdbcConnection::setCommandTimeout(int seconds)
{
    m_session->setCommandTimeout(seconds);
}

QStringList OdbcConnection::takeServerMessages()
{
    // The exchange lets the query below go out at most once per executed statement; a second call
    // just returns what the session has collected since.
    if (!std::exchange(m_warningsPending, false))
        return m_session->takeServerMessages();
    // MariaDB and MySQL send no diagnostics for their notes: they are asked for, as their own
    // client does, and printed the way it prints them.
    const QStringList earlier = m_session->takeServerMessages();
    QStringList messages = earlier;
    try {
        OdbcHandle statement = m_session->newStatement();
        SQLHSTMT stmt = statement.get();
        const QString sql = QStringLiteral("SHOW WARNINGS");
        // Sent directly, because executeWatched() would make this the statement that cancel()
        // stops and would empty the session's messages.
        m_session->check(
            SQLExecDirectW(stmt, odbcText(sql), SQLINTEGER(sql.size())), SQL_HANDLE_STMT, stmt);
        bool any = false;
        {
            // The inner block frees this cursor before clearServerWarnings() uses the connection.
            OdbcCursor cursor(m_session, std::move(statement));
            while (cursor.fetch()) {
                any = true;
                // A statement that succeeded has no error of its own: one listed is left
                // from an earlier statement the driver sent itself.
                const QString level = cursor.text(0);
                if (level != QLatin1String("Error"))
                    messages.append(QStringLiteral("%1 (Code %2): %3")
                                        .arg(level, cursor.text(1), cursor.text(2)));
            }
        }
        // The server keeps them until a statement that reads a table: without this, a
        // following SELECT 1 or BEGIN would seem to bring them again.
        if (any)
            clearServerWarnings();
    } catch (const DbError &) {
        // The connection went: the statement's own result stands, its notes are lost.
    }
    // Discards what the helper statements above added to the session's messages.
    m_session->takeServerMessages();
    return messages;
}

void OdbcConnection::clearServerWarnings()
{
    // Reads a derived table, which makes the server drop its notes, and returns no row because of
    // LIMIT 0.
    sendToDriver(QStringLiteral("SELECT 1 FROM (SELECT 1) AS t LIMIT 0"));
}

bool OdbcConnection::cancel()
{
    // The mutex lets another thread call this while the statement's own thread is inside
    // executeWatched(). With nothing running there is nothing to stop, and the answer is true.
    const std::lock_guard lock(m_runningMutex);
    // Never blocks for long: a server that stopped answering keeps the cancel waiting.
    return !m_running || m_session->stopStatement(m_running);
}

void OdbcConnection::endTransaction(short completion)
{
    if (m_scriptTransaction && m_session->autocommit()) {
        // Begun by a statement: in autocommit mode only a statement ends it on every driver.
        execute(completion == SQL_COMMIT ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"),
                {},
                nullptr);
        // Not reached when execute() throws; the flag then stays as guarded() left it.
        m_scriptTransaction = false;
        return;
    }
    // The return code is kept and checked last, so that the switch back to autocommit comes before
    // an exception can leave the method.
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_session->dbc(), completion);
    if (m_ownTransaction) {
        // Back to autocommit even when ending failed, or every later statement would stay open.
        m_ownTransaction = false;
        SQLSetConnectAttrW(m_session->dbc(),
                           SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                           SQL_IS_UINTEGER);
    }
    m_session->check(rc, SQL_HANDLE_DBC, m_session->dbc());
}

void OdbcConnection::commit()
{
    endTransaction(SQL_COMMIT);
}

void OdbcConnection::rollback()
{
    endTransaction(SQL_ROLLBACK);
}
