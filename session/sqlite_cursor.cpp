/*
 * Walks the rows of one SQLite statement and turns what each row stores into the type, text or
 * bytes a caller asks for. Construction already takes the first step, because the column types may
 * have to be read from that row, and fetch() then hands it over before stepping further. The
 * readers learn a value's storage class through storageOf(), which also refuses access without a
 * current row, and then convert by that class and by the column's type. A loose column, one whose
 * type could not be taken from its declaration, follows the storage class of each value instead.
 * Views into SQLite's memory last only until the cursor moves.
 */
#include "session/sqlite_cursor.h"

#include "common/append_utf8.h"
#include "session/db_error.h"
#include "session/sqlite_datetime.h"
#include "session/sqlite_error.h"
#include "session/sqlite_types.h"
#include "session/value_text_format.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <type_traits>

// With an owner the statement is only reset: that ends the run but keeps the compiled statement
// for the next one. Without an owner this is the last use, so the statement is finalized.
void SqliteStatementDeleter::operator()(sqlite3_stmt *statement) const noexcept
{
    if (owner)
        sqlite3_reset(statement);
    else
        sqlite3_finalize(statement);
}

namespace {

// Text first, length second: sqlite3_column_text may convert the value to UTF-8, and
// sqlite3_column_bytes then gives the length of that result. The conversion can also change what
// sqlite3_column_type reports, so callers read the storage class before they come here.
QByteArrayView textView(sqlite3_stmt *st, int col)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    return QByteArrayView(text, sqlite3_column_bytes(st, col));
}

// The longest value, -9223372036854775808, takes 20 characters, so 24 are enough and to_chars
// cannot fail. The digits are plain ASCII and widen one by one into space that is resized once.
void appendInteger(QString &out, qint64 value)
{
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const qsizetype at = out.size();
    out.resize(at + (end - digits));
    QChar *to = out.data() + at;
    for (const char *p = digits; p < end; ++p)
        *to++ = QLatin1Char(*p);
}

} // namespace

// The statement must arrive with its parameters bound, since it starts running here, and an SQL
// error at the first step is raised from the constructor. The step comes before the columns are
// described because sqlite3_column_type needs a row.
SqliteCursor::SqliteCursor(SqliteStatementPtr statement)
    : m_statement(std::move(statement))
    , m_format(ValueTextFormat::currentShared())
{
    sqlite3_stmt *st = m_statement.get();
    const bool hasRow = step();
    m_state = hasRow ? RowState::FirstPending : RowState::Done;
    const int count = sqlite3_column_count(st);
    m_fields.reserve(count);
    m_loose.reserve(count);
    for (int col = 0; col < count; ++col) {
        FieldDef field;
        field.name = QString::fromUtf8(sqlite3_column_name(st, col));
        // SQLite gives a declared type only for a result that comes straight from a table column;
        // for an expression such as count(*) it is null and the column becomes loose.
        const char *declared = sqlite3_column_decltype(st, col);
        std::optional<SqliteFieldType> type;
        if (declared)
            type = sqliteDeclaredType(QByteArrayView(declared));
        m_loose.push_back(!type);
        // A loose column gets its field type from the first row alone, or from NULL when there is
        // no row. Later rows may store something else, so value() does not rely on this type for
        // loose columns.
        if (!type)
            type = sqliteStorageType(hasRow ? sqlite3_column_type(st, col) : SQLITE_NULL);
        field.type = type->type;
        field.size = type->size;
        field.dataSize = dataSizeFor(field.type, field.size);
        m_fields.push_back(field);
    }
}

SqliteCursor::~SqliteCursor() = default;

// Moves to the next row and returns false at the end. The state becomes Done before an error is
// raised too, so a fetch() after a failure returns false instead of running the statement again.
bool SqliteCursor::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    // A statement stepped after its end starts over: never step it again.
    m_state = RowState::Done;
    if (rc == SQLITE_DONE)
        return false;
    raiseSqliteError(sqlite3_db_handle(m_statement.get()));
}

// With two rows, the first call hands over the row the constructor stepped to, the second steps to
// row two, the third steps to the end and returns false, and later calls return false without
// touching SQLite.
bool SqliteCursor::fetch()
{
    switch (m_state) {
    case RowState::FirstPending:
        m_state = RowState::Current;
        return true;
    case RowState::Done:
        return false;
    case RowState::Current:
        break;
    }
    return step();
}

// The gate in front of the readers: it throws before the first fetch(), after the last row and for
// a column out of range. Ask it before any text conversion of the same value, as that may alter
// the reported class.
int SqliteCursor::storageOf(int col) const
{
    if (m_state != RowState::Current)
        throw LayerError(QStringLiteral("Either BOF or EOF is True: no current record."));
    if (col < 0 || col >= m_fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range.").arg(col));
    return sqlite3_column_type(m_statement.get(), col);
}

QString SqliteCursor::storedText(int col) const
{
    const QByteArrayView text = textView(m_statement.get(), col);
    return QString::fromUtf8(text.data(), text.size());
}

// A blob is copied as it is; any other storage class yields its text form in UTF-8, so the number
// 12 gives the two bytes "12".
QByteArray SqliteCursor::storedBytes(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_BLOB) {
        const void *data = sqlite3_column_blob(st, col);
        return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(st, col));
    }
    return textView(st, col).toByteArray();
}

// Used for loose columns, where the storage class alone picks the result type. NULL has to be
// sorted out by the caller; text is what remains for the default branch.
QVariant SqliteCursor::storedValue(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    switch (storage) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, col);
    case SQLITE_BLOB:
        return storedBytes(col, storage);
    default:
        return storedText(col);
    }
}

// Ends a conversion that found no acceptable form. A blob is reported by its length, since its
// bytes need not be readable text.
void SqliteCursor::raiseUnreadable(int col, int storage, const QString &what) const
{
    if (storage == SQLITE_BLOB)
        throw ValueError(QStringLiteral("Binary data (%1 bytes) is not a valid %2")
                             .arg(sqlite3_column_bytes(m_statement.get(), col))
                             .arg(what));
    // Both arguments go into one arg() call, so a "%2" inside the stored text is shown as it is
    // and not taken for a placeholder.
    throw ValueError(QStringLiteral("'%1' is not a valid %2").arg(storedText(col), what));
}

// Accepts integers, whole floating point numbers and text that is an integer once trimmed: 3.0 and
// " 3 " give 3, while 3.5 and "3x" raise. The bound 9.2e18 lies just below 2^63 (about 9.223e18),
// because casting a double outside the 64-bit range is undefined.
QVariant SqliteCursor::integerValue(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_INTEGER)
        return qint64(sqlite3_column_int64(st, col));
    if (storage == SQLITE_FLOAT) {
        const double value = sqlite3_column_double(st, col);
        // Whole numbers within the 64-bit range only; a fraction would be lost silently.
        if (std::trunc(value) == value && std::fabs(value) < 9.2e18)
            return qint64(value);
    } else if (storage == SQLITE_TEXT) {
        bool ok = false;
        const qint64 value = textView(st, col).trimmed().toLongLong(&ok);
        if (ok)
            return value;
    }
    raiseUnreadable(col, storage, QStringLiteral("integer value"));
}

QVariant SqliteCursor::floatValue(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT)
        return sqlite3_column_double(st, col);
    if (storage == SQLITE_TEXT) {
        bool ok = false;
        const double value = textView(st, col).trimmed().toDouble(&ok);
        if (ok)
            return value;
    }
    raiseUnreadable(col, storage, QStringLiteral("floating point value"));
}

// The result is a decimal text rather than a double, so stored digits survive: "1.10" stays
// "1.10".
QVariant SqliteCursor::bcdValue(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_INTEGER)
        return QString::number(sqlite3_column_int64(st, col));
    if (storage == SQLITE_FLOAT)
        return ValueTextFormat::plainFloatText(sqlite3_column_double(st, col));
    if (storage == SQLITE_TEXT) {
        const QByteArrayView text = textView(st, col).trimmed();
        bool ok = false;
        if (std::isfinite(text.toDouble(&ok)) && ok)
            return QString::fromLatin1(text.data(), text.size());
    }
    raiseUnreadable(col, storage, QStringLiteral("BCD value"));
}

// Any number other than zero is true, whether stored as a number or as integer text, so "2" is
// true and "0" is false. Other words than true and false, such as "yes", raise.
QVariant SqliteCursor::booleanValue(int col, int storage) const
{
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_INTEGER)
        return sqlite3_column_int64(st, col) != 0;
    if (storage == SQLITE_FLOAT)
        return sqlite3_column_double(st, col) != 0.0;
    if (storage == SQLITE_TEXT) {
        const QByteArrayView text = textView(st, col).trimmed();
        if (text.compare("true", Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare("false", Qt::CaseInsensitive) == 0)
            return false;
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        if (ok)
            return number != 0;
    }
    raiseUnreadable(col, storage, QStringLiteral("boolean value"));
}

// The storage class decides the reading: text is parsed, a floating point number is a Julian day
// and an integer is Unix time. A blob has no reading and raises.
SqliteDateTime SqliteCursor::dateTimeParts(int col, int storage, TFieldType type) const
{
    sqlite3_stmt *st = m_statement.get();
    std::optional<SqliteDateTime> value;
    if (storage == SQLITE_TEXT)
        value = parseSqliteDateTimeText(textView(st, col));
    else if (storage == SQLITE_FLOAT)
        value = sqliteDateTimeFromJulianDay(sqlite3_column_double(st, col));
    else if (storage == SQLITE_INTEGER)
        value = sqliteDateTimeFromUnixTime(sqlite3_column_int64(st, col));
    // A time column drops the date, and a value without a time counts as midnight.
    if (value && type == ftTime)
        return {QDate(), value->time.isValid() ? value->time : QTime(0, 0)};
    // Date and date-time columns need a valid date, so a text with only a time raises here. A
    // missing time is filled with midnight for date-time; for a date it may stay invalid, as
    // callers use only the date.
    if (value && value->date.isValid()) {
        if (type != ftDate && !value->time.isValid())
            value->time = QTime(0, 0);
        return *value;
    }
    raiseUnreadable(col,
                    storage,
                    type == ftDate   ? QStringLiteral("date")
                    : type == ftTime ? QStringLiteral("time")
                                     : QStringLiteral("date and time"));
}

QVariant SqliteCursor::dateTimeValue(int col, int storage, TFieldType type) const
{
    const SqliteDateTime parts = dateTimeParts(col, storage, type);
    if (type == ftTime)
        return parts.time;
    if (type == ftDate)
        return parts.date;
    return parts.toDateTime();
}

bool SqliteCursor::isNull(int col)
{
    return storageOf(col) == SQLITE_NULL;
}

// NULL gives an invalid QVariant. Otherwise a loose column returns the value as stored, and a
// typed one converts it or raises ValueError.
QVariant SqliteCursor::value(int col)
{
    const int storage = storageOf(col);
    if (storage == SQLITE_NULL)
        return {};
    if (m_loose[col])
        return storedValue(col, storage);
    const TFieldType type = m_fields[col].type;
    // A declared type does not bind SQLite to one storage class, so each converter has to cope
    // with whatever the row really holds.
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
        return integerValue(col, storage);
    case ftFloat:
        return floatValue(col, storage);
    case ftBCD:
        return bcdValue(col, storage);
    case ftBoolean:
        return booleanValue(col, storage);
    case ftDate:
    case ftTime:
    case ftDateTime:
        return dateTimeValue(col, storage, type);
    case ftBlob:
    case ftMemo:
        return storedBytes(col, storage);
    default:
        if (storage == SQLITE_BLOB)
            return QString::fromUtf8(storedBytes(col, storage));
        return storedText(col);
    }
}

namespace {

// The text forms written into a QString (UTF-16) or a QByteArray (UTF-8) alike.
void putInteger(QString &out, qint64 value)
{
    appendInteger(out, value);
}
void putInteger(QByteArray &out, qint64 value)
{
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}
void putStored(QString &out, QByteArrayView utf8)
{
    appendUtf8(out, utf8);
}
void putStored(QByteArray &out, QByteArrayView utf8)
{
    appendUtf8Bytes(out, utf8);
}
void putText(QString &out, const QString &text)
{
    out.append(text);
}
void putText(QByteArray &out, const QString &text)
{
    appendUtf16AsUtf8(out, text);
}
void putFloat(const ValueTextFormat &format, QString &out, double value)
{
    format.appendFloatText(out, value);
}
void putFloat(const ValueTextFormat &format, QByteArray &out, double value)
{
    format.appendFloatUtf8(out, value);
}
// Types other than date and time take the combined form, which needs both parts valid;
// dateTimeParts() sees to that.
void putDateTime(const ValueTextFormat &format,
                 QString &out,
                 TFieldType type,
                 const SqliteDateTime &parts)
{
    if (type == ftDate)
        format.appendDateText(out, parts.date);
    else if (type == ftTime)
        format.appendTimeText(out, parts.time);
    else
        format.appendDateTimeText(out, parts.date, parts.time);
}
void putDateTime(const ValueTextFormat &format,
                 QByteArray &out,
                 TFieldType type,
                 const SqliteDateTime &parts)
{
    if (type == ftDate)
        format.appendDateUtf8(out, parts.date);
    else if (type == ftTime)
        format.appendTimeUtf8(out, parts.time);
    else
        format.appendDateTimeUtf8(out, parts.date, parts.time);
}

} // namespace

// Returns false for NULL and leaves out untouched, so a caller can tell NULL from an empty text.
// The direct branches come first, and what they do not cover is converted by value() at the end.
template<typename Out>
bool SqliteCursor::appendValueText(int col, Out &out, const ValueTextFormat &format)
{
    const int storage = storageOf(col);
    if (storage == SQLITE_NULL)
        return false;
    sqlite3_stmt *st = m_statement.get();
    const TFieldType type = m_fields[col].type;
    const bool loose = m_loose[col];
    // Straight from SQLite where the form allows: this runs for every value of a listing.
    if (storage == SQLITE_INTEGER
        && (loose || type == ftSmallint || type == ftInteger || type == ftLargeint)) {
        putInteger(out, sqlite3_column_int64(st, col));
        return true;
    }
    if (loose || type == ftString || type == ftFixedChar || type == ftWideString
        || type == ftMemo) {
        if (storage == SQLITE_BLOB) {
            const void *data = sqlite3_column_blob(st, col);
            putStored(
                out,
                QByteArrayView(static_cast<const char *>(data), sqlite3_column_bytes(st, col)));
        } else if (storage == SQLITE_FLOAT && loose) {
            // Only a loose column shows a floating point number in the given format; in a declared
            // text column the branch below takes SQLite's own text of it.
            putFloat(format, out, sqlite3_column_double(st, col));
        } else {
            putStored(out, textView(st, col));
        }
        return true;
    }
    switch (type) {
    case ftFloat:
        // Text or a blob in a float column goes on to value() below, which parses the text or
        // raises.
        if (storage != SQLITE_FLOAT && storage != SQLITE_INTEGER)
            break;
        putFloat(format, out, sqlite3_column_double(st, col));
        return true;
    case ftDate:
    case ftTime:
    case ftDateTime: {
        // The listing's path: a text already in the shown form is checked, then passed
        // through; the text path keeps the parse, which the listing is held to.
        if (std::is_same_v<Out, QByteArray> && storage == SQLITE_TEXT && format.isIso()) {
            // The stored text can stand in for the formatted one only because the format is ISO
            // here. A text that fails the check for its type goes through the parse below, as
            // numbers do.
            const QByteArrayView text = textView(st, col);
            if (type == ftDateTime ? isPlainSqliteDateTimeText(text)
                : type == ftDate   ? isPlainSqliteDateText(text)
                                   : isPlainSqliteTimeText(text)) {
                putStored(out, text);
                return true;
            }
        }
        putDateTime(format, out, type, dateTimeParts(col, storage, type));
        return true;
    }
    default:
        break;
    }
    // Reached for booleans, BCD, blobs and mismatched storage, among others. Nothing above has
    // read the value as text by then, so value() still sees its original storage class.
    putText(out, valueToText(type, value(col)));
    return true;
}

// NULL comes back as an empty string; isNull() or the result of appendText() tells it from an
// empty text.
QString SqliteCursor::text(int col)
{
    QString text;
    appendText(col, text);
    return text;
}

bool SqliteCursor::appendText(int col, QString &out)
{
    return appendValueText(col, out, ValueTextFormat::current());
}

// Uses the format held since construction, whereas appendText() asks for the current one at each
// call.
bool SqliteCursor::appendUtf8Text(int col, QByteArray &out)
{
    return appendValueText(col, out, *m_format);
}

// Numbers have no bytes of their own and give their shown text in UTF-8, so Unix time in a date
// column yields the formatted date.
QByteArray SqliteCursor::bytes(int col)
{
    const int storage = storageOf(col);
    if (storage == SQLITE_NULL)
        return {};
    if (storage == SQLITE_BLOB || storage == SQLITE_TEXT)
        return storedBytes(col, storage);
    return text(col).toUtf8();
}

// An empty view means the caller has to go through value(). A returned view points into SQLite's
// memory and ends with the next fetch().
QByteArrayView SqliteCursor::plainDateTimeText(int col)
{
    // Only where value() would parse this very text into a date and time.
    if (m_loose[col] || m_fields[col].type != ftDateTime || storageOf(col) != SQLITE_TEXT)
        return {};
    const QByteArrayView text = textView(m_statement.get(), col);
    return isPlainSqliteDateTimeText(text) ? text : QByteArrayView();
}

// Avoids the copy that bytes() makes: blobs and text are viewed in SQLite's memory until the
// cursor moves. Numbers and NULL go through scratch, which must then outlive the view and stay
// unchanged.
QByteArrayView SqliteCursor::bytesView(int col, QByteArray &scratch)
{
    const int storage = storageOf(col);
    sqlite3_stmt *st = m_statement.get();
    if (storage == SQLITE_BLOB)
        return QByteArrayView(static_cast<const char *>(sqlite3_column_blob(st, col)),
                              sqlite3_column_bytes(st, col));
    if (storage == SQLITE_TEXT)
        return textView(st, col);
    scratch = bytes(col);
    return scratch;
}
