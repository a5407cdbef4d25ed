// Prepared statements of the data layer: one statement run many times, against every back end.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/driver.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

namespace {

class PreparedStatementTest : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_table = scratchPrefix("prep") + QStringLiteral("t");
        exec(QStringLiteral("CREATE TABLE %1 (id integer primary key, name varchar(20), "
                            "amount float)")
                 .arg(m_table));
    }
    void TearDown() override
    {
        if (m_db.connected())
            dropTable();
    }
    void exec(const QString &sql)
    {
        qint64 rows = 0;
        m_db.driver().execute(sql, {}, &rows);
    }
    // Fails when a statement of this connection still holds the table.
    void dropTable()
    {
        if (!m_table.isEmpty())
            exec(QStringLiteral("DROP TABLE ") + m_table);
        m_table.clear();
    }
    QStringList rows()
    {
        return tableRows(
            m_db.driver(),
            QStringLiteral("SELECT id, name, amount FROM %1 ORDER BY id").arg(m_table));
    }
    std::unique_ptr<PreparedStatement> prepare(const QString &sql,
                                               ResultSize size = ResultSize::Any)
    {
        return m_db.driver().prepare(sql.arg(m_table), size);
    }
    QStringList names(DriverCursor *cursor)
    {
        QStringList out;
        while (cursor && cursor->fetch())
            out.append(cursor->isNull(0) ? QStringLiteral("-") : cursor->text(0));
        return out;
    }

    QTemporaryDir m_dir;
    Connection m_db;
    QString m_table;
};

TEST_P(PreparedStatementTest, RunsAgainWithNewValuesAndNulls)
{
    const auto insert
        = prepare(QStringLiteral("INSERT INTO %1 (id, name, amount) VALUES (?, ?, ?)"));
    const QList<QVariantList> runs = {
        {1, QStringLiteral("one"), 1.5},
        {2, QVariant(), QVariant()},
        {3, QStringLiteral("three"), QVariant()},
        {4, QString(), 4.25},
    };
    for (const QVariantList &params : runs) {
        qint64 affected = -1;
        EXPECT_EQ(insert->execute(params, &affected), nullptr);
        EXPECT_EQ(affected, 1);
    }
    const auto update = prepare(QStringLiteral("UPDATE %1 SET name = ? WHERE id = ?"));
    qint64 affected = -1;
    update->execute({QStringLiteral("two"), 2}, &affected);
    EXPECT_EQ(affected, 1);
    update->execute({QStringLiteral("none"), 99}, &affected);
    EXPECT_EQ(affected, 0);
    update->execute({QVariant(), 1}, &affected);
    EXPECT_EQ(affected, 1);
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("1|-|1.5"),
                           QStringLiteral("2|two|-"),
                           QStringLiteral("3|three|-"),
                           QStringLiteral("4||4.25")}));
}

TEST_P(PreparedStatementTest, SelectGivesItsRowsAtEveryRun)
{
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'a', 1), (2, 'b', 2), (3, NULL, 3)")
             .arg(m_table));
    // Small: read whole without a server-side cursor where the driver has one.
    for (const ResultSize size : {ResultSize::Any, ResultSize::Small}) {
        SCOPED_TRACE(int(size));
        auto select
            = prepare(QStringLiteral("SELECT name FROM %1 WHERE id >= ? ORDER BY id"), size);
        qint64 affected = -1;
        EXPECT_EQ(names(select->execute({2}, &affected).get()),
                  (QStringList{QStringLiteral("b"), QStringLiteral("-")}));
        EXPECT_EQ(names(select->execute({1}, &affected).get()),
                  (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("-")}));
        EXPECT_TRUE(names(select->execute({9}, &affected).get()).isEmpty());

        // A cursor still open while the statement runs again: each reads its own rows.
        std::unique_ptr<DriverCursor> first = select->execute({1}, &affected);
        ASSERT_TRUE(first && first->fetch());
        EXPECT_EQ(first->text(0), QStringLiteral("a"));
        EXPECT_EQ(names(select->execute({3}, &affected).get()), QStringList{QStringLiteral("-")});
        EXPECT_EQ(names(first.get()), (QStringList{QStringLiteral("b"), QStringLiteral("-")}));
        first.reset();
        EXPECT_EQ(names(select->execute({3}, &affected).get()), QStringList{QStringLiteral("-")});
    }
    // A cursor left halfway lets go of the table when it goes.
    auto select = prepare(QStringLiteral("SELECT name FROM %1 WHERE id >= ? ORDER BY id"));
    qint64 affected = -1;
    std::unique_ptr<DriverCursor> half = select->execute({1}, &affected);
    ASSERT_TRUE(half && half->fetch());
    half.reset();
    select->execute({1}, &affected).reset();
    select.reset();
    EXPECT_NO_THROW(dropTable());
}

// A lookup reads the first row alone: found or not, which of its columns are NULL, and
// nothing of it holds the table afterwards, while a cursor of the statement lives or not.
TEST_P(PreparedStatementTest, FirstRowFindsTheRowAndItsNulls)
{
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'a', NULL), (2, NULL, 2)").arg(m_table));
    auto find
        = prepare(QStringLiteral("SELECT name, amount FROM %1 WHERE id = ?"), ResultSize::Small);
    std::vector<bool> nulls;
    EXPECT_TRUE(find->firstRow({1}, 2, nulls));
    EXPECT_EQ(nulls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(find->firstRow({2}, 2, nulls));
    EXPECT_EQ(nulls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(find->firstRow({3}, 2, nulls));
    EXPECT_TRUE(find->firstRow({1}, 0, nulls));
    EXPECT_TRUE(nulls.empty());
    qint64 affected = -1;
    std::unique_ptr<DriverCursor> open = find->execute({2}, &affected);
    ASSERT_TRUE(open && open->fetch());
    EXPECT_TRUE(find->firstRow({1}, 1, nulls));
    EXPECT_EQ(nulls, std::vector<bool>{false});
    EXPECT_TRUE(open->isNull(0));
    open.reset();
    EXPECT_THROW(
        prepare(QStringLiteral("SELECT nosuch FROM %1 WHERE id = ?"))->firstRow({1}, 1, nulls),
        DbError);
    EXPECT_TRUE(find->firstRow({2}, 1, nulls));
    // SQLite refuses to drop a table a statement of the connection is still reading.
    if (GetParam() == Backend::SqliteNative) {
        EXPECT_NO_THROW(dropTable());
    }
    find.reset();
    EXPECT_NO_THROW(dropTable());
}

TEST_P(PreparedStatementTest, FailedRunLeavesTheStatementReady)
{
    const char *const source[] = {"SQLite", "SQLite", "PostgreSQL", "MariaDB", "PostgreSQL"};
    auto insert = prepare(QStringLiteral("INSERT INTO %1 (id, name) VALUES (?, ?)"));
    qint64 affected = -1;
    insert->execute({1, QStringLiteral("a")}, &affected);
    try {
        insert->execute({1, QStringLiteral("again")}, &affected);
        FAIL() << "a duplicate key was taken";
    } catch (const ProviderError &e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_NE(e.code(), 0);
        EXPECT_EQ(e.source(), QString::fromLatin1(source[int(GetParam())]));
    }
    insert->execute({2, QStringLiteral("b")}, &affected);
    EXPECT_EQ(affected, 1);
    // Again after a failure inside a transaction of the layer's own, rolled back.
    m_db.driver().beginTransaction();
    EXPECT_THROW(insert->execute({2, QStringLiteral("again")}, &affected), ProviderError);
    m_db.driver().rollback();
    insert->execute({4, QStringLiteral("d")}, &affected);
    EXPECT_EQ(
        rows(),
        (QStringList{QStringLiteral("1|a|-"), QStringLiteral("2|b|-"), QStringLiteral("4|d|-")}));
    insert.reset();
    EXPECT_NO_THROW(dropTable());
}

TEST_P(PreparedStatementTest, StatementTheDatabaseRefusesRaisesItsError)
{
    qint64 affected = -1;
    EXPECT_THROW(
        {
            auto bad = prepare(QStringLiteral("SELEC name FROM %1 WHERE id = ?"));
            bad->execute({1}, &affected);
        },
        ProviderError);
    EXPECT_THROW(prepare(QStringLiteral("DELETE FROM %1") + QChar(0)), RefusedStatement);
    // The connection goes on working.
    EXPECT_TRUE(rows().isEmpty());
}

// A long session: statements prepared, run and dropped by the thousand, after a failed
// statement and after a ROLLBACK with no transaction open. Each one goes from the server when
// it goes (the next one may get the same handle address, which names the server's plan).
TEST_P(PreparedStatementTest, ThousandsComeAndGoAfterAFailureAndAnEmptyRollback)
{
    DriverConnection &db = m_db.driver();
    const QString insert = QStringLiteral("INSERT INTO %1 (id, name) VALUES (?, ?)").arg(m_table);
    const struct
    {
        const char *name;
        QString sql;
    } before[] = {
        {"failed statement", QStringLiteral("DROP TABLE %1_missing").arg(m_table)},
        // SQLite refuses it: nothing to roll back.
        {"rollback of nothing", QStringLiteral("ROLLBACK")},
    };
    // Thousands of commits: without waiting for the disk on each.
    if (GetParam() == Backend::SqliteNative || GetParam() == Backend::SqliteOdbc)
        exec(QStringLiteral("PRAGMA synchronous = OFF"));
    int id = 0;
    for (const auto &step : before) {
        SCOPED_TRACE(step.name);
        try {
            exec(step.sql);
        } catch (const DbError &) {
        }
        for (int i = 0; i < 1000; ++i, ++id) {
            qint64 affected = -1;
            // Both ways in turn: a prepared statement, and a statement run once with parameters.
            if (i % 2 == 0) {
                db.prepare(insert, ResultSize::Any)->execute({id, QStringLiteral("p")}, &affected);
            } else {
                db.execute(insert, {id, QStringLiteral("e")}, &affected);
            }
            ASSERT_EQ(affected, 1) << i;
        }
        if (GetParam() == Backend::Postgres) {
            EXPECT_EQ(tableRows(db, QStringLiteral("SELECT count(*) FROM pg_prepared_statements")),
                      QStringList{QStringLiteral("0")});
        }
    }
    EXPECT_EQ(tableRows(db, QStringLiteral("SELECT count(*) FROM %1").arg(m_table)),
              QStringList{QString::number(id)});
}

INSTANTIATE_TEST_SUITE_P(Backends, PreparedStatementTest, everyBackend(), backendParamName);

} // namespace
