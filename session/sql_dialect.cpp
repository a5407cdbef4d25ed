/*
 * Chooses the SQL wording that fits the connected product and groups writes so that they can be
 * undone together. The product is worked out once, when a dialect is constructed, and the later
 * choices depend on that stored value alone. WriteScope takes its savepoint statements from the
 * dialect's static methods and sends them over the connection, or uses the connection's own
 * transaction calls when none was open at its start.
 */
#include "session/sql_dialect.h"

#include "session/db_error.h"
#include "session/driver.h"

#include <algorithm>

namespace {

// The name is searched for a part, not compared whole, so extra text around the product's name
// does no harm. MariaDB counts as MySQL. A name that matches nothing gives Other, for which
// canPage is false and the other methods fall back to their general wording.
SqlProduct productOf(const QString &dbms)
{
    if (dbms.contains(QLatin1String("SQLite"), Qt::CaseInsensitive))
        return SqlProduct::SQLite;
    if (dbms.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive))
        return SqlProduct::PostgreSQL;
    if (dbms.contains(QLatin1String("MySQL"), Qt::CaseInsensitive)
        || dbms.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive))
        return SqlProduct::MySQL;
    return SqlProduct::Other;
}

// A LIKE pattern for "begins with text", '!' escaping the pattern's own characters.
QString prefixPattern(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        // The escape character has to be escaped too, or a '!' in the text would take away the
        // meaning of the character after it. "5%!" becomes "5!%!!%", where only the last '%' is a
        // wildcard.
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return escaped + QLatin1Char('%');
}

} // namespace

SqlDialect::SqlDialect(const DriverConnection &db)
    : m_db(db)
    , m_product(productOf(db.dbmsName()))
{}

QString SqlDialect::quoteName(const QString &name) const
{
    return m_db.quoteIdentifier(name);
}

QString SqlDialect::qualifiedName(const QString &schema, const QString &name) const
{
    if (schema.isEmpty())
        return quoteName(name);
    return quoteName(schema) + QLatin1Char('.') + quoteName(name);
}

IdentifierCase SqlDialect::identifierCase() const
{
    // SQLite and MariaDB compare unquoted names as written (MariaDB's table names follow the
    // file system); other products are reached only by names that need no folding rule.
    return m_product == SqlProduct::PostgreSQL ? IdentifierCase::Lower : IdentifierCase::AsWritten;
}

QString SqlDialect::beginStatement() const
{
    return m_product == SqlProduct::SQLite ? QStringLiteral("BEGIN TRANSACTION")
                                           : QStringLiteral("START TRANSACTION");
}

QString SqlDialect::beginWriteStatement() const
{
    return m_product == SqlProduct::SQLite ? QStringLiteral("BEGIN IMMEDIATE TRANSACTION")
                                           : beginStatement();
}

QString SqlDialect::savepoint(const QString &name)
{
    return QLatin1String("SAVEPOINT ") + name;
}

QString SqlDialect::releaseSavepoint(const QString &name)
{
    return QLatin1String("RELEASE SAVEPOINT ") + name;
}

QString SqlDialect::rollbackToSavepoint(const QString &name)
{
    return QLatin1String("ROLLBACK TO SAVEPOINT ") + name;
}

bool SqlDialect::canPage() const
{
    return m_product != SqlProduct::Other;
}

QString SqlDialect::fieldsOnlyClause() const
{
    return m_product == SqlProduct::SQLite ? limitClause(1) : QStringLiteral(" WHERE 1=0");
}

QString SqlDialect::limitClause(qint64 limit)
{
    return QStringLiteral(" LIMIT %1").arg(limit);
}

QString SqlDialect::limitClause(qint64 limit, qint64 offset)
{
    return QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(offset);
}

QString SqlDialect::prefixCondition(const QString &quotedColumn,
                                    bool textual,
                                    const QString &prefix,
                                    QVariantList &params) const
{
    QString column = quotedColumn;
    if (!textual)
        column = QLatin1String("CAST(") + column
                 + (m_product == SqlProduct::MySQL ? QLatin1String(" AS CHAR)")
                                                   : QLatin1String(" AS TEXT)"));
    if (m_product == SqlProduct::SQLite) {
        const bool ascii = std::all_of(
            prefix.cbegin(), prefix.cend(), [](QChar c) { return c.unicode() < 128; });
        if (ascii) { // its LIKE ignores the case of ASCII letters
            params.append(prefixPattern(prefix));
            return column + QLatin1String(" LIKE ? ESCAPE '!'");
        }
        // One value for each of the two placeholders below, in the same order. "Ñu" gives "ñu%"
        // and "ÑU%"; the second also finds a stored "Ñu", since LIKE ignores the case of the ASCII
        // letter.
        params.append(prefixPattern(prefix.toLower()));
        params.append(prefixPattern(prefix.toUpper()));
        return QLatin1Char('(') + column + QLatin1String(" LIKE ? ESCAPE '!' OR ") + column
               + QLatin1String(" LIKE ? ESCAPE '!')");
    }
    // Both sides are lowered, the prefix here and the column by the server, so the result does not
    // depend on whether the product's LIKE heeds case.
    params.append(prefixPattern(prefix.toLower()));
    return QLatin1String("lower(") + column + QLatin1String(") LIKE ? ESCAPE '!'");
}

QString SqlDialect::lastInsertRowIdExpression() const
{
    return m_product == SqlProduct::SQLite ? QStringLiteral("last_insert_rowid()") : QString();
}

WriteScope::WriteScope(DriverConnection &db, const QString &name)
    : m_db(db)
    , m_name(name)
{
    // Asked before anything is started, because afterwards the answer would be true either way. It
    // also decides how keep and undo end the scope.
    m_nested = db.inTransaction();
    if (m_nested) {
        run(SqlDialect::savepoint(m_name));
        return;
    }
    db.beginTransaction();
}

WriteScope::~WriteScope()
{
    if (!m_open)
        return;
    try {
        undo();
    } catch (const DbError &) {
        // The write's own error is the one to report.
    }
}

void WriteScope::keep()
{
    m_open = false;
    if (m_nested)
        run(SqlDialect::releaseSavepoint(m_name));
    else
        m_db.commit();
}

void WriteScope::undo()
{
    // Cleared first, so that a statement failing below does not make the destructor undo a second
    // time.
    m_open = false;
    if (!m_nested) {
        m_db.rollback();
        return;
    }
    // Rolling back to a savepoint undoes the work but leaves the savepoint itself in place, so it
    // is released as well and the surrounding transaction goes on without it.
    run(SqlDialect::rollbackToSavepoint(m_name));
    run(SqlDialect::releaseSavepoint(m_name));
}

void WriteScope::run(const QString &sql)
{
    qint64 rows = 0;
    m_db.execute(sql, {}, &rows);
}
