/*
 * Chooses a field type and size for a SQLite column, from its declared type or from a value's
 * storage class. The declared text is upper-cased and split into a base name and up to two numbers
 * in parentheses, then run through a chain of name tests. The first match wins, so the order of
 * the tests is part of the result.
 */
#include "session/sqlite_types.h"

#include <QByteArray>
#include <QList>

#include <sqlite3.h>

namespace {

// The numbers inside the first parentheses: "(10,2)" gives 10 and 2; absent ones are -1.
void declaredLengths(const QByteArray &upper, int *first, int *second)
{
    *first = -1;
    *second = -1;
    const qsizetype open = upper.indexOf('(');
    if (open < 0)
        return;
    const qsizetype close = upper.indexOf(')', open);
    // A missing closing parenthesis takes the rest of the text, so "VARCHAR(50" still gives 50.
    const QByteArray inside = upper.mid(open + 1, close < 0 ? -1 : close - open - 1);
    const QList<QByteArray> parts = inside.split(',');
    bool ok = false;
    const int a = parts.value(0).trimmed().toInt(&ok);
    // A part that is no number stays -1, so VARCHAR(MAX) counts as having no length.
    if (ok)
        *first = a;
    if (parts.size() > 1) {
        const int b = parts.value(1).trimmed().toInt(&ok);
        if (ok)
            *second = b;
    }
}

} // namespace

std::optional<SqliteFieldType> sqliteDeclaredType(QByteArrayView declared)
{
    const QByteArray upper = declared.toByteArray().trimmed().toUpper();
    if (upper.isEmpty())
        return std::nullopt;
    // The name without its length: "VARCHAR(50)" -> "VARCHAR".
    const qsizetype open = upper.indexOf('(');
    const QByteArray base = (open < 0 ? upper : upper.left(open)).trimmed();
    int length = -1;
    int scale = -1;
    declaredLengths(upper, &length, &scale);

    // Same order as SQLite's affinity rules: anything with INT is an integer.
    if (base.contains("INT")) {
        if (base == "BIGINT" || base == "INT8" || base.contains("BIG INT"))
            return SqliteFieldType{ftLargeint, 0};
        if (base == "SMALLINT" || base == "INT2" || base == "TINYINT")
            return SqliteFieldType{ftSmallint, 0};
        // Takes INTEGER and MEDIUMINT, but also a name such as POINT, which contains INT.
        return SqliteFieldType{ftInteger, 0};
    }
    if (base.startsWith("BOOL"))
        return SqliteFieldType{ftBoolean, 0};
    if (base.contains("CHAR") || base.contains("CLOB") || base.contains("TEXT")) {
        // Unbounded text: shown whole, not as a memo.
        if (length < 0 || base.contains("CLOB") || base.contains("TEXT"))
            return SqliteFieldType{ftWideString, -1};
        // Must precede the VARCHAR test, because NVARCHAR contains VARCHAR too.
        if (base.startsWith("NCHAR") || base.startsWith("NVARCHAR") || base.startsWith("NATIVE")
            || base.startsWith("NATIONAL"))
            return SqliteFieldType{ftWideString, length};
        if (base.contains("VARCHAR") || base.contains("VARYING"))
            return SqliteFieldType{ftString, length};
        // What remains is fixed-width, such as CHAR(10) or CHARACTER(10).
        return SqliteFieldType{ftFixedChar, length};
    }
    if (base.contains("BLOB") || base.contains("BINARY") || base == "BYTEA")
        return SqliteFieldType{ftBlob, 0};
    if (base.contains("REAL") || base.contains("FLOA") || base.contains("DOUB"))
        return SqliteFieldType{ftFloat, 0};
    // DECIMAL(10,2) gives size 2; the precision is dropped, and a missing scale counts as 0.
    if (base.startsWith("NUMERIC") || base.startsWith("DECIMAL"))
        return SqliteFieldType{ftBCD, scale < 0 ? 0 : scale};
    // Must precede the TIME prefix test, which would also match TIMESTAMP.
    if (base.startsWith("DATETIME") || base.startsWith("TIMESTAMP"))
        return SqliteFieldType{ftDateTime, 0};
    if (base == "DATE")
        return SqliteFieldType{ftDate, 0};
    if (base.startsWith("TIME"))
        return SqliteFieldType{ftTime, 0};
    return std::nullopt;
}

SqliteFieldType sqliteStorageType(int storageClass)
{
    switch (storageClass) {
    case SQLITE_INTEGER:
        return {ftLargeint, 0};
    case SQLITE_FLOAT:
        return {ftFloat, 0};
    case SQLITE_BLOB:
        return {ftBlob, 0};
    default:
        return {ftWideString, -1};
    }
}
