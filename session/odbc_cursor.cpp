/*
 * Turns an executed ODBC statement into typed, cached cells. On construction describe() gives each
 * column a field type and a Reader, then bindColumns() tries to have the driver fill buffers for
 * the columns that qualify. fetch() moves through the block or asks the driver for the next one,
 * and the accessors pull cells in through cell(). readCell() takes a value from the bound buffers
 * when it can and otherwise falls back to SQLGetData. The accessors depend on a successful
 * fetch(), and text lent by the buffers lasts only until the next one.
 */
#include "session/odbc_cursor.h"

#include "common/append_utf8.h"
#include "session/db_error.h"
#include "session/odbc_session.h"
#include "session/odbc_support.h"
#include "session/value_text_format.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Starting size in bytes of the scratch buffer for SQLGetData. readText() and readBinary() enlarge
// it when a value does not fit, and it keeps the new size for later values and rows.
constexpr size_t InitialBuffer = 8 * 1024;
// Growth stops here; a longer value is put together from several SQLGetData calls, so this limits
// the memory for a single piece and not the length of a value.
constexpr size_t MaxBuffer = 16 * 1024 * 1024;
// Rows a fetch brings where the driver reads any row of a block with SQLGetData.
constexpr SQLULEN BlockRows = 256;
// Characters of a text column's buffer; longer values are read with SQLGetData.
constexpr int BoundChars = 255;
// The longest date, time or timestamp text psqlODBC writes fits with room to spare.
constexpr SQLLEN BoundDateTimeBytes = 72;

// Decides which SQLite columns may get a bound buffer. Decimals also use Reader::Text but are not
// in the list, so on SQLite they go through SQLGetData.
bool isStringType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
        return true;
    default:
        return false;
    }
}

// ODBC reports this length in bytes, and in full even when the text was cut, so it is halved and
// held to the 255 characters the buffer has beside its terminator: 600 bytes would mean 300
// characters and gives 255. A failure gives an empty text, which matches none of the type names
// describe() compares with.
QString colAttributeText(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field)
{
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc
        = SQLColAttributeW(stmt, column, field, buffer, sizeof buffer, &length, nullptr);
    if (!SQL_SUCCEEDED(rc))
        return {};
    const qsizetype chars = std::clamp<qsizetype>(length / 2, 0, std::size(buffer) - 1);
    return fromOdbcText(buffer, chars);
}

} // namespace

// The statement must already have been executed, since describe() asks for its result columns and
// raises the driver's error if that fails. The format is taken once here, so all rows of a result
// are written alike even if the current format changes meanwhile.
OdbcCursor::OdbcCursor(std::shared_ptr<OdbcSession> session, OdbcHandle statement)
    : m_session(std::move(session))
    , m_stmt(std::move(statement))
    , m_buffer(InitialBuffer)
    , m_format(ValueTextFormat::currentShared())
{
    describe();
}

OdbcCursor::~OdbcCursor()
{
    // The driver must keep no pointers into the buffers once they are gone.
    if (m_blockRows > 0)
        unbind();
}

// Puts the statement back to fetching single rows without buffers. The rows-fetched and row-status
// pointers must go as well as the column bindings, because the driver writes through them on each
// fetch. With m_blockRows at 0, fetch() calls SQLFetch for every row.
void OdbcCursor::unbind()
{
    SQLHSTMT stmt = m_stmt.get();
    SQLFreeStmt(stmt, SQL_UNBIND);
    SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    m_blockRows = 0;
}

// Fills m_fields, m_readers, m_zones and the binding plan in step, one entry per column, so the
// same zero-based index works in all of them; ODBC itself counts columns from 1. Binding waits
// until every column has been described.
void OdbcCursor::describe()
{
    SQLHSTMT stmt = m_stmt.get();
    SQLSMALLINT count = 0;
    m_session->check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt);
    std::vector<SQLWCHAR> name(256);
    const bool postgres = m_session->isPostgres();
    std::optional<QTimeZone> sessionZone;
    std::vector<Binding> plan;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT dataType = 0;
        SQLULEN columnSize = 0;
        SQLSMALLINT decimals = 0;
        SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
        auto describeColumn = [&] {
            return SQLDescribeColW(stmt,
                                   i,
                                   name.data(),
                                   SQLSMALLINT(name.size()),
                                   &nameLength,
                                   &dataType,
                                   &columnSize,
                                   &decimals,
                                   &nullable);
        };
        SQLRETURN rc = describeColumn();
        // The reported length is that of the whole name, even when it was cut. A name of 256
        // characters leaves no room for the terminator, so the buffer grows to 257 and the column
        // is described again.
        if (SQL_SUCCEEDED(rc) && nameLength >= SQLSMALLINT(name.size())) {
            name.resize(size_t(nameLength) + 1);
            rc = describeColumn();
        }
        m_session->check(rc, SQL_HANDLE_STMT, stmt);

        // The type name costs another driver call, so it is asked for only with the data types
        // where it can change the outcome; for the others it stays empty.
        QString typeName;
        switch (dataType) {
        case SQL_CHAR:
        case SQL_WCHAR:
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_TYPE_TIMESTAMP:
            typeName = colAttributeText(stmt, i, SQL_DESC_TYPE_NAME);
            break;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            if (postgres) // money is a float to psqlODBC, but with its own text
                typeName = colAttributeText(stmt, i, SQL_DESC_TYPE_NAME);
            break;
        default:
            break;
        }
        // The result is deliberately left unchecked: if the driver cannot answer, the value stays
        // unknown and the field is not marked read-only.
        SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
        SQLColAttributeW(stmt, i, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable);

        const OdbcType type
            = odbcFieldType(dataType, typeName, columnSize, decimals, m_session->isSqlite());
        FieldDef field;
        field.name = fromOdbcText(name.data(),
                                  std::clamp<qsizetype>(nameLength, 0, qsizetype(name.size()) - 1));
        field.type = type.type;
        field.size = type.size;
        field.dataSize = dataSizeFor(type.type, type.size);
        field.required = nullable == SQL_NO_NULLS;
        field.readOnly = updatable == SQL_ATTR_READONLY;
        m_fields.append(field);

        // The reader fixes which C type is asked of the driver. Types without a case here,
        // decimals among them, stay with Text, so their digits arrive as the driver writes them
        // and do not pass through a double.
        Reader reader = Reader::Text;
        switch (type.type) {
        case ftSmallint:
        case ftInteger:
        case ftLargeint:
        case ftWord:
        case ftAutoInc:
            reader = Reader::Integer;
            break;
        case ftFloat:
        case ftCurrency:
            reader = Reader::Double;
            break;
        case ftBoolean:
            reader = Reader::Bit;
            break;
        case ftDate:
            reader = postgres ? Reader::PgDateTime : Reader::Date;
            break;
        case ftTime:
            reader = postgres ? Reader::PgDateTime : Reader::Time;
            break;
        case ftDateTime:
            reader = postgres ? Reader::PgDateTime : Reader::Timestamp;
            break;
        case ftBlob:
        case ftBytes:
        case ftVarBytes:
            reader = Reader::Binary;
            break;
        case ftMemo:
            reader = Reader::Memo;
            break;
        default:
            break;
        }
        m_readers.push_back(reader);
        QTimeZone zone;
        if (postgres && typeName == QLatin1String("timestamptz")) {
            // Asked for at most once per result set, and only if it has such a column. The
            // optional also remembers an invalid zone, so a failed query is not repeated for the
            // next column.
            if (!sessionZone)
                sessionZone = sessionTimeZone();
            zone = *sessionZone;
        }
        m_zones.push_back(zone);

        // Buffers only for values whose conversion cannot fail: a failed block would take
        // the other rows' values with it. Other drivers keep their own types. MariaDB's
        // driver reads past its own buffer when a bound wide text is cut short.
        Binding bind;
        switch (reader) {
        case Reader::Text:
            if (postgres || (m_session->isSqlite() && isStringType(type.type))) {
                bind.cType = SQL_C_WCHAR;
                // A character outside the basic plane takes two UTF-16 units, hence the doubling.
                // A size of 10 gives 20 units plus the terminator, 42 bytes a row; a size of 200
                // would need 400 and is held to 255, as is a column of unknown size.
                const int chars
                    = field.size > 0 ? std::min(field.size * 2, BoundChars) : BoundChars;
                bind.width = SQLLEN(chars + 1) * SQLLEN(sizeof(SQLWCHAR));
            }
            break;
        case Reader::Integer:
            if (postgres) {
                bind.cType = SQL_C_SBIGINT;
                bind.width = sizeof(qint64);
            }
            break;
        case Reader::Double:
            // Other columns with the Double reader, such as money, stay unbound: their text may
            // not convert, and one failed conversion must not spoil a block.
            if (postgres
                && (typeName == QLatin1String("float4") || typeName == QLatin1String("float8"))) {
                bind.cType = SQL_C_DOUBLE;
                bind.width = sizeof(double);
            }
            break;
        case Reader::Bit:
            if (postgres) {
                bind.cType = SQL_C_BIT;
                bind.width = 1;
            }
            break;
        case Reader::PgDateTime:
            bind.cType = SQL_C_CHAR;
            bind.width = BoundDateTimeBytes;
            break;
        default:
            break;
        }
        plan.push_back(std::move(bind));
    }
    m_cells.resize(m_readers.size());
    bindColumns(std::move(plan));
}

// Binding is optional. Each early return leaves m_bound at -1 for every column and m_blockRows at
// 0, a complete state in which all values come through SQLGetData.
void OdbcCursor::bindColumns(std::vector<Binding> plan)
{
    m_bound.assign(plan.size(), -1);
    if (std::none_of(plan.begin(), plan.end(), [](const Binding &b) { return b.cType != 0; }))
        return;
    // Values that do not fit their buffer are read again with SQLGetData, and so are the
    // columns without one: the driver must allow that, and for blocks of rows also on any
    // row of the block.
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(
            m_session->dbc(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
        return;
    constexpr SQLUINTEGER needed = SQL_GD_ANY_COLUMN | SQL_GD_BOUND;
    if ((extensions & needed) != needed)
        return;
    const SQLULEN rows = (extensions & SQL_GD_BLOCK) ? BlockRows : 1;
    SQLHSTMT stmt = m_stmt.get();
    m_blockRows = rows;
    // Sized before its address goes to the driver, which writes one status per row at each fetch.
    // The vector must not be resized while the pointer is set.
    m_rowStatus.assign(rows, SQL_ROW_NOROW);
    bool ok
        = SQL_SUCCEEDED(
              SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0))
          && SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0))
          && SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, m_rowStatus.data(), 0));
    m_bindings.reserve(plan.size());
    for (size_t col = 0; ok && col < plan.size(); ++col) {
        Binding &b = plan[col];
        if (b.cType == 0)
            continue;
        // One slot of width bytes for each row of the block, so row r starts at r * width: 42
        // bytes and 256 rows make 10752. The driver keeps the addresses of both vectors' storage,
        // so they are sized before SQLBindCol and must keep their size until unbind(). Moving the
        // Binding does no harm, as the storage moves along unchanged.
        b.data.resize(size_t(b.width) * rows);
        b.lengths.resize(rows);
        m_bound[col] = int(m_bindings.size());
        m_bindings.push_back(std::move(b));
        Binding &bound = m_bindings.back();
        ok = SQL_SUCCEEDED(SQLBindCol(stmt,
                                      SQLUSMALLINT(col + 1),
                                      bound.cType,
                                      bound.data.data(),
                                      bound.width,
                                      bound.lengths.data()));
    }
    if (ok)
        return;
    // Not for this driver or statement: every value through SQLGetData, as rows come.
    unbind();
    // Must follow unbind(): clearing first would free memory the driver still points to. Some
    // columns may already have been bound when a later one failed, so m_bound is reset as a whole.
    m_bindings.clear();
    m_bound.assign(plan.size(), -1);
}

// Advances to the next row and drops the cached cells of the last one. m_onRow goes down first, so
// after the end or a failure cell() refuses to read instead of serving the old row.
bool OdbcCursor::fetch()
{
    m_onRow = false;
    if (m_done)
        return false;
    // Within a block only the index moves. After 256 rows it goes from 255 to 256, reaches
    // m_fetched and brings the next block. On the first call m_fetched is 0, so a fetch follows at
    // once.
    if (m_blockRows == 0 || ++m_row >= m_fetched) {
        SQLHSTMT stmt = m_stmt.get();
        // The driver writes this count through the pointer set in bindColumns(). Clearing it first
        // keeps the previous block's count from being taken for new rows if the driver leaves it
        // untouched.
        m_fetched = 0;
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && m_blockRows > 0 && m_fetched == 0)) {
            m_done = true;
            closeCursor();
            return false;
        }
        if (!SQL_SUCCEEDED(rc)) {
            // A failed fetch ends the result set: the next fetch() reports no more rows.
            m_done = true;
            // The diagnostics are collected before closeCursor(), because the next ODBC call on
            // the handle discards them.
            const ProviderError e = m_session->error(SQL_HANDLE_STMT, stmt);
            closeCursor();
            throw e;
        }
        m_session->noteServerMessages(rc, SQL_HANDLE_STMT, stmt);
        m_row = 0;
    }
    // A row the driver could not put in the buffers is read value by value, as without them.
    m_rowError = m_blockRows > 0 && m_rowStatus[m_row] == SQL_ROW_ERROR;
    // SQLFetch leaves the driver on the first row of what it brought, which is the current row
    // when it brings one at a time. In a larger block each row needs positionRow() before
    // SQLGetData.
    m_positioned = m_blockRows <= 1;
    // Only the cells read on the last row hold anything.
    for (int i = 0; i < m_readCount; ++i)
        m_cells[size_t(i)].clear();
    m_readCount = 0;
    m_onRow = true;
    return true;
}

// Closing does not drop the column bindings, so the destructor still has to unbind. SQLFreeStmt
// accepts a statement without an open cursor.
void OdbcCursor::closeCursor()
{
    // Ends the server-side cursor (and psqlODBC's implicit transaction around it) at once
    // instead of when the dataset is closed.
    SQLFreeStmt(m_stmt.get(), SQL_CLOSE);
}

// Reads every column up to col that has not been read on this row: with columns 0 and 1 cached,
// asking for 4 reads 2, 3 and 4. A column outside the result, or a call without a current row,
// raises LayerError.
const OdbcCursor::Cell &OdbcCursor::cell(int col)
{
    if (col < 0 || col >= int(m_cells.size()))
        throw LayerError(QStringLiteral("Field index %1 out of range.").arg(col));
    if (!m_onRow)
        throw LayerError(QStringLiteral("Either BOF or EOF is True: no current record."));
    while (m_readCount <= col) {
        Cell &c = m_cells[size_t(m_readCount)];
        // Counted before the read, so a column whose read throws is not tried again. Its cell
        // keeps the message, and the next call goes on with the column after it.
        ++m_readCount;
        readCell(m_readCount - 1, c);
    }
    return m_cells[size_t(col)];
}

// A conversion failure is stored in the cell and not thrown, because the column may only have been
// read on the way to a later one; the accessors raise it when that column itself is asked for. A
// provider error is stored and also passed on at once.
void OdbcCursor::readCell(int col, Cell &c)
{
    bool null = false;
    try {
        if (m_bound[size_t(col)] < 0 || m_rowError || !readBound(col, c, &null))
            readUnbound(col, c, &null);
    } catch (const ValueError &e) {
        c.null = false;
        c.value.clear();
        c.error = e.message();
        return;
    } catch (const ProviderError &e) {
        // The column cannot be read again: later reads repeat the message.
        c.null = false;
        c.value.clear();
        c.error = e.message();
        throw;
    }
    c.null = null;
    // Readers of fixed types store their zero start value even for NULL, so it is removed here.
    if (null)
        c.value.clear();
}

// Returns false when the buffer does not hold the whole value, and readCell() then reads it with
// SQLGetData. NULL counts as read: the result is true with null set.
bool OdbcCursor::readBound(int col, Cell &c, bool *null)
{
    const Binding &b = m_bindings[size_t(m_bound[size_t(col)])];
    const SQLLEN length = b.lengths[m_row];
    if (length == SQL_NULL_DATA) {
        *null = true;
        return true;
    }
    const char *data = b.data.data() + m_row * SQLULEN(b.width);
    switch (b.cType) {
    case SQL_C_WCHAR: {
        // Cut short (no room for the terminator): the whole value comes with SQLGetData.
        if (length < 0 || length > b.width - SQLLEN(sizeof(SQLWCHAR)))
            return false;
        c.lent = QStringView(reinterpret_cast<const char16_t *>(data), length / 2);
        c.isLent = true;
        return true;
    }
    case SQL_C_CHAR:
        if (length < 0 || length > b.width - 1)
            return false;
        parsePgDateTime(col, c, data, length);
        return true;
    case SQL_C_SBIGINT: {
        qint64 v = 0;
        // The storage is a plain char array, so the number is copied out instead of being read
        // through a cast pointer, which would break the aliasing rules.
        std::memcpy(&v, data, sizeof v);
        c.value = v;
        return true;
    }
    case SQL_C_DOUBLE: {
        double v = 0;
        std::memcpy(&v, data, sizeof v);
        c.value = v;
        return true;
    }
    case SQL_C_BIT:
        c.value = *data != 0;
        return true;
    default:
        return false;
    }
}

// Moves the driver to the current row of the block, at most once per row and only when a value
// needs SQLGetData, so rows served entirely from the buffers cost no call. SQLSetPos counts rows
// from 1.
void OdbcCursor::positionRow()
{
    if (m_positioned)
        return;
    SQLHSTMT stmt = m_stmt.get();
    const SQLRETURN rc
        = SQLSetPos(stmt, SQLSETPOSIROW(m_row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
    if (!SQL_SUCCEEDED(rc))
        throw m_session->error(SQL_HANDLE_STMT, stmt);
    m_positioned = true;
}

// The position comes first, since SQLGetData reads whatever row the driver stands on. Date and
// time parts are checked only for values that are not NULL, because the zeroed structure of a NULL
// is not a valid date.
void OdbcCursor::readUnbound(int col, Cell &c, bool *nullOut)
{
    positionRow();
    const auto column = SQLUSMALLINT(col + 1);
    bool &null = *nullOut;
    switch (m_readers[size_t(col)]) {
    case Reader::Text:
    case Reader::Memo:
        c.value = readText(column, &null);
        break;
    case Reader::Binary:
        c.value = readBinary(column, &null);
        break;
    case Reader::Integer: {
        qint64 v = 0;
        null = !readFixed(column, SQL_C_SBIGINT, &v);
        c.value = v;
        break;
    }
    case Reader::Double: {
        double v = 0;
        null = !readFixed(column, SQL_C_DOUBLE, &v);
        c.value = v;
        break;
    }
    case Reader::Bit: {
        unsigned char v = 0;
        null = !readFixed(column, SQL_C_BIT, &v);
        c.value = v != 0;
        break;
    }
    case Reader::Date: {
        SQL_DATE_STRUCT v = {};
        null = !readFixed(column, SQL_C_TYPE_DATE, &v);
        const QDate date(v.year, v.month, v.day);
        if (!null && !date.isValid())
            throw ValueError(QStringLiteral("Invalid date value."));
        c.value = date;
        break;
    }
    case Reader::Time: {
        SQL_TIME_STRUCT v = {};
        null = !readFixed(column, SQL_C_TYPE_TIME, &v);
        const QTime time(v.hour, v.minute, v.second);
        if (!null && !time.isValid())
            throw ValueError(QStringLiteral("Invalid time value."));
        c.value = time;
        break;
    }
    case Reader::PgDateTime:
        readPgDateTime(col, c, &null);
        break;
    case Reader::Timestamp: {
        SQL_TIMESTAMP_STRUCT v = {};
        null = !readFixed(column, SQL_C_TYPE_TIMESTAMP, &v);
        const QDate date(v.year, v.month, v.day);
        // ODBC gives the fraction in nanoseconds and QTime holds milliseconds: 123456789 becomes
        // 123 and the rest is dropped.
        const QTime time(v.hour, v.minute, v.second, int(v.fraction / 1000000));
        if (!null && (!date.isValid() || !time.isValid()))
            throw ValueError(QStringLiteral("Invalid date and time value."));
        // A local QDateTime costs a time-zone lookup (a file check) per value: a listing
        // only needs the parts.
        c.date = date;
        c.time = time;
        break;
    }
    }
}

// Collects the text piece by piece; each call continues where the last one stopped, and the
// indicator tells the bytes left before it. For 10000 characters the first 8192-byte buffer gives
// 4095 and reports 20000 bytes. The remaining 11810 plus 2 for the terminator make 11812, so the
// second call brings the other 5905.
QString OdbcCursor::readText(SQLUSMALLINT column, bool *null)
{
    SQLHSTMT stmt = m_stmt.get();
    QString result;
    for (;;) {
        SQLLEN indicator = 0;
        const auto capacity = SQLLEN(m_buffer.size());
        const SQLRETURN rc
            = SQLGetData(stmt, column, SQL_C_WCHAR, m_buffer.data(), capacity, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            raiseGetData();
        if (indicator == SQL_NULL_DATA) {
            *null = true;
            return {};
        }
        const qsizetype room = capacity / 2 - 1;
        // Success with info can also carry an unrelated warning, so the text counts as cut only if
        // the length is unknown or larger than the room.
        const bool truncated
            = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator / 2 > room);
        const qsizetype chars = truncated ? room : std::clamp<qsizetype>(indicator / 2, 0, room);
        result.append(reinterpret_cast<const QChar *>(m_buffer.data()), chars);
        if (!truncated)
            break;
        // Grow the buffer so that the rest comes in one more call where the size is known.
        size_t wanted = m_buffer.size() * 2;
        if (indicator != SQL_NO_TOTAL)
            wanted = size_t(indicator - chars * 2) + 2;
        if (wanted > m_buffer.size())
            m_buffer.resize(std::min(wanted, MaxBuffer));
    }
    *null = false;
    // An empty value must differ from NULL, for which a null string is returned.
    if (result.isNull())
        result = QLatin1String("");
    return result;
}

// Uses a statement of its own, so this cursor's result set is not disturbed. An invalid zone
// stands for no offset, and parsePgDateTime() then adds none.
QTimeZone OdbcCursor::sessionTimeZone()
{
    // The server writes timestamptz values in the session's zone; a failure leaves them
    // without an offset.
    try {
        OdbcHandle statement = m_session->newStatement();
        static const QString show = QStringLiteral("SHOW TimeZone");
        SQLHSTMT st = statement.get();
        if (!SQL_SUCCEEDED(SQLExecDirectW(st, odbcText(show), SQL_NTS))
            || !SQL_SUCCEEDED(SQLFetch(st)))
            return {};
        char name[128] = {};
        SQLLEN indicator = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, name, sizeof name, &indicator))
            || indicator <= 0)
            return {};
        const QTimeZone zone{QByteArray(name)};
        return zone.isValid() ? zone : QTimeZone();
    } catch (const DbError &) {
        return {};
    }
}

// Serves values that were not bound or did not fit. A single call is enough because the scratch
// buffer never shrinks below its initial size, far more than a date or time needs.
void OdbcCursor::readPgDateTime(int col, Cell &c, bool *null)
{
    SQLLEN indicator = 0;
    const auto capacity = SQLLEN(m_buffer.size());
    // Narrow text: the driver's wide conversion costs more than the parse itself.
    const SQLRETURN rc = SQLGetData(
        m_stmt.get(), SQLUSMALLINT(col + 1), SQL_C_CHAR, m_buffer.data(), capacity, &indicator);
    if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && indicator == SQL_NULL_DATA)) {
        *null = true;
        return;
    }
    if (!SQL_SUCCEEDED(rc))
        raiseGetData();
    parsePgDateTime(col, c, m_buffer.data(), std::clamp<qsizetype>(indicator, 0, capacity - 1));
}

// Shared by the bound and the unbound path. A value that QDate cannot hold keeps only its text in
// shown, and the suffix and zone are skipped for it.
void OdbcCursor::parsePgDateTime(int col, Cell &c, const char *bytes, qsizetype length)
{
    PgDateTimeParts parts = pgDateTimeParts(bytes, length, m_fields[col].type, true);
    c.date = parts.date;
    c.time = parts.time;
    if (!parts.shown.isEmpty()) {
        c.shown = std::move(parts.shown);
        return;
    }
    c.fractionInSuffix = parts.fractionInSuffix;
    c.suffix = std::move(parts.suffix);
    const QTimeZone &zone = m_zones[size_t(col)];
    if (zone.isValid()) {
        // The offset is looked up for the value's own date and time, so it follows daylight
        // saving. 19800 seconds are 330 minutes and give +05:30; -10800 gives -03, as zero minutes
        // are left out. The sign is written separately because the digits come from the absolute
        // value.
        const int offset = zone.offsetFromUtc(QDateTime(c.date, c.time, zone));
        const int minutes = std::abs(offset) / 60;
        c.suffix += QLatin1Char(offset < 0 ? '-' : '+');
        c.suffix += QString::asprintf("%02d", minutes / 60);
        if (minutes % 60 != 0)
            c.suffix += QString::asprintf(":%02d", minutes % 60);
    }
}

// Works like readText(), but binary data has no terminator, so the whole capacity is content:
// 20000 bytes come as 8192 and then 11808, which fill the enlarged buffer exactly.
QByteArray OdbcCursor::readBinary(SQLUSMALLINT column, bool *null)
{
    SQLHSTMT stmt = m_stmt.get();
    QByteArray result;
    for (;;) {
        SQLLEN indicator = 0;
        const auto capacity = SQLLEN(m_buffer.size());
        const SQLRETURN rc
            = SQLGetData(stmt, column, SQL_C_BINARY, m_buffer.data(), capacity, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            raiseGetData();
        if (indicator == SQL_NULL_DATA) {
            *null = true;
            return {};
        }
        const bool truncated
            = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > capacity);
        const SQLLEN bytes = truncated ? capacity : std::clamp<SQLLEN>(indicator, 0, capacity);
        result.append(m_buffer.data(), bytes);
        if (!truncated)
            break;
        size_t wanted = m_buffer.size() * 2;
        if (indicator != SQL_NO_TOTAL)
            wanted = size_t(indicator - bytes);
        if (wanted > m_buffer.size())
            m_buffer.resize(std::min(wanted, MaxBuffer));
    }
    *null = false;
    if (result.isNull())
        result = QByteArray("");
    return result;
}

// Returns false for NULL, leaving the caller's start value in use. T must match cType: for
// fixed-length types the driver writes the size the C type implies and ignores the buffer length
// passed.
template<typename T>
bool OdbcCursor::readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T *out)
{
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(m_stmt.get(), column, cType, out, sizeof(T), &indicator);
    if (rc == SQL_NO_DATA)
        return false;
    if (!SQL_SUCCEEDED(rc))
        raiseGetData();
    return indicator != SQL_NULL_DATA;
}

// Sorts a failed SQLGetData into a ValueError, which stays with its cell, or a ProviderError,
// which reaches the caller. No other ODBC call on the statement may come in between, as it would
// replace the diagnostics.
void OdbcCursor::raiseGetData()
{
    const QList<OdbcDiagnostic> records = odbcDiagnostics(SQL_HANDLE_STMT, m_stmt.get());
    if (isOdbcConversionError(records))
        throw ValueError(m_session->message(records));
    throw m_session->error(SQL_HANDLE_STMT, m_stmt.get());
}

// Copies a lent text into the cell, so that what the accessors return outlives the block's buffer.
// The view is dropped afterwards, and further reads on the row use the copy.
const OdbcCursor::Cell &OdbcCursor::ownedCell(int col)
{
    cell(col);
    Cell &c = m_cells[size_t(col)];
    if (c.isLent) {
        QString text = c.lent.toString();
        if (text.isNull())
            text = QLatin1String("");
        c.value = std::move(text);
        c.lent = {};
        c.isLent = false;
    }
    return c;
}

// A cell holding an error is not null, so a caller that tests for NULL first still goes on to the
// accessor that reports the message.
bool OdbcCursor::isNull(int col)
{
    return cell(col).null;
}

// NULL gives an invalid QVariant. A PostgreSQL date beyond QDate raises ValueError here, although
// text() can still show it.
QVariant OdbcCursor::value(int col)
{
    const Cell &c = ownedCell(col);
    if (!c.error.isEmpty())
        throw ValueError(c.error);
    if (c.null)
        return {};
    if (m_readers[size_t(col)] == Reader::Memo)
        return c.value.toString().toUtf8();
    switch (m_readers[size_t(col)]) {
    case Reader::Timestamp:
        return QDateTime(c.date, c.time);
    case Reader::PgDateTime:
        if (!c.shown.isEmpty())
            throw ValueError(
                QStringLiteral("'%1' is beyond the dates this layer holds.").arg(c.shown));
        switch (m_fields[col].type) {
        case ftDate:
            return c.date;
        case ftTime:
            return c.time;
        default:
            return QDateTime(c.date, c.time);
        }
    default:
        return c.value;
    }
}

QString OdbcCursor::text(int col)
{
    const Cell &c = ownedCell(col);
    if (!c.error.isEmpty())
        throw ValueError(c.error);
    if (c.null)
        return {};
    const Reader reader = m_readers[size_t(col)];
    const TFieldType type = m_fields[col].type;
    // Decimals are also read as text but skip this shortcut, so valueToText() gives them their
    // form.
    if (reader == Reader::Memo || (reader == Reader::Text && type != ftBCD && type != ftFMTBcd))
        return c.value.toString();
    if (reader == Reader::Timestamp)
        return m_format->dateTimeText(c.date, c.time);
    if (reader == Reader::PgDateTime) {
        if (!c.shown.isEmpty())
            return c.shown;
        const ValueTextFormat &format = *m_format;
        // When the suffix carries the fraction, the milliseconds are taken off the time, or they
        // would be written twice: 10:20:30.123 with the suffix .123456 is written from 10:20:30.
        const QTime time = c.textTime();
        QString text = type == ftDate   ? format.dateText(c.date)
                       : type == ftTime ? format.timeText(time)
                                        : format.dateTimeText(c.date, time);
        text += c.suffix;
        return text;
    }
    return valueToText(type, c.value);
}

// Returns false for NULL and leaves out untouched. It uses cell() and not ownedCell(), so a lent
// text goes from the block's buffer straight to the output. Cases that break out of the switch end
// in text().
bool OdbcCursor::appendUtf8Text(int col, QByteArray &out)
{
    const Cell &c = cell(col);
    if (!c.error.isEmpty())
        throw ValueError(c.error);
    if (c.null)
        return false;
    // The forms of text(), written as UTF-8 without a string per value.
    const Reader reader = m_readers[size_t(col)];
    const TFieldType type = m_fields[col].type;
    switch (reader) {
    case Reader::Text:
        if (type == ftBCD || type == ftFMTBcd)
            break;
        [[fallthrough]];
    case Reader::Memo:
        if (c.isLent) {
            appendUtf16AsUtf8(out, c.lent);
            return true;
        }
        // The cast below is valid only when the variant really holds a QString.
        if (c.value.typeId() != QMetaType::QString)
            break;
        appendUtf16AsUtf8(out, *static_cast<const QString *>(c.value.constData()));
        return true;
    case Reader::Integer:
        if (type == ftBoolean)
            break;
        {
            // The longest 64-bit number, -9223372036854775808, takes 20 characters, so the
            // conversion cannot run out of room.
            char digits[24];
            const char *end
                = std::to_chars(digits, digits + sizeof digits, c.value.toLongLong()).ptr;
            out.append(digits, end - digits);
        }
        return true;
    case Reader::Double:
        if (type != ftFloat && type != ftCurrency)
            break;
        m_format->appendFloatUtf8(out, c.value.toDouble());
        return true;
    case Reader::Timestamp:
        m_format->appendDateTimeUtf8(out, c.date, c.time);
        return true;
    case Reader::PgDateTime:
        if (!c.shown.isEmpty()) {
            appendUtf16AsUtf8(out, c.shown);
            return true;
        }
        if (type == ftDate)
            m_format->appendDateUtf8(out, c.date);
        else if (type == ftTime)
            m_format->appendTimeUtf8(out, c.textTime());
        else
            m_format->appendDateTimeUtf8(out, c.date, c.textTime());
        if (!c.suffix.isEmpty())
            appendUtf16AsUtf8(out, c.suffix);
        return true;
    default:
        break;
    }
    appendUtf16AsUtf8(out, text(col));
    return true;
}

// Binary columns give their raw bytes and text columns their UTF-8. The rest goes through text(),
// which timestamps need because their parts are kept outside the cell's value.
QByteArray OdbcCursor::bytes(int col)
{
    const Cell &c = ownedCell(col);
    if (!c.error.isEmpty())
        throw ValueError(c.error);
    if (c.null)
        return {};
    switch (m_readers[size_t(col)]) {
    case Reader::Binary:
        return c.value.toByteArray();
    case Reader::Memo:
    case Reader::Text:
        return c.value.toString().toUtf8();
    default:
        return text(col).toUtf8();
    }
}
