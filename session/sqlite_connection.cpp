#include "session/sqlite_connection.h"

#include "session/connection.h"
#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/settings_store.h"
#include "session/sqlite_error.h"
#include "session/sqlite_types.h"
#include "session/statement_words.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Skips blanks, ';' and comments; returns where the next token starts.
const char *skipFiller(const char *p, const char *end)
{
    while (p < end) {
        const char c = *p;
        // Where char is signed, the bytes of a non-ASCII character are negative; without the test
        // for c >= 0 they would count as blanks and be skipped.
        if (c == ';' || (c >= 0 && c <= ' ')) {
            ++p;
        } else if (c == '-' && p + 1 < end && p[1] == '-') {
            while (p < end && *p != '\n')
                ++p;
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            p += 2;
            while (p + 1 < end && !(p[0] == '*' && p[1] == '/'))
                ++p;
            p = std::min(p + 2, end);
        } else {
            break;
        }
    }
    return p;
}

// True when the statement's first keyword makes it a data change (sqlite3_changes() keeps
// the count of the last change across other statements, so it is read only for these).
bool changesRows(const QByteArray &sql)
{
    const char *p = skipFiller(sql.constData(), sql.constData() + sql.size());
    const char *end = sql.constData() + sql.size();
    const char *start = p;
    while (p < end && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
        ++p;
    const QByteArrayView keyword(start, p - start);
    // WITH starts a data change here: a WITH ... SELECT has result columns and never gets here.
    for (const char *dml : {"INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"}) {
        if (keyword.compare(dml, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString columnText(sqlite3_stmt *statement, int col)
{
    // The text is fetched before its length, since that call may convert the value and the byte
    // count has to be that of the UTF-8 form. A NULL gives a null pointer with length 0, and so an
    // empty string.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, col));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, col));
}

// Appends value as count decimal digits, zeros first.
void appendDigits(QByteArray &out, int value, int count)
{
    // Filled from the right, so 7 with a count of 2 gives "07". Digits beyond count are dropped,
    // the value must not be negative, and count may be at most the size of this array.
    char digits[12];
    for (int i = count - 1; i >= 0; --i) {
        digits[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(digits, count);
}

void appendIsoTime(QByteArray &out, const QTime &time)
{
    if (!time.isValid())
        return;
    appendDigits(out, time.hour(), 2);
    out.append(':');
    appendDigits(out, time.minute(), 2);
    out.append(':');
    appendDigits(out, time.second(), 2);
    // Milliseconds are written only when there are some, always as three digits: 5 ms gives
    // ".005", a full second gives nothing.
    if (time.msec()) {
        out.append('.');
        appendDigits(out, time.msec(), 3);
    }
}

void appendIsoDate(QByteArray &out, const QDate &date)
{
    // Years beyond four digits or before year 1 keep Qt's own form.
    if (date.year() < 1 || date.year() > 9999) {
        out.append(date.toString(QStringLiteral("yyyy-MM-dd")).toUtf8());
        return;
    }
    appendDigits(out, date.year(), 4);
    out.append('-');
    appendDigits(out, date.month(), 2);
    out.append('-');
    appendDigits(out, date.day(), 2);
}

// Gives dates and times as the text SQLite's own date functions read, which also sorts in time
// order for four-digit years: "2024-03-05 07:08:09.050". A date and time is written as its own
// clock shows it, without a zone or offset.
QByteArray isoText(const QVariant &value)
{
    QByteArray out;
    out.reserve(24);
    switch (value.typeId()) {
    case QMetaType::QDate:
        appendIsoDate(out, value.toDate());
        break;
    case QMetaType::QTime:
        appendIsoTime(out, value.toTime());
        break;
    default: {
        const QDateTime dt = value.toDateTime();
        appendIsoDate(out, dt.date());
        out.append(' ');
        appendIsoTime(out, dt.time());
        break;
    }
    }
    return out;
}

QString catalogSchema(const QString &schema)
{
    return schema.isEmpty() ? QStringLiteral("main") : schema;
}

} // namespace

SqliteConnection::SqliteConnection(const QString &file, bool readOnly)
    : m_file(file)
    , m_readOnly(readOnly)
{
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not run
    // statements on it at the same time. A read-only open also does not create a missing file.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                      | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &m_db, flags, nullptr);
    // Before the first access: a file another connection has locked is waited for, as any
    // statement waits, rather than failing at once.
    m_busySeconds = sqliteBusyTimeout();
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(m_db, m_busySeconds * 1000);
    // The file header is read lazily: read the schema now so a file that is no database
    // fails here and not at the first statement.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Message and code are taken before the handle is closed, because they belong to it. There
        // may be no handle at all when memory ran out; then the return code has to explain the
        // failure.
        const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                    : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        // The destructor does not run when a constructor throws, so the handle is closed here.
        // SQLite hands one out even when opening fails.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw ProviderError(QStringLiteral("Cannot open the SQLite database \"%1\": %2")
                                .arg(messageExcerpt(file), reason),
                            code,
                            sqliteSourceName());
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Must follow the setting of m_busySeconds, which the call uses to work out the lock wait
    // again, now limited by the command timeout.
    setCommandTimeout(Connection::CommandTimeoutSeconds);
    // The file as opened: a relative name would name another file once the working folder
    // changes (the recent-connection list keeps this string).
    if (!file.isEmpty() && file != QLatin1String(":memory:") && QFileInfo(file).isRelative())
        m_file = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
}

// Interrupts the statements stepped while it lives once the command timeout has passed.
class SqliteConnection::DeadlineScope
{
public:
    // SQLite gets a pointer to this object, which is why the scope cannot be copied. A connection
    // has one progress handler, so a second scope alive on the same connection would replace the
    // first one's. With a timeout of 0 no handler is set and expired() stays false.
    explicit DeadlineScope(const SqliteConnection &connection)
        : m_db(connection.m_db)
        , m_deadline(std::chrono::steady_clock::now()
                     + std::chrono::seconds(connection.m_timeoutSeconds))
    {
        // The clock is read every few thousand virtual machine steps only.
        if (connection.m_timeoutSeconds > 0)
            sqlite3_progress_handler(m_db, 4000, &DeadlineScope::check, this);
    }
    // Takes the handler away before the object it points to is gone; a cursor that goes on
    // fetching would otherwise call into a dead scope.
    ~DeadlineScope() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    DeadlineScope(const DeadlineScope &) = delete;
    DeadlineScope &operator=(const DeadlineScope &) = delete;

    bool expired() const { return m_expired; }

private:
    // A result other than 0 makes SQLite abort the statement as interrupted, which is the same
    // error cancel() causes. m_expired is what tells the two apart afterwards.
    static int check(void *self)
    {
        auto *scope = static_cast<DeadlineScope *>(self);
        if (std::chrono::steady_clock::now() >= scope->m_deadline)
            scope->m_expired = true;
        return scope->m_expired ? 1 : 0;
    }

    sqlite3 *m_db;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_expired = false;
};

void SqliteConnection::setCommandTimeout(int seconds)
{
    // A negative number means no limit, like 0.
    m_timeoutSeconds = std::max(seconds, 0);
    // A wait for a lock runs no virtual machine steps, so the progress handler cannot end it; the
    // wait itself is therefore kept within the timeout. With 30 seconds of lock wait and a timeout
    // of 10, SQLite waits 10000 ms; with a timeout of 0 it waits the full 30 seconds.
    const int busy
        = m_timeoutSeconds > 0 ? std::min(m_busySeconds, m_timeoutSeconds) : m_busySeconds;
    sqlite3_busy_timeout(m_db, busy * 1000);
}

bool SqliteConnection::cancel()
{
    // SQLite allows this call from another thread while a statement runs, provided the connection
    // is not closed meanwhile. The running statement then fails with an interrupt error in its own
    // thread; when nothing runs, the call has no effect.
    sqlite3_interrupt(m_db);
    return true;
}

SqliteConnection::~SqliteConnection()
{
    // v2: statements of cursors still alive keep the handle open until they are finalised.
    sqlite3_close_v2(m_db);
}

QString SqliteConnection::dbmsName() const
{
    return sqliteSourceName();
}

QStringList SqliteConnection::databaseFiles() const
{
    QStringList files;
    for (int i = 0;; ++i) {
        // Index 0 is the main database, 1 the temporary one, and attached databases follow; a null
        // name marks the end of the list.
        const char *name = sqlite3_db_name(m_db, i);
        if (!name)
            break;
        const char *file = sqlite3_db_filename(m_db, name);
        // In-memory and temporary databases have no file name and are left out, so the list may be
        // empty.
        if (file && *file)
            files.append(QString::fromUtf8(file));
    }
    return files;
}

QString SqliteConnection::connectionString() const
{
    ConnectionPairs pairs{{QStringLiteral("Provider"), QStringLiteral("SQLite")},
                          {QStringLiteral("Data Source"), m_file}};
    // Mode is written only for a read-only connection; its absence stands for reading and writing.
    if (m_readOnly)
        pairs.append({QStringLiteral("Mode"), QStringLiteral("Read")});
    return joinConnectionString(pairs);
}

// Gives a null pointer without an error when the text holds nothing but blanks and comments, so
// callers that take outside text test for it.
SqliteStatementPtr SqliteConnection::prepareOne(const QByteArray &sql)
{
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &raw, &tail);
    SqliteStatementPtr statement(raw);
    if (rc != SQLITE_OK)
        raiseSqliteError(m_db);
    const char *end = sql.constData() + sql.size();
    // SQLite compiles the first statement and leaves the rest in tail. "select 1; -- done" passes
    // because just filler remains, while "select 1; select 2" is refused before anything has run.
    if (statement && tail && skipFiller(tail, end) != end)
        throw ProviderError(
            QStringLiteral("only one SQL statement allowed"), SQLITE_ERROR, sqliteSourceName());
    return statement;
}

namespace {

// Appends text as UTF-8 exactly as QString::toUtf8 gives it, ASCII without a string of its own.
void appendUtf8Of(QByteArray &out, const QString &text)
{
    // Assumes ASCII, where one UTF-16 unit becomes one byte, and makes room for exactly that many.
    // At the first other character the bytes written so far are cut off and the whole text is
    // converted: "abé" ends as four bytes, not as "ab" followed by them.
    const qsizetype at = out.size();
    const qsizetype n = text.size();
    out.resize(at + n);
    char *to = out.data() + at;
    const QChar *from = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        if (from[i].unicode() >= 0x80) {
            out.resize(at);
            out.append(text.toUtf8());
            return;
        }
        to[i] = char(from[i].unicode());
    }
}

bool isDateOrTime(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QDate || type == QMetaType::QTime || type == QMetaType::QDateTime;
}

} // namespace

// Binds the values by position; the statement must be freshly prepared or reset, as SQLite refuses
// to bind while it is being stepped. Parameters beyond the end of the list are not touched.
// Without keep, SQLite copies text and blobs, as a cursor may go on reading after the caller's
// values are gone. With keep, the caller must hold it, and must not bind with keep again, until
// the stepping is over.
void SqliteConnection::bind(sqlite3_stmt *statement,
                            const QVariantList &params,
                            std::vector<QByteArray> *keep)
{
    // Text and blobs the caller keeps alive need no copy of SQLite's. With keep, the UTF-8 of
    // strings, dates and times goes to one buffer of the connection's, reused from run to
    // run: offsets first, as the buffer may move while it grows.
    const auto lend = [&](const QByteArray &bytes) {
        if (!keep)
            return SQLITE_TRANSIENT;
        // The stored array shares its data with the one passed in, so the address given to SQLite
        // stays valid after the caller's local array is gone, and also when the vector moves its
        // elements.
        keep->push_back(bytes);
        return SQLITE_STATIC;
    };
    if (keep) {
        // One outsized value does not hold its room for the connection's life.
        if (m_bindText.capacity() > (qsizetype(16) << 20))
            m_bindText = QByteArray();
        // Empties the buffer but keeps its memory, so repeated runs with values of similar size
        // need no new allocation.
        m_bindText.resize(0);
        // An offset of -1 marks a value that is not in the buffer; the second loop binds it by its
        // type.
        m_bindSpans.assign(size_t(params.size()), {-1, 0});
        for (int i = 0; i < params.size(); ++i) {
            const QVariant &value = params[i];
            const qsizetype at = m_bindText.size();
            if (value.typeId() == QMetaType::QString)
                appendUtf8Of(m_bindText, *static_cast<const QString *>(value.constData()));
            else if (isDateOrTime(value) && !value.isNull())
                m_bindText.append(isoText(value));
            else
                continue;
            // For the values "ab", 5 and "é" the buffer holds four bytes and the spans are {0, 2},
            // {-1, 0} and {2, 2}.
            m_bindSpans[size_t(i)] = {at, m_bindText.size() - at};
        }
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &value = params[i];
        // SQLite numbers parameters from 1, the list counts from 0.
        const int index = i + 1;
        int rc = SQLITE_OK;
        if (keep && m_bindSpans[size_t(i)].first >= 0) {
            const auto [at, length] = m_bindSpans[size_t(i)];
            rc = sqlite3_bind_text64(statement,
                                     index,
                                     m_bindText.constData() + at,
                                     sqlite3_uint64(length),
                                     SQLITE_STATIC,
                                     SQLITE_UTF8);
        } else if (!value.isValid() || value.isNull()) {
            rc = sqlite3_bind_null(statement, index);
        } else {
            const auto bindText = [&](const QByteArray &text) {
                return sqlite3_bind_text64(statement,
                                           index,
                                           text.constData(),
                                           sqlite3_uint64(text.size()),
                                           lend(text),
                                           SQLITE_UTF8);
            };
            switch (value.typeId()) {
            case QMetaType::Bool:
                // SQLite has no boolean storage type, so truth values are kept as the integers 1
                // and 0.
                rc = sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                rc = sqlite3_bind_int64(statement, index, value.toLongLong());
                break;
            // 9223372036854775807 is still bound exactly; from 9223372036854775808 on the value
            // becomes a double and may lose its last digits.
            case QMetaType::ULongLong:
                // Beyond the 64-bit signed range SQLite can only keep it as a REAL.
                if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
                    rc = sqlite3_bind_double(statement, index, value.toDouble());
                else
                    rc = sqlite3_bind_int64(statement, index, value.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(statement, index, value.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                // An empty array is stored as a blob of no bytes, which SQLite keeps distinct from
                // NULL.
                rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(statement, index, 0)
                                     : sqlite3_bind_blob64(statement,
                                                           index,
                                                           bytes.constData(),
                                                           sqlite3_uint64(bytes.size()),
                                                           lend(bytes));
                break;
            }
            case QMetaType::QDate:
            case QMetaType::QTime:
            case QMetaType::QDateTime:
                rc = bindText(isoText(value));
                break;
            default:
                // Types not named above are stored in their string form; one that has none becomes
                // an empty text. Strings come here too when there is no keep.
                rc = bindText(value.toString().toUtf8());
                break;
            }
        }
        // Giving more values than the statement has parameters ends here as well, with SQLite's
        // range error.
        if (rc != SQLITE_OK)
            raiseSqliteError(m_db);
    }
}

std::unique_ptr<DriverCursor>
SqliteConnection::execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected)
{
    // Set before anything can fail, so the caller finds 0 after an exception, for an empty text
    // and for statements that are no data change.
    if (rowsAffected)
        *rowsAffected = 0;
    refuseUnsendable(sql);
    const QByteArray text = sql.toUtf8();
    SqliteStatementPtr statement = prepareOne(text);
    if (!statement)
        return nullptr;
    return run(std::move(statement), params, changesRows(text), rowsAffected);
}

std::unique_ptr<DriverCursor> SqliteConnection::run(SqliteStatementPtr statement,
                                                    const QVariantList &params,
                                                    bool changes,
                                                    qint64 *rowsAffected)
{
    // A statement without rows runs to its end here: its values need to live only as long.
    std::vector<QByteArray> keep;
    // The number of result columns is known before the first step and says what kind of statement
    // this is, not whether it finds anything: a SELECT without a match still counts as one with
    // rows. So does an INSERT with RETURNING, which therefore leaves by the cursor's way.
    const bool rows = sqlite3_column_count(statement.get()) > 0;
    if (!rows)
        keep.reserve(size_t(params.size()));
    bind(statement.get(), params, rows ? nullptr : &keep);
    // The timeout covers the run up to the first row; fetching more is the reader's pace.
    const DeadlineScope deadline(*this);
    try {
        if (rows)
            return std::make_unique<SqliteCursor>(std::move(statement));
        int rc = SQLITE_ROW;
        // There are no columns to read, so a returned row is stepped over; the loop ends on
        // completion or on an error.
        while (rc == SQLITE_ROW)
            rc = sqlite3_step(statement.get());
        if (rc != SQLITE_DONE)
            raiseSqliteError(m_db);
    } catch (const ProviderError &e) {
        // The error is replaced only when the deadline caused the stop. After cancel(), or on any
        // other failure before the time is up, the SQLite error is passed on as it is.
        if (deadline.expired())
            throw TimeoutError(commandTimeoutMessage(m_timeoutSeconds), e.code(), e.source());
        throw;
    }
    // After an UPDATE of 3 rows, a CREATE TABLE would still find 3 here; changes keeps that old
    // count from being reported.
    if (rowsAffected && changes)
        *rowsAffected = sqlite3_changes64(m_db);
    return nullptr;
}

// Tells whether the query gives a row and which of its first columns are NULL, without making a
// cursor. nulls is changed only when there is a row, and columns must not exceed the statement's
// own number of columns.
bool SqliteConnection::firstRow(sqlite3_stmt *statement,
                                const QVariantList &params,
                                int columns,
                                std::vector<bool> &nulls)
{
    // A statement that was stepped before must be reset first, or binding to it fails.
    sqlite3_reset(statement);
    // Values from an earlier run may still be bound by address, to memory that has since been
    // freed or reused. Parameters that get no new value are therefore set to NULL.
    if (params.size() < sqlite3_bind_parameter_count(statement))
        sqlite3_clear_bindings(statement);
    // The statement is reset before the values go.
    std::vector<QByteArray> keep;
    bind(statement, params, &keep);
    const DeadlineScope deadline(*this);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        if (rc == SQLITE_ROW) {
            nulls.clear();
            for (int i = 0; i < columns; ++i)
                nulls.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL);
        }
        // Reset at once: a statement left on a row would hold its read transaction.
        sqlite3_reset(statement);
        return rc == SQLITE_ROW;
    }
    try {
        // Raised before the reset, so that the error is read from the connection while it is still
        // the latest one.
        raiseSqliteError(m_db);
    } catch (const ProviderError &e) {
        sqlite3_reset(statement);
        if (deadline.expired())
            throw TimeoutError(commandTimeoutMessage(m_timeoutSeconds), e.code(), e.source());
        throw;
    }
}

// Holds the statement for the connection's lifetime; a cursor of a run borrows it and resets it
// when it goes.
class SqliteConnection::Prepared : public PreparedStatement
{
public:
    // m_text is declared before m_changes and so is initialised first; the keyword test reads the
    // member, as the parameter has been moved from by then.
    Prepared(SqliteConnection &connection, QByteArray text)
        : m_connection(connection)
        , m_text(std::move(text))
        , m_changes(changesRows(m_text))
    {
        SqliteStatementPtr statement = m_connection.prepareOne(m_text);
        // Ownership passes to a shared pointer, whose count later shows whether a cursor still
        // uses the statement. A text of blanks and comments leaves it null, and execute then
        // returns no cursor.
        if (statement)
            m_statement.reset(statement.release(), [](sqlite3_stmt *s) { sqlite3_finalize(s); });
    }

    std::unique_ptr<DriverCursor> execute(const QVariantList &params, qint64 *rowsAffected) override
    {
        if (rowsAffected)
            *rowsAffected = 0;
        if (!m_statement)
            return nullptr;
        SqliteStatementPtr statement;
        // The count is 1 when just this object holds the statement. Resetting it while a cursor
        // reads would move that cursor back to the start, so a second statement is compiled from
        // the kept text.
        if (m_statement.use_count() > 1) {
            // A cursor of an earlier run still reads the statement: this run gets its own.
            statement = m_connection.prepareOne(m_text);
        } else {
            // Ends the earlier run, which must happen before new values can be bound.
            sqlite3_reset(m_statement.get());
            // Values bound again all replace the earlier ones without it.
            if (params.size() < sqlite3_bind_parameter_count(m_statement.get()))
                sqlite3_clear_bindings(m_statement.get());
            // The deleter carries a share of m_statement, which raises the count to 2 for as long
            // as the cursor lives. That is what the test above sees on the next run.
            statement = SqliteStatementPtr(m_statement.get(), SqliteStatementDeleter{m_statement});
        }
        return m_connection.run(std::move(statement), params, m_changes, rowsAffected);
    }
    bool firstRow(const QVariantList &params, int columns, std::vector<bool> &nulls) override
    {
        // A statement a cursor still reads, or one without rows, goes the general way.
        if (!m_statement || m_statement.use_count() > 1
            || sqlite3_column_count(m_statement.get()) == 0)
            return PreparedStatement::firstRow(params, columns, nulls);
        // Nobody else reads the statement at this point, so it can be reset and stepped in place,
        // with no cursor made for a single row.
        return m_connection.firstRow(m_statement.get(), params, columns, nulls);
    }

private:
    // A reference, so the connection must outlive the statements prepared on it.
    SqliteConnection &m_connection;
    QByteArray m_text;
    bool m_changes;
    std::shared_ptr<sqlite3_stmt> m_statement;
};

std::unique_ptr<PreparedStatement> SqliteConnection::prepare(const QString &sql, ResultSize)
{
    // Tested before compiling, as in execute, so a prepared text is held to the same rule. The
    // ResultSize hint is not used.
    refuseUnsendable(sql);
    return std::make_unique<Prepared>(*this, sql.toUtf8());
}

// Runs a catalogue query and calls row while the statement stands on each result. The callback has
// to copy what it needs, since the next step invalidates the column texts. No deadline is set
// here, so the command timeout does not cut these queries short, though the lock wait still
// applies.
void SqliteConnection::runCatalog(const QString &sql,
                                  const QVariantList &params,
                                  const std::function<void(sqlite3_stmt *)> &row)
{
    SqliteStatementPtr statement = prepareOne(sql.toUtf8());
    bind(statement.get(), params);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        row(statement.get());
    if (rc != SQLITE_DONE)
        raiseSqliteError(m_db);
}

QList<SchemaTableRow> SqliteConnection::tables()
{
    QStringList databases;
    // The names are gathered first, so this query is finished before the ones on the single
    // databases begin.
    runCatalog(QStringLiteral("SELECT name FROM pragma_database_list ORDER BY seq"),
               {},
               [&](sqlite3_stmt *st) { databases.append(columnText(st, 0)); });

    const QString systemTable = QStringLiteral("SYSTEM TABLE");
    QList<SchemaTableRow> rows;
    for (const QString &database : databases) {
        // The main database is reported without a schema, so its tables are later named without a
        // prefix.
        const QString schema = database == QLatin1String("main") ? QString() : database;
        const bool temp = database == QLatin1String("temp");
        QList<SchemaTableRow> objects;
        // The database is part of a name here and cannot be a bound parameter, hence the quoting;
        // an attached database may have any name.
        runCatalog(QStringLiteral("SELECT type, name FROM %1.sqlite_master "
                                  "WHERE type IN ('table', 'view') ORDER BY name")
                       .arg(quoteIdentifier(database)),
                   {},
                   [&](sqlite3_stmt *st) {
                       const QString name = columnText(st, 1);
                       QString type;
                       // SQLite reserves names beginning with "sqlite_" for itself, so this test
                       // comes before the one for views and tables.
                       if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
                           type = systemTable;
                       else if (columnText(st, 0) == QLatin1String("view"))
                           type = QStringLiteral("VIEW");
                       else
                           type = QStringLiteral("TABLE");
                       objects.append({schema, name, type});
                   });
        // The schema table itself; the temporary database's only once it is in use.
        if (!temp || !objects.isEmpty())
            rows.append(
                {schema,
                 temp ? QStringLiteral("sqlite_temp_master") : QStringLiteral("sqlite_master"),
                 systemTable});
        // Within a database the schema table comes first, then its objects in name order.
        rows += objects;
    }
    return rows;
}

QList<SchemaProcRow> SqliteConnection::procedures()
{
    // SQLite has no stored procedures, so the list is empty rather than an error.
    return {};
}

FieldDefs SqliteConnection::columns(const QString &schema, const QString &table)
{
    FieldDefs fields;
    // table_xinfo is used because, unlike table_info, it also lists generated columns. It marks
    // them 2 or 3 in "hidden", ordinary columns 0 and hidden columns of virtual tables 1.
    runCatalog(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, hidden "
                              "FROM pragma_table_xinfo(?1, ?2) ORDER BY cid"),
               {table, catalogSchema(schema)},
               [&](sqlite3_stmt *st) {
                   const int hidden = sqlite3_column_int(st, 4);
                   if (hidden == 1) // hidden columns of virtual tables
                       return;
                   FieldDef field;
                   field.name = columnText(st, 0);
                   // The pointer belongs to SQLite and holds until the next step, so it is used
                   // within this callback. It may be null, which is read as an empty declaration.
                   const auto *declared
                       = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                   // Without a usable declared type a column holds anything: show it as text.
                   const SqliteFieldType type
                       = sqliteDeclaredType(QByteArrayView(declared ? declared : ""))
                             .value_or(sqliteStorageType(SQLITE_TEXT));
                   field.type = type.type;
                   field.size = type.size;
                   field.dataSize = dataSizeFor(field.type, field.size);
                   field.required = sqlite3_column_int(st, 2) != 0;
                   field.defaultText = columnText(st, 3);
                   field.readOnly = hidden == 2 || hidden == 3; // generated columns
                   fields.append(field);
               });
    if (fields.isEmpty()) {
        const QString name = schema.isEmpty() ? table : schema + QLatin1Char('.') + table;
        throw ProviderError(
            QStringLiteral("no such table: %1").arg(name), SQLITE_ERROR, sqliteSourceName());
    }
    return fields;
}

// Lists the indexes with the primary key first and the others by name. The list is read completely
// before the columns of each index are queried.
QList<IndexDef> SqliteConnection::indexes(const QString &schema, const QString &table)
{
    const QString database = catalogSchema(schema);
    QList<IndexDef> result;
    bool hasPrimary = false;
    runCatalog(QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) "
                              "ORDER BY name"),
               {table, database},
               [&](sqlite3_stmt *st) {
                   IndexDef index;
                   index.name = columnText(st, 0);
                   index.unique = sqlite3_column_int(st, 1) != 0;
                   // The origin "pk" marks an index made for a PRIMARY KEY; those from UNIQUE or
                   // CREATE INDEX have other codes and count as ordinary indexes here.
                   index.primary = columnText(st, 2) == QLatin1String("pk");
                   hasPrimary = hasPrimary || index.primary;
                   result.append(index);
               });
    for (IndexDef &index : result) {
        QStringList fields;
        runCatalog(QStringLiteral("SELECT name FROM pragma_index_info(?1, ?2) ORDER BY seqno"),
                   {index.name, database},
                   [&](sqlite3_stmt *st) { fields.append(columnText(st, 0)); });
        // The joined form cannot be split reliably if a column name contains ';', so the separate
        // names are kept beside it.
        index.fields = fields.join(QLatin1Char(';'));
        index.fieldNames = fields;
    }
    if (!hasPrimary) {
        // A rowid alias is the key without an index: list one so callers find the key.
        QStringList keyFields;
        // pk is the column's place in the key, counted from 1, and 0 outside it. PRIMARY KEY (b,
        // a) therefore gives b before a, whatever their order in the table.
        runCatalog(QStringLiteral("SELECT name FROM pragma_table_info(?1, ?2) WHERE pk > 0 "
                                  "ORDER BY pk"),
                   {table, database},
                   [&](sqlite3_stmt *st) { keyFields.append(columnText(st, 0)); });
        if (!keyFields.isEmpty()) {
            IndexDef key;
            // SQLite numbers its automatic indexes from 1, so the ending 0 keeps this made-up
            // entry apart from them. No index of that name exists in the database.
            key.name = QStringLiteral("sqlite_autoindex_%1_0").arg(table);
            key.fields = keyFields.join(QLatin1Char(';'));
            key.fieldNames = keyFields;
            key.primary = true;
            key.unique = true;
            result.prepend(key);
        }
    }
    // The stable form keeps the name order within both groups, which an ordinary partition could
    // disturb.
    std::stable_partition(
        result.begin(), result.end(), [](const IndexDef &index) { return index.primary; });
    return result;
}

QList<ProcParam> SqliteConnection::procedureParams(const QString &, const QString &)
{
    return {};
}

// For fixed statements without values or results; rows, if there were some, would be dropped.
void SqliteConnection::exec(const char *sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        raiseSqliteError(m_db);
}

void SqliteConnection::commit()
{
    // SQLite reports an error for COMMIT outside a transaction; with this test the call does
    // nothing then.
    if (inTransaction())
        exec("COMMIT");
}

void SqliteConnection::rollback()
{
    // Some failures, such as a full disk, can make SQLite roll back by itself. A ROLLBACK after
    // that would fail and hide the first error.
    if (inTransaction())
        exec("ROLLBACK");
}

bool SqliteConnection::inTransaction()
{
    // Autocommit is off from BEGIN, or from an outermost SAVEPOINT, until the transaction ends.
    // Asking SQLite also catches transactions the user opened or ended by typing the statement,
    // which WriteScope relies on to choose between a savepoint and a transaction.
    return sqlite3_get_autocommit(m_db) == 0;
}
