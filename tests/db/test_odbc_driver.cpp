// The ODBC provider's own behaviour: what differs per driver (psqlODBC, SQLite ODBC), bound
// parameters, long values, streaming, server messages and lost connections.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/odbc_support.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Test literals such as "Grüße € 😀" reach this as UTF-8 bytes; reading them as Latin-1 would turn
// each such letter into several.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Resident memory of this process in KiB (Linux), 0 when unknown.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // A platform without this file gives 0, which LargeSelectStreams takes as a sign to skip its
    // memory check.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The six characters of "VmRSS:" are cut off, then the padding, then the unit: a line
        // "VmRSS:   51200 kB" gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// State and helpers shared by the ODBC fixtures: one connection, a prefix for scratch names and
// the statements that remove what a test created. It does not derive from a GoogleTest class, so
// both the parameterised and the plain fixtures can inherit it beside their own base. A derived
// SetUp must call open() before a test uses name() or exec().
class OdbcFixture
{
protected:
    // False means there is no usable temporary directory or no connection string for this back
    // end. A connection that is attempted and fails does not return false: the exception of
    // m_db.open() passes through to SetUp.
    bool open(Backend backend)
    {
        if (!m_dir.isValid())
            return false;
        m_connectionString = backendConnectionString(backend, m_dir);
        if (m_connectionString.isEmpty())
            return false;
        m_prefix = scratchPrefix("od");
        m_db.setConnectionString(m_connectionString);
        m_db.open();
        return true;
    }

    void dropAll()
    {
        // GoogleTest calls TearDown even after a SetUp that failed or skipped, so the connection
        // may never have been opened.
        if (!m_db.connected())
            return;
        // Newest first, so an object that depends on an earlier one is gone before that one is
        // dropped.
        for (auto it = m_drops.crbegin(); it != m_drops.crend(); ++it) {
            // A DbError from one drop must not keep the remaining statements from running, so it
            // is swallowed here.
            try {
                exec(*it);
            } catch (const DbError &) {
            }
        }
    }

    QString name(const char *base) const { return m_prefix + q(base); }

    // Returns the count execSql() reports, which the tests compare with the number of changed
    // rows: 1 for a one-row INSERT, 0 for an UPDATE that matches nothing. The parameters fill the
    // question marks from left to right.
    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        Query query(&m_db);
        query.setSql(sql);
        query.setParams(params);
        return query.execSql();
    }
    // First column of the first row. A result without rows gives an invalid QVariant, whose
    // toInt() is 0.
    QVariant scalar(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        query.open();
        return query.eof() ? QVariant() : query.value(0);
    }
    // The table text goes into the SQL as it stands, so a name that needs quotes must arrive
    // already quoted. The DROP is recorded after the CREATE has run: if exec() throws, nothing is
    // left in m_drops for a table that was not made.
    void createTable(const QString &table, const QString &columns)
    {
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
        m_drops.append(QStringLiteral("DROP TABLE %1").arg(table));
    }

    // Declared before m_db so that it is destroyed after it: the connection is gone by the time
    // the directory and its files are removed.
    QTemporaryDir m_dir;
    // Kept after open() because LostConnectionIsAProviderError needs a second connection to the
    // same server.
    QString m_connectionString;
    QString m_prefix;
    Connection m_db;
    // In order of creation; dropAll() walks it backwards.
    QStringList m_drops;
};

// ---------------------------------------------------------------------------------------------
// Both ODBC back ends

class OdbcBackends : public testing::TestWithParam<Backend>, protected OdbcFixture
{
protected:
    void SetUp() override
    {
        if (!open(GetParam()))
            REQUIRE_BACKEND(QString());
    }
    void TearDown() override { dropAll(); }
    // Picks between the two SQL dialects of this suite, for instance bytea or blob and
    // generate_series or a recursive query.
    bool pg() const { return GetParam() == Backend::Postgres; }
};

// One INSERT text is run twice, first with a value of each kind and then with NULLs, and both rows
// are read back through a SELECT that itself has parameters of two kinds.
TEST_P(OdbcBackends, BoundParametersRoundTripEveryValueKind)
{
    const QString t = name("params");
    createTable(t,
                pg() ? QStringLiteral("id integer, i bigint, d double precision, b boolean, "
                                      "s varchar(40), bin bytea, dt date, tm time, ts timestamp")
                     : QStringLiteral("id integer, i bigint, d double precision, b boolean, "
                                      "s varchar(40), bin blob, dt date, tm time, ts timestamp"));
    // The explicit length is needed because the data starts and ends with a zero byte: taken as a
    // C string it would be empty. The byte 0xff is not valid UTF-8, so a detour through text would
    // show.
    const QByteArray bytes("\x00\xff\x41\x00", 4);
    // The values sit at the edges of their kinds: 9000000000 does not fit in 32 bits, the emoji
    // takes two UTF-16 units, the date is a leap day and the timestamp carries 123 milliseconds
    // that must survive the trip.
    const QVariantList values = {
        1,
        qint64(9000000000),
        2.5,
        true,
        q("Grüße € 😀"),
        bytes,
        QDate(2024, 2, 29),
        QTime(13, 45, 10),
        QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 123)),
    };
    const QString insert
        = QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(t);
    EXPECT_EQ(exec(insert, values), 1);
    // The list starts as nine invalid variants, which are bound as NULL; id alone gets a value so
    // that the row can be found again.
    QVariantList nulls(values.size());
    nulls[0] = 2;
    EXPECT_EQ(exec(insert, nulls), 1);

    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT id, i, d, b, s, bin, dt, tm, ts FROM %1 WHERE id = ? "
                                "OR s = ? ORDER BY id")
                     .arg(t));
    // The number finds the row of NULLs and the text finds the full one, so a lost or wrongly
    // converted parameter costs a row. ORDER BY id then puts the full row first.
    query.setParams({2, q("Grüße € 😀")});
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.value(1).toLongLong(), qint64(9000000000));
    EXPECT_EQ(query.value(2).toDouble(), 2.5);
    EXPECT_EQ(query.value(3), QVariant(true));
    EXPECT_EQ(query.value(4).toString(), q("Grüße € 😀"));
    EXPECT_EQ(query.value(5).toByteArray(), bytes);
    EXPECT_EQ(query.value(6).toDate(), QDate(2024, 2, 29));
    EXPECT_EQ(query.value(7).toTime(), QTime(13, 45, 10));
    EXPECT_EQ(query.value(8).toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 123)));
    query.next();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.value(0).toInt(), 2);
    // Starts at 1 because column 0 is the id, the one column of this row that is not NULL.
    for (int i = 1; i < query.fieldCount(); ++i)
        EXPECT_TRUE(query.isNull(i)) << i;
    query.next();
    EXPECT_TRUE(query.eof());
}

// ODBC lets a driver limit SQLGetData to columns in ascending order, each read once. Users of
// Query must not notice such a limit, so the columns are read from the last back to the first and
// then again.
TEST_P(OdbcBackends, ValuesReadInAnyOrderAndRepeatedly)
{
    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT 1 AS a, 'two' AS b, 3 AS c UNION ALL SELECT 4, 'five', 6"));
    query.open();
    EXPECT_EQ(query.text(2), QStringLiteral("3"));
    EXPECT_EQ(query.text(0), QStringLiteral("1"));
    EXPECT_EQ(query.text(1), QStringLiteral("two"));
    EXPECT_EQ(query.text(2), QStringLiteral("3"));
    EXPECT_EQ(query.value(1).toString(), QStringLiteral("two"));
    query.next();
    // The new row is entered at its middle column and then read backwards, so values kept from the
    // previous row would show up as "two" or "1".
    EXPECT_EQ(query.text(1), QStringLiteral("five"));
    EXPECT_EQ(query.text(0), QStringLiteral("4"));
}

TEST_P(OdbcBackends, LongTextAndBinaryComeWhole)
{
    const QString t = name("long");
    createTable(t,
                pg() ? QStringLiteral("id integer, note text, data bytea")
                     : QStringLiteral("id integer, note text, data blob"));
    QString note;
    // Numbered lines make a lost or repeated piece visible, and the letters outside ASCII make it
    // likely that a piece boundary falls inside a character. The loop ends once 100000 UTF-16
    // units are reached, so the text may be slightly longer.
    for (int i = 0; note.size() < 100000; ++i)
        note += QStringLiteral("line %1 Grüße 😀\r\n").arg(i);
    QByteArray data(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, which would hide a block lost or swapped at such a
    // distance. The term i / 251 shifts the pattern: byte 0 is 0, while byte 256 is 1792 + 1,
    // which is 1 after the cut to a char.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    exec(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?)").arg(t), {1, note, data});

    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT note, data FROM %1").arg(t));
    query.open();
    // Text without a length limit is reported as a wide string and not as a memo, the same rule
    // FieldTypesOfDriverQuirks checks on the mapping function alone.
    EXPECT_EQ(query.fields()[0].type, ftWideString);
    EXPECT_EQ(query.fields()[1].type, ftBlob);
    EXPECT_EQ(query.text(0), note);
    EXPECT_EQ(query.value(0).toByteArray(), note.toUtf8());
    EXPECT_EQ(query.bytes(1), data);
}

// ODBC 3 drivers answer SQL_NO_DATA when a searched UPDATE or DELETE touches no row. That has to
// come out as a count of 0 and not as an error, with and without bound parameters.
TEST_P(OdbcBackends, ZeroRowUpdateAndDeleteAreSuccess)
{
    const QString t = name("zero");
    createTable(t, QStringLiteral("id integer"));
    EXPECT_EQ(exec(QStringLiteral("UPDATE %1 SET id = 2 WHERE id = 1").arg(t)), 0);
    EXPECT_EQ(exec(QStringLiteral("DELETE FROM %1").arg(t)), 0);
    EXPECT_EQ(exec(QStringLiteral("UPDATE %1 SET id = ? WHERE id = ?").arg(t), {2, 1}), 0);
}

TEST_P(OdbcBackends, CatalogArgumentsAreNamesNotPatterns)
{
    // "_" is a pattern character of the catalog functions: a_b must not match axb.
    const QString ab = name("a_b");
    const QString axb = name("axb");
    // The table that must not match has a column of another name, so a pattern match would give
    // two fields, or one called "other", in place of the single "id".
    createTable(axb, QStringLiteral("other integer"));
    createTable(ab, QStringLiteral("id integer PRIMARY KEY"));
    // SQLite tables are looked up with an empty schema, while PostgreSQL puts new tables in
    // "public" here.
    const QString schema = pg() ? QStringLiteral("public") : QString();
    const FieldDefs fields = m_db.driver().columns(schema, ab);
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].name, QStringLiteral("id"));
    // An unknown table is an empty list of fields, not an exception.
    EXPECT_TRUE(m_db.driver().columns(schema, name("nosuch")).isEmpty());
}

TEST_P(OdbcBackends, QuotedIdentifiersWork)
{
    // A quote inside the name is doubled before the whole is wrapped: a"b becomes "a""b".
    const QString quote = m_db.driver().quoteIdentifier(QStringLiteral("a\"b"));
    EXPECT_EQ(quote, QStringLiteral("\"a\"\"b\""));
    // t holds the quoted form from here on, so the CREATE, the INSERT, the SELECT and the recorded
    // DROP all use it unchanged.
    const QString t = m_db.driver().quoteIdentifier(name("Odd \"Name\""));
    createTable(t, QStringLiteral("%1 integer").arg(m_db.driver().quoteIdentifier(q("my col"))));
    EXPECT_EQ(exec(QStringLiteral("INSERT INTO %1 VALUES (5)").arg(t)), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT \"my col\" FROM %1").arg(t)).toInt(), 5);
}

// Walks a large result while watching the memory of the process: if the rows come in blocks, the
// growth stays far below the size of the result.
TEST_P(OdbcBackends, LargeSelectStreams)
{
    constexpr int rows = 200000;
    Query query(&m_db);
    // 500 characters a row: about 100 MB if the driver held the whole result.
    query.setSql(pg() ? QStringLiteral("SELECT g, repeat('x', 500) AS pad "
                                       "FROM generate_series(1, %1) g")
                            .arg(rows)
                      : QStringLiteral("WITH RECURSIVE c(g) AS (SELECT 1 UNION ALL SELECT g + 1 "
                                       "FROM c WHERE g < %1) SELECT g, printf('%.500c', 'x') "
                                       "AS pad FROM c")
                            .arg(rows));
    // Taken before open(), so that whatever the driver fetches while opening counts towards the
    // growth.
    const qint64 before = residentKiB();
    query.open();
    qint64 count = 0;
    qint64 sum = 0;
    qint64 peak = before;
    while (!query.eof()) {
        ++count;
        sum += query.value(0).toLongLong();
        if (query.text(1).size() != 500)
            ADD_FAILURE() << "row " << count;
        // Reading the status file for each row would dominate the loop; at every 10000th row it is
        // read 20 times in all.
        if (count % 10000 == 0)
            peak = std::max(peak, residentKiB());
        query.next();
    }
    EXPECT_EQ(count, rows);
    // Together with the count this catches a row that came twice in place of another. The sum is
    // 200000 * 200001 / 2 = 20000100000, beyond 32 bits, hence the cast before the multiplication.
    EXPECT_EQ(sum, qint64(rows) * (rows + 1) / 2);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's quarantine keeps freed memory resident
    if (before > 0) {
        // 48 MiB is about half of what the whole result would take, which leaves room for block
        // buffers and allocator noise but not for a driver that holds all rows.
        EXPECT_LT(peak - before, 48 * 1024)
            << "resident memory grew by " << (peak - before) << " KiB";
    }
#endif
    // The connection is free for the next statement.
    EXPECT_EQ(scalar(QStringLiteral("SELECT 7")).toInt(), 7);
}

// The tests of this suite choose their SQL by pg() alone, so a further back end added here would
// get the SQLite dialect.
INSTANTIATE_TEST_SUITE_P(Odbc,
                         OdbcBackends,
                         testing::Values(Backend::SqliteOdbc, Backend::Postgres),
                         backendParamName);

// ---------------------------------------------------------------------------------------------
// Connecting

TEST(OdbcConnect, MissingDriverDsnOrServerIsAProviderError)
{
    QTemporaryDir dir;
    // Empty when no PostgreSQL server is configured; the two cases that need no server still run
    // then.
    QString pg = backendConnectionString(Backend::Postgres, dir);
    struct Case
    {
        QString connectionString;
        const char *messagePart;
    };
    // Each case pairs a connection string that cannot work with a piece of text the user needs to
    // see in the error.
    QList<Case> cases = {
        {QStringLiteral("Driver={Welkor No Such Driver};Database=x;"), "Welkor No Such Driver"},
        {QStringLiteral("DSN=welkor_no_such_dsn;Pwd=Sw0rdfish-99;"), "Data source name not found"},
    };
    if (!pg.isEmpty()) {
        // A port nobody listens on: the server cannot be reached.
        pg.replace(QRegularExpression(QStringLiteral("Port=\\d+")), QStringLiteral("Port=1"));
        // The real password is replaced by the marker that the loop below looks for in the error
        // message.
        pg.replace(QRegularExpression(QStringLiteral("Pwd=[^;]*")),
                   QStringLiteral("Pwd=Sw0rdfish-99"));
        cases.append({pg, "127.0.0.1"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connectionString.toStdString());
        Connection db;
        db.setConnectionString(c.connectionString);
        // A connection that opens is reported by hand, and an exception of another type leaves the
        // test and fails it, so ProviderError is the one accepted outcome.
        try {
            db.open();
            ADD_FAILURE() << "opened";
        } catch (const ProviderError &e) {
            EXPECT_TRUE(e.message().contains(q(c.messagePart))) << e.message().toStdString();
            EXPECT_FALSE(e.source().isEmpty());
            // The message may be shown to the user, so it must not repeat the password.
            // UseDeclareFetch is a key withDriverSettings() adds; finding it would mean the
            // message quotes the completed connection string.
            EXPECT_FALSE(e.message().contains(QStringLiteral("Sw0rdfish")));
            EXPECT_FALSE(e.message().contains(QStringLiteral("UseDeclareFetch")));
        }
        EXPECT_FALSE(db.connected());
    }
}

// withDriverSettings() keeps the given text, ends it with a semicolon when settings follow or one
// is missing, and appends the settings of the driver's kind whose keys are absent. An unknown kind
// gets nothing added.
TEST(OdbcSupport, DriverSettingsAddedOnlyWhenMissing)
{
    struct Case
    {
        const char *given;
        OdbcDriverKind kind;
        const char *expected;
    };
    // OPTION is a bit mask and is changed in place: 67108864 with bit 2 becomes 67108866, while 3
    // already contains the bit and stays. For psqlODBC a short key counts like its long name: B9
    // holds back BoolsAsChar, and B0 with A9 hold back MaxVarcharSize and UnknownSizes. STREAMRS
    // given by the user keeps NO_CACHE out.
    const Case cases[] = {
        {"Driver={SQL Server};Server=h;", OdbcDriverKind::Other, "Driver={SQL Server};Server=h;"},
        // MariaDB and MySQL count found rows: the bit joins an OPTION the user gave.
        // and ask to stream forward-only results.
        {"Driver={MariaDB Unicode};Server=h",
         OdbcDriverKind::MySql,
         "Driver={MariaDB Unicode};Server=h;NO_CACHE=1;OPTION=2;"},
        {"Driver={MariaDB Unicode};option=67108864;Server=h;",
         OdbcDriverKind::MySql,
         "Driver={MariaDB Unicode};option=67108866;Server=h;NO_CACHE=1;"},
        {"Driver={MariaDB Unicode};OPTION=3",
         OdbcDriverKind::MySql,
         "Driver={MariaDB Unicode};OPTION=3;NO_CACHE=1;"},
        {"DSN=pg",
         OdbcDriverKind::Postgres,
         "DSN=pg;BoolsAsChar=0;MaxVarcharSize=10485760;UnknownSizes=1;ShowSystemTables=1;"
         "UseDeclareFetch=1;Fetch=2000;Protocol=7.4-0;"},
        // The user's own choice (long or abbreviated key, any case) stays.
        {"DSN=pg;usedeclarefetch=0;B9=1;",
         OdbcDriverKind::Postgres,
         "DSN=pg;usedeclarefetch=0;B9=1;MaxVarcharSize=10485760;UnknownSizes=1;"
         "ShowSystemTables=1;Fetch=2000;Protocol=7.4-0;"},
        {"DSN=pg;B0=255;A9=0",
         OdbcDriverKind::Postgres,
         "DSN=pg;B0=255;A9=0;BoolsAsChar=0;ShowSystemTables=1;UseDeclareFetch=1;Fetch=2000;"
         "Protocol=7.4-0;"},
        {"Driver=SQLite3;Database=x.db;",
         OdbcDriverKind::Sqlite,
         "Driver=SQLite3;Database=x.db;StepAPI=1;"},
        {"Driver=SQLite3;StepAPI=0", OdbcDriverKind::Sqlite, "Driver=SQLite3;StepAPI=0;"},
        {"Driver={MariaDB Unicode};STREAMRS=0;",
         OdbcDriverKind::MySql,
         "Driver={MariaDB Unicode};STREAMRS=0;OPTION=2;"},
    };
    // The whole string is compared, so the order in which settings are appended is part of what
    // the cases fix.
    for (const Case &c : cases)
        EXPECT_EQ(withDriverSettings(q(c.given), c.kind), q(c.expected)) << c.given;

    // The kind is recognised both from a driver's registered name and from the path of its
    // library, since either may be what the driver manager's configuration holds. A name that
    // matches nothing is Other.
    EXPECT_EQ(odbcDriverKind(QStringLiteral("PostgreSQL Unicode")), OdbcDriverKind::Postgres);
    EXPECT_EQ(odbcDriverKind(QStringLiteral("/usr/lib/odbc/psqlodbcw.so")),
              OdbcDriverKind::Postgres);
    EXPECT_EQ(odbcDriverKind(QStringLiteral("SQLite3")), OdbcDriverKind::Sqlite);
    EXPECT_EQ(odbcDriverKind(QStringLiteral("MariaDB Unicode")), OdbcDriverKind::MySql);
    EXPECT_EQ(odbcDriverKind(QStringLiteral("/usr/lib/odbc/libmaodbc.so")), OdbcDriverKind::MySql);
    EXPECT_EQ(odbcDriverKind(QStringLiteral("FreeTDS")), OdbcDriverKind::Other);
}

// A server cursor can be declared for a plain query but not for one that writes, locks rows or
// creates a table. needsPlainExecution() finds these from the SQL text, without asking the server.
TEST(OdbcSupport, StatementsThatCannotRunThroughACursor)
{
    struct Case
    {
        const char *sql;
        bool plain;
    };
    // Keywords count as whole words outside string literals, quoted names, dollar quotes and
    // comments, so intox and 'into' do not match. Block comments nest in PostgreSQL: in the case
    // with "nested" the word into is still inside the outer comment. False does not mean the
    // statement is a query: a plain INSERT, a plain UPDATE and an empty text give false too.
    const Case cases[] = {
        {"SELECT 1 AS x INTO TEMP t", true},
        {"select * into t from s", true},
        {"-- note\r\n( SELECT a INTO t FROM s)", true},
        {"WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a", true},
        {"WITH a AS (DELETE FROM t RETURNING id) SELECT count(*) FROM a", true},
        {"SELECT * FROM t FOR UPDATE", true},
        {"SELECT 'into', \"insert\" FROM t", false},
        {"SELECT $$ update $$, $q$ delete $q$ /* merge /* nested */ into */ FROM t", false},
        {"SELECT * FROM t -- into x", false},
        {"INSERT INTO t VALUES (1)", false},
        {"UPDATE t SET a = 1", false},
        {"SELECT intox, updated FROM t", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(needsPlainExecution(q(c.sql)), c.plain) << c.sql;
}

// Drivers differ in whether they mark system objects, so normaliseTableType() derives the mark
// from schema, name and DBMS.
TEST(OdbcSupport, TableTypesAreNormalised)
{
    struct Case
    {
        const char *schema;
        const char *name;
        const char *type;
        const char *dbms;
        const char *expected;
    };
    // For PostgreSQL the schema decides: pg_catalog.pg_class turns from TABLE into SYSTEM TABLE,
    // while public.pg_like_name keeps its type in spite of its prefix. For SQLite the name
    // sqlite_sequence decides, but a sqlite_ prefix means nothing under MariaDB. A type that is
    // already SYSTEM VIEW is not prefixed again, and an ordinary type keeps its letter case.
    const Case cases[] = {
        {"pg_catalog", "pg_class", "TABLE", "PostgreSQL", "SYSTEM TABLE"},
        {"pg_catalog", "pg_views", "VIEW", "PostgreSQL", "SYSTEM VIEW"},
        {"information_schema", "tables", "VIEW", "PostgreSQL", "SYSTEM VIEW"},
        {"information_schema", "sql_parts", "TABLE", "PostgreSQL", "SYSTEM TABLE"},
        {"pg_toast", "pg_toast_2619", "TABLE", "PostgreSQL", "SYSTEM TABLE"},
        {"public", "orders", "TABLE", "PostgreSQL", "TABLE"},
        {"public", "pg_like_name", "MATVIEW", "PostgreSQL", "MATVIEW"},
        {"", "sqlite_sequence", "TABLE", "SQLite", "SYSTEM TABLE"},
        {"", "sqlite_stuff", "TABLE", "MariaDB", "TABLE"},
        {"", "COLUMNS", "SYSTEM VIEW", "MariaDB", "SYSTEM VIEW"},
        {"", "orders", "table", "SQLite", "table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normaliseTableType(q(c.schema), q(c.name), q(c.type), q(c.dbms)), q(c.expected));
    }
}

// Checks the mapping from what a driver reports about a column to a field type and size. A size of
// -1 stands for text without a limit; for numeric the size is the number of decimals, so (10, 2)
// gives 2 and not 10.
TEST(OdbcSupport, FieldTypesOfDriverQuirks)
{
    struct Case
    {
        SQLSMALLINT sqlType;
        const char *typeName;
        SQLULEN size;
        SQLSMALLINT decimals;
        bool sqlite;
        TFieldType type;
        int fieldSize;
    };
    // 10485760 is the MaxVarcharSize that withDriverSettings() asks psqlODBC for, so a varchar of
    // that size has no declared length, while 10485759 is taken as a real one. With the sqlite
    // flag 255 plays the same part: varchar 255 becomes -1, but 20 and 300 are kept. The type name
    // matters as well: SQL_LONGVARCHAR is a wide string for "text" and a memo for "longtext".
    const Case cases[] = {
        // Text without a length limit is a wide string of size -1; long types stay memos.
        {SQL_LONGVARCHAR, "text", 8190, 0, false, ftWideString, -1}, // psqlODBC text
        {SQL_LONGVARCHAR, "text", 0, 0, false, ftWideString, -1},    // unknown size
        {SQL_VARCHAR, "varchar", 0, 0, false, ftWideString, -1},     // varchar, no length
        {SQL_WCHAR, "bpchar", 0, 0, false, ftWideString, -1},
        {SQL_VARCHAR, "varchar", 10485760, 0, false, ftWideString, -1}, // table column
        {SQL_VARCHAR, "varchar", 10485759, 0, false, ftString, 10485759},
        {SQL_LONGVARCHAR, "TEXT", 65536, 0, true, ftWideString, -1}, // SQLite ODBC
        {SQL_VARCHAR, "clob", 255, 0, true, ftWideString, -1},
        {SQL_VARCHAR, "varchar", 255, 0, true, ftWideString, -1}, // no length, expressions
        {SQL_VARCHAR, "varchar", 20, 0, true, ftString, 20},
        {SQL_LONGVARCHAR, "varchar", 300, 0, true, ftString, 300},
        {SQL_LONGVARCHAR, "longtext", 4294967295, 0, false, ftMemo, 0},
        {SQL_WLONGVARCHAR, "ntext", 1073741823, 0, false, ftMemo, 0},
        {SQL_BINARY, "blob", 255, 0, true, ftBlob, 0},              // SQLite ODBC blob
        {SQL_VARBINARY, "varbinary", 16, 0, false, ftVarBytes, 16}, // a real VARBINARY
        {SQL_NUMERIC, "numeric", 10, 2, false, ftBCD, 2},
        {SQL_WVARCHAR, "nvarchar", 30, 0, false, ftWideString, 30},
        {SQL_VARCHAR, "name", 63, 0, false, ftString, 63}, // PostgreSQL identifiers
        {SQL_TINYINT, "TINYINT", 3, 0, false, ftSmallint, 0},
        {SQL_FLOAT, "float8", 17, 0, false, ftFloat, 0},
        {SQL_GUID, "uuid", 37, 0, false, ftGuid, 38},
        {SQL_WCHAR, "bpchar", 5, 0, false, ftFixedChar, 5},
        {SQL_INTERVAL_DAY, "interval", 25, 0, false, ftUnknown, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typeName);
        const OdbcType t = odbcFieldType(c.sqlType, q(c.typeName), c.size, c.decimals, c.sqlite);
        EXPECT_EQ(int(t.type), int(c.type));
        EXPECT_EQ(t.size, c.fieldSize);
    }
}

// ---------------------------------------------------------------------------------------------
// SQLite through its ODBC driver

class OdbcSqlite : public testing::Test, protected OdbcFixture
{
protected:
    // A failed open is a failure here, not a reason to go to REQUIRE_BACKEND as the PostgreSQL
    // fixture does.
    void SetUp() override { ASSERT_TRUE(open(Backend::SqliteOdbc)); }
};

TEST_F(OdbcSqlite, OwnTablesAreSystemTables)
{
    // AUTOINCREMENT is what makes SQLite create its sqlite_sequence table; a plain integer primary
    // key would not.
    exec(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY AUTOINCREMENT)").arg(name("seq")));
    // Without this flag a listing that lacks the table would pass, because the check inside the
    // loop would not run.
    bool sequence = false;
    for (const SchemaTableRow &row : m_db.tables()) {
        if (row.name == QLatin1String("sqlite_sequence")) {
            sequence = true;
            EXPECT_EQ(row.type, QStringLiteral("SYSTEM TABLE"));
        }
    }
    EXPECT_TRUE(sequence);
}

// ---------------------------------------------------------------------------------------------
// PostgreSQL through psqlODBC

class OdbcPostgres : public testing::Test, protected OdbcFixture
{
protected:
    void SetUp() override
    {
        if (!open(Backend::Postgres))
            REQUIRE_BACKEND(QString());
    }
    void TearDown() override { dropAll(); }
};

TEST_F(OdbcPostgres, SystemTablesOfCatalogSchemas)
{
    const QString t = name("sys");
    createTable(t, QStringLiteral("id integer"));
    // The three types start empty, so an object missing from the listing fails its comparison
    // below just as a wrong type does.
    QString classType;
    QString infoType;
    QString ownType;
    qint64 systemTables = 0;
    for (const SchemaTableRow &row : m_db.tables()) {
        if (row.schema == QLatin1String("pg_catalog") && row.name == QLatin1String("pg_class"))
            classType = row.type;
        if (row.schema == QLatin1String("information_schema")
            && row.name == QLatin1String("tables"))
            infoType = row.type;
        if (row.name == t)
            ownType = row.type;
        // The comparison adds 1 or 0 per row. The total must equal the server's own count of
        // ordinary ('r') and partitioned ('p') tables in the two schemas, so a view marked as a
        // table or a table left out shifts it.
        systemTables += row.type == QLatin1String("SYSTEM TABLE");
    }
    EXPECT_EQ(classType, QStringLiteral("SYSTEM TABLE"));
    EXPECT_EQ(infoType, QStringLiteral("SYSTEM VIEW")); // in no list
    EXPECT_EQ(ownType, QStringLiteral("TABLE"));
    // Exactly the tables of the two catalog schemas, none of their views.
    EXPECT_EQ(systemTables,
              scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class c "
                                    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                    "WHERE n.nspname IN ('pg_catalog', 'information_schema') "
                                    "AND c.relkind IN ('r', 'p')"))
                  .toLongLong());
    // The built-in routines are left out of the procedures.
    for (const SchemaProcRow &proc : m_db.procedures())
        EXPECT_NE(proc.schema, QStringLiteral("pg_catalog")) << proc.name.toStdString();
}

TEST_F(OdbcPostgres, RoutineParametersWithDirections)
{
    const QString io = name("io");
    const QString add = name("add");
    const QString proc = name("proc");
    exec(QStringLiteral("CREATE FUNCTION %1(IN a integer, INOUT b integer, OUT c text) "
                        "AS $$ SELECT b + a, 'x'::text $$ LANGUAGE sql")
             .arg(io));
    // PostgreSQL identifies a function by its input arguments: a and the INOUT b are listed here,
    // the OUT parameter c is not.
    m_drops.append(QStringLiteral("DROP FUNCTION %1(integer, integer)").arg(io));
    exec(QStringLiteral("CREATE FUNCTION %1(a integer, b varchar(50)) RETURNS bigint "
                        "AS $$ SELECT a::bigint $$ LANGUAGE sql")
             .arg(add));
    m_drops.append(QStringLiteral("DROP FUNCTION %1(integer, varchar)").arg(add));
    exec(QStringLiteral("CREATE PROCEDURE %1(IN a integer, INOUT b integer) "
                        "AS $$ SELECT 1 $$ LANGUAGE sql")
             .arg(proc));
    m_drops.append(QStringLiteral("DROP PROCEDURE %1(integer, integer)").arg(proc));

    // The direction codes as the cases use them: 1 for input, 2 for output, 3 for both and 4 for
    // the return value.
    struct Expect
    {
        const char *name;
        int direction;
        TFieldType type;
    };
    struct Case
    {
        QString routine;
        QList<Expect> params;
    };
    // A return value comes first and has an empty name, as for the bigint function. The function
    // with output parameters has no such entry, since b and c already make up its result. The
    // declared varchar(50) comes back as a wide string without a length.
    const Case cases[] = {
        {io, {{"a", 1, ftInteger}, {"b", 3, ftInteger}, {"c", 2, ftWideString}}},
        {add, {{"", 4, ftLargeint}, {"a", 1, ftInteger}, {"b", 1, ftWideString}}},
        {proc, {{"a", 1, ftInteger}, {"b", 3, ftInteger}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.routine.toStdString());
        // The empty schema leaves the routine to be found by its name alone; the scratch prefix
        // keeps that name apart from others.
        const QList<ProcParam> params = m_db.driver().procedureParams(QString(), c.routine);
        // Fatal on a mismatch, because the loop indexes both lists by the same i.
        ASSERT_EQ(params.size(), c.params.size());
        for (int i = 0; i < params.size(); ++i) {
            EXPECT_EQ(params[i].name, q(c.params[i].name));
            EXPECT_EQ(params[i].direction, c.params[i].direction);
            EXPECT_EQ(int(params[i].type), int(c.params[i].type));
            // PostgreSQL keeps no declared length of an argument: none is made up.
            EXPECT_EQ(params[i].size, -1);
        }
    }
}

// Column checks and table checks both arrive as constraint text on a column, in the server's own
// spelling with its doubled parentheses. The table check on lo and hi is expected at lo, the first
// column it names; a primary key alone gives no text.
TEST_F(OdbcPostgres, CheckConstraintsOfColumns)
{
    const QString t = name("chk");
    createTable(t,
                QStringLiteral("id integer PRIMARY KEY, qty integer CHECK (qty >= 0), "
                               "lo integer, hi integer, CHECK (lo < hi)"));
    const FieldDefs fields = m_db.driver().columns(QStringLiteral("public"), t);
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].constraintText, QString());
    EXPECT_EQ(fields[1].constraintText, QStringLiteral("CHECK ((qty >= 0))"));
    EXPECT_EQ(fields[2].constraintText, QStringLiteral("CHECK ((lo < hi))"));
    // PRIMARY KEY implies NOT NULL, whereas a CHECK constraint still admits NULL.
    EXPECT_TRUE(fields[0].required);
    EXPECT_FALSE(fields[1].required);
}

TEST_F(OdbcPostgres, QueriesRunThroughAServerCursorExceptThoseTheServerRefuses)
{
    const QString t = name("into");
    const QString t2 = name("into2");
    createTable(t, QStringLiteral("id integer"));
    // This table is made by a SELECT INTO below and not by createTable(), so its DROP is recorded
    // by hand, with IF EXISTS for the case that the statement fails first.
    m_drops << QStringLiteral("DROP TABLE IF EXISTS %1").arg(t2);
    // The order matters, as each statement builds on the one before: the INSERT stores 1, the
    // UPDATE makes it 2, and SELECT INTO writes 2 + 1 = 3 to the second table. The temporary table
    // belongs to the session and needs no DROP.
    const QString statements[] = {
        QStringLiteral("WITH a AS (SELECT 1 AS x) INSERT INTO %1 SELECT x FROM a").arg(t),
        QStringLiteral("WITH a AS (SELECT 2 AS x) UPDATE %1 SET id = (SELECT x FROM a)").arg(t),
        QStringLiteral("SELECT id + 1 AS id INTO %1 FROM %2").arg(t2, t),
        QStringLiteral("SELECT 7 AS x INTO TEMP %1_tmp").arg(t),
    };
    for (const QString &sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_NO_THROW(exec(sql));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT id FROM %1").arg(t2)).toInt(), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT x FROM %1_tmp").arg(t)).toInt(), 7);
    // A WITH that deletes goes through open() here and not execSql(), so the exception to cursor
    // use must hold for statements that return rows too.
    EXPECT_EQ(scalar(QStringLiteral("WITH d AS (DELETE FROM %1 RETURNING id) "
                                    "SELECT count(*) FROM d")
                         .arg(t))
                  .toInt(),
              1);

    // Afterwards queries stream again: the open one is a cursor of the session.
    Query open(&m_db);
    open.setSql(QStringLiteral("SELECT g FROM generate_series(1, 54321) g"));
    open.open();
    // pg_cursors lists the cursors of the current session. The pattern is joined from two pieces
    // so that this statement's own text does not contain it; otherwise it could find itself and
    // count 2.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_cursors "
                                    "WHERE statement LIKE '%series(1, ' || '54321)%'"))
                  .toInt(),
              1);
    // Other statements in between leave the open result set intact.
    qint64 rows = 0;
    while (!open.eof()) {
        ++rows;
        open.next();
    }
    EXPECT_EQ(rows, 54321);
}

TEST_F(OdbcPostgres, DataSourceNameLeadsToTheDriversSettings)
{
    // A user data source of the PostgreSQL driver: the driver-specific keys apply too.
    const QString ini = m_dir.filePath(QStringLiteral("odbc.ini"));
    {
        // The inner block closes the file, so its contents are on disk before the driver manager
        // reads them.
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[welkor_test_pg]\nDriver=PostgreSQL Unicode\n"
                                  "Servername=127.0.0.1\nPort=%1\nDatabase=testdb\n")
                       .arg(qEnvironmentVariable("WELKOR_PG_PORT"))
                       .toUtf8());
    }
    const QByteArray previous = qgetenv("ODBCINI");
    // qgetenv() returns an empty array both for an unset and for an empty variable, so whether it
    // was set has to be remembered separately.
    const bool hadPrevious = qEnvironmentVariableIsSet("ODBCINI");
    qputenv("ODBCINI", ini.toLocal8Bit());
    Connection db;
    db.setConnectionString(QStringLiteral("Provider=MSDASQL;Data Source=welkor_test_pg;"
                                          "User ID=tester;Password=secret"));
    // The exception is caught so that the environment is restored in either case, and the fatal
    // check on connected() comes after that for the same reason.
    try {
        db.open();
    } catch (const DbError &e) {
        ADD_FAILURE() << e.what();
    }
    if (hadPrevious)
        qputenv("ODBCINI", previous);
    else
        qunsetenv("ODBCINI");
    ASSERT_TRUE(db.connected());
    Query query(&db);
    query.setSql(QStringLiteral("SELECT true"));
    query.open();
    // The connection string names no driver, so its kind has to come from the data source. A
    // boolean field, and not text, shows that BoolsAsChar=0 reached the driver.
    EXPECT_EQ(query.fields()[0].type, ftBoolean);
}

// A server cursor needs a transaction. When the user has already begun one, opening and closing a
// query must work inside it and neither commit nor roll back.
TEST_F(OdbcPostgres, StreamingKeepsTheUsersTransaction)
{
    const QString t = name("txn");
    createTable(t, QStringLiteral("id integer"));
    exec(QStringLiteral("BEGIN"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(t));
    {
        Query query(&m_db);
        query.setSql(QStringLiteral("SELECT id FROM %1").arg(t));
        query.open();
        // Seeing the uncommitted row shows that open() did not roll the transaction back.
        EXPECT_FALSE(query.eof());
        query.next();
        EXPECT_TRUE(query.eof());
    }
    exec(QStringLiteral("ROLLBACK"));
    // Had the query committed when it ended, the ROLLBACK would come too late and the count would
    // be 1. The table itself remains because it was created before BEGIN.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM %1").arg(t)).toInt(), 0);
}

// ODBC reports server notices as SQL_SUCCESS_WITH_INFO, which must not be turned into an
// exception.
TEST_F(OdbcPostgres, NoticesAndWarningsAreSuccess)
{
    EXPECT_EQ(exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name("absent"))), 0);
    EXPECT_EQ(exec(QStringLiteral("DO $$ BEGIN RAISE NOTICE 'hello'; END $$")), 0);
    EXPECT_EQ(exec(QStringLiteral("ROLLBACK")), 0); // WARNING: no transaction in progress
    const QString f = name("noisy");
    // Here the notice is raised while a query runs through open(), where the statements above go
    // through execSql().
    exec(QStringLiteral("CREATE FUNCTION %1() RETURNS integer AS $$ BEGIN RAISE NOTICE 'n'; "
                        "RETURN 3; END $$ LANGUAGE plpgsql")
             .arg(f));
    m_drops.append(QStringLiteral("DROP FUNCTION %1()").arg(f));
    EXPECT_EQ(scalar(QStringLiteral("SELECT %1()").arg(f)).toInt(), 3);
}

TEST_F(OdbcPostgres, LostConnectionIsAProviderError)
{
    const qint64 pid = scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
    ASSERT_GT(pid, 0);
    Query streaming(&m_db);
    // Enough rows that most of them are still on the server when the session is ended, so reading
    // on has to contact it.
    streaming.setSql(QStringLiteral("SELECT g FROM generate_series(1, 100000) g"));
    streaming.open();

    // The terminating statement runs in a session of its own, which outlives the one it ends and
    // can read the answer.
    Connection other;
    other.setConnectionString(m_connectionString);
    other.open();
    {
        Query kill(&other);
        kill.setSql(QStringLiteral("SELECT pg_terminate_backend(?)"));
        kill.setParams({pid});
        kill.open();
        EXPECT_EQ(kill.value(0), QVariant(true));
    }

    // The rows already fetched come; then the cursor's next block fails.
    EXPECT_THROW(
        {
            while (!streaming.eof())
                streaming.next();
        },
        ProviderError);
    // Closing a result whose server is gone must not throw; an exception here would leave the
    // test.
    streaming.close();

    // The second attempt checks that the first error leaves the connection in a state that again
    // gives a proper ProviderError. Its source still names the DBMS, although the server can no
    // longer be asked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            exec(QStringLiteral("SELECT 1"));
            ADD_FAILURE() << "the statement ran on a terminated connection";
        } catch (const ProviderError &e) {
            EXPECT_FALSE(e.message().isEmpty());
            EXPECT_EQ(e.source(), QStringLiteral("PostgreSQL"));
        }
    }
    EXPECT_THROW(m_db.driver().tables(), ProviderError);
    // The same Connection object can be used again after an explicit close and open, and TearDown
    // then has a working session.
    m_db.close();
    m_db.open();
    EXPECT_EQ(scalar(QStringLiteral("SELECT 1")).toInt(), 1);
}

TEST_F(OdbcPostgres, BooleansAndNumericsKeepTheirTypes)
{
    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT true AS t, false AS f, 1.50::numeric(10,2) AS n, "
                                "'ab'::char(5) AS c, 'x'::name AS nm"));
    query.open();
    EXPECT_EQ(query.fields()[0].type, ftBoolean);
    EXPECT_EQ(query.text(0), QStringLiteral("True"));
    EXPECT_EQ(query.text(1), QStringLiteral("False"));
    EXPECT_EQ(query.fields()[2].type, ftBCD);
    // A numeric comes back as text, which keeps its scale: 1.50 would lose the last zero as a
    // double.
    EXPECT_EQ(query.value(2), QVariant(QStringLiteral("1.50")));
    EXPECT_EQ(query.fields()[3].type, ftFixedChar);
    // char(5) is padded by the server, so two letters come with three blanks, and these are not
    // trimmed.
    EXPECT_EQ(query.text(3), QStringLiteral("ab   "));
    EXPECT_EQ(query.fields()[4].type, ftString);
}

} // namespace
