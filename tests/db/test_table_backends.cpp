/*
 * Runs the session layer's Table, Query and StoredProc classes against real databases, with each
 * test repeated for four backends. The fixture opens one connection per test, creates tables under
 * a unique prefix and records a DROP statement for each, which TearDown runs while the connection
 * is still open. Most tests change data through a Table and then read it back with a separate
 * Query on the same connection, so they check what the database holds and not just the table's own
 * copy of the rows. Much of the data comes from createPeople(), whose three rows are chosen for
 * their duplicates and NULLs, so a change to them alters the expected ids in many tests.
 */
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/stored_proc.h"
#include "session/table.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Switches the default locale for one test.
class LocaleGuard
{
public:
    // The default locale is shared by the whole process. The destructor sets the C locale, not the
    // one in force before, so guards do not nest: after an inner guard ends, the outer one's
    // locale is gone too.
    explicit LocaleGuard(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(QLocale::c()); }
};

// The stored byte size is derived from type and size through dataSizeFor(), so the two cannot
// disagree in a definition built here.
FieldDef fieldDef(const QString &name, TFieldType type, int size, bool required)
{
    FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    def.dataSize = dataSizeFor(type, size);
    def.required = required;
    return def;
}

// A new fixture object is built for every test and backend, so no connection, prefix or drop list
// carries over from one test to the next. GetParam() names the backend, and pg() is what the
// helpers branch on where the two SQL dialects differ.
class TableBackendTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, so it
        // has to cope with a connection that was never opened.
        ASSERT_TRUE(m_dir.isValid());
        const QString cs = backendConnectionString(GetParam(), m_dir);
        REQUIRE_BACKEND(cs);
        m_db.setConnectionString(cs);
        m_db.open();
        // The server databases are shared: every test names its tables uniquely.
        m_prefix = scratchPrefix("tb");
    }

    void TearDown() override
    {
        // Reached with a closed connection when SetUp stopped early or when the test closed it
        // itself, as the first test and the stored procedure test do. There is then nothing to run
        // the drops on.
        if (!m_db.connected())
            return;
        for (const QString &drop : std::as_const(m_drops)) {
            // Each drop has its own try block, so one that fails does not keep the later ones from
            // running.
            try {
                exec(drop);
            } catch (const DbError &) {
            }
        }
        m_db.close();
    }

    bool pg() const { return isPostgres(GetParam()); }
    // The schema that holds tables created without one: public on PostgreSQL, main on SQLite.
    // Tests use it to name a table's schema explicitly.
    QString schema() const { return pg() ? QStringLiteral("public") : QStringLiteral("main"); }
    // Makes any name one SQL identifier, dots and semicolons included. A double quote inside the
    // name is not doubled, so names passed here must not hold one.
    static QString quoted(const QString &name)
    {
        return QLatin1Char('"') + name + QLatin1Char('"');
    }
    // PostgreSQL does not take the integer 1 for a boolean column in an INSERT, while SQLite keeps
    // booleans as the integers 1 and 0, so the literal depends on the backend.
    QString boolLiteral(bool b) const
    {
        if (pg())
            return b ? QStringLiteral("true") : QStringLiteral("false");
        return b ? QStringLiteral("1") : QStringLiteral("0");
    }

    // Runs on the fixture's own connection, so a statement sent here takes part in whatever
    // transaction is open there. The transaction test relies on this when it sends BEGIN and
    // ROLLBACK.
    qint64 exec(const QString &sql)
    {
        Query q(&m_db);
        q.setSql(sql);
        return q.execSql();
    }

    // Gives the first column of the first row. No row gives an invalid QVariant, and the tests
    // expect the same for a NULL value, so isValid() alone does not tell a missing row from a
    // NULL.
    QVariant scalar(const QString &sql)
    {
        Query q(&m_db);
        q.setSql(sql);
        q.open();
        return q.eof() ? QVariant() : q.value(0);
    }

    // The table is created under a quoted name, but tests write the returned name bare in their
    // SQL. PostgreSQL folds bare names to lower case, so prefix and base must be lower case for
    // both spellings to mean the same table.
    QString createTable(const QString &base, const QString &columns)
    {
        const QString name = m_prefix + base;
        createQuoted(name, columns);
        return name;
    }

    // A table of exactly this name, whatever characters it holds.
    void createQuoted(const QString &name, const QString &columns)
    {
        // A table of the same name that is already there would make CREATE TABLE fail, so it is
        // dropped first.
        exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(name)));
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(name), columns));
        // Prepending puts the newest table first, so TearDown drops in reverse order of creation.
        // The drop is recorded only once the table has been created.
        m_drops.prepend(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(name)));
    }

    // id, last_name (required), first_name, born, score, weight, active, photo, notes, city
    // (default 'Paris'); three rows with ids 1 to 3.
    QString createPeople()
    {
        // The two placeholders carry the type names that differ. Both key types let the database
        // generate ids: serial draws from a sequence, and in SQLite an integer primary key is the
        // row id itself.
        const QString name = createTable(
            QStringLiteral("people"),
            QStringLiteral("id %1 PRIMARY KEY, last_name varchar(40) NOT NULL, "
                           "first_name varchar(40), born date, score numeric(10,2), "
                           "weight double precision, active boolean, photo %2, notes text, "
                           "city varchar(30) DEFAULT 'Paris'")
                .arg(pg() ? QStringLiteral("serial") : QStringLiteral("integer"),
                     pg() ? QStringLiteral("bytea") : QStringLiteral("blob")));
        // The first placeholder takes the table name and the second a whole list of values, in
        // which the boolean literal has already been filled in.
        const QString insert = QStringLiteral(
            "INSERT INTO %1 (id, last_name, first_name, born, score, weight, active, notes) "
            "VALUES (%2)");
        // The rows overlap on purpose: ids 1 and 2 share the last name Smith, ids 1 and 3 the
        // first name Anna. Score is NULL only in row 2 and weight only in row 3. Photo and city
        // are not listed, so photo is NULL and city takes its default in all three.
        exec(insert.arg(name,
                        QStringLiteral("1, 'Smith', 'Anna', '1990-05-01', 12.50, 61.5, %1, 'a'")
                            .arg(boolLiteral(true))));
        exec(insert.arg(name,
                        QStringLiteral("2, 'Smith', 'Bob', '1985-01-02', NULL, 80.25, %1, NULL")
                            .arg(boolLiteral(false))));
        exec(insert.arg(name,
                        QStringLiteral("3, 'Jones', 'Anna', '2000-12-31', 7.25, NULL, %1, 'c'")
                            .arg(boolLiteral(true))));
        // Inserting explicit ids does not advance the sequence behind a serial column. Without
        // this call the next generated id would be 1 and collide with the first row; after setval
        // to 3 it is 4, the id the append test expects.
        if (pg())
            scalar(
                QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), 3)").arg(name));
        return name;
    }

    // Returns a value, so it cannot use ASSERT, which needs a void function. An unknown name is
    // recorded as a failure, but the negative index still goes back to the caller and the test
    // carries on with it.
    int field(const Table &t, const char *name) const
    {
        const int index = t.fieldIndex(QLatin1String(name));
        EXPECT_GE(index, 0) << name;
        return index;
    }

    // The ids of the visible records in order; leaves the table on its last record.
    QList<qint64> ids(Table &t)
    {
        QList<qint64> result;
        const int id = field(t, "id");
        // next() on the last record sets eof() without leaving that record, which ends the loop
        // there. A table with no visible records gives an empty list.
        for (t.first(); !t.eof(); t.next())
            result.append(t.value(id).toLongLong());
        return result;
    }

    // A failed ASSERT leaves only this helper. The calling test goes on, with the failure already
    // recorded.
    void moveToId(Table &t, qint64 id)
    {
        ASSERT_TRUE(t.locate({QStringLiteral("id")}, {id})) << id;
    }

    // Declared before the connection, so it is destroyed after it: members go in reverse order,
    // and the directory must outlast a database file that may still be open in it.
    QTemporaryDir m_dir;
    Connection m_db;
    QString m_prefix;
    // DROP statements in the order TearDown runs them, newest object first. A test that creates
    // something other than a table adds its own statement.
    QStringList m_drops;
};

TEST_P(TableBackendTest, OpenReadsRowsAndFieldAttributes)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    ASSERT_TRUE(t.active());
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(t.recordCount(), 3);
    ASSERT_EQ(t.fieldCount(), 10);
    EXPECT_EQ(t.fields().at(1).name.toLower(), QStringLiteral("last_name"));
    EXPECT_TRUE(t.fields().at(field(t, "last_name")).required);
    EXPECT_FALSE(t.fields().at(field(t, "first_name")).required);
    // Looks for the word and not an exact text, because a database may report a default as an
    // expression, such as 'Paris'::character varying on PostgreSQL.
    EXPECT_TRUE(t.fields().at(field(t, "city")).defaultText.contains(QLatin1String("Paris")));

    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 1);
    EXPECT_EQ(t.text(field(t, "last_name")), QStringLiteral("Smith"));
    EXPECT_EQ(t.value(field(t, "born")).toDate(), QDate(1990, 5, 1));
    EXPECT_DOUBLE_EQ(t.value(field(t, "score")).toDouble(), 12.5);
    EXPECT_EQ(t.text(field(t, "active")), QStringLiteral("True"));
    // A NULL field is reported by isNull() and still has a text, the empty string, so callers can
    // show it without a check.
    EXPECT_TRUE(t.isNull(field(t, "photo")));
    EXPECT_EQ(t.text(field(t, "photo")), QString());

    // A schema named apart and a row limit; a point is part of a name, never a separator.
    Table limited(&m_db);
    limited.setTableName(schema(), name);
    limited.setMaxRecords(2);
    limited.open();
    EXPECT_EQ(limited.recordCount(), 2);
    Table dotted(&m_db);
    // The leading point belongs to the name. Were it read as an empty schema followed by a table
    // name, open() would find the people table and not raise.
    dotted.setTableName(QLatin1Char('.') + name);
    EXPECT_THROW(dotted.open(), DbError);

    // Naming the open table again does not disturb it; the connection closes it.
    t.last();
    t.setTableName(name);
    EXPECT_EQ(t.recNo(), 3);
    // Closing the connection closes both tables opened on it. After that even asking for the
    // position raises, where an open but empty table would answer -1.
    m_db.close();
    EXPECT_FALSE(t.active());
    EXPECT_FALSE(limited.active());
    EXPECT_THROW(t.recNo(), LayerError);
}

// A failed open() must leave nothing half done: the table is inactive and has no fields, just as
// before the call.
TEST_P(TableBackendTest, MissingTableRaisesAndStaysClosed)
{
    Table t(&m_db);
    t.setTableName(m_prefix + QStringLiteral("nothing"));
    EXPECT_THROW(t.open(), DbError);
    EXPECT_FALSE(t.active());
    EXPECT_EQ(t.fieldCount(), 0);
}

TEST_P(TableBackendTest, NavigatesAndReportsPosition)
{
    const QString name = createPeople();
    Table t(&m_db);
    int scrolls = 0;
    // Set before open() so that the move to the first record on opening is counted as well.
    t.afterScroll = [&scrolls] {
        ++scrolls;
    };
    t.setTableName(name);
    t.open();
    EXPECT_EQ(scrolls, 1);
    EXPECT_TRUE(t.bof());
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(t.recNo(), 1);

    t.next();
    EXPECT_EQ(t.recNo(), 2);
    EXPECT_FALSE(t.bof());
    t.next();
    t.next(); // past the last: stays there, eof set
    EXPECT_EQ(t.recNo(), 3);
    EXPECT_TRUE(t.eof());
    // One call for open() and one for each of the two moves that reached another record. The third
    // next() stayed on record 3 and so fired nothing.
    EXPECT_EQ(scrolls, 3);
    t.prior();
    EXPECT_EQ(t.recNo(), 2);
    EXPECT_FALSE(t.eof());
    t.first();
    t.prior();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recNo(), 1);
    t.last();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 3);
    t.setRecNo(2);
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 2);
    // A position beyond the end is brought back to the last record, so 99 becomes 3 here.
    t.setRecNo(99);
    EXPECT_EQ(t.recNo(), 3);
    EXPECT_EQ(ids(t), (QList<qint64>{1, 2, 3}));

    // An empty table has no current record: fields read as NULL.
    exec(QStringLiteral("DELETE FROM %1").arg(name));
    // The rows were deleted by a separate statement, so the table learns of it only when it reads
    // the data again.
    t.refresh();
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    // Positions count from 1, and -1 stands for no current record. With no rows bof() and eof()
    // are both true, and deleteRecord() raises because there is nothing to delete.
    EXPECT_EQ(t.recNo(), -1);
    EXPECT_TRUE(t.isNull(field(t, "last_name")));
    EXPECT_EQ(t.text(field(t, "last_name")), QString());
    EXPECT_THROW(t.deleteRecord(), LayerError);
}

TEST_P(TableBackendTest, EditPostPersistsAndCancelRestores)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    moveToId(t, 2);
    t.edit();
    EXPECT_EQ(t.state(), DatasetState::Edit);
    // Entering edit state is not yet a change; modified() turns true only once a field has been
    // set.
    EXPECT_FALSE(t.modified());
    t.setText(field(t, "first_name"), QStringLiteral("Robert"));
    t.setValue(field(t, "weight"), 81.5);
    t.setNull(field(t, "born"));
    EXPECT_TRUE(t.modified());
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Robert"));
    t.post();
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Robert"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT first_name FROM %1 WHERE id = 2").arg(name)).toString(),
              QStringLiteral("Robert"));
    EXPECT_DOUBLE_EQ(
        scalar(QStringLiteral("SELECT weight FROM %1 WHERE id = 2").arg(name)).toDouble(), 81.5);
    EXPECT_FALSE(scalar(QStringLiteral("SELECT born FROM %1 WHERE id = 2").arg(name)).isValid());
    // Another row is checked too, to show that the update was limited to the record being edited.
    EXPECT_EQ(scalar(QStringLiteral("SELECT first_name FROM %1 WHERE id = 1").arg(name)).toString(),
              QStringLiteral("Anna"));

    // Changing the key updates the row found by its original key.
    t.edit();
    // The UPDATE has to look for id 2 while it writes id 20. Looking for the new value would match
    // no row.
    t.setValue(field(t, "id"), qint64(20));
    t.post();
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT first_name FROM %1 WHERE id = 20").arg(name)).toString(),
        QStringLiteral("Robert"));

    t.edit();
    t.setText(field(t, "first_name"), QStringLiteral("Nobody"));
    // Goes back to the last posted values, so the name is Robert again and not the Bob that was
    // first read.
    t.cancel();
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Robert"));

    // Moving away posts a changed record.
    t.edit();
    t.setText(field(t, "first_name"), QStringLiteral("Bobby"));
    t.first();
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT first_name FROM %1 WHERE id = 20").arg(name)).toString(),
        QStringLiteral("Bobby"));
}

TEST_P(TableBackendTest, AppendPostInsertsAndReadsTheNewRowBack)
{
    const QString name = createPeople();
    Table t(&m_db);
    int inserts = 0;
    t.afterInsert = [&inserts] {
        ++inserts;
    };
    t.setTableName(name);
    t.open();
    t.append();
    EXPECT_EQ(t.state(), DatasetState::Insert);
    // A record being inserted has no position until it is posted; post() then puts it at 4, behind
    // the three existing ones.
    EXPECT_EQ(t.recNo(), -1);
    EXPECT_TRUE(t.isNull(field(t, "last_name")));
    t.setText(field(t, "last_name"), QStringLiteral("Young"));
    t.setText(field(t, "first_name"), QStringLiteral("Neil"));
    // afterInsert belongs to a successful post(), not to append(), so a cancelled or refused
    // record never fires it.
    EXPECT_EQ(inserts, 0);
    t.post();
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(t.recordCount(), 4);
    EXPECT_EQ(t.recNo(), 4);
    // Read back: the generated key and the column default.
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 4);
    // Neither id nor city was set in the new record, so these values can only have come from the
    // database after the insert.
    EXPECT_EQ(t.text(field(t, "city")), QStringLiteral("Paris"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT last_name FROM %1 WHERE id = 4").arg(name)).toString(),
              QStringLiteral("Young"));

    // The new record can be edited at once (found by its key).
    t.edit();
    t.setText(field(t, "city"), QStringLiteral("Oslo"));
    t.post();
    EXPECT_EQ(scalar(QStringLiteral("SELECT city FROM %1 WHERE id = 4").arg(name)).toString(),
              QStringLiteral("Oslo"));

    // A refused insert keeps the new record for correction.
    t.append();
    // last_name stays NULL, which its NOT NULL constraint refuses. The refusal comes from the
    // database, hence ProviderError.
    t.setText(field(t, "first_name"), QStringLiteral("Nameless"));
    EXPECT_THROW(t.post(), ProviderError);
    EXPECT_EQ(t.state(), DatasetState::Insert);
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Nameless"));
    t.cancel();
    // cancel() drops the pending record, so the count is still the four stored rows and the
    // counter still shows the one insert that succeeded.
    EXPECT_EQ(t.recordCount(), 4);
    EXPECT_EQ(inserts, 1);
}

TEST_P(TableBackendTest, DeleteRemovesTheRow)
{
    const QString name = createPeople();
    Table t(&m_db);
    int deletes = 0;
    t.afterDelete = [&deletes] {
        ++deletes;
    };
    t.setTableName(name);
    t.open();
    t.setRecNo(2);
    t.deleteRecord();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(t.recordCount(), 2);
    // The record after the deleted one moves up and becomes current. When the last record is
    // deleted, as below, the one before it becomes current instead.
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(name)).toLongLong(), 2);
    EXPECT_FALSE(scalar(QStringLiteral("SELECT id FROM %1 WHERE id = 2").arg(name)).isValid());
    t.last();
    t.deleteRecord();
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 1);
    EXPECT_EQ(ids(t), (QList<qint64>{1}));
}

TEST_P(TableBackendTest, LocatesByTextAndTypedValues)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    // The upper-case spelling is deliberate: field names given to locate() match whatever their
    // case.
    const QStringList keys{QStringLiteral("LAST_NAME"), QStringLiteral("first_name")};
    const int id = field(t, "id");

    struct Case
    {
        QStringList fields;
        QVariantList values;
        bool caseInsensitive;
        bool partial;
        qint64 expected; // 0: not found
    };
    // All listed fields must match in the same record. With partial matching, Jo and An find id 3,
    // since Jones and Anna begin that way; row 1 also has Anna but fails on Smith. An invalid
    // QVariant matches NULL, so a NULL score finds id 2. Text is compared according to the field's
    // type, so "2" finds the number 2.
    const QList<Case> cases{
        {keys, {QStringLiteral("Smith"), QStringLiteral("Bob")}, false, false, 2},
        {keys, {QStringLiteral("Jones"), QStringLiteral("Anna")}, false, false, 3},
        {keys, {QStringLiteral("smith"), QStringLiteral("bob")}, false, false, 0},
        {keys, {QStringLiteral("smith"), QStringLiteral("bob")}, true, false, 2},
        {keys, {QStringLiteral("Jo"), QStringLiteral("An")}, false, true, 3},
        {keys, {QStringLiteral("Jo"), QStringLiteral("An")}, false, false, 0},
        {{QStringLiteral("id")}, {QStringLiteral("2")}, false, false, 2},
        {{QStringLiteral("id")}, {qint64(3)}, false, false, 3},
        {{QStringLiteral("born")}, {QStringLiteral("1985-01-02")}, false, false, 2},
        {{QStringLiteral("born")}, {QDate(2000, 12, 31)}, false, false, 3},
        {{QStringLiteral("score")}, {QStringLiteral("7.25")}, false, false, 3},
        {{QStringLiteral("score")}, {QVariant()}, false, false, 2},
        {{QStringLiteral("active")}, {QStringLiteral("False")}, false, false, 2},
    };
    for (const Case &c : cases) {
        // Every case starts from record 1, because a search that finds nothing must leave the
        // current record alone. That is why the expected id is 1 when nothing is found.
        t.first();
        const bool found = t.locate(c.fields, c.values, c.caseInsensitive, c.partial);
        EXPECT_EQ(found, c.expected != 0) << c.fields.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(t.value(id).toLongLong(), c.expected ? c.expected : 1)
            << c.fields.join(QLatin1Char(',')).toStdString();
    }
    // An unknown field name is an error and not merely a search without a result.
    EXPECT_THROW(t.locate({QStringLiteral("nope")}, {1}), LayerError);
}

TEST_P(TableBackendTest, SortsInMemoryAndKeepsBookmarks)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    moveToId(t, 2);
    // A bookmark stands for the record, not its position: it is taken at position 2 and, under the
    // descending score sort, leads to the same record at position 3.
    const Table::Bookmark bob = t.bookmark();

    t.setSort(QStringLiteral("[score] ASC"));
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 2); // the current record stays current
    EXPECT_EQ(ids(t), (QList<qint64>{2, 3, 1}));        // NULL first
    // Descending order reverses the place of NULL too. The scores are 12.50, 7.25 and NULL for ids
    // 1, 3 and 2, so id 2 now comes last.
    t.setSort(QStringLiteral("[score] DESC"));
    EXPECT_EQ(ids(t), (QList<qint64>{1, 3, 2}));
    EXPECT_TRUE(t.gotoBookmark(bob));
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 2);
    EXPECT_EQ(t.recNo(), 3);

    t.setSort(QStringLiteral("[LAST_NAME] ASC")); // stable: Smiths keep their order
    EXPECT_EQ(ids(t), (QList<qint64>{3, 1, 2}));
    t.setSort(QStringLiteral("[born] DESC"));
    EXPECT_EQ(ids(t), (QList<qint64>{3, 1, 2}));
    // Bob sorts above Anna, so id 2 leads; the two Annas tie on the first key and the second one
    // puts 3 before 1.
    t.setSort(QStringLiteral("[first_name] DESC, [id] DESC"));
    EXPECT_EQ(ids(t), (QList<qint64>{2, 3, 1}));
    // An empty sort brings back the order in which the rows were read.
    t.setSort(QString());
    EXPECT_EQ(ids(t), (QList<qint64>{1, 2, 3}));
    EXPECT_THROW(t.setSort(QStringLiteral("[nope] ASC")), LayerError);

    // A sort set before opening applies on open.
    Table sorted(&m_db);
    sorted.setTableName(name);
    sorted.setSort(QStringLiteral("[id] DESC"));
    sorted.open();
    EXPECT_EQ(ids(sorted), (QList<qint64>{3, 2, 1}));
}

TEST_P(TableBackendTest, FilterHidesRecords)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    const int first = field(t, "first_name");
    moveToId(t, 2);
    const Table::Bookmark bob = t.bookmark();
    // The filter sees a whole row, indexed like the table's fields, so the index is looked up
    // beforehand and captured by value.
    t.setFilter([first](const QVariantList &values) {
        return values.at(first).toString() == QLatin1String("Anna");
    });
    // Only visible records are counted: ids 1 and 3 are the Annas.
    EXPECT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.value(field(t, "id")).toLongLong(), 1); // Bob is hidden: back to the first
    EXPECT_EQ(ids(t), (QList<qint64>{1, 3}));
    // A hidden record can be reached neither by bookmark nor by locate(). The bookmark itself
    // survives and works again once the filter is cleared.
    EXPECT_FALSE(t.gotoBookmark(bob));
    EXPECT_FALSE(t.locate({QStringLiteral("id")}, {qint64(2)}));
    t.clearFilter();
    EXPECT_EQ(t.recordCount(), 3);
    EXPECT_TRUE(t.gotoBookmark(bob));
}

TEST_P(TableBackendTest, TableWithoutKeyFindsRowsByOriginalValues)
{
    const QString name
        = createTable(QStringLiteral("nokey"), QStringLiteral("code varchar(10), qty integer"));
    // The rows cover one that is unique, two that are identical and one with a NULL, the three
    // situations a search by values has to handle.
    exec(QStringLiteral("INSERT INTO %1 VALUES ('a', 1)").arg(name));
    exec(QStringLiteral("INSERT INTO %1 VALUES ('b', 2)").arg(name));
    exec(QStringLiteral("INSERT INTO %1 VALUES ('b', 2)").arg(name));
    exec(QStringLiteral("INSERT INTO %1 VALUES ('c', NULL)").arg(name));
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    const int code = field(t, "code");
    const int qty = field(t, "qty");
    const auto count = [&](const QString &where) {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(name, where))
            .toLongLong();
    };

    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("a")}));
    // With no key the row is found by all its original values, here code 'a' and qty 1, while qty
    // 5 is written.
    t.edit();
    t.setText(qty, QStringLiteral("5"));
    t.post();
    EXPECT_EQ(count(QStringLiteral("code = 'a' AND qty = 5")), 1);
    EXPECT_EQ(count(QStringLiteral("code = 'b' AND qty = 2")), 2);

    // A NULL original is matched with IS NULL.
    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("c")}));
    // The original qty is NULL, and in SQL a comparison with = NULL is never true, so an ordinary
    // comparison would find no row.
    t.edit();
    t.setText(code, QStringLiteral("d"));
    t.post();
    EXPECT_EQ(count(QStringLiteral("code = 'd' AND qty IS NULL")), 1);

    // Two identical rows: the write changes both, is undone and raises.
    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("b")}));
    t.edit();
    t.setText(qty, QStringLiteral("3"));
    // Written out with try and catch because the message is checked as well: it must give the
    // number of rows that matched.
    try {
        t.post();
        FAIL() << "post() of an ambiguous row succeeded";
    } catch (const LayerError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("2 rows"))) << e.what();
    }
    // The failed post() keeps the record in edit state, and both rows still hold qty 2, so the
    // partial change was taken back.
    EXPECT_EQ(t.state(), DatasetState::Edit);
    EXPECT_EQ(count(QStringLiteral("code = 'b' AND qty = 2")), 2);
    t.cancel();
    // Deleting is held to the same rule as updating: two matching rows raise and neither is
    // removed.
    EXPECT_THROW(t.deleteRecord(), LayerError);
    EXPECT_EQ(count(QStringLiteral("code = 'b'")), 2);

    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("a")}));
    // This row now holds qty 5, so the delete works only if the earlier post() replaced the
    // original values the table searches by.
    t.deleteRecord();
    EXPECT_EQ(count(QStringLiteral("code = 'a'")), 0);
    EXPECT_EQ(t.recordCount(), 3);
}

// Names are used whole: a key field "a;b" beside fields a and b, a sort field "c], [d", a
// table literally named "<schema>.<t>" beside the table <t> of that schema.
TEST_P(TableBackendTest, NamesHoldingSeparatorsAreNeverSplit)
{
    // Both rows hold 7 in a and in b. If the key "a;b" were split into those two fields, a write
    // would match two rows instead of one.
    const QString keyed
        = createTable(QStringLiteral("semi"),
                      QStringLiteral("\"a;b\" integer PRIMARY KEY, a integer, "
                                     "b integer, v varchar(10), \"c], [d\" integer"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 7, 7, 'x', 1), (2, 7, 7, 'y', 2)").arg(keyed));
    Table sorted(&m_db);
    sorted.setTableName(keyed);
    // Names the single field "c], [d", sorted descending. Its values are 1 and 2, so the row with
    // key 2 comes first. Read as two fields it would ask for c and d, which do not exist.
    sorted.setSort(QStringLiteral("[c], [d] DESC"));
    sorted.open();
    EXPECT_EQ(sorted.text(0), QStringLiteral("2"));

    const QString victim = createTable(QStringLiteral("victim"),
                                       QStringLiteral("id integer PRIMARY KEY, v varchar(10)"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'o'), (2, 'o')").arg(victim));
    // As one quoted identifier this is a table whose name contains a point; read as schema and
    // table it would be the victim table. The two hold different rows, so a write that reaches the
    // wrong one shows.
    const QString dotted = schema() + QLatin1Char('.') + victim;
    createQuoted(dotted, QStringLiteral("id integer PRIMARY KEY, v varchar(10)"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'l')").arg(quoted(dotted)));

    // Expects the name as SQL spells it, so a dotted name must already be quoted. ORDER BY 1 sorts
    // by the first column, which is the key in these tables. Two rows come out as "1,o|2,o", and
    // an empty table as an empty string.
    const auto rows = [&](const QString &table) {
        QStringList result; // rows in key order, "|" between rows
        Query q(&m_db);
        q.setSql(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table));
        q.open();
        for (; !q.eof(); q.next()) {
            QStringList row;
            for (int c = 0; c < q.fieldCount(); ++c)
                row.append(q.text(c));
            result.append(row.join(QLatin1Char(',')));
        }
        return result.join(QLatin1Char('|'));
    };

    // The same table is named twice: tableName is the plain name given to Table, sqlName the
    // spelling that rows() puts into its SELECT.
    struct Case
    {
        QString tableName;
        QString sqlName;
        QStringList key;
        QString afterUpdate;
        QString afterDelete;
    };
    const QList<Case> cases{
        {keyed,
         keyed,
         {QStringLiteral("a;b")},
         QStringLiteral("1,7,7,z,1|2,7,7,y,2"),
         QStringLiteral("2,7,7,y,2")},
        {dotted, quoted(dotted), {QStringLiteral("id")}, QStringLiteral("1,z"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableName.toStdString());
        Table t(&m_db);
        t.setTableName(c.tableName);
        // Asked for before open(), so the index definitions must be available while the table is
        // closed.
        const QList<IndexDef> indexes = t.indexDefs();
        ASSERT_FALSE(indexes.isEmpty());
        EXPECT_TRUE(indexes.first().primary);
        EXPECT_EQ(indexes.first().fieldNames, c.key);
        t.open();
        t.first();
        t.edit();
        t.setText(t.fieldIndex(QStringLiteral("v")), QStringLiteral("z"));
        t.post();
        EXPECT_EQ(rows(c.sqlName), c.afterUpdate);
        t.first();
        t.deleteRecord();
        EXPECT_EQ(rows(c.sqlName), c.afterDelete);
    }
    // The victim table still holds both of its rows unchanged, so neither the update nor the
    // delete meant for the dotted table reached it.
    EXPECT_EQ(rows(victim), QStringLiteral("1,o|2,o"));

    // The schema named apart reaches the other table.
    Table other(&m_db);
    other.setTableName(schema(), victim);
    other.open();
    // The dotted table is empty by now, so a count of 2 can only come from the victim table.
    EXPECT_EQ(other.recordCount(), 2);
}

// A transaction the user opened stays open: the layer's writes go into it and a refused
// write undoes only itself.
TEST_P(TableBackendTest, WritesInsideAnOpenTransactionLeaveItOpen)
{
    const QString name
        = createTable(QStringLiteral("intx"), QStringLiteral("code varchar(10), qty integer"));
    // The quantities add up to 5, and the checks below use that sum to tell which writes are in
    // effect.
    exec(QStringLiteral("INSERT INTO %1 VALUES ('a', 1), ('b', 2), ('b', 2)").arg(name));
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    const int qty = field(t, "qty");
    exec(QStringLiteral("BEGIN"));
    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("a")}));
    t.edit();
    t.setText(qty, QStringLiteral("5"));
    // Raises the sum from 5 to 9, inside the transaction begun above.
    t.post();
    ASSERT_TRUE(t.locate({QStringLiteral("code")}, {QStringLiteral("b")}));
    t.edit();
    t.setText(qty, QStringLiteral("3"));
    EXPECT_THROW(t.post(), LayerError);
    t.cancel();
    EXPECT_THROW(t.deleteRecord(), LayerError);
    // 5 + 2 + 2 = 9: the first write is kept and the refused ones left no trace. Had the refused
    // update stayed, the sum would be 5 + 3 + 3 = 11; had the whole transaction been undone, it
    // would be 5.
    EXPECT_EQ(scalar(QStringLiteral("SELECT SUM(qty) FROM %1").arg(name)).toLongLong(), 9);
    exec(QStringLiteral("ROLLBACK"));
    // Back to 5, which shows that post() did not commit the transaction on its own.
    EXPECT_EQ(scalar(QStringLiteral("SELECT SUM(qty) FROM %1").arg(name)).toLongLong(), 5);
}

TEST_P(TableBackendTest, PostOfAVanishedRowRaisesAndKeepsTheEdit)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    moveToId(t, 2);
    t.edit();
    t.setText(field(t, "first_name"), QStringLiteral("Zed"));
    // Deletes the row without the table's knowledge, so its pending update will match no row.
    exec(QStringLiteral("DELETE FROM %1 WHERE id = 2").arg(name));
    try {
        t.post();
        FAIL() << "post() of a deleted row succeeded";
    } catch (const LayerError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Row cannot be located for updating. Some values may have been "
                                 "changed since it was last read."));
    }
    // The user's input outlives the failure: state, modified flag and new text are all kept until
    // cancel().
    EXPECT_EQ(t.state(), DatasetState::Edit);
    EXPECT_TRUE(t.modified());
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Zed"));
    // Moving away tries to post again and fails the same way; the edit stays.
    EXPECT_THROW(t.next(), LayerError);
    EXPECT_EQ(t.state(), DatasetState::Edit);
    t.cancel();
    // The row no longer exists in the database, so this name comes from the values the table still
    // holds.
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Bob"));
    EXPECT_THROW(t.deleteRecord(), LayerError);
    // A refused delete keeps the record in the table. It goes on counting three rows until it
    // reads the data again.
    EXPECT_EQ(t.recordCount(), 3);
}

TEST_P(TableBackendTest, TextThatDoesNotFitRaisesValueError)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    // Fields can be set only after edit() or append(); in browse state even a fitting text is
    // refused.
    EXPECT_THROW(t.setText(field(t, "first_name"), QStringLiteral("x")), LayerError);
    t.edit();
    // Each text fails on its field's type: a fraction for an integer, a month 13, a word for a
    // date or boolean, and numbers that do not parse to their end.
    const QList<std::pair<const char *, QString>> cases{
        {"id", QStringLiteral("abc")},
        {"id", QStringLiteral("1.5")},
        {"born", QStringLiteral("2024-13-45")},
        {"born", QStringLiteral("yesterday")},
        {"active", QStringLiteral("maybe")},
        {"weight", QStringLiteral("1.2.3")},
        {"score", QStringLiteral("12a")},
    };
    for (const auto &[fieldName, text] : cases) {
        try {
            t.setText(field(t, fieldName), text);
            // ADD_FAILURE() does not leave the test, so one text that is wrongly accepted does not
            // hide the cases after it.
            ADD_FAILURE() << fieldName << " took " << text.toStdString();
        } catch (const ValueError &e) {
            // The message has to name both the refused text and the field, so that a user can tell
            // which input to correct.
            EXPECT_TRUE(e.message().contains(text)) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(fieldName), Qt::CaseInsensitive))
                << e.what();
        }
    }
    // A refused text must not count as a change, even after a whole series of them in one edit.
    EXPECT_FALSE(t.modified());
    t.cancel();

    Table readOnly(&m_db);
    readOnly.setTableName(name);
    // Set before open(). Each of the three ways to start a change is refused at once, not only
    // when it is posted.
    readOnly.setReadOnly(true);
    readOnly.open();
    EXPECT_FALSE(readOnly.canModify());
    EXPECT_THROW(readOnly.edit(), LayerError);
    EXPECT_THROW(readOnly.append(), LayerError);
    EXPECT_THROW(readOnly.deleteRecord(), LayerError);
}

TEST_P(TableBackendTest, SetTextConvertsToTheFieldType)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    // Reads row 1, the record that is current after open() and that the whole test edits.
    const auto readBack = [&](const char *column) {
        return scalar(
            QStringLiteral("SELECT %1 FROM %2 WHERE id = 1").arg(QLatin1String(column), name));
    };
    t.edit();
    // A leap day, valid in 2024, so it must be taken as it stands. Posting and reading it back
    // gives the same date.
    t.setText(field(t, "born"), QStringLiteral("2024-02-29"));
    t.setText(field(t, "weight"), QStringLiteral("70.25"));
    t.setText(field(t, "score"), QStringLiteral("3.75"));
    t.setText(field(t, "active"), QStringLiteral("no"));
    EXPECT_EQ(t.value(field(t, "born")).toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(t.text(field(t, "born")), QStringLiteral("2024-02-29"));
    t.post();
    EXPECT_EQ(readBack("born").toDate(), QDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(readBack("weight").toDouble(), 70.25);
    EXPECT_DOUBLE_EQ(readBack("score").toDouble(), 3.75);
    EXPECT_FALSE(readBack("active").toBool());

    {
        // The user's locale: its date format and decimal comma.
        LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
        t.edit();
        // In German order this is 1 March; read month first it would be 3 January. The check after
        // the block tells the two apart.
        t.setText(field(t, "born"), QStringLiteral("01.03.2024"));
        t.setText(field(t, "weight"), QStringLiteral("72,5"));
        t.setText(field(t, "score"), QStringLiteral("4,5"));
        t.setText(field(t, "active"), QStringLiteral("True"));
        EXPECT_EQ(t.text(field(t, "weight")), QStringLiteral("72,5"));
        // Posted while the German locale is still in force, so the decimal comma used for input
        // must not find its way into the value that is stored.
        t.post();
    }
    EXPECT_EQ(readBack("born").toDate(), QDate(2024, 3, 1));
    EXPECT_DOUBLE_EQ(readBack("weight").toDouble(), 72.5);
    EXPECT_DOUBLE_EQ(readBack("score").toDouble(), 4.5);
    EXPECT_TRUE(readBack("active").toBool());

    // Blank text empties a typed field.
    t.edit();
    // A single space is not read as a number and raises no error either: for a field that is not
    // text, blank input means NULL.
    t.setText(field(t, "weight"), QStringLiteral(" "));
    EXPECT_TRUE(t.isNull(field(t, "weight")));
    t.post();
    EXPECT_FALSE(readBack("weight").isValid());
}

TEST_P(TableBackendTest, BlobBytesAndMemoTextRoundTrip)
{
    const QString name = createPeople();
    // The length is given explicitly because the data holds a zero byte, at which a constructor
    // without a length would stop. Together with bytes that are not valid UTF-8, this shows up any
    // handling of the blob as text.
    const QByteArray picture("\x89PNG\r\n\x1a\n\x00\xff\x41", 11);
    const QString notes = QStringLiteral("line 1\r\nline 2 Grüße €");
    {
        // The first table lives only in this block, so the second one has to read the values from
        // the database.
        Table t(&m_db);
        t.setTableName(name);
        t.open();
        moveToId(t, 3);
        t.edit();
        t.setBytes(field(t, "photo"), picture);
        t.setText(field(t, "notes"), notes);
        EXPECT_EQ(t.bytes(field(t, "photo")), picture);
        t.post();
    }
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    moveToId(t, 3);
    EXPECT_EQ(t.bytes(field(t, "photo")), picture);
    EXPECT_EQ(t.text(field(t, "notes")), notes);
    // The bytes of a memo are its text in UTF-8, so the umlauts and the euro sign take more than
    // one byte each.
    EXPECT_EQ(t.bytes(field(t, "notes")), notes.toUtf8());

    Query q(&m_db);
    q.setSql(QStringLiteral("SELECT photo, notes FROM %1 WHERE id = 3").arg(name));
    q.open();
    EXPECT_EQ(q.bytes(0), picture);
    EXPECT_EQ(q.text(1), notes);

    // A memo is written as text: the column keeps text, not a binary value.
    if (!pg()) {
        // SQLite records a type with each value, not just with the column. Text bound as bytes
        // would be stored as a blob and could then compare differently from real text, so the
        // stored type is checked.
        EXPECT_EQ(scalar(QStringLiteral("SELECT typeof(notes) FROM %1 WHERE id = 3").arg(name))
                      .toString(),
                  QStringLiteral("text"));
    }
}

TEST_P(TableBackendTest, UnreadableValueRaisesWhenRead)
{
    // The test needs a text inside a date column. SQLite accepts that, while PostgreSQL would
    // refuse the UPDATE.
    if (pg())
        GTEST_SKIP() << "PostgreSQL keeps its column types";
    const QString name = createPeople();
    exec(QStringLiteral("UPDATE %1 SET born = 'not a date' WHERE id = 2").arg(name));
    {
        // Asks the backend first whether it raises for such a value at all. If it returns
        // something instead, there is no error for the table to pass on, and the test is skipped.
        Query probe(&m_db);
        probe.setSql(QStringLiteral("SELECT born FROM %1 WHERE id = 2").arg(name));
        probe.open();
        try {
            probe.value(0);
            GTEST_SKIP() << "the provider reads the value without error";
        } catch (const ValueError &) {
        }
    }
    Table t(&m_db);
    t.setTableName(name);
    t.open();
    // open() succeeds despite the bad value. The error is held back until that field is read, so
    // the other fields of the record stay usable.
    EXPECT_EQ(t.recordCount(), 3);
    moveToId(t, 2);
    EXPECT_THROW(t.value(field(t, "born")), ValueError);
    EXPECT_THROW(t.text(field(t, "born")), ValueError);
    EXPECT_EQ(t.text(field(t, "first_name")), QStringLiteral("Bob"));
    // Sorting places it with the NULLs; replacing it clears the error.
    t.setSort(QStringLiteral("[born] ASC"));
    EXPECT_EQ(ids(t), (QList<qint64>{2, 1, 3}));
    moveToId(t, 2);
    t.edit();
    t.setText(field(t, "born"), QStringLiteral("1985-01-02"));
    t.post();
    EXPECT_EQ(t.value(field(t, "born")).toDate(), QDate(1985, 1, 2));
}

TEST_P(TableBackendTest, DefinedFieldsLimitTheColumns)
{
    const QString name = createPeople();
    Table t(&m_db);
    t.setTableName(name);
    t.clearFieldDefs();
    // The order of the definitions sets the field indexes, so last_name is 0 and id is 1, unlike
    // their order in the database. The upper-case name still finds its column.
    t.addFieldDef(fieldDef(QStringLiteral("LAST_NAME"), ftString, 40, true));
    t.addFieldDef(fieldDef(QStringLiteral("id"), ftInteger, 0, false));
    t.addFieldDef(fieldDef(QStringLiteral("shape"), ftADT, 0, false)); // gets no field
    t.createFields();
    // The definition of a type that gets no field stays in the list, so there are three
    // definitions but only two fields.
    EXPECT_EQ(t.fieldDefs().size(), 3);
    ASSERT_EQ(t.fieldCount(), 2); // known while closed
    t.setFieldReadOnly(t.fieldIndex(QStringLiteral("id")), true);

    t.open();
    ASSERT_EQ(t.fieldCount(), 2);
    EXPECT_EQ(t.fields().at(0).name.toLower(), QStringLiteral("last_name"));
    EXPECT_EQ(t.fields().at(1).name.toLower(), QStringLiteral("id"));
    EXPECT_EQ(t.recordCount(), 3);
    t.append();
    t.setText(0, QStringLiteral("Defined"));
    // The refusal applies to this field alone. The record can still be posted, and the database
    // generates the id.
    EXPECT_THROW(t.setText(1, QStringLiteral("9")), LayerError);
    t.post();
    // city has no field in this table, yet the new row holds Paris: a column without a field is
    // left to its default in the INSERT.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE last_name = 'Defined' AND "
                                    "city = 'Paris'")
                         .arg(name))
                  .toLongLong(),
              1);

    t.clearFieldDefs();
    t.addFieldDef(fieldDef(QStringLiteral("nope"), ftInteger, 0, false));
    t.createFields();
    // A definition that matches no column makes open() raise, and the table ends up closed.
    EXPECT_THROW(t.open(), LayerError);
    EXPECT_FALSE(t.active());
    t.clearFieldDefs();
    t.open();
    // Once the definitions are cleared, open() takes its fields from the database again, all ten
    // columns.
    EXPECT_EQ(t.fieldCount(), 10);
}

TEST_P(TableBackendTest, StoredProcedureParameters)
{
    if (!pg())
        GTEST_SKIP() << "needs a database with stored procedures";
    const QString name = m_prefix + QStringLiteral("io");
    exec(QStringLiteral("CREATE OR REPLACE FUNCTION %1(IN a integer, INOUT b integer, "
                        "OUT c varchar) AS $$ SELECT b + a, 'x'::varchar $$ LANGUAGE sql")
             .arg(name));
    // PostgreSQL identifies a function by its input parameters. The INOUT parameter counts as
    // input and the OUT parameter does not, hence two integers.
    m_drops.prepend(QStringLiteral("DROP FUNCTION IF EXISTS %1(integer, integer)").arg(name));

    StoredProc proc(&m_db);
    proc.setProcedureName(QStringLiteral("public"), name);
    // Naming the procedure does not fetch its parameters; only refreshParameters() does.
    EXPECT_TRUE(proc.parameters().isEmpty());
    proc.refreshParameters();
    QList<ProcParam> params;
    for (const ProcParam &p : proc.parameters()) {
        // Entries with direction 4 are left out, so the count of three holds whether or not a
        // backend reports any.
        if (p.direction != 4)
            params.append(p);
    }
    ASSERT_EQ(params.size(), 3);
    EXPECT_EQ(params[0].name, QStringLiteral("a"));
    // The declaration above shows what the numbers mean: a is IN and gives 1, c is OUT and gives
    // 2, b is INOUT and gives 3.
    EXPECT_EQ(params[0].direction, 1);
    EXPECT_EQ(params[0].type, ftInteger);
    EXPECT_EQ(params[1].name, QStringLiteral("b"));
    EXPECT_EQ(params[1].direction, 3);
    EXPECT_EQ(params[2].name, QStringLiteral("c"));
    EXPECT_EQ(params[2].direction, 2);

    StoredProc unqualified(&m_db);
    // An empty schema must still find the function. The unfiltered counts are compared, so entries
    // with direction 4 are included on both sides.
    unqualified.setProcedureName(QString(), name);
    unqualified.refreshParameters();
    EXPECT_EQ(unqualified.parameters().size(), proc.parameters().size());

    // Both calls need an open connection, so naming a procedure raises as well, not just reading
    // its parameters.
    m_db.close();
    EXPECT_THROW(proc.setProcedureName(QString(), name), LayerError);
    EXPECT_THROW(proc.refreshParameters(), LayerError);
}

// The last argument turns the backend into the suffix of each test's name. GoogleTest requires
// these suffixes to be unique and made of letters, digits and underscores, so backendName() has to
// keep to that for every backend listed here.
INSTANTIATE_TEST_SUITE_P(Backends,
                         TableBackendTest,
                         ::testing::Values(Backend::SqliteNative,
                                           Backend::SqliteOdbc,
                                           Backend::Postgres,
                                           Backend::PgNative),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             return std::string(backendName(info.param));
                         });

} // namespace
