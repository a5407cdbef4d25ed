/*
 * Checks a Table in paged mode against ten known rows: reading, sorting, prefix search, edits,
 * bookmarks and the change to whole reading. The fixture builds the table through plain Query
 * statements, and each test then opens it through openTable. Expected results come from fixed id
 * lists or from a Query that bypasses the Table, so a paging error can't hide in both sides of a
 * comparison. The tests depend on ids 1 to 10 and on qty being equal to id.
 */
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/table.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

namespace {

// A table larger than the rows the Table may hold (limit 3, so blocks of 3), named with a
// blank, a quote, a semicolon, a point and a non-ASCII letter.
class PagedTableTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_cs = backendConnectionString(GetParam(), m_dir);
        REQUIRE_SERVER(GetParam(), m_cs);
        m_db.setConnectionString(m_cs);
        m_db.open();
        const QString id = q(QStringLiteral("id"));
        // Removes a table that an interrupted run may have left, since CREATE TABLE would fail on
        // it. It has to follow open(), because quoting the name goes through the connection's
        // driver.
        drop();
        exec(QStringLiteral("CREATE TABLE %1 (%2 integer PRIMARY KEY, %3 varchar(40), %4 integer)")
                 .arg(q(m_name), id, q(m_field), q(QStringLiteral("qty"))));
        const QStringList names{QStringLiteral("alpha"),
                                QStringLiteral("Beta"),
                                QStringLiteral("beta2"),
                                QStringLiteral("O'Brien"),
                                QStringLiteral("gamma"),
                                QStringLiteral("50%_off"),
                                QStringLiteral("delta"),
                                QStringLiteral("\u00c9mile"),
                                QStringLiteral("epsilon")};
        // There are nine names for ten rows, so at i = 9 the row becomes (10, NULL, 10). Bound
        // parameters let O'Brien go in without escaping.
        for (int i = 0; i < 10; ++i) {
            Query insert(&m_db);
            insert.setSql(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(q(m_name)));
            insert.setParams({i + 1, i < names.size() ? QVariant(names[i]) : QVariant(), i + 1});
            insert.execSql();
        }
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp ended early, so the connection may not be open
        // here.
        if (m_db.connected())
            drop();
    }

    QString q(const QString &name) { return m_db.driver().quoteIdentifier(name); }
    void drop()
    {
        // A missing table is the normal case on the call from SetUp. Only DbError is swallowed;
        // other exceptions still end the test.
        try {
            exec(QStringLiteral("DROP TABLE %1").arg(q(m_name)));
        } catch (const DbError &) {
        }
    }
    qint64 exec(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        return query.execSql();
    }
    // The ids a statement gives, in its order, read on the given connection.
    static QList<qint64> queryIds(Connection &db, const QString &sql)
    {
        Query query(&db);
        query.setSql(sql);
        query.open();
        QList<qint64> ids;
        for (; !query.eof(); query.next())
            ids.append(query.value(0).toLongLong());
        return ids;
    }
    // Walks the table's own cursor and leaves it at eof, so a test must position the table again
    // before it uses the current record.
    static QList<qint64> ids(Table &t)
    {
        QList<qint64> result;
        for (t.first(); !t.eof(); t.next())
            result.append(t.value(0).toLongLong());
        return result;
    }
    void openTable(Table &t)
    {
        t.setTableName(m_name);
        t.setCacheLimit(3);
        t.open();
        ASSERT_TRUE(t.paged());
    }

    // Declared before m_db and therefore destroyed after it: the connection is gone before the
    // directory is removed.
    QTemporaryDir m_dir;
    QString m_cs;
    Connection m_db;
    // Unique per test and back end: the cases of the server back ends run at the same time.
    const QString m_name = scratchPrefix("pt") + QStringLiteral("t \"q\"; a.b \u00fc");
    const QString m_field = QStringLiteral("na me");
};

TEST_P(PagedTableTest, ReadsBlocksSortsAndSearchesOnTheDatabase)
{
    Table t(&m_db);
    openTable(t);
    EXPECT_EQ(t.recordCount(), 10);
    EXPECT_EQ(ids(t), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Record numbers start at 1 and fields at 0: textAt(4, 1) is the name in the fourth row, and
    // valueAt(10, 1) is the NULL one.
    t.setRecNo(10);
    EXPECT_EQ(t.value(0).toLongLong(), 10);
    EXPECT_EQ(t.textAt(4, 1), QStringLiteral("O'Brien"));
    EXPECT_TRUE(t.valueAt(10, 1).isNull());

    // Whatever the database's collation, the pages follow its order without gaps or repeats.
    const QString order = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 %4, %1")
                              .arg(q(QStringLiteral("id")), q(m_name), q(m_field));
    // The first arg call fills %1 to %3, which leaves %4 for the direction. The id after it
    // settles ties in ascending order for both directions.
    for (const char *direction : {"DESC", "ASC"}) {
        t.setSort(QStringLiteral("[%1] %2").arg(m_field, QLatin1String(direction)));
        EXPECT_EQ(ids(t), queryIds(m_db, order.arg(QLatin1String(direction)))) << direction;
    }
    t.setSort(QString());

    // The search ignores case (BE finds Beta and beta2) and takes an integer column by its digits,
    // so 1 finds 1 and 10.
    const struct
    {
        int field;
        QString prefix;
        QList<qint64> ids;
    } searches[] = {
        {1, QStringLiteral("BE"), {2, 3}},
        {1, QStringLiteral("o'"), {4}},
        {1, QStringLiteral("50%"), {6}},
        {1, QStringLiteral("_"), {}}, // wildcards of LIKE are plain characters here
        // MariaDB's collation also takes E for \u00c9.
        {1,
         QStringLiteral("\u00c9"),
         GetParam() == Backend::MariaDB ? QList<qint64>{8, 9} : QList<qint64>{8}},
        {2, QStringLiteral("1"), {1, 10}},
        {1, QString(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    // A new prefix replaces the one before, even on another column: with the name search still
    // active, the qty search could not give 1 and 10. The empty prefix at the end brings back all
    // ten rows.
    for (const auto &search : searches) {
        t.setPrefixFilter(search.field, search.prefix);
        EXPECT_EQ(t.recordCount(), search.ids.size()) << search.prefix.toStdString();
        EXPECT_EQ(ids(t), search.ids) << search.prefix.toStdString();
    }
}

TEST_P(PagedTableTest, EditsPostRowByRowAndBookmarksFindTheirRecord)
{
    Table t(&m_db);
    openTable(t);
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {7}));
    EXPECT_EQ(t.recNo(), 7);
    // Taken before the edits below, which change this record's name and, by deleting id 2, move it
    // from place 7 to 6. The bookmark must still lead to id 7.
    const Table::Bookmark seven = t.bookmark();
    t.edit();
    t.setText(1, QStringLiteral("changed 'x'"));
    t.post();

    t.append();
    t.setValue(0, 11);
    t.setText(1, QStringLiteral("new"));
    t.post();
    EXPECT_EQ(t.recordCount(), 11);
    EXPECT_EQ(t.value(0).toLongLong(), 11);
    EXPECT_EQ(t.recNo(), 11);

    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {2}));
    t.deleteRecord();
    EXPECT_EQ(t.recordCount(), 10);
    EXPECT_EQ(t.value(0).toLongLong(), 3); // the next row takes the place

    // A second connection shows that the posted changes have reached the database and are not just
    // in the Table's own rows.
    Connection other;
    other.setConnectionString(m_cs);
    other.open();
    const QString id = q(QStringLiteral("id"));
    EXPECT_EQ(queryIds(other,
                       QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 'changed ''x''' OR %3 = 'new' "
                                      "ORDER BY %1")
                           .arg(id, q(m_name), q(m_field))),
              (QList<qint64>{7, 11}));
    EXPECT_TRUE(queryIds(other, QStringLiteral("SELECT %1 FROM %2 WHERE %1 = 2").arg(id, q(m_name)))
                    .isEmpty());

    // Moves off the record first, so that gotoBookmark has to find it. The refresh afterwards must
    // keep both the current record and the bookmark.
    t.first();
    EXPECT_TRUE(t.gotoBookmark(seven));
    EXPECT_EQ(t.value(0).toLongLong(), 7);
    t.refresh();
    EXPECT_EQ(t.value(0).toLongLong(), 7);
    EXPECT_TRUE(t.gotoBookmark(seven));

    // A record filter needs every record: the table is read whole and filtered.
    t.setFilter([](const QVariantList &values) { return values.at(2).toLongLong() % 2 == 0; });
    EXPECT_FALSE(t.paged());
    EXPECT_EQ(ids(t), (QList<qint64>{4, 6, 8, 10, 11})); // 11 has no qty: read as 0
}

// GoogleTest builds the test names from this suffix, so it must be unique for each back end and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends,
                         PagedTableTest,
                         ::everyBackend(),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             return std::string(backendName(info.param));
                         });

} // namespace
