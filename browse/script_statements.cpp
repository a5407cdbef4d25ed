#include "browse/script_statements.h"

#include "session/connection.h"
#include "session/db_error.h"
#include "session/sql_dialect.h"

#include <QSet>

namespace {

// Words that one of the databases reserves (SQLite, PostgreSQL, MariaDB) and that tables and
// columns are often named after; such a name is quoted.
const QSet<QString> &reservedWords()
{
    // Built once, at the first call, and kept for the life of the program. The words are in upper
    // case, so a lookup has to use upper case too.
    static const QSet<QString> words = [] {
        static const char *const list[] = {
            "ADD",          "ALL",
            "ALTER",        "ANALYZE",
            "AND",          "ANY",
            "ARRAY",        "AS",
            "ASC",          "BETWEEN",
            "BOTH",         "BY",
            "CALL",         "CASE",
            "CAST",         "CHECK",
            "COLLATE",      "COLUMN",
            "CONDITION",    "CONSTRAINT",
            "CREATE",       "CROSS",
            "CURRENT",      "CURRENT_DATE",
            "CURRENT_TIME", "CURRENT_TIMESTAMP",
            "CURRENT_USER", "CURSOR",
            "DATABASE",     "DEFAULT",
            "DEFERRABLE",   "DELETE",
            "DESC",         "DESCRIBE",
            "DISTINCT",     "DIV",
            "DO",           "DROP",
            "ELSE",         "END",
            "ESCAPE",       "EXCEPT",
            "EXISTS",       "EXPLAIN",
            "FALSE",        "FETCH",
            "FOR",          "FOREIGN",
            "FROM",         "FULL",
            "GLOBAL",       "GRANT",
            "GROUP",        "HAVING",
            "IF",           "IGNORE",
            "ILIKE",        "IN",
            "INDEX",        "INNER",
            "INSERT",       "INTERSECT",
            "INTERVAL",     "INTO",
            "IS",           "ISNULL",
            "JOIN",         "KEY",
            "KEYS",         "LATERAL",
            "LEADING",      "LEFT",
            "LIKE",         "LIMIT",
            "LOCALTIME",    "LOCALTIMESTAMP",
            "LOCK",         "MATCH",
            "MOD",          "NATURAL",
            "NOT",          "NOTNULL",
            "NULL",         "OFFSET",
            "ON",           "ONLY",
            "OR",           "ORDER",
            "OUTER",        "OVER",
            "OVERLAPS",     "PARTITION",
            "PLACING",      "PRIMARY",
            "RANGE",        "RANK",
            "READ",         "RECURSIVE",
            "REFERENCES",   "REGEXP",
            "RENAME",       "REPLACE",
            "RETURNING",    "RIGHT",
            "ROW",          "ROWS",
            "SCHEMA",       "SELECT",
            "SESSION_USER", "SET",
            "SHOW",         "SIMILAR",
            "SOME",         "SYMMETRIC",
            "TABLE",        "THEN",
            "TO",           "TRAILING",
            "TRIGGER",      "TRUE",
            "UNION",        "UNIQUE",
            "UPDATE",       "USAGE",
            "USE",          "USER",
            "USING",        "VALUES",
            "VARIADIC",     "VIEW",
            "WHEN",         "WHERE",
            "WINDOW",       "WITH",
            "WRITE",        "XOR",
        };
        QSet<QString> set;
        for (const char *word : list)
            set.insert(QLatin1String(word));
        return set;
    }();
    return words;
}

bool isIdentifierChar(QChar c, bool first)
{
    // An underscore may stand anywhere, a digit not at the start. Other ASCII characters, such as
    // a space, "$" or "-", fail here and make isPlain() ask for quotes.
    if (c == QLatin1Char('_'))
        return true;
    if (c.unicode() < 128)
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
               || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (!first && c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    // Beyond ASCII, Unicode decides: letters pass anywhere, numbers only after the first
    // character.
    return first ? c.isLetter() : c.isLetterOrNumber();
}

IdentifierFolding foldingOf(const DriverConnection &db)
{
    switch (SqlDialect(db).identifierCase()) {
    case IdentifierCase::Lower:
        return IdentifierFolding::Lower;
    case IdentifierCase::Upper:
        return IdentifierFolding::Upper;
    case IdentifierCase::AsWritten:
        break;
    }
    return IdentifierFolding::None;
}

} // namespace

SqlNaming::SqlNaming(const DriverConnection &db)
    : m_db(db)
    , m_folding(foldingOf(db))
{}

// True when the name can stand in a statement without quotes and still mean the same. With Lower,
// "orders" is plain but "Orders" is not, because the server would look for "orders".
bool SqlNaming::isPlain(const QString &identifier, IdentifierFolding folding)
{
    // An empty name can't stand alone in a statement, so it is not plain.
    if (identifier.isEmpty())
        return false;
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier.at(i);
        if (!isIdentifierChar(c, i == 0))
            return false;
        // Only ASCII letters are folded by the servers.
        if (folding == IdentifierFolding::Lower && c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            return false;
        if (folding == IdentifierFolding::Upper && c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            return false;
    }
    // One list serves all databases, so a word that only one of them reserves is quoted for the
    // others as well. The case is ignored: "order" is found as "ORDER".
    return !reservedWords().contains(identifier.toUpper());
}

QString SqlNaming::name(const QString &identifier) const
{
    // Quotes only where they are needed, which keeps the script easy to read.
    return isPlain(identifier, m_folding) ? identifier : m_db.quoteIdentifier(identifier);
}

QString SqlNaming::tableReference(const QString &schema, const QString &table) const
{
    if (schema.isEmpty())
        return name(table);
    // Schema and table are quoted separately. A dot inside a name makes that part not plain, so it
    // isn't mistaken for the separator.
    return name(schema) + QLatin1Char('.') + name(table);
}

QString selectStatement(const QStringList &fieldNames, const QString &tableReference)
{
    QString columns;
    for (const QString &field : fieldNames)
        columns += field + QLatin1String(",\r\n");
    // Removes the comma, CR and LF after the last field: "id,\r\nname,\r\n" becomes "id,\r\nname".
    columns.chop(3);
    // Both texts go into one arg() call, which fills the places in a single pass. With two calls
    // in a row, a "%2" inside a column name would be replaced by the table.
    return QStringLiteral("select\r\n%1\r\nfrom %2").arg(columns, tableReference);
}

QString deleteStatement(const QString &tableReference)
{
    // There is no where clause: run as it stands, the statement deletes every row.
    return QStringLiteral("delete from %1").arg(tableReference);
}

QString dropStatement(const QString &tableReference)
{
    return QStringLiteral("drop table %1").arg(tableReference);
}

// The names are passed unquoted, as the database has them; quoting happens here. Select sends a
// query over the connection, so it can fail for a table that can't be read, while delete and drop
// return before any query.
QString scriptStatement(Connection &connection,
                        TScriptKind kind,
                        const QString &schema,
                        const QString &table)
{
    DriverConnection &db = connection.driver();
    const SqlNaming naming(db);
    const QString reference = naming.tableReference(schema, table);
    switch (kind) {
    // Leaves the switch for the code below, the only kind that needs the columns.
    case skScriptSelect:
        break;
    case skScriptDelete:
        return deleteStatement(reference);
    case skScriptDrop:
        return dropStatement(reference);
    }
    // The field names as the table opens, without fetching a row of it.
    qint64 rows = 0;
    // The condition is false for every row, so the result is empty but still describes its
    // columns, in table order. The call needs somewhere to put a row count, which is not used
    // here.
    const auto cursor
        = db.execute(QStringLiteral("select * from %1 where 1 = 0").arg(reference), {}, &rows);
    // Without a result set there are no columns to list, so this is an error and not an empty
    // select.
    if (!cursor)
        throw LayerError(QStringLiteral("CommandText does not return a result set."));
    QStringList fields;
    // Each column follows the same quoting rules as the table, so a column called "order" is
    // quoted.
    for (const FieldDef &field : cursor->fields())
        fields.append(naming.name(field.name));
    return selectStatement(fields, reference);
}
