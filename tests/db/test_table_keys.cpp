// How the Table finds its rows: by a sound key where the table has one, else by all values;
// also over a large PostgreSQL table in the paged mode, as a table window holds it in a long
// session.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/table.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int Rows = 20000;

QList<qint64> idsFrom(Table &t, int recNo, int count)
{
    QList<qint64> ids;
    for (t.setRecNo(recNo); !t.eof() && ids.size() < count; t.next())
        ids.append(t.value(0).toLongLong());
    return ids;
}

// Opened, paged, sorted, searched and edited, with failed statements and refused edits in
// between: every block read and every write after them is a statement of its own.
class LargeTableTest : public ::testing::TestWithParam<Backend>
{
};

TEST_P(LargeTableTest, TwentyThousandPostgresRowsPageSortAndEdit)
{
    QTemporaryDir dir;
    Connection db;
    OPEN_BACKEND(GetParam(), dir, db);
    ScratchObjects scratch(db, GetParam(), "large");
    const QString name = scratch.name("rows");
    scratch.create(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, code varchar(20) NOT "
                                  "NULL, qty integer)")
                       .arg(scratch.quoted(name)),
                   QStringLiteral("DROP TABLE %1").arg(scratch.quoted(name)));
    scratch.exec(QStringLiteral("INSERT INTO %1 SELECT g, 'c' || lpad(g::text, 5, '0'), g % 100 "
                                "FROM generate_series(1, %2) g")
                     .arg(scratch.quoted(name))
                     .arg(Rows));

    Table t(&db);
    t.setTableName(name);
    t.open();
    ASSERT_TRUE(t.paged());
    EXPECT_EQ(t.recordCount(), Rows);
    EXPECT_EQ(idsFrom(t, 15000, 3), (QList<qint64>{15000, 15001, 15002}));
    t.last();
    EXPECT_EQ(t.value(0).toLongLong(), Rows);
    EXPECT_EQ(idsFrom(t, 1, 2), (QList<qint64>{1, 2}));

    // The session's editor meanwhile runs a statement that fails and a ROLLBACK of nothing.
    DriverConnection &driver = db.driver();
    qint64 affected = 0;
    EXPECT_THROW(
        driver.execute(QStringLiteral("SELECT * FROM %1_missing").arg(name), {}, &affected),
        DbError);
    driver.execute(QStringLiteral("ROLLBACK"), {}, &affected);

    // qty 99 has 200 rows (ids 99, 199, ... 19999), then qty 98 begins, each in key order.
    t.setSort(QStringLiteral("[qty] DESC"));
    EXPECT_EQ(idsFrom(t, 1, 2), (QList<qint64>{99, 199}));
    EXPECT_EQ(idsFrom(t, 200, 2), (QList<qint64>{19999, 98}));
    t.setSort(QString());

    // A refused write (NOT NULL) leaves the table working; the edits after it reach the database.
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {12345}));
    t.edit();
    t.setNull(1);
    EXPECT_THROW(t.post(), DbError);
    t.cancel();
    t.edit();
    t.setText(1, QStringLiteral("edited"));
    t.post();
    t.append();
    t.setValue(0, Rows + 1);
    t.setText(1, QStringLiteral("appended"));
    EXPECT_THROW(
        {
            t.setValue(0, 7); // a key that exists
            t.post();
        },
        DbError);
    t.setValue(0, Rows + 1);
    t.post();
    EXPECT_EQ(t.recordCount(), Rows + 1);
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {500}));
    t.deleteRecord();
    EXPECT_EQ(t.recordCount(), Rows);
    EXPECT_EQ(t.value(0).toLongLong(), 501);

    t.setPrefixFilter(1, QStringLiteral("c1999"));
    EXPECT_EQ(t.recordCount(), 10);
    EXPECT_EQ(idsFrom(t, 1, 2), (QList<qint64>{19990, 19991}));
    t.setPrefixFilter(1, QString());
    t.setSort(QStringLiteral("[code] DESC"));
    EXPECT_EQ(idsFrom(t, 1, 3), (QList<qint64>{12345, Rows, Rows - 1}));

    EXPECT_EQ(
        tableRows(driver,
                  QStringLiteral("SELECT id, code FROM %1 WHERE id IN (500, 12345, %2) "
                                 "ORDER BY id")
                      .arg(scratch.quoted(name))
                      .arg(Rows + 1)),
        (QStringList{QStringLiteral("12345|edited"), QStringLiteral("%1|appended").arg(Rows + 1)}));
    // Nothing of the statements that came and went stays on the server.
    EXPECT_EQ(tableRows(driver, QStringLiteral("SELECT count(*) FROM pg_prepared_statements")),
              QStringList{QStringLiteral("0")});
}

INSTANTIATE_TEST_SUITE_P(Postgres,
                         LargeTableTest,
                         testing::Values(Backend::Postgres, Backend::PgNative),
                         backendParamName);

// A UNIQUE column holding NULLs is no row identity: two rows may both hold NULL there (the SQLite
// ODBC driver reports such an index as the primary key; SQLite lets a text primary key hold
// NULL). Read whole and paged alike, on every back end.
class TableKeyTest : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_scratch.emplace(m_db, GetParam(), "keys");
    }
    void TearDown() override { m_scratch.reset(); }
    ScratchObjects &scratch() { return *m_scratch; }
    QStringList rows(const QString &sql) { return tableRows(m_db.driver(), sql); }
    void exec(const QString &sql) { scratch().exec(sql); }

    QTemporaryDir m_dir;
    Connection m_db;
    std::optional<ScratchObjects> m_scratch;
};

TEST_P(TableKeyTest, UniqueColumnWithNullsIsNoRowIdentity)
{
    const bool sqlite = GetParam() == Backend::SqliteNative || GetParam() == Backend::SqliteOdbc;
    QString unique;
    for (const char *constraint : {"UNIQUE", "PRIMARY KEY"}) {
        if (!sqlite && constraint[0] == 'P')
            continue; // a primary key column is NOT NULL there
        SCOPED_TRACE(constraint);
        const QString name
            = scratch().quoted(scratch().name(constraint[0] == 'U' ? "unique" : "primary"));
        if (unique.isEmpty())
            unique = name;
        scratch().create(QStringLiteral("CREATE TABLE %1 (code varchar(10) %2, qty integer)")
                             .arg(name, QLatin1String(constraint)),
                         QStringLiteral("DROP TABLE %1").arg(name));
        const QString ordered = QStringLiteral("SELECT code, qty FROM %1 ORDER BY qty").arg(name);
        for (const int cacheLimit : {Table::DefaultCacheLimit, 1}) {
            SCOPED_TRACE(cacheLimit);
            exec(QStringLiteral("DELETE FROM %1").arg(name));
            exec(QStringLiteral("INSERT INTO %1 VALUES (NULL, 1), (NULL, 2), ('a', 3)").arg(name));
            Table t(&m_db);
            t.setTableName(scratch().name(constraint[0] == 'U' ? "unique" : "primary"));
            t.setCacheLimit(cacheLimit);
            t.open();
            EXPECT_EQ(t.paged(), cacheLimit == 1);

            ASSERT_TRUE(t.locate({QStringLiteral("qty")}, {2}));
            t.edit();
            t.setText(1, QStringLiteral("20"));
            t.post();
            ASSERT_TRUE(t.locate({QStringLiteral("qty")}, {1}));
            t.edit();
            t.setText(0, QStringLiteral("b"));
            t.post();
            ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("a")}));
            t.edit();
            t.setText(1, QStringLiteral("30"));
            t.post();
            EXPECT_EQ(rows(ordered),
                      (QStringList{
                          QStringLiteral("b|1"), QStringLiteral("-|20"), QStringLiteral("a|30")}));
            ASSERT_TRUE(t.locate({QStringLiteral("qty")}, {20}));
            t.deleteRecord();
            EXPECT_EQ(rows(ordered), (QStringList{QStringLiteral("b|1"), QStringLiteral("a|30")}));
        }
    }

    // Without a primary key a row is found by all its values: changed behind the table's
    // back, it is not found, even where the UNIQUE column would find it.
    Table t(&m_db);
    t.setTableName(scratch().name("unique"));
    t.open();
    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("a")}));
    exec(QStringLiteral("UPDATE %1 SET qty = 31 WHERE code = 'a'").arg(unique));
    t.edit();
    t.setText(1, QStringLiteral("32"));
    EXPECT_THROW(t.post(), LayerError);
    t.cancel();
    EXPECT_EQ(rows(QStringLiteral("SELECT qty FROM %1 WHERE code = 'a'").arg(unique)),
              QStringList{QStringLiteral("31")});
}

INSTANTIATE_TEST_SUITE_P(Backends, TableKeyTest, everyBackend(), backendParamName);

} // namespace
