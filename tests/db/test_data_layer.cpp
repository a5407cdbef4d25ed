// Data-layer cases through the public Connection/Query API, run against every back end.
// Expectations that differ between back ends are spelled out per back end in the tables.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/terminate_backend.h"
#include "tests/db/test_backends.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <signal.h>

namespace {

// Positions in a PerBackend array. They have to agree with the order in which the tables below
// list their values.
constexpr int NativeIdx = 0;
constexpr int OdbcIdx = 1;
constexpr int PgIdx = 2;
constexpr int MariaIdx = 3;

// Maps five back ends onto four positions: both PostgreSQL connections share one, so they are held
// to the same expectations. The switch has no default, which lets a compiler warn about an
// enumerator that is not handled.
int backendIndex(Backend b)
{
    switch (b) {
    case Backend::SqliteNative:
        return NativeIdx;
    case Backend::SqliteOdbc:
        return OdbcIdx;
    case Backend::Postgres:
    case Backend::PgNative:
        return PgIdx;
    case Backend::MariaDB:
        return MariaIdx;
    }
    return NativeIdx;
}

// One value per back end, in the order SqliteNative, SqliteOdbc, Postgres, MariaDB.
template<typename T>
using PerBackend = std::array<T, 4>;

// The tables below hold plain char literals; this turns them into QString as UTF-8.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Gives each test its own open connection to the back end under test, a name prefix, and a list of
// statements that remove what the test created. SetUp connects, create() fills the list as objects
// come into being, and TearDown works through it backwards.
class DataLayer : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_connectionString = backendConnectionString(GetParam(), m_dir);
        REQUIRE_SERVER(GetParam(), m_connectionString);
        // The server databases are shared: every test names its objects uniquely.
        m_prefix = scratchPrefix("dl");
        m_db.setConnectionString(m_connectionString);
        m_db.open();
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp failed or skipped the test, and then there may be no
        // connection to clean up with.
        if (!m_db.connected())
            return;
        // Later objects can depend on earlier ones: a view is dropped before the table it reads.
        // An error in one drop is swallowed so that the remaining ones still run.
        for (auto it = m_drops.crbegin(); it != m_drops.crend(); ++it) {
            try {
                exec(*it);
            } catch (const DbError &) {
            }
        }
    }

    // Selects the value for the running back end; PgNative gets the third one, the same as
    // Postgres.
    template<typename T>
    const T &pick(const PerBackend<T> &values) const
    {
        return values[backendIndex(GetParam())];
    }
    // The leading colons are needed: inside the class the plain name finds this member, which
    // takes no argument, and hides the free function.
    bool isPostgres() const { return ::isPostgres(GetParam()); }
    bool isServer() const { return isPostgres() || GetParam() == Backend::MariaDB; }
    // The schema a back end reports for the objects the tests create.
    QString defaultSchema() const { return isPostgres() ? q("public") : QString(); }
    // Use this for every object a test creates, since procedures are recognised as the test's own
    // by this prefix.
    QString name(const char *base) const { return m_prefix + q(base); }

    // Runs a statement in a Query of its own and returns the rows affected. Errors leave as
    // exceptions, so a test that expects one has to catch it around this call.
    qint64 exec(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        return query.execSql();
    }
    // Runs DDL and remembers how to undo it (undone in reverse order).
    void create(const QString &ddl, const QString &drop)
    {
        // The undo statement is stored only after the DDL succeeded; if exec() throws, there is
        // nothing to drop.
        exec(ddl);
        m_drops.append(drop);
    }
    void createTable(const QString &table, const QString &columns)
    {
        // The name goes into both statements as it is, so one that needs quoting must arrive
        // already quoted. Both texts are filled in by a single arg() call, which leaves a percent
        // sign and digit inside the column list alone.
        create(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns),
               QStringLiteral("DROP TABLE %1").arg(table));
    }

    // Declared before m_db, and so destroyed after it: the connection is gone before the directory
    // holding the SQLite files is removed.
    QTemporaryDir m_dir;
    QString m_connectionString;
    QString m_prefix;
    Connection m_db;
    QStringList m_drops;
};

// ---------------------------------------------------------------------------------------------
// Opening

TEST_P(DataLayer, OpensGoodStringAndReportsBadOne)
{
    EXPECT_TRUE(m_db.connected());
    EXPECT_FALSE(m_db.connectionString().isEmpty());
    // After opening, the native SQLite back end reports a string in a fixed form made of provider
    // and file path, so the exact text can be checked.
    if (GetParam() == Backend::SqliteNative) {
        EXPECT_EQ(m_db.connectionString(),
                  QStringLiteral("Provider=SQLite;Data Source=%1;")
                      .arg(m_dir.filePath(QStringLiteral("native.db"))));
    }
    EXPECT_FALSE(m_db.inTransaction());

    // A recognisable password put into every bad string, so that the error message can be searched
    // for it.
    const QString secret = QStringLiteral("Tr0ub4dor-and-3");
    // The directory is missing, not just the file, because SQLite would normally create a missing
    // file and open successfully.
    const QString missing = m_dir.filePath(QStringLiteral("no/such/dir/x.db"));
    QString bad;
    switch (GetParam()) {
    case Backend::SqliteNative:
        bad = QStringLiteral("Data Source=%1;Password=%2").arg(missing, secret);
        break;
    case Backend::SqliteOdbc:
        bad = QStringLiteral("Driver=SQLite3;Database=%1;Pwd=%2;").arg(missing, secret);
        break;
    case Backend::Postgres:
    case Backend::MariaDB:
        // Only the password changes, so the failure comes from logging in and not from a wrong
        // server or database. The pattern stops at the next semicolon and leaves the settings
        // after it alone.
        bad = m_connectionString;
        bad.replace(QRegularExpression(QStringLiteral("Pwd=[^;]*"),
                                       QRegularExpression::CaseInsensitiveOption),
                    QStringLiteral("Pwd=") + secret);
        // Had the string no password entry, nothing would be replaced and the good string would
        // open; this stops the test before that.
        ASSERT_TRUE(bad.contains(secret)) << bad.toStdString();
        break;
    case Backend::PgNative:
        // The native connection string spells the key differently, hence the separate pattern,
        // which matches lower case only.
        bad = m_connectionString;
        bad.replace(QRegularExpression(QStringLiteral("password=[^;]*")),
                    QStringLiteral("password=") + secret);
        ASSERT_TRUE(bad.contains(secret)) << bad.toStdString();
        break;
    }

    // A second connection keeps the fixture's own one open and usable for TearDown.
    Connection other;
    other.setConnectionString(bad);
    try {
        other.open();
        FAIL() << "opened " << bad.toStdString();
    } catch (const ProviderError &e) {
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_NE(e.code(), 0);
        EXPECT_FALSE(e.source().isEmpty());
        // Messages may be shown or logged, so the password must not be repeated in them, although
        // the path may be: the native SQLite back end has to name the file it could not open.
        EXPECT_FALSE(e.message().contains(secret)) << e.message().toStdString();
        if (GetParam() == Backend::SqliteNative) {
            EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
            EXPECT_EQ(e.source(), QStringLiteral("SQLite"));
        }
    }
    EXPECT_FALSE(other.connected());
    // Before a successful open the string reads back as it was set.
    EXPECT_EQ(other.connectionString(), bad);
}

// ---------------------------------------------------------------------------------------------
// Rows affected

TEST_P(DataLayer, ExecuteReportsRowsAffected)
{
    const QString t = name("rows");
    const QString t2 = name("rows2");
    struct Step
    {
        QString sql;
        qint64 rows;
    };
    // The steps build on each other and must stay in order: three rows go in, one is deleted, and
    // so the DELETE without a condition near the end reports 2. The first UPDATE gives every row a
    // value it did not have, so counting matched rows or changed rows both make 3.
    const QList<Step> steps = {
        {QStringLiteral("CREATE TABLE %1 (id integer, name varchar(20))").arg(t), 0},
        {QStringLiteral("INSERT INTO %1 VALUES (1, 'a'), (2, 'b'), (3, 'c')").arg(t), 3},
        {QStringLiteral("UPDATE %1 SET name = 'x'").arg(t), 3},
        {QStringLiteral("UPDATE %1 SET name = 'y' WHERE id = 99").arg(t), 0},
        {QStringLiteral("DELETE FROM %1 WHERE id = 2").arg(t), 1},
        // A statement that changes no rows after one that did: not the previous count.
        {QStringLiteral("CREATE TABLE %1 (id integer)").arg(t2), 0},
        {QStringLiteral("SELECT * FROM %1").arg(t), 0},
        {QStringLiteral("DROP TABLE %1").arg(t2), 0},
        {QStringLiteral("DELETE FROM %1").arg(t), 2},
        {QStringLiteral("DROP TABLE %1").arg(t), 0},
    };
    // Registered up front and with IF EXISTS, because the steps drop both tables themselves; these
    // statements matter only when a step fails halfway.
    m_drops << QStringLiteral("DROP TABLE IF EXISTS %1").arg(t)
            << QStringLiteral("DROP TABLE IF EXISTS %1").arg(t2);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.sql.toStdString());
        EXPECT_EQ(exec(step.sql), step.rows);
    }
}

// ---------------------------------------------------------------------------------------------
// Fields of a result set: one column per case, a row of values and a row of NULLs.

struct FieldExpect
{
    // What a column must report about itself. For limited text dataSize is one more than size, as
    // in 50 and 51; text without a limit has -1 for both; for numeric(10,2) size holds the 2
    // digits after the point.
    TFieldType type;
    int size;
    int dataSize;
    const char *text; // value as text; nullptr: compared as bytes (hexBytes)
};

// Describes one column of the test table: its declaration, the SQL literal stored in it and the
// field expected back, each per back end.
struct TypeCase
{
    const char *column;
    PerBackend<const char *> declared;
    // Pasted into the INSERT as SQL text, not bound as a value, so each entry must be valid in its
    // back end's own dialect, as the two spellings of a byte string show.
    PerBackend<const char *> literal;
    PerBackend<FieldExpect> expect;
    // Written in lower case, because it is compared with the output of toHex().
    const char *hexBytes = nullptr; // expected bytes() of the value when set
};

// The position in this array is also the field's index in the result set, so a case can be added
// or moved without touching the test. For c_sum the double nearest to the computed sum would read
// 0.30000000000000004 with 17 digits; rounded to 15 it is 0.3.
const TypeCase typeCases[] = {
    {"c_int",
     {"integer", "integer", "integer", "integer"},
     {"42", "42", "42", "42"},
     {{{ftInteger, 0, 4, "42"},
       {ftInteger, 0, 4, "42"},
       {ftInteger, 0, 4, "42"},
       {ftInteger, 0, 4, "42"}}}},
    {"c_big",
     {"bigint", "bigint", "bigint", "bigint"},
     {"9000000000", "9000000000", "9000000000", "9000000000"},
     {{{ftLargeint, 0, 8, "9000000000"},
       {ftLargeint, 0, 8, "9000000000"},
       {ftLargeint, 0, 8, "9000000000"},
       {ftLargeint, 0, 8, "9000000000"}}}},
    {"c_varchar",
     {"varchar(50)", "varchar(50)", "varchar(50)", "varchar(50)"},
     {"'hello'", "'hello'", "'hello'", "'hello'"},
     {{{ftString, 50, 51, "hello"},
       {ftString, 50, 51, "hello"},
       {ftString, 50, 51, "hello"},
       {ftString, 50, 51, "hello"}}}},
    // Text without a length limit: wide strings of size -1, not memos.
    {"c_text",
     {"text", "text", "text", "longtext"},
     {"'a longer note'", "'a longer note'", "'a longer note'", "'a longer note'"},
     {{{ftWideString, -1, -1, "a longer note"},
       {ftWideString, -1, -1, "a longer note"},
       {ftWideString, -1, -1, "a longer note"},
       {ftWideString, -1, -1, "a longer note"}}}},
    {"c_clob",
     {"clob", "clob", "varchar", "text"},
     {"'c'", "'c'", "'c'", "'c'"},
     {{{ftWideString, -1, -1, "c"},
       {ftWideString, -1, -1, "c"},
       {ftWideString, -1, -1, "c"},
       {ftWideString, -1, -1, "c"}}}},
    {"c_untyped",
     {"", "", "bpchar", "mediumtext"},
     {"'u'", "'u'", "'u'", "'u'"},
     {{{ftWideString, -1, -1, "u"},
       {ftWideString, -1, -1, "u"},
       {ftWideString, -1, -1, "u"},
       {ftWideString, -1, -1, "u"}}}},
    // A length above 255 stays a length.
    {"c_varchar300",
     {"varchar(300)", "varchar(300)", "varchar(300)", "varchar(300)"},
     {"'long'", "'long'", "'long'", "'long'"},
     {{{ftString, 300, 301, "long"},
       {ftString, 300, 301, "long"},
       {ftString, 300, 301, "long"},
       {ftString, 300, 301, "long"}}}},
    {"c_blob",
     {"blob", "blob", "bytea", "blob"},
     {"X'00FF41'", "X'00FF41'", "'\\x00ff41'::bytea", "X'00FF41'"},
     {{{ftBlob, 0, 0, nullptr},
       {ftBlob, 0, 0, nullptr},
       {ftBlob, 0, 0, nullptr},
       {ftBlob, 0, 0, nullptr}}},
     "00ff41"},
    {"c_double",
     {"double precision", "double precision", "double precision", "double precision"},
     {"2.5", "2.5", "2.5", "2.5"},
     {{{ftFloat, 0, 8, "2.5"},
       {ftFloat, 0, 8, "2.5"},
       {ftFloat, 0, 8, "2.5"},
       {ftFloat, 0, 8, "2.5"}}}},
    // 15 significant digits, as sqlite3 shows a double.
    {"c_sum",
     {"double precision", "double precision", "double precision", "double precision"},
     {"0.1 + 0.2", "0.1 + 0.2", "0.1::float8 + 0.2", "0.1e0 + 0.2e0"},
     {{{ftFloat, 0, 8, "0.3"},
       {ftFloat, 0, 8, "0.3"},
       {ftFloat, 0, 8, "0.3"},
       {ftFloat, 0, 8, "0.3"}}}},
    // The SQLite ODBC driver describes NUMERIC columns as DOUBLE.
    {"c_numeric",
     {"numeric(10,2)", "numeric(10,2)", "numeric(10,2)", "numeric(10,2)"},
     {"12.34", "12.34", "12.34", "12.34"},
     {{{ftBCD, 2, 34, "12.34"},
       {ftFloat, 0, 8, "12.34"},
       {ftBCD, 2, 34, "12.34"},
       {ftBCD, 2, 34, "12.34"}}}},
    {"c_date",
     {"date", "date", "date", "date"},
     {"'2024-02-29'", "'2024-02-29'", "'2024-02-29'", "'2024-02-29'"},
     {{{ftDate, 0, 8, "2024-02-29"},
       {ftDate, 0, 8, "2024-02-29"},
       {ftDate, 0, 8, "2024-02-29"},
       {ftDate, 0, 8, "2024-02-29"}}}},
    {"c_time",
     {"time", "time", "time", "time(2)"},
     {"'13:45:10.5'", "'13:45:10.5'", "'13:45:10.5'", "'13:45:10.5'"},
     // The SQLite ODBC and MariaDB drivers drop a time's fraction in every form they offer.
     {{{ftTime, 0, 8, "13:45:10.5"},
       {ftTime, 0, 8, "13:45:10"},
       {ftTime, 0, 8, "13:45:10.5"},
       {ftTime, 0, 8, "13:45:10"}}}},
    {"c_timestamp",
     {"timestamp", "timestamp", "timestamp", "datetime(2)"},
     {"'2024-02-29 13:45:10.25'",
      "'2024-02-29 13:45:10.25'",
      "'2024-02-29 13:45:10.25'",
      "'2024-02-29 13:45:10.25'"},
     {{{ftDateTime, 0, 8, "2024-02-29 13:45:10.25"},
       {ftDateTime, 0, 8, "2024-02-29 13:45:10.25"},
       {ftDateTime, 0, 8, "2024-02-29 13:45:10.25"},
       {ftDateTime, 0, 8, "2024-02-29 13:45:10.25"}}}},
    // MariaDB has no boolean type: BOOLEAN is a synonym of TINYINT(1), which holds any
    // small number.
    {"c_bool",
     {"boolean", "boolean", "boolean", "boolean"},
     {"1", "1", "true", "true"},
     {{{ftBoolean, 0, 2, "True"},
       {ftBoolean, 0, 2, "True"},
       {ftBoolean, 0, 2, "True"},
       {ftSmallint, 0, 2, "1"}}}},
};

TEST_P(DataLayer, QueryFieldsAndValuesOfEachType)
{
    const QString t = name("types");
    // The id is not among the selected fields; it exists to put the row of values before the row
    // of NULLs.
    QStringList columns{QStringLiteral("id integer PRIMARY KEY")};
    QStringList names;
    QStringList literals;
    for (const TypeCase &c : typeCases) {
        // Declarations, names and literals are gathered in one pass, so the same position in each
        // list belongs to the same case.
        columns << q(c.column) + QLatin1Char(' ') + q(pick(c.declared));
        names << q(c.column);
        literals << q(pick(c.literal));
    }
    createTable(t, columns.join(QStringLiteral(", ")));
    exec(QStringLiteral("INSERT INTO %1 (id, %2) VALUES (1, %3)")
             .arg(t, names.join(QStringLiteral(", ")), literals.join(QStringLiteral(", "))));
    // Only the id is given, which leaves every other column NULL.
    exec(QStringLiteral("INSERT INTO %1 (id) VALUES (2)").arg(t));

    Query query(&m_db);
    query.setSql(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(names.join(QStringLiteral(", ")), t));
    query.open();
    ASSERT_TRUE(query.active());
    // Fatal on a mismatch, because the loops below use the field index to look into typeCases.
    ASSERT_EQ(query.fieldCount(), int(std::size(typeCases)));
    ASSERT_FALSE(query.eof());
    for (int i = 0; i < query.fieldCount(); ++i) {
        const TypeCase &c = typeCases[i];
        const FieldExpect &expect = pick(c.expect);
        const FieldDef &field = query.fields()[i];
        SCOPED_TRACE(c.column);
        EXPECT_EQ(field.name, q(c.column));
        EXPECT_EQ(int(field.type), int(expect.type));
        EXPECT_EQ(field.size, expect.size);
        EXPECT_EQ(field.dataSize, expect.dataSize);
        EXPECT_FALSE(query.isNull(i));
        // A byte column has no expected text and is checked through hexBytes instead.
        if (expect.text) {
            EXPECT_EQ(query.text(i), q(expect.text));
        }
        if (c.hexBytes) {
            EXPECT_EQ(query.bytes(i).toHex(), QByteArray(c.hexBytes));
        }
    }

    query.next();
    ASSERT_FALSE(query.eof());
    for (int i = 0; i < query.fieldCount(); ++i) {
        SCOPED_TRACE(typeCases[i].column);
        EXPECT_TRUE(query.isNull(i));
        // Comparing with QString() also accepts an empty string, so it is isNull() above that
        // tells a NULL from empty text.
        EXPECT_EQ(query.text(i), QString());
        EXPECT_FALSE(query.value(i).isValid());
    }
    query.next();
    // The result ends after exactly the two rows inserted.
    EXPECT_TRUE(query.eof());
}

// PostgreSQL values beyond what the driver's date structures hold: never a made-up date.
TEST_P(DataLayer, PostgresDateTimesAsTheServerHasThem)
{
    if (!isPostgres())
        GTEST_SKIP() << "PostgreSQL types";
    // The text of a timestamptz depends on the session's time zone, so it is fixed here. With an
    // offset of five and a half hours, 13:45:10+00 has to read 19:15:10+05:30.
    exec(QStringLiteral("SET TimeZone = 'Asia/Kolkata'"));
    struct Case
    {
        // An expression, the field type it must arrive as, and its text. Infinity is accepted for
        // a timestamp but is an error for a date, as is a year of five digits.
        const char *expression;
        TFieldType type;
        const char *text; // nullptr: a data error
    } const cases[] = {
        {"timestamptz '2024-02-29 13:45:10+00'", ftDateTime, "2024-02-29 19:15:10+05:30"},
        {"timestamptz '2024-07-01 12:00:00.123456+00'",
         ftDateTime,
         "2024-07-01 17:30:00.123456+05:30"},
        {"timestamp '2024-02-29 13:45:10.000001'", ftDateTime, "2024-02-29 13:45:10.000001"},
        {"timestamp 'infinity'", ftDateTime, "infinity"},
        {"timestamp '-infinity'", ftDateTime, "-infinity"},
        {"timestamptz 'infinity'", ftDateTime, "infinity"},
        {"timestamp '0099-01-01 10:00:00 BC'", ftDateTime, "0099-01-01 10:00:00 BC"},
        {"time '13:45:10.123456'", ftTime, "13:45:10.123456"},
        {"timetz '10:00:00+03'", ftWideString, "10:00:00+03"}, // passed on as text
        {"date 'infinity'", ftDate, nullptr},
        {"date '-infinity'", ftDate, nullptr},
        {"date '10000-01-01'", ftDate, nullptr},
    };
    QStringList columns;
    // All expressions go into a single SELECT, with aliases c0, c1 and so on matching the index in
    // cases.
    for (int i = 0; i < int(std::size(cases)); ++i)
        columns << QStringLiteral("%1 AS c%2").arg(q(cases[i].expression)).arg(i);
    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")));
    query.open();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(int(query.fields()[i].type), int(c.type));
        if (c.text) {
            EXPECT_EQ(query.text(i), q(c.text));
        } else {
            // The error belongs to reading this one value: open() must succeed with such dates in
            // the row, and the other columns must stay readable.
            EXPECT_THROW(query.text(i), ValueError);
        }
    }
    exec(QStringLiteral("RESET TimeZone"));
}

// ---------------------------------------------------------------------------------------------
// Catalog

const SchemaTableRow *findTable(const QList<SchemaTableRow> &rows, const QString &name)
{
    // Returns a pointer into the caller's list, valid only while that list lives and is not
    // changed, or nullptr when the name is absent. The schema is not compared; the test's prefix
    // is what keeps names apart.
    for (const SchemaTableRow &row : rows) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

// Creates one object of each kind the back end knows and looks for them in the connection's lists
// of tables and procedures.
TEST_P(DataLayer, CatalogListsTableViewAndFunction)
{
    const QString t = name("cat_t");
    const QString v = name("cat_v");
    const QString f = name("cat_f");
    createTable(t, QStringLiteral("id integer PRIMARY KEY, name varchar(20)"));
    create(QStringLiteral("CREATE VIEW %1 AS SELECT id, name FROM %2").arg(v, t),
           QStringLiteral("DROP VIEW %1").arg(v));
    // SQLite has no CREATE FUNCTION statement, so only the servers get one. PostgreSQL identifies
    // a function by its argument types too, which is why its DROP repeats them.
    if (isPostgres())
        create(QStringLiteral("CREATE FUNCTION %1(a integer, b integer) RETURNS integer "
                              "LANGUAGE sql AS 'SELECT a + b'")
                   .arg(f),
               QStringLiteral("DROP FUNCTION %1(integer, integer)").arg(f));
    if (GetParam() == Backend::MariaDB)
        create(QStringLiteral("CREATE FUNCTION %1(a integer, b integer) RETURNS integer "
                              "RETURN a + b")
                   .arg(f),
               QStringLiteral("DROP FUNCTION %1").arg(f));

    const QList<SchemaTableRow> tables = m_db.tables();
    const SchemaTableRow *table = findTable(tables, t);
    // Fatal, because the pointer is dereferenced in the next lines.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->type, QStringLiteral("TABLE"));
    EXPECT_EQ(table->schema, defaultSchema());
    const SchemaTableRow *view = findTable(tables, v);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->type, QStringLiteral("VIEW"));
    EXPECT_EQ(view->schema, defaultSchema());
    if (GetParam() == Backend::SqliteNative) {
        const SchemaTableRow *master = findTable(tables, QStringLiteral("sqlite_master"));
        ASSERT_NE(master, nullptr);
        EXPECT_EQ(master->type, QStringLiteral("SYSTEM TABLE"));
    }
    // Covers every row listed, including system tables and whatever else a shared server database
    // holds.
    for (const SchemaTableRow &row : tables)
        EXPECT_FALSE(row.type.isEmpty()) << row.name.toStdString();

    const QList<SchemaProcRow> procedures = m_db.procedures();
    int found = 0;
    for (const SchemaProcRow &proc : procedures) {
        // A shared server can hold other functions, so only names with this test's prefix count.
        // Counting them also catches a function listed twice.
        if (proc.name.startsWith(m_prefix)) {
            ++found;
            EXPECT_EQ(proc.name, f);
            EXPECT_EQ(proc.schema, defaultSchema());
        }
    }
    EXPECT_EQ(found, isServer() ? 1 : 0);
}

TEST_P(DataLayer, ColumnsOfTableCarryRequiredAndDefault)
{
    const QString t = name("cols");
    createTable(t,
                QStringLiteral("id integer PRIMARY KEY, name varchar(50) NOT NULL DEFAULT 'anon', "
                               "qty integer DEFAULT 0, note text"));
    // Expectations for the columns after id, which is checked by itself.
    struct ColumnExpect
    {
        const char *name;
        TFieldType type;
        int size;
        bool required;
        // Each back end reports a default in its own way: for the same declaration the text is
        // 'anon' in quotes, plain anon through SQLite's ODBC driver, and a quoted literal with a
        // cast on PostgreSQL. A column without a default has empty text.
        PerBackend<const char *> defaultText;
    };
    const ColumnExpect expected[] = {
        {"name", ftString, 50, true, {"'anon'", "anon", "'anon'::character varying", "'anon'"}},
        {"qty", ftInteger, 0, false, {"0", "0", "0", "0"}},
        {"note", ftWideString, -1, false, {"", "", "", ""}},
    };
    const FieldDefs fields = m_db.driver().columns(defaultSchema(), t);
    // Must hold before the fields are indexed; the loop reads up to fields[3].
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0].name, QStringLiteral("id"));
    EXPECT_EQ(int(fields[0].type), int(ftInteger));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        const ColumnExpect &e = expected[i];
        // Shifted by one because id, the first column, has no entry in expected.
        const FieldDef &field = fields[i + 1];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(field.name, q(e.name));
        EXPECT_EQ(int(field.type), int(e.type));
        EXPECT_EQ(field.size, e.size);
        EXPECT_EQ(field.required, e.required);
        EXPECT_EQ(field.defaultText, q(pick(e.defaultText)));
    }
}

TEST_P(DataLayer, IndexDefinitionsOfTable)
{
    const QString t = name("idx");
    createTable(t,
                QStringLiteral("id integer PRIMARY KEY, email varchar(100), a integer, b integer"));
    exec(QStringLiteral("CREATE UNIQUE INDEX %1_email ON %1 (email)").arg(t));
    exec(QStringLiteral("CREATE INDEX %1_ab ON %1 (a, b)").arg(t));

    // An index as the driver must report it, with its columns joined by semicolons in index order.
    struct IndexExpect
    {
        std::optional<QString> name; // unset: the database names it
        QString fields;
        bool primary;
        bool unique;
    };
    // The primary key counts as an index on every back end. In SQLite an integer primary key is
    // the row id and has no index of its own, yet the driver has to list one.
    const QList<IndexExpect> expected = {
        {std::nullopt, QStringLiteral("id"), true, true},
        {t + QStringLiteral("_email"), QStringLiteral("email"), false, true},
        {t + QStringLiteral("_ab"), QStringLiteral("a;b"), false, false},
    };
    const QList<IndexDef> indexes = m_db.driver().indexes(defaultSchema(), t);
    // The sizes must match, so an index reported twice or one too many fails here even though the
    // loop looks only for expected ones.
    ASSERT_EQ(indexes.size(), expected.size());
    for (const IndexExpect &e : expected) {
        SCOPED_TRACE(e.fields.toStdString());
        // Looked up by column list, as the name of the primary key's index is not known
        // beforehand. This works because no two indexes here cover the same columns.
        const auto it = std::find_if(indexes.begin(), indexes.end(), [&](const IndexDef &index) {
            return index.fields == e.fields;
        });
        ASSERT_NE(it, indexes.end());
        if (e.name) {
            EXPECT_EQ(it->name, *e.name);
        } else {
            EXPECT_FALSE(it->name.isEmpty());
        }
        EXPECT_EQ(it->primary, e.primary);
        EXPECT_EQ(it->unique, e.unique);
    }
}

TEST_P(DataLayer, QuotedNamesHoldBlanksAndQuoteCharacters)
{
    // Every back end's own quote character inside a name must come out doubled.
    const QString t = name("odd \"q` [x]");
    const QString column = QStringLiteral("a \"b` c");
    // From here on qt and qc are the forms for SQL text, while t and column are the plain names
    // that the catalog and the result fields must give back.
    const QString qt = m_db.driver().quoteIdentifier(t);
    const QString qc = m_db.driver().quoteIdentifier(column);
    // MariaDB quotes with a backtick, the others with a double quote. Since the names contain both
    // characters, each back end meets its own.
    const PerBackend<char> quote = {'"', '"', '"', '`'};
    EXPECT_TRUE(qt.startsWith(QLatin1Char(pick(quote)))) << qt.toStdString();
    // The quoted name is passed in because createTable() puts it unchanged into both CREATE and
    // DROP.
    createTable(qt, qc + QStringLiteral(" integer"));
    exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (7)").arg(qt, qc));

    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT %1 FROM %2").arg(qc, qt));
    query.open();
    ASSERT_EQ(query.fieldCount(), 1);
    EXPECT_EQ(query.fields()[0].name, column);
    EXPECT_EQ(query.text(0), QStringLiteral("7"));
    // The catalog lookup takes the plain name, not the quoted one.
    const FieldDefs fields = m_db.driver().columns(defaultSchema(), t);
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].name, column);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_P(DataLayer, LayerRaisesItsOwnErrors)
{
    const QString t = name("err");
    createTable(t, QStringLiteral("id integer"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(t));

    Query query(&m_db);
    // Text made up only of blanks, tabs and line breaks counts as no statement, just like an empty
    // one.
    for (const QString &blank : {QString(), QStringLiteral(" \r\n\t")}) {
        query.setSql(blank);
        EXPECT_THROW(query.open(), LayerError);
        EXPECT_THROW(query.execSql(), LayerError);
        EXPECT_FALSE(query.active());
    }

    // open() is meant for statements that return rows, so a valid UPDATE is an error here. Whether
    // the update took effect is not checked.
    query.setSql(QStringLiteral("UPDATE %1 SET id = 2").arg(t));
    EXPECT_THROW(query.open(), LayerError);
    EXPECT_FALSE(query.active());
    // A query that failed to open reports its end at once, so a loop that reads until eof() does
    // nothing.
    EXPECT_TRUE(query.eof());
}

TEST_P(DataLayer, ProviderErrorCarriesMessageCodeAndSource)
{
    // Both ways to SQLite must name the same source, and so must both ways to PostgreSQL: the
    // source is the database, not the driver used.
    const PerBackend<const char *> source = {"SQLite", "SQLite", "PostgreSQL", "MariaDB"};
    Query query(&m_db);
    // A misspelt keyword, which each database rejects itself and quotes in its message.
    query.setSql(QStringLiteral("SELEC 1"));
    try {
        query.open();
        FAIL() << "no error";
    } catch (const ProviderError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("SELEC"))) << e.message().toStdString();
        EXPECT_NE(e.code(), 0);
        EXPECT_EQ(e.source(), q(pick(source)));
    }
    EXPECT_FALSE(query.active());
    // The connection goes on working.
    query.setSql(QStringLiteral("SELECT 1"));
    // Reopening the same Query object shows that the error left neither it nor the connection
    // unusable.
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("1"));
}

TEST_P(DataLayer, RefusedStatementNeverReachesTheDriver)
{
    const QString t = name("nul");
    createTable(t, QStringLiteral("id integer"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(t));
    // Three texts that must be stopped beforehand. A C string ends at the null character, so a
    // driver would see only the DELETE without its condition and empty the table; COPY from STDIN
    // makes the server wait for data from the client; the last is a psql command, not SQL.
    const QString refused[] = {
        QStringLiteral("DELETE FROM %1").arg(t) + QChar(0) + QStringLiteral(" WHERE id = 2"),
        QStringLiteral("COPY %1 (id) FROM STDIN").arg(t),
        QStringLiteral("\\c postgres"),
    };
    Query query(&m_db);
    for (const QString &sql : refused) {
        query.setSql(sql);
        qint64 rows = -1;
        // Both entry points are tried, since each could pass the text on by itself.
        EXPECT_THROW(query.execute(rows), RefusedStatement) << sql.toStdString();
        EXPECT_THROW(query.open(), RefusedStatement);
    }
    // The row inserted at the start is still there, which shows that the shortened DELETE was not
    // run.
    query.setSql(QStringLiteral("SELECT count(*) FROM %1").arg(t));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("1"));
}

// ---------------------------------------------------------------------------------------------
// Command timeout

// Opens sql, which must fail with the timeout error of a 1 s timeout within the given time.
void expectTimeout(Query &query, const QString &sql, std::chrono::seconds within)
{
    query.setSql(sql);
    // A steady clock, so that a change of the system time during the wait cannot distort the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    try {
        query.open();
        // Records the failure without returning, so the duration is still checked below.
        ADD_FAILURE() << "not ended";
    } catch (const ProviderError &e) {
        // The text names the limit, so the caller must have set the timeout to exactly 1 second.
        EXPECT_TRUE(e.message().contains(QLatin1String("command timeout of 1 s")))
            << e.message().toStdString();
        EXPECT_FALSE(e.source().isEmpty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, within);
}

TEST_P(DataLayer, CommandTimeoutEndsLongStatement)
{
    // Each runs far longer than the timeout and fails when interrupted (MariaDB's SLEEP
    // would just return early).
    const char *endless
        = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    // The SQLite ODBC driver has no way to stop a running statement: it ignores SQLCancel
    // and uses the query timeout only for waiting on locks.
    const PerBackend<const char *> slow
        = {endless, nullptr, "SELECT pg_sleep(60)", "SELECT benchmark(2000000000, md5('x'))"};
    // A nullptr entry marks a back end on which this cannot be tested.
    if (!pick(slow))
        GTEST_SKIP() << "the driver cannot end a running statement";
    // A new connection starts with the default limit, not with none.
    EXPECT_EQ(m_db.commandTimeout(), Connection::CommandTimeoutSeconds);
    m_db.setCommandTimeout(1);
    Query query(&m_db);
    // The bound is well above the limit of 1 second to leave room for a slow machine, and far
    // below the 60 seconds pg_sleep would take.
    expectTimeout(query, q(pick(slow)), std::chrono::seconds(8));

    // The session goes on, and 0 lifts the limit.
    m_db.setCommandTimeout(0);
    query.setSql(QStringLiteral("SELECT 1"));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("1"));
}

TEST_P(DataLayer, ExecuteTellsWhetherRowsCameBack)
{
    const QString t = name("rows");
    createTable(t, QStringLiteral("id integer"));
    // The cases run in order on one table: two rows are inserted, counted as 2, and both changed
    // by the UPDATE. An empty first means that there is no value to read, either because the
    // statement returns no rows or because the SELECT matches none.
    const struct
    {
        QString sql;
        bool rows;
        qint64 affected;
        QString first;
    } cases[] = {
        {QStringLiteral("INSERT INTO %1 VALUES (1), (2)").arg(t), false, 2, {}},
        {QStringLiteral("WITH q AS (SELECT id FROM %1) SELECT count(*) FROM q").arg(t),
         true,
         0,
         q("2")},
        {QStringLiteral("VALUES (7)"), true, 0, q("7")},
        {QStringLiteral("SELECT id FROM %1 WHERE id > 5").arg(t), true, 0, {}},
        {QStringLiteral("UPDATE %1 SET id = id + 10").arg(t), false, 2, {}},
    };
    Query query(&m_db);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        // The SQLite ODBC and MariaDB drivers report no result columns for a bare VALUES.
        if ((GetParam() == Backend::SqliteOdbc || GetParam() == Backend::MariaDB)
            && c.sql.startsWith(QLatin1String("VALUES")))
            continue;
        query.setSql(c.sql);
        // No case expects -1, so a count that execute() left unset would show up.
        qint64 affected = -1;
        // The return value says whether there is a result set, not whether it has rows: the SELECT
        // for ids above 5 matches nothing and must still return true.
        EXPECT_EQ(query.execute(affected), c.rows);
        EXPECT_EQ(query.active(), c.rows);
        EXPECT_EQ(affected, c.affected);
        if (!c.first.isEmpty()) {
            EXPECT_EQ(query.text(0), c.first);
        } else if (c.rows) {
            // An empty result set is active and at its end at the same time.
            EXPECT_TRUE(query.eof());
        }
        query.close();
    }
}

// A statement error leaves the transaction as the database left it: PostgreSQL keeps it
// aborted until it ends, SQLite and MariaDB keep it open; either way the connection reports it open
// until COMMIT or ROLLBACK, through a statement or through the connection.
TEST_P(DataLayer, TransactionSurvivesAStatementError)
{
    const QString t = name("tx");
    createTable(t, QStringLiteral("a integer primary key"));
    // The three ways to end the transaction: a COMMIT statement, commit() and rollback() on the
    // connection. When commitByStatement is set, the other flag has no effect.
    const struct
    {
        bool commitByStatement;
        bool commit;
        // PostgreSQL turns the COMMIT of an aborted transaction into a rollback, so even the
        // first, valid insert is gone and 0 rows remain. The others undo only the failed statement
        // and keep 1 row. After a rollback all have 0.
        PerBackend<qint64> rows; // after the failed insert and the end of the transaction
    } cases[] = {
        {true, true, {1, 1, 0, 1}},
        {false, true, {1, 1, 0, 1}},
        {false, false, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.commitByStatement << c.commit);
        // Runs outside a transaction and empties the table, because the row that one case commits
        // would make the next case's first insert fail.
        exec(QStringLiteral("DELETE FROM %1").arg(t));
        // Started by plain SQL, not through a method of the connection, which must notice it all
        // the same.
        exec(QStringLiteral("BEGIN"));
        EXPECT_TRUE(m_db.inTransaction());
        exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(t));
        try {
            exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(t));
            ADD_FAILURE() << "duplicate accepted";
        } catch (const ProviderError &error) {
            // A duplicate key is an ordinary error and must not be taken for a lost connection.
            EXPECT_FALSE(m_db.lostAfter(error));
        }
        EXPECT_TRUE(m_db.inTransaction());
        if (c.commitByStatement)
            exec(QStringLiteral("COMMIT"));
        else if (c.commit)
            m_db.commit();
        else
            m_db.rollback();
        EXPECT_FALSE(m_db.inTransaction());
        // The count is read only after the transaction has ended, so it shows what was really
        // kept.
        Query count(&m_db);
        count.setSql(QStringLiteral("SELECT count(*) FROM %1").arg(t));
        count.open();
        EXPECT_EQ(count.text(0).toLongLong(), pick(c.rows));
    }
}

TEST_P(DataLayer, KilledConnectionIsReportedLost)
{
    if (!isPostgres())
        GTEST_SKIP() << "only a server connection can be lost";
    Query own(&m_db);
    // Asks the server for the process that serves this session, so that exactly this one can be
    // ended.
    own.setSql(QStringLiteral("SELECT pg_backend_pid()"));
    own.open();
    const QString pid = own.text(0);
    own.close();
    // Gets the connection string, not m_db, as the session to be ended is the fixture's own.
    terminateBackend(m_connectionString, pid);

    own.setSql(QStringLiteral("SELECT 1"));
    try {
        // The loss comes to light only with the next statement, so one is sent to provoke the
        // error.
        own.open();
        ADD_FAILURE() << "the killed connection answered";
    } catch (const ProviderError &error) {
        // The error itself and the connection's judgement of it must agree that the session is
        // gone.
        EXPECT_TRUE(error.connectionLost()) << error.message().toStdString();
        EXPECT_TRUE(m_db.lostAfter(error));
    }
    // This test registers no drops, so TearDown has no statement to send over the dead connection.
    EXPECT_FALSE(m_db.driver().alive());
}

// Runs every DataLayer test once for each back end, with the back end's name as part of the test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, DataLayer, everyBackend(), backendParamName);

// A server that stops answering altogether: its process is stopped while a statement runs.
void expectStalledStatementEnds(Backend b)
{
    QTemporaryDir dir;
    const QString cs = backendConnectionString(b, dir);
    REQUIRE_SERVER(b, cs);
    Connection db;
    db.setConnectionString(cs);
    db.open();
    // Set before the server is stopped; this limit is all that can end the wait, because a stopped
    // process answers neither the statement nor a request to cancel it.
    db.setCommandTimeout(1);
    Query query(&db);
    query.setSql(QStringLiteral("SELECT pg_backend_pid()"));
    query.open();
    const pid_t backend = pid_t(query.value(0).toLongLong());
    query.close();
    // The signal reaches the process only if the server runs on this machine and the test may
    // signal it; otherwise there is nothing to try out.
    if (kill(backend, SIGSTOP) != 0)
        GTEST_SKIP() << "cannot stop the server process " << backend;
    // Wakes the process on every way out from here on, even when an exception leaves the function;
    // a process left stopped would keep its session on the server.
    struct Resume
    {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{backend};

    expectTimeout(query, QStringLiteral("SELECT 1"), std::chrono::seconds(10));
    // Woken before the reconnect and not only at the end of the function, so the old session can
    // finish while the new one is checked.
    kill(backend, SIGCONT);

    // A new connection works.
    db.close();
    // The connection object is reused with the string set earlier, so a timeout of this kind must
    // not spoil it for a later open().
    db.open();
    query.setSql(QStringLiteral("SELECT 2"));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("2"));
}

// Not part of the parameterised tests, because it needs a server process it can stop by the id
// that pg_backend_pid() returns.
TEST(CommandTimeout, StalledServerEndsStatement)
{
    for (const Backend b : {Backend::Postgres, Backend::PgNative}) {
        SCOPED_TRACE(backendName(b));
        expectStalledStatementEnds(b);
        // A skip or fatal failure inside the helper returns only from the helper, so it has to be
        // looked for here. It ends the whole test: if the process cannot be stopped for the first
        // back end, the second is not tried.
        if (HasFatalFailure() || IsSkipped())
            return;
    }
}

} // namespace
