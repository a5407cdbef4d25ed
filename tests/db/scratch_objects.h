#pragma once

#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/test_backends.h"

#include <QCoreApplication>
#include <QStringList>

// The start of the names a test gives the objects it makes on a shared server database:
// the tag, the process id and a counter. Every test of every back end runs in a process of
// its own (and a whole suite in one process counts up), so no two tests running at the same
// time, in this suite or in another build's against the same servers, share a name.
inline QString scratchPrefix(const char *tag)
{
    static int counter = 0;
    return QStringLiteral("%1%2_%3_")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// Tables, views and routines a test makes on a (possibly shared) database under names of its
// own, dropped again in reverse order when it goes. The connection must outlive it.
class ScratchObjects
{
public:
    // Names start with scratchPrefix(tag).
    ScratchObjects(Connection &db, Backend backend, const char *tag)
        : m_db(db)
        , m_backend(backend)
        , m_prefix(scratchPrefix(tag))
    {}
    ~ScratchObjects()
    {
        if (!m_db.connected())
            return;
        for (auto it = m_drops.crbegin(); it != m_drops.crend(); ++it) {
            try {
                exec(*it);
            } catch (const DbError &) {
            }
        }
    }
    ScratchObjects(const ScratchObjects &) = delete;
    ScratchObjects &operator=(const ScratchObjects &) = delete;

    QString name(const char *base) const { return m_prefix + QString::fromUtf8(base); }
    QString quoted(const QString &name) const { return m_db.driver().quoteIdentifier(name); }
    // The schema the back end files the objects under ("public" on PostgreSQL).
    QString schema() const { return isPostgres(m_backend) ? QStringLiteral("public") : QString(); }
    // The catalog line of an object: "schema.name".
    QString line(const QString &name) const { return schema() + QLatin1Char('.') + name; }
    bool hasRoutines() const { return isPostgres(m_backend) || m_backend == Backend::MariaDB; }

    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        Query query(&m_db);
        query.setSql(sql);
        query.setParams(params);
        return query.execSql();
    }
    // The first value of the first row; NULL without a row.
    QVariant scalar(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        query.open();
        return query.eof() ? QVariant() : query.value(0);
    }
    void create(const QString &ddl, const QString &drop)
    {
        exec(ddl);
        m_drops.append(drop);
    }
    // A table with the integer columns ID and Total, its name quoted in the DDL.
    void createTable(const QString &table)
    {
        create(
            QStringLiteral("CREATE TABLE %1 (%2 integer, %3 integer)")
                .arg(quoted(table), quoted(QStringLiteral("ID")), quoted(QStringLiteral("Total"))),
            QStringLiteral("DROP TABLE %1").arg(quoted(table)));
    }
    void createView(const QString &view, const QString &table)
    {
        create(QStringLiteral("CREATE VIEW %1 AS SELECT * FROM %2").arg(view, quoted(table)),
               QStringLiteral("DROP VIEW %1").arg(view));
    }
    // A function (PostgreSQL) or procedure (MariaDB) with the parameters (IN a integer,
    // INOUT b varchar(50), OUT c text); nothing on SQLite.
    void createRoutine(const QString &routine)
    {
        if (isPostgres(m_backend))
            create(QStringLiteral("CREATE FUNCTION %1(IN a integer, INOUT b varchar(50), "
                                  "OUT c text) AS $$ SELECT b, 'x'::text $$ LANGUAGE sql")
                       .arg(routine),
                   QStringLiteral("DROP FUNCTION %1(integer, varchar)").arg(routine));
        else if (m_backend == Backend::MariaDB)
            create(QStringLiteral("CREATE PROCEDURE %1(IN a integer, INOUT b varchar(50), "
                                  "OUT c text) SET c = 'x'")
                       .arg(routine),
                   QStringLiteral("DROP PROCEDURE %1").arg(routine));
    }

private:
    Connection &m_db;
    Backend m_backend;
    QString m_prefix;
    QStringList m_drops;
};
