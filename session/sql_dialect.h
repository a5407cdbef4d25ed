#pragma once

#include <QString>
#include <QVariantList>

class DriverConnection;

// The database products whose SQL differs in ways the layer cares about.
enum class SqlProduct { SQLite, PostgreSQL, MySQL, Other };

// What the database does with an unquoted identifier.
enum class IdentifierCase { AsWritten, Lower, Upper };

// What the row count of an UPDATE counts.
enum class UpdateCount {
    Matched, // rows the WHERE found, changed or not
    Changed, // rows whose values changed
};

// The SQL of one connected database: names, row counts, transactions, paging and sorting. The
// one place that tells products apart; everything else asks it instead of comparing names.
// A plain value over the connection, which must outlive it. No database access of its own.
class SqlDialect
{
public:
    explicit SqlDialect(const DriverConnection &db);

    SqlProduct product() const { return m_product; }

    // Names. quoteName quotes one identifier whole, never split at a '.'; qualifiedName
    // quotes both parts and leaves an empty schema out.
    QString quoteName(const QString &name) const;
    QString qualifiedName(const QString &schema, const QString &name) const;
    IdentifierCase identifierCase() const;

    // MySQL and MariaDB count changed rows unless asked for found rows, which the ODBC
    // connection does for them: every product here counts matched rows.
    UpdateCount updateCount() const { return UpdateCount::Matched; }

    // Transactions. beginStatement starts one by statement (the session then holds it until
    // COMMIT or ROLLBACK). Savepoints belong inside a transaction: outside one, most databases
    // accept them and protect nothing.
    QString beginStatement() const;
    // The same for a transaction that is going to write: on SQLite it takes the write lock at
    // once (waiting for it), rather than a read lock that could not become a write lock while
    // another connection holds one.
    QString beginWriteStatement() const;
    static QString savepoint(const QString &name);
    static QString releaseSavepoint(const QString &name);
    static QString rollbackToSavepoint(const QString &name);

    // Paging and sorting on the server. canPage: SELECT takes LIMIT and OFFSET.
    bool canPage() const;
    // Appended to "select * from T" to learn its columns without running a view: no row,
    // except on SQLite, which types a column without a declared type by its first value.
    QString fieldsOnlyClause() const;
    // " LIMIT n" and " LIMIT n OFFSET m".
    static QString limitClause(qint64 limit);
    static QString limitClause(qint64 limit, qint64 offset);
    // The condition that the column's text begins with prefix, letters compared without
    // regard to case (SQLite folds only ASCII letters itself: others are tried as typed in
    // lower and in upper case). The pattern values are appended to params. textual: the
    // column holds text already; otherwise it is cast to text first.
    QString prefixCondition(const QString &quotedColumn,
                            bool textual,
                            const QString &prefix,
                            QVariantList &params) const;

    // INSERT ... RETURNING * gives the new row as the database holds it.
    bool insertReturnsRow() const { return m_product == SqlProduct::PostgreSQL; }
    // SQLite's rowid of the last insert finds the new row ("" elsewhere).
    QString lastInsertRowIdExpression() const;

private:
    const DriverConnection &m_db;
    SqlProduct m_product;
};

// Makes a run of writes undoable as one. Inside a transaction the session holds already (one
// the user opened), a savepoint: the transaction stays open, and the user's own work is never
// committed or rolled back here. Otherwise a transaction of its own, begun and ended through
// the connection. Undone when destroyed unless kept.
class WriteScope
{
public:
    // name: the savepoint's, unique among scopes that may nest.
    WriteScope(DriverConnection &db, const QString &name);
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    // True when the scope lies inside a transaction it did not open.
    bool nested() const { return m_nested; }
    void keep();
    void undo();

private:
    void run(const QString &sql);

    DriverConnection &m_db;
    QString m_name;
    bool m_nested = false;
    bool m_open = true;
};
