/*
 * Translates between what ODBC drivers report or expect and what the session layer works with.
 * Diagnostic records are read from a handle and joined into one message, column and table
 * descriptions become field types and common table types, and a connection string gains the
 * settings its driver needs unless the user gave them. Statement text is scanned for words outside
 * literals and comments to find queries that also write. PostgreSQL date and time text is first
 * split into its parts and then turned into a value plus the text that QDate and QTime cannot
 * carry. The functions keep no state between calls beyond constant tables.
 */
#include "session/odbc_support.h"

#include "common/text_rules.h"
#include "session/connection_string.h"
#include "session/db_error.h"

#include <algorithm>
#include <climits>
#include <span>
#include <vector>

QList<OdbcDiagnostic> odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    QList<OdbcDiagnostic> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    std::vector<SQLWCHAR> text(1024);
    // ODBC numbers its records from 1. The loop ends at the first number that yields no record;
    // the limit of 20 also ends it for a driver that never reports an end.
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(
            handleType, handle, i, state, &native, text.data(), SQLSMALLINT(text.size()), &length);
        // The length does not count the terminator, so a length equal to the buffer size is
        // already cut off. A message of 1500 characters makes the buffer grow to 1501, and the
        // same record is read again; the larger buffer then serves the records after it.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(text.size())) {
            text.resize(size_t(length) + 1);
            rc = SQLGetDiagRecW(handleType,
                                handle,
                                i,
                                state,
                                &native,
                                text.data(),
                                SQLSMALLINT(text.size()),
                                &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        OdbcDiagnostic record;
        record.state = fromOdbcText(state, 5);
        record.native = native;
        // The driver's length is not relied on: a negative one counts as 0 and a too large one
        // ends before the terminator's place.
        record.message = fromOdbcText(text.data(),
                                      std::clamp<qsizetype>(length, 0, qsizetype(text.size()) - 1));
        records.append(record);
    }
    return records;
}

QString odbcMessage(const QList<OdbcDiagnostic> &records)
{
    QString message;
    for (const OdbcDiagnostic &record : records) {
        const QString text = record.message.trimmed();
        // Drivers may repeat a text in several records. A text already contained in the message so
        // far is dropped, so "server closed" after "the server closed the line" adds nothing,
        // while the reverse order keeps both lines.
        if (text.isEmpty() || message.contains(text))
            continue;
        if (!message.isEmpty())
            message += QLatin1Char('\n');
        message += text;
    }
    return message;
}

// Drops the bracketed parts at the very start: "[a][b]text" becomes "text". Brackets further on
// stay, and so does one that is never closed: "[a][b text" becomes "[b text".
QString withoutMessageTags(const QString &message)
{
    qsizetype i = 0;
    while (i < message.size() && message[i] == QLatin1Char('[')) {
        const qsizetype end = message.indexOf(QLatin1Char(']'), i);
        if (end < 0)
            break;
        i = end + 1;
    }
    return message.mid(i);
}

// The counterpart of withoutMessageTags(): "[a][b]text" gives "a b". A message that does not begin
// with a bracket gives an empty string, on which OdbcSession keeps the source name it has.
QString odbcMessageSource(const QString &message)
{
    QStringList parts;
    qsizetype i = 0;
    while (i < message.size() && message[i] == QLatin1Char('[')) {
        const qsizetype end = message.indexOf(QLatin1Char(']'), i);
        if (end < 0)
            break;
        parts.append(message.mid(i + 1, end - i - 1));
        i = end + 1;
    }
    return parts.join(QLatin1Char(' '));
}

// The first record alone decides. Class 22 is SQL's data exception (overflow, invalid text for a
// number and so on), 07006 a conversion between types that ODBC does not allow.
bool isOdbcConversionError(const QList<OdbcDiagnostic> &records)
{
    if (records.isEmpty())
        return false;
    const QString &state = records.first().state;
    return state.startsWith(QLatin1String("22")) || state == QLatin1String("07006");
}

namespace {

// SQLULEN can be wider than int: 4294967295 would turn into a negative size, and here becomes
// INT_MAX.
int clampSize(SQLULEN size)
{
    return size > SQLULEN(INT_MAX) ? INT_MAX : int(size);
}

// Every other name that begins with n counts, numeric included, so this must be asked about
// character columns alone, as odbcFieldType() does.
bool isNationalTypeName(const QString &typeName)
{
    // PostgreSQL's "name" (identifiers in its catalogs) is not a national character type.
    return typeName.startsWith(QLatin1Char('n'), Qt::CaseInsensitive)
           && typeName.compare(QLatin1String("name"), Qt::CaseInsensitive) != 0;
}

// The whole name must match: "varchar(300)" is not recognised.
bool isVarcharName(const QString &typeName)
{
    return typeName.compare(QLatin1String("varchar"), Qt::CaseInsensitive) == 0
           || typeName.compare(QLatin1String("character varying"), Qt::CaseInsensitive) == 0;
}

// Character columns without a length limit: shown whole like strings, not as memos. Drivers
// report no size for them (psqlODBC with unknown sizes left open), or name them text/clob;
// the SQLite ODBC driver gives 255 to varchar without a length and to expressions.
bool isUnboundedText(SQLSMALLINT sqlType,
                     const QString &typeName,
                     SQLULEN columnSize,
                     bool sqliteDriver)
{
    // PostgreSQL's own limit is what psqlODBC reports for table columns without one.
    constexpr SQLULEN LargestDeclaredText = 10485760;
    // A size of 0 means no limit for every type. The upper limit is not applied to the long types,
    // where a large size does not tell a text column from a memo: a varchar of 10485760 is
    // unbounded, a long type of that size still goes through the name tests below.
    if (columnSize == 0
        || (sqlType != SQL_LONGVARCHAR && sqlType != SQL_WLONGVARCHAR
            && columnSize >= LargestDeclaredText))
        return true;
    if (typeName.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0)
        return true;
    if (!sqliteDriver)
        return false;
    // A column declared as varchar(255) looks the same to this test and is treated alike.
    return typeName.compare(QLatin1String("clob"), Qt::CaseInsensitive) == 0
           || (sqlType == SQL_VARCHAR && columnSize == 255
               && (typeName.isEmpty() || isVarcharName(typeName)));
}

} // namespace

// The number beside the field type depends on the type: the column size for sized text and binary
// columns, the decimals for ftBCD, -1 for text without a limit, and 0 where no size is passed on.
OdbcType odbcFieldType(SQLSMALLINT sqlType,
                       const QString &typeName,
                       SQLULEN columnSize,
                       SQLSMALLINT decimalDigits,
                       bool sqliteDriver)
{
    switch (sqlType) {
    case SQL_INTEGER:
        return {ftInteger, 0};
    case SQL_SMALLINT:
    case SQL_TINYINT:
        return {ftSmallint, 0};
    case SQL_BIGINT:
        return {ftLargeint, 0};
    case SQL_BIT:
        return {ftBoolean, 0};
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return {ftFloat, 0};
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // A negative scale counts as no decimals.
        return {ftBCD, std::max<int>(decimalDigits, 0)};
    case SQL_TYPE_DATE:
    // Both codes are accepted for dates, times and timestamps: the first is ODBC 3's, the second
    // the older ODBC 2 one.
    case SQL_DATE:
        return {ftDate, 0};
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return {ftTime, 0};
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return {ftDateTime, 0};
    case SQL_CHAR:
    case SQL_WCHAR:
        // Passing false keeps the SQLite rules for varchar and clob out of fixed-length columns.
        if (isUnboundedText(sqlType, typeName, columnSize, false)) // bpchar without a length
            return {ftWideString, -1};
        return {ftFixedChar, clampSize(columnSize)};
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        // This must come before the test for long types: a text column that the driver reports as
        // SQL_LONGVARCHAR would otherwise end up as a memo.
        if (isUnboundedText(sqlType, typeName, columnSize, sqliteDriver))
            return {ftWideString, -1};
        if (sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR) {
            // The SQLite ODBC driver reports varchar(n) above 255 as a long type.
            if (!(sqliteDriver && isVarcharName(typeName)))
                return {ftMemo, 0};
        }
        // SQLite's long varchar columns arrive here too: type name varchar with size 300, reported
        // as SQL_LONGVARCHAR, becomes ftString of 300.
        return {isNationalTypeName(typeName) ? ftWideString : ftString, clampSize(columnSize)};
    case SQL_BINARY:
    case SQL_VARBINARY:
        if (sqliteDriver)
            return {ftBlob, 0};
        return {ftVarBytes, clampSize(columnSize)};
    case SQL_LONGVARBINARY:
        return {ftBlob, 0};
    case SQL_GUID:
        return {ftGuid, 38};
    default:
        // A type not listed is no error here: the caller gets ftUnknown with the size and decides.
        return {ftUnknown, clampSize(columnSize)};
    }
}

namespace {

// The prefix test also covers the per-session schemas such as pg_toast_temp_1. PostgreSQL's names
// are compared in their exact lower-case form, information_schema in either case, since databases
// differ in how they spell it.
bool isSystemSchema(const QString &schema)
{
    return schema.compare(QLatin1String("information_schema"), Qt::CaseInsensitive) == 0
           || schema == QLatin1String("pg_catalog") || schema.startsWith(QLatin1String("pg_toast"));
}

} // namespace

QString normaliseTableType(const QString &schema,
                           const QString &name,
                           const QString &type,
                           const QString &dbmsName)
{
    static const QString systemTable = QStringLiteral("SYSTEM TABLE");
    static const QString systemView = QStringLiteral("SYSTEM VIEW");
    // psqlODBC reports the catalog schemas' own objects as plain tables and views.
    if (isSystemSchema(schema)) {
        if (type == QLatin1String("VIEW"))
            return systemView;
        // Other types, such as a materialized view or one already reported as SYSTEM TABLE, pass
        // through unchanged.
        return type == QLatin1String("TABLE") ? systemTable : type;
    }
    // SQLite reserves names with this prefix for its own tables, sqlite_sequence for example, so
    // no user table is caught.
    if (dbmsName == QLatin1String("SQLite")
        && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        return systemTable;
    return type;
}

// Unlike isSystemSchema() this does not test for pg_toast: those schemas hold storage tables, not
// routines.
bool isSystemRoutineSchema(const QString &schema)
{
    return schema == QLatin1String("pg_catalog")
           || schema.compare(QLatin1String("information_schema"), Qt::CaseInsensitive) == 0;
}

// Makes a name match itself in a catalog function's pattern argument: with a backslash as escape,
// "a_b" becomes "a\_b". Without an escape from the driver the text goes out as it is, and its _
// and % still act as wildcards.
QString escapeOdbcPattern(const QString &text, const QString &escape)
{
    if (escape.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        // The escape character is escaped as well, or it would change the meaning of the character
        // after it. One pass over the input never sees the escapes it has added itself.
        if (c == QLatin1Char('_') || c == QLatin1Char('%') || escape == c)
            out += escape;
        out += c;
    }
    return out;
}

// The words are looked for anywhere in the text and in either case, so a descriptive driver name
// works as well as a library path: "libmaodbc.so" is MySql, which stands for MariaDB too. An empty
// or unfamiliar name is Other and gets no extra settings.
OdbcDriverKind odbcDriverKind(const QString &driver)
{
    if (driver.contains(QLatin1String("postgres"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("psqlodbc"), Qt::CaseInsensitive))
        return OdbcDriverKind::Postgres;
    if (driver.contains(QLatin1String("sqlite"), Qt::CaseInsensitive))
        return OdbcDriverKind::Sqlite;
    if (driver.contains(QLatin1String("mariadb"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("maodbc"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("mysql"), Qt::CaseInsensitive)
        || driver.contains(QLatin1String("myodbc"), Qt::CaseInsensitive))
        return OdbcDriverKind::MySql;
    return OdbcDriverKind::Other;
}

namespace {

// The found-rows flag of the MariaDB and MySQL drivers' OPTION bits.
constexpr qulonglong FoundRowsOption = 2;

// With the found-rows bit set in OPTION: an UPDATE that leaves a value as it was still counts
// its row, as on every other database (the row is found again by its count).
QString withFoundRows(const QString &odbcString)
{
    const QList<ConnectionPairSpan> spans = scanConnectionString(odbcString);
    // Searched from the end: when OPTION is given more than once, the last one is examined and the
    // earlier ones stay untouched.
    for (auto it = spans.crbegin(); it != spans.crend(); ++it) {
        if (it->name.compare(QLatin1String("OPTION"), Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qulonglong bits = it->value.toULongLong(&ok);
        // The value is read as a decimal number. 8 becomes 10; 3 already contains the bit and
        // leaves the string as it was.
        if (!ok || (bits & FoundRowsOption))
            return odbcString; // a value not understood here stays the user's
        QString out = odbcString;
        out.replace(it->start, it->valueEnd - it->start, QString::number(bits | FoundRowsOption));
        return out;
    }
    // No OPTION was found: "DSN=x" becomes "DSN=x;OPTION=2;". The separator is needed, or the new
    // pair would become part of the last value.
    QString out = odbcString.trimmed();
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(';')))
        out += QLatin1Char(';');
    return out + QStringLiteral("OPTION=%1;").arg(FoundRowsOption);
}

} // namespace

// The user's own settings win: a default is added when the string has neither its long name nor
// its abbreviation. With "DSN=x;B6=0" for psqlODBC, UseDeclareFetch is left out and the other
// defaults are appended.
QString withDriverSettings(const QString &odbcString, OdbcDriverKind kind)
{
    struct Setting
    {
        const char *name;
        // Null for a setting with a single name; the loop below tests this before it builds a
        // string from it.
        const char *abbreviation;
        const char *value;
    };
    // psqlODBC: booleans as BIT rather than "1"/"0" text; system tables listed by SQLTables;
    // large results through a server-side cursor, a block of rows at a time; after an error
    // no rollback of its own (level 0), so a transaction stays as the server left it.
    // Character columns keep their declared length at any size (PostgreSQL's varchar limit),
    // and those without one report no size, which tells them from varchar(n).
    static const Setting postgres[] = {
        {"BoolsAsChar", "B9", "0"},
        {"MaxVarcharSize", "B0", "10485760"},
        {"UnknownSizes", "A9", "1"},
        {"ShowSystemTables", "A5", "1"},
        {"UseDeclareFetch", "B6", "1"},
        {"Fetch", "A7", "2000"},
        {"Protocol", "A1", "7.4-0"},
    };
    // SQLite ODBC otherwise reads the whole result into memory before the first row.
    static const Setting sqlite[] = {
        {"StepAPI", nullptr, "1"},
    };
    // MariaDB Connector/ODBC (3.1.17 on) streams forward-only results instead of buffering
    // them whole; every other statement asks for a static cursor, which stays buffered, since
    // nothing else may run on the connection while a stream is open. An UPDATE counts the
    // rows it matched (found rows), as on the other databases.
    static const Setting mysql[] = {
        {"NO_CACHE", "STREAMRS", "1"},
    };
    std::span<const Setting> settings;
    if (kind == OdbcDriverKind::Postgres)
        settings = postgres;
    else if (kind == OdbcDriverKind::Sqlite)
        settings = sqlite;
    else if (kind == OdbcDriverKind::MySql)
        settings = mysql;
    // Drivers of an unfamiliar kind get the string back exactly as given, not even trimmed.
    if (settings.empty())
        return odbcString;

    const ConnectionPairs pairs = parseConnectionString(odbcString);
    QString out = odbcString.trimmed();
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(';')))
        out += QLatin1Char(';');
    for (const Setting &s : settings) {
        if (hasPair(pairs, QLatin1String(s.name))
            || (s.abbreviation && hasPair(pairs, QLatin1String(s.abbreviation))))
            continue;
        out += QLatin1String(s.name) + QLatin1Char('=') + QLatin1String(s.value) + QLatin1Char(';');
    }
    // OPTION is a set of bits, so it cannot go through the table: a value given by the user has to
    // be combined with the flag rather than kept or replaced as a whole.
    return kind == OdbcDriverKind::MySql ? withFoundRows(out) : out;
}

namespace {

// Upper-case words of a statement outside literals, quoted identifiers and comments.
QStringList statementWords(const QString &sql)
{
    QStringList words;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto isWordStart = [](QChar c) {
        return c.isLetter() || c == QLatin1Char('_');
    };
    // Digits and $ continue a word but do not start one. The $ has to be here: in a name like
    // a$b$c it would otherwise be taken for the start of a dollar-quoted text.
    auto isWordChar = [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int depth = 0;
            do {
                if (sql[i] == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (sql[i] == QLatin1Char('*') && i + 1 < n
                           && sql[i + 1] == QLatin1Char('/')) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (i < n && depth > 0);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A doubled quote inside continues the literal: two adjacent literals scan alike.
            const qsizetype end = sql.indexOf(c, i + 1);
            i = end < 0 ? n : end + 1;
        } else if (c == QLatin1Char('$')) {
            // PostgreSQL's dollar quoting: in "$f$ delete $f$" the tag is "$f$", and everything up
            // to its next occurrence is skipped. A parameter such as $1 has no second $, so just
            // the parameter itself is passed over.
            qsizetype j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_')))
                ++j;
            if (j < n && sql[j] == QLatin1Char('$')) {
                const QString tag = sql.mid(i, j - i + 1);
                const qsizetype end = sql.indexOf(tag, j + 1);
                i = end < 0 ? n : end + tag.size();
            } else {
                i = j;
            }
        } else if (isWordStart(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(sql[i]))
                ++i;
            words.append(sql.mid(start, i - start).toUpper());
        } else {
            ++i;
        }
    }
    return words;
}

} // namespace

// Finds queries that also write, such as SELECT ... INTO or a WITH around an INSERT; PostgreSQL
// accepts neither in DECLARE CURSOR. Words are not put in context, so "SELECT a FROM t FOR UPDATE"
// gives true as well, while a quoted column "into" yields no word and does not count. A statement
// that begins with INSERT itself gives false.
bool needsPlainExecution(const QString &sql)
{
    const QStringList words = statementWords(sql);
    if (words.isEmpty()
        || (words.first() != QLatin1String("SELECT") && words.first() != QLatin1String("WITH")))
        return false;
    static const QStringList refused = {QStringLiteral("INTO"),
                                        QStringLiteral("INSERT"),
                                        QStringLiteral("UPDATE"),
                                        QStringLiteral("DELETE"),
                                        QStringLiteral("MERGE")};
    return std::any_of(
        words.begin() + 1, words.end(), [](const QString &word) { return refused.contains(word); });
}

namespace {} // namespace

// Reads "2024-05-06", "10:20:30.5+02" or both joined by one space, depending on type. The digits
// and zone in out are views into text, which must therefore outlive out. After false, out may be
// partly filled and must not be used.
bool parsePgDateTimeText(QStringView text, TFieldType type, PgDateTimeText &out)
{
    out = PgDateTimeText();
    qsizetype at = 0;
    if (type != ftTime) {
        const int year = fixedNumber(text, 0, 4);
        const int month = fixedNumber(text, 5, 2);
        const int day = fixedNumber(text, 8, 2);
        // The length is tested before text[4] and text[7] are read, which would lie outside a
        // shorter text.
        if (year < 0 || month < 1 || day < 1 || text.size() < 10 || text[4] != u'-'
            || text[7] != u'-')
            return false;
        // QDate knows the calendar: 2023-02-30 passes the tests above and is refused here.
        out.date = QDate(year, month, day);
        if (!out.date.isValid())
            return false;
        at = 10;
        // A date must end after its ten characters, so "0044-03-15 BC" is refused as a date.
        if (type == ftDate)
            return at == text.size();
        if (at >= text.size() || text[at] != u' ')
            return false;
        ++at;
    }
    const int hour = fixedNumber(text, at, 2);
    const int minute = fixedNumber(text, at + 3, 2);
    const int second = fixedNumber(text, at + 6, 2);
    if (hour < 0 || minute < 0 || second < 0 || text[at + 2] != u':' || text[at + 5] != u':')
        return false;
    at += 8;
    int ms = 0;
    if (at < text.size() && text[at] == u'.') {
        const qsizetype start = ++at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9')
            ++at;
        qsizetype end = at;
        // Trailing zeros carry no value: ".120000" leaves the digits "12", and ".000" leaves none,
        // which the infinity test below depends on.
        while (end > start && text[end - 1] == u'0')
            --end;
        out.digits = text.sliced(start, end - start);
        // Missing places are filled with zeros and further ones cut off, not rounded: "12" gives
        // 1, 12, 120 milliseconds, and "9999" gives 999. Rounding up could carry into the next
        // second.
        for (qsizetype i = 0; i < 3; ++i)
            ms = ms * 10 + (i < out.digits.size() ? out.digits[i].unicode() - u'0' : 0);
    }
    out.time = QTime(hour, minute, second, ms);
    if (!out.time.isValid())
        return false;
    const QStringView rest = text.sliced(at);
    if (rest == QLatin1String(" BC")) {
        // January 1st 9999 BC at midnight is read as minus infinity; any other BC value keeps its
        // own meaning. The era is accepted for ftDateTime, so a time followed by " BC" fails.
        out.kind = out.date == QDate(9999, 1, 1) && out.time == QTime(0, 0)
                       ? PgDateTimeText::Kind::MinusInfinity
                       : PgDateTimeText::Kind::BeforeChrist;
        return type == ftDateTime;
    }
    if (!rest.isEmpty()) {
        // The offset is recognised by its sign and kept as written, "+02" or "-03:30", without a
        // check of its digits; the time is not shifted by it.
        if (rest[0] != u'+' && rest[0] != u'-')
            return false;
        out.zone = rest;
    }
    if (type == ftDateTime && out.date == QDate(9999, 12, 31) && out.time == QTime(23, 59, 59)
        && out.digits.isEmpty())
        out.kind = PgDateTimeText::Kind::Infinity;
    return true;
}

// Gives the date and time, and the text for what they cannot express: shown, when set, is the
// complete text, otherwise suffix follows the time. driverForms says whether the special dates
// that parsePgDateTimeText() recognises are to be read as infinity and BC; without it they arrive
// in the server's own words. Raises ValueError for text that cannot be read.
PgDateTimeParts
pgDateTimeParts(const char *bytes, qsizetype length, TFieldType type, bool driverForms)
{
    PgDateTimeParts out;
    const QByteArrayView raw(bytes, length);
    // The date and time stay at their defaults here. This is for ftDateTime alone: a plain date of
    // "infinity" goes on to the parser, fails there and raises the error that mentions it.
    if (type == ftDateTime && !driverForms
        && (raw == "infinity" || raw == "-infinity" || raw.endsWith(" BC"))) {
        out.shown = QString::fromLatin1(bytes, length);
        return out;
    }
    // Dates and times are ASCII: widen them on the stack.
    char16_t wide[64];
    PgDateTimeText parsed;
    // A text longer than the buffer cannot be a date or time and is treated like one that failed
    // to parse.
    bool ok = length <= qsizetype(std::size(wide));
    if (ok) {
        // The cast through unsigned char keeps a byte above 127 from being sign-extended into an
        // unrelated character.
        for (qsizetype i = 0; i < length; ++i)
            wide[i] = char16_t(static_cast<unsigned char>(bytes[i]));
        ok = parsePgDateTimeText(QStringView(wide, length), type, parsed)
             && (driverForms || parsed.kind == PgDateTimeText::Kind::Plain);
    }
    if (!ok) {
        if (type == ftDate)
            throw ValueError(
                QStringLiteral("Invalid date value (infinity, or a year the driver cannot "
                               "represent)."));
        throw ValueError(type == ftTime ? QStringLiteral("Invalid time value.")
                                        : QStringLiteral("Invalid date and time value."));
    }
    out.date = parsed.date;
    out.time = parsed.time;
    switch (parsed.kind) {
    case PgDateTimeText::Kind::Infinity:
        out.shown = QStringLiteral("infinity");
        return out;
    case PgDateTimeText::Kind::MinusInfinity:
        out.shown = QStringLiteral("-infinity");
        return out;
    // out.date holds the year without its era, so shown is what tells 44 BC from the year 44.
    case PgDateTimeText::Kind::BeforeChrist:
        out.shown = QString::fromLatin1(bytes, length);
        return out;
    case PgDateTimeText::Kind::Plain:
        break;
    }
    // Up to three digits fit into the milliseconds of out.time. With ".123456+02" the time holds
    // 123 ms and the suffix becomes ".123456+02"; with ".12+02" the suffix is just "+02".
    if (parsed.digits.size() > 3) {
        out.suffix = QLatin1Char('.') + parsed.digits.toString();
        out.fractionInSuffix = true; // texts take every digit from the suffix
    }
    out.suffix += parsed.zone;
    return out;
}
