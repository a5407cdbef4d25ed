#include "browse/table_props.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/table.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

namespace {

// How the table's writes meet the transaction the user holds, and where rows stay after a
// write, on every back end.
class TableWriteTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_objects = std::make_unique<ScratchObjects>(m_db, GetParam(), "tw");
    }
    void TearDown() override
    {
        if (m_db.connected() && m_db.inTransaction())
            exec(QStringLiteral("ROLLBACK"));
        m_objects.reset();
    }

    QString blobType() const
    {
        switch (GetParam()) {
        case Backend::Postgres:
        case Backend::PgNative:
            return QStringLiteral("bytea");
        case Backend::MariaDB:
            return QStringLiteral("longblob");
        default:
            return QStringLiteral("blob");
        }
    }
    QString q(const QString &name) const { return m_objects->quoted(name); }
    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        return m_objects->exec(sql, params);
    }
    QVariant scalar(const QString &sql) { return m_objects->scalar(sql); }
    // id (key), code, qty, data (BLOB); rows 1..count with code "c<id>", qty id, data "d<id>".
    QString createKeyed(const char *base, int count)
    {
        const QString name = m_objects->name(base);
        m_objects->create(
            QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, code varchar(20), qty "
                           "integer, data %2)")
                .arg(q(name), blobType()),
            QStringLiteral("DROP TABLE %1").arg(q(name)));
        for (int id = 1; id <= count; ++id)
            exec(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?)").arg(q(name)),
                 {id, QStringLiteral("c%1").arg(id), id, QStringLiteral("d%1").arg(id).toUtf8()});
        return name;
    }
    // code, qty; no key; ('a', 1) once and ('b', 2) twice.
    QString createKeyless(const char *base)
    {
        const QString name = m_objects->name(base);
        m_objects->create(
            QStringLiteral("CREATE TABLE %1 (code varchar(20), qty integer)").arg(q(name)),
            QStringLiteral("DROP TABLE %1").arg(q(name)));
        exec(QStringLiteral("INSERT INTO %1 VALUES ('a', 1), ('b', 2), ('b', 2)").arg(q(name)));
        return name;
    }
    QString begin() const
    {
        return GetParam() == Backend::SqliteNative || GetParam() == Backend::SqliteOdbc
                   ? QStringLiteral("BEGIN")
                   : QStringLiteral("START TRANSACTION");
    }
    qint64 count(const QString &table, const QString &where = QStringLiteral("1 = 1"))
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(q(table), where))
            .toLongLong();
    }
    static QList<qint64> ids(Table &t)
    {
        QList<qint64> result;
        for (t.first(); !t.eof(); t.next())
            result.append(t.value(0).toLongLong());
        return result;
    }
    void setQty(Table &t, const QString &code, int qty)
    {
        ASSERT_TRUE(t.locate({QStringLiteral("code")}, {code})) << code.toStdString();
        t.edit();
        t.setValue(t.fieldIndex(QStringLiteral("qty")), qty);
        t.post();
    }

    QTemporaryDir m_dir;
    Connection m_db;
    std::unique_ptr<ScratchObjects> m_objects;
};

// Edits, a delete, Empty and a BLOB store inside the user's transaction: each goes into it,
// a refused one undoes only itself, and the user's ROLLBACK still undoes all of it.
TEST_P(TableWriteTest, WritesInsideTheUsersTransactionLeaveItOpen)
{
    const QString keyed = createKeyed("keyed", 3);
    const QString keyless = createKeyless("dup");
    const QString emptied = createKeyed("emptied", 2);
    Table t(&m_db);
    t.setTableName(keyed);
    t.open();
    Table dup(&m_db);
    dup.setTableName(keyless);
    dup.open();

    exec(begin());
    exec(QStringLiteral("INSERT INTO %1 VALUES (9, 'user', 9, NULL)").arg(q(keyed)));
    ASSERT_TRUE(m_db.inTransaction());

    // Refused: two rows match. The user's INSERT stays, so does the transaction.
    ASSERT_TRUE(dup.locate({QStringLiteral("code")}, {QStringLiteral("b")}));
    dup.edit();
    dup.setValue(1, 3);
    EXPECT_THROW(dup.post(), LayerError);
    dup.cancel();
    EXPECT_THROW(dup.deleteRecord(), LayerError);
    EXPECT_TRUE(m_db.inTransaction());
    EXPECT_EQ(count(keyed, QStringLiteral("id = 9")), 1);
    EXPECT_EQ(count(keyless, QStringLiteral("qty = 2")), 2);

    // Refused by the database (a duplicate key): undone to its savepoint, so the user's
    // transaction goes on (PostgreSQL would otherwise refuse every later statement).
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {1}));
    t.edit();
    t.setValue(0, 2);
    EXPECT_THROW(t.post(), ProviderError);
    t.cancel();
    EXPECT_TRUE(m_db.inTransaction());
    EXPECT_EQ(count(keyed, QStringLiteral("id = 9")), 1);

    setQty(t, QStringLiteral("c1"), 10);
    EXPECT_TRUE(m_db.inTransaction());
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {2}));
    t.deleteRecord();
    EXPECT_TRUE(m_db.inTransaction());
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {3}));
    t.edit();
    t.setBytes(t.fieldIndex(QStringLiteral("data")), QByteArray("new\0bytes", 9));
    t.post();
    EXPECT_TRUE(m_db.inTransaction());
    exec(emptyTableStatement(m_db.driver(), {QString(), emptied}));
    EXPECT_TRUE(m_db.inTransaction());

    // All of it is in the user's transaction, none of it committed.
    EXPECT_EQ(count(keyed, QStringLiteral("qty = 10")), 1);
    EXPECT_EQ(count(keyed), 3);
    EXPECT_EQ(count(emptied), 0);
    exec(QStringLiteral("ROLLBACK"));
    EXPECT_FALSE(m_db.inTransaction());
    EXPECT_EQ(count(keyed, QStringLiteral("id = 9")), 0);
    EXPECT_EQ(count(keyed, QStringLiteral("qty = 10")), 0);
    EXPECT_EQ(count(keyed), 3);
    EXPECT_EQ(count(emptied), 2);
    t.refresh();
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {3}));
    EXPECT_EQ(t.bytes(t.fieldIndex(QStringLiteral("data"))), QByteArray("d3"));
}

// Without a transaction of the user's, a write commits at once and a refused one leaves
// nothing open.
TEST_P(TableWriteTest, WritesOutsideATransactionCommitAndLeaveNoneOpen)
{
    const QString keyed = createKeyed("auto", 2);
    const QString keyless = createKeyless("autodup");
    Table dup(&m_db);
    dup.setTableName(keyless);
    dup.open();
    ASSERT_TRUE(dup.locate({QStringLiteral("code")}, {QStringLiteral("b")}));
    dup.edit();
    dup.setValue(1, 3);
    EXPECT_THROW(dup.post(), LayerError);
    dup.cancel();
    EXPECT_FALSE(m_db.inTransaction());

    Table t(&m_db);
    t.setTableName(keyed);
    t.open();
    setQty(t, QStringLiteral("c2"), 20);
    EXPECT_FALSE(m_db.inTransaction());
    // A second connection sees the committed row.
    Connection other;
    other.setConnectionString(m_db.connectionString());
    other.open();
    Query query(&other);
    query.setSql(QStringLiteral("SELECT qty FROM %1 WHERE id = 2").arg(q(keyed)));
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.value(0).toLongLong(), 20);
}

// MariaDB counts changed rows unless asked for found rows: an update to the value a field
// holds already must still find its row, with a key and without.
TEST_P(TableWriteTest, UpdateLeavingTheValueUnchangedSucceeds)
{
    const QString keyed = createKeyed("same", 2);
    const QString keyless = createKeyless("samedup");
    for (const QString &name : {keyed, keyless}) {
        SCOPED_TRACE(name.toStdString());
        Table t(&m_db);
        t.setTableName(name);
        t.open();
        const QString code = name == keyed ? QStringLiteral("c1") : QStringLiteral("a");
        ASSERT_TRUE(t.locate({QStringLiteral("code")}, {code}));
        t.edit();
        t.setText(t.fieldIndex(QStringLiteral("qty")), QStringLiteral("1"));
        EXPECT_NO_THROW(t.post());
        EXPECT_EQ(t.state(), DatasetState::Browse);
        EXPECT_EQ(count(name, QStringLiteral("qty = 1")), 1);
    }
}

// PostgreSQL writes an updated row anew, so an unordered read returns it last: the rows
// must keep their places after a post, a BLOB store and the refresh that follows one.
TEST_P(TableWriteTest, PostAndStoreKeepEveryRowInPlace)
{
    const QString keyed = createKeyed("order", 5);
    Table t(&m_db);
    t.setTableName(keyed);
    t.open();
    const QList<qint64> order = ids(t);
    ASSERT_EQ(order, (QList<qint64>{1, 2, 3, 4, 5}));
    const int data = t.fieldIndex(QStringLiteral("data"));

    t.setRecNo(2);
    t.edit();
    t.setBytes(data, QByteArray("stored 2"));
    t.post();
    setQty(t, QStringLiteral("c1"), 100);
    EXPECT_EQ(ids(t), order);
    t.setRecNo(2);
    const Table::Bookmark mark = t.bookmark();
    t.refresh();
    EXPECT_EQ(ids(t), order);
    ASSERT_TRUE(t.gotoBookmark(mark));
    EXPECT_EQ(t.value(0).toLongLong(), 2);
    EXPECT_EQ(t.bytes(data), QByteArray("stored 2"));

    // The next store lands on the row shown at that place.
    t.setRecNo(3);
    t.edit();
    t.setBytes(data, QByteArray("stored 3"));
    t.post();
    t.refresh();
    EXPECT_EQ(ids(t), order);
    EXPECT_EQ(scalar(QStringLiteral("SELECT id FROM %1 WHERE qty = 3").arg(q(keyed))).toLongLong(),
              3);
    t.setRecNo(3);
    EXPECT_EQ(t.bytes(data), QByteArray("stored 3"));
}

// The search box never filters a BLOB field, whether the rows are held or paged.
TEST_P(TableWriteTest, SearchIgnoresBlobFieldsInBothModes)
{
    const QString keyed = createKeyed("search", 6);
    for (const int limit : {Table::DefaultCacheLimit, 2}) {
        SCOPED_TRACE(limit);
        Table t(&m_db);
        t.setTableName(keyed);
        t.setCacheLimit(limit);
        t.open();
        EXPECT_EQ(t.paged(), limit == 2);
        t.setPrefixFilter(t.fieldIndex(QStringLiteral("data")), QStringLiteral("zz"));
        EXPECT_EQ(t.recordCount(), 6);
        EXPECT_EQ(ids(t).size(), 6);
        t.setPrefixFilter(t.fieldIndex(QStringLiteral("code")), QStringLiteral("C2"));
        EXPECT_EQ(ids(t), (QList<qint64>{2}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, TableWriteTest, ::everyBackend(), [](const auto &info) {
    return std::string(backendName(info.param));
});

} // namespace
