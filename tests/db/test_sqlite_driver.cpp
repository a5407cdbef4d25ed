// The native SQLite provider's own behaviour: type mapping, value conversion, statement
// rules, catalog details of SQLite and transactions.

#include "session/connection.h"
#include "session/db_error.h"
#include "session/driver.h"
#include "session/query.h"
#include "session/sqlite_datetime.h"
#include "session/sqlite_types.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <iterator>
#include <thread>

namespace {

// The case tables keep names, SQL and expected texts as narrow literals in UTF-8, so the
// conversion names that encoding. A literal such as "Grüße" would come out wrong through a Latin-1
// conversion.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(SqliteTypes, DeclaredTypesMapToFieldTypes)
{
    struct Case
    {
        const char *declared;
        TFieldType type;
        // Length for character types and scale for ftBCD: numeric(10,2) gives 2, and the precision
        // 10 does not show up here. Types without a size give 0.
        int size;
    };
    // Spelling varies on purpose: upper and lower case, names of several words, and a space after
    // the comma must not change the result. The length can change the type as well as the size:
    // character(10) is ftFixedChar, while character alone is ftWideString.
    const Case cases[] = {
        {"INTEGER", ftInteger, 0},
        {"int", ftInteger, 0},
        {"MediumInt", ftInteger, 0},
        {"bigint", ftLargeint, 0},
        {"INT8", ftLargeint, 0},
        {"unsigned big int", ftLargeint, 0},
        {"smallint", ftSmallint, 0},
        {"int2", ftSmallint, 0},
        {"tinyint", ftSmallint, 0},
        {"nvarchar(30)", ftWideString, 30},
        {"NCHAR(4)", ftWideString, 4},
        {"native character(7)", ftWideString, 7},
        {"char(5)", ftFixedChar, 5},
        {"character(10)", ftFixedChar, 10},
        {"varchar(50)", ftString, 50},
        {"VARYING CHARACTER(12)", ftString, 12},
        {"character varying(8)", ftString, 8},
        // Without a length, text is unbounded: a wide string of size -1, not a memo.
        {"varchar", ftWideString, -1},
        {"nvarchar", ftWideString, -1},
        {"text", ftWideString, -1},
        {"CLOB", ftWideString, -1},
        {"character", ftWideString, -1},
        {"blob", ftBlob, 0},
        {"real", ftFloat, 0},
        {"double precision", ftFloat, 0},
        {"FLOAT", ftFloat, 0},
        {"numeric(10,2)", ftBCD, 2},
        {"decimal(8, 3)", ftBCD, 3},
        {"numeric", ftBCD, 0},
        {"boolean", ftBoolean, 0},
        {"BOOL", ftBoolean, 0},
        {"datetime", ftDateTime, 0},
        {"timestamp", ftDateTime, 0},
        {"date", ftDate, 0},
        {"time", ftTime, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declared);
        const auto mapped = sqliteDeclaredType(QByteArrayView(c.declared));
        // An assertion, because the next lines read through the optional.
        ASSERT_TRUE(mapped.has_value());
        EXPECT_EQ(int(mapped->type), int(c.type));
        EXPECT_EQ(mapped->size, c.size);
    }
    EXPECT_FALSE(sqliteDeclaredType("").has_value());
    // A name the mapping does not know gives no type at all instead of a default, so the caller
    // has to choose one.
    EXPECT_FALSE(sqliteDeclaredType("json").has_value());
}

TEST(SqliteTypes, DateTimeTextForms)
{
    struct Case
    {
        const char *text;
        QDate date; // invalid: no date part
        QTime time; // invalid: no time part
    };
    // An offset is applied, so the result is in UTC and the date may move with it: 23:30 at +02:00
    // becomes 21:30 on the same day, and 23:30 at -01:00 becomes 00:30 on 1 March. Fractions are
    // kept to the millisecond, so .123456 gives 123 and .5 gives 500. Spaces around the text are
    // ignored.
    const Case good[] = {
        {"2024-02-29", QDate(2024, 2, 29), QTime()},
        {"2024-02-29 13:45", QDate(2024, 2, 29), QTime(13, 45)},
        {"2024-02-29 13:45:10", QDate(2024, 2, 29), QTime(13, 45, 10)},
        {"2024-02-29T13:45:10.123456", QDate(2024, 2, 29), QTime(13, 45, 10, 123)},
        {" 2024-02-29 13:45:10.5 ", QDate(2024, 2, 29), QTime(13, 45, 10, 500)},
        {"2024-02-29 23:30:00+02:00", QDate(2024, 2, 29), QTime(21, 30)},
        {"2024-02-29 23:30:00-01:00", QDate(2024, 3, 1), QTime(0, 30)},
        {"2024-02-29T13:45:10Z", QDate(2024, 2, 29), QTime(13, 45, 10)},
        {"13:45", QDate(), QTime(13, 45)},
        {"13:45:10.25", QDate(), QTime(13, 45, 10, 250)},
    };
    for (const Case &c : good) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseSqliteDateTimeText(QByteArrayView(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->date, c.date);
        EXPECT_EQ(parsed->time, c.time);
    }
    // The whole text has to fit one of the forms. An hour without minutes, a T with nothing after
    // it, trailing text, unpadded numbers and hour 24 are refused, and so is 29 February in 2023,
    // which is not a leap year.
    for (const char *bad : {"",
                            "yesterday",
                            "2023-02-29",
                            "2024-13-01",
                            "2024-1-5",
                            "24:00",
                            "2024-02-29 13",
                            "2024-02-29 13:45:10 x",
                            "2024-02-29T"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseSqliteDateTimeText(QByteArrayView(bad)).has_value());
    }

    // Julian days begin at noon, so the fraction 0.0729166665 is 1.75 hours after 12:00. As a
    // double the value lies about a hundredth of a millisecond before 13:45, so the conversion has
    // to round; cutting off would give 13:44:59.999.
    const auto julian = sqliteDateTimeFromJulianDay(2460370.0729166665); // 2024-02-29 13:45
    ASSERT_TRUE(julian.has_value());
    EXPECT_EQ(julian->toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45), Qt::UTC));
    const auto unix = sqliteDateTimeFromUnixTime(1709214310);
    ASSERT_TRUE(unix.has_value());
    EXPECT_EQ(unix->toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10), Qt::UTC));
    // Values outside the supported range give no result instead of a wrapped date. The largest
    // 64-bit count of seconds would already overflow when turned into milliseconds.
    EXPECT_FALSE(sqliteDateTimeFromJulianDay(-5).has_value());
    EXPECT_FALSE(sqliteDateTimeFromUnixTime(std::numeric_limits<qint64>::max()).has_value());
}

// Gives each test a database file of its own in a temporary folder, open on m_db. exec() runs on a
// query of its own and leaves the rows on m_query alone, while open() reuses m_query: its result
// is a reference to that one object, so a later open() replaces the rows an earlier reference
// showed.
class SqliteDriver : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db.setConnectionString(QStringLiteral("Data Source=") + path());
        m_db.open();
        // Many small writes: no need to wait for the disk.
        exec(QStringLiteral("PRAGMA synchronous = OFF"));
    }
    // Without an argument this is the file m_db has open, so another connection made with path()
    // works on the same database.
    QString path(const char *file = "test.db") const { return m_dir.filePath(q(file)); }

    // Returns the affected rows as execSql() counts them: 1 for a plain one-row INSERT, 0 for
    // CREATE TABLE. Errors from the driver are not caught here; tests that expect one catch it
    // themselves.
    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        Query query(&m_db);
        query.setSql(sql);
        query.setParams(params);
        return query.execSql();
    }
    // Opens sql on m_query, positioned on the first row.
    Query &open(const QString &sql, const QVariantList &params = {})
    {
        m_query.setSql(sql);
        m_query.setParams(params);
        m_query.open();
        return m_query;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // query goes before the connection it points to, and the connection closes the file before the
    // folder is removed.
    QTemporaryDir m_dir;
    Connection m_db;
    Query m_query{&m_db};
};

TEST_F(SqliteDriver, OpenFailuresNameTheFile)
{
    struct Case
    {
        const char *name;
        QString connectionString;
        QString file;
        int code;
    };
    QFile notDb(path("notes.txt"));
    ASSERT_TRUE(notDb.open(QIODevice::WriteOnly));
    notDb.write(QByteArray(2048, 'x'));
    // Closing writes the buffered bytes out. If the file were still empty, SQLite would take it
    // for a new database and the open would succeed.
    notDb.close();
    const Case cases[] = {
        {"missing folder",
         QStringLiteral("Data Source=") + path("none/x.db"),
         path("none/x.db"),
         SQLITE_CANTOPEN},
        {"not a database",
         QStringLiteral("Provider=SQLite;Data Source=") + path("notes.txt"),
         path("notes.txt"),
         SQLITE_NOTADB},
        {"read-only, missing",
         QStringLiteral("Data Source=") + path("new.db") + QStringLiteral(";Mode=Read"),
         path("new.db"),
         SQLITE_CANTOPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connection db;
        db.setConnectionString(c.connectionString);
        // SQLite itself opens a file without reading it, so a file with foreign content is only
        // noticed at the first read. For notes.txt to fail here, open() has to read from the
        // database before it returns.
        try {
            db.open();
            ADD_FAILURE() << "opened";
        } catch (const ProviderError &e) {
            EXPECT_TRUE(e.message().contains(c.file)) << e.message().toStdString();
            // The low byte of an extended SQLite code is the primary code: SQLITE_CANTOPEN_ISDIR
            // is 526, and 526 & 0xff is 14, SQLITE_CANTOPEN. The mask accepts whichever extended
            // form the platform reports.
            EXPECT_EQ(e.code() & 0xff, c.code);
            EXPECT_EQ(e.source(), QStringLiteral("SQLite"));
        }
        EXPECT_FALSE(db.connected());
    }
}

TEST_F(SqliteDriver, ReadOnlyModeRefusesWrites)
{
    // The table has to exist beforehand; otherwise the INSERT would fail for want of a table and
    // not for the read-only mode.
    exec(QStringLiteral("CREATE TABLE t (id integer)"));
    Connection reader;
    reader.setConnectionString(QStringLiteral("Data Source=%1;Mode=Read").arg(path()));
    reader.open();
    // The reported string is a normal form, not the text that was set: the provider is added in
    // front and the string ends with a semicolon.
    EXPECT_EQ(reader.connectionString(),
              QStringLiteral("Provider=SQLite;Data Source=%1;Mode=Read;").arg(path()));
    Query query(&reader);
    query.setSql(QStringLiteral("INSERT INTO t VALUES (1)"));
    try {
        query.execSql();
        FAIL() << "wrote";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.code() & 0xff, SQLITE_READONLY);
    }
}

TEST_F(SqliteDriver, ARelativeFileIsReportedWithItsFullPath)
{
    // What the recent-connection list keeps must still name the file from another folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    // The current folder belongs to the whole process, so it is put back however the test ends.
    // The guard also runs before the fixture deletes the folder, which Windows refuses while it is
    // the current one.
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    // The path is cleaned as text: "./sub/../demo.db" works although no folder "sub" exists. The
    // name :memory: is not a file and must not be given a folder.
    const struct
    {
        const char *given;
        QString reported;
    } cases[] = {
        {"Data Source=demo.db", path("demo.db")},
        {"Data Source=./sub/../demo.db", path("demo.db")},
        {"Data Source=:memory:", QStringLiteral(":memory:")},
    };
    for (const auto &c : cases) {
        Connection db;
        db.setConnectionString(QString::fromUtf8(c.given));
        db.open();
        EXPECT_EQ(db.connectionString(),
                  QStringLiteral("Provider=SQLite;Data Source=%1;").arg(c.reported))
            << c.given;
    }
}

TEST_F(SqliteDriver, OneStatementPerCall)
{
    // After the statement, further semicolons, blanks and both kinds of comment are accepted,
    // because nothing in them would run.
    EXPECT_EQ(exec(QStringLiteral("CREATE TABLE t (id integer);\r\n-- done\r\n/* really */ ;  ")),
              0);
    EXPECT_EQ(exec(QStringLiteral("-- only a comment")), 0);
    // The second text is not even valid SQL, yet the answer is the same: what follows the first
    // statement is refused for being there, not for its own syntax error.
    for (const char *sql : {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)",
                            "SELECT 1; SELEC 2",
                            "SELECT 1; -- x\n SELECT 2"}) {
        SCOPED_TRACE(sql);
        try {
            exec(q(sql));
            ADD_FAILURE() << "ran";
        } catch (const ProviderError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("only one SQL statement allowed"));
            EXPECT_EQ(e.source(), QStringLiteral("SQLite"));
        }
    }
    // Still empty, so the rest of the text is checked before the first statement runs. A check
    // made afterwards would have left the row 1 behind.
    EXPECT_EQ(open(QStringLiteral("SELECT count(*) FROM t")).text(0), QStringLiteral("0"));
}

TEST_F(SqliteDriver, StatementErrorsCarryExtendedCodes)
{
    exec(QStringLiteral("CREATE TABLE t (id integer PRIMARY KEY, name text NOT NULL)"));
    exec(QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
    struct Case
    {
        const char *sql;
        int code;
        const char *message;
    };
    // The constraint codes are extended ones: SQLITE_CONSTRAINT_PRIMARYKEY is 1555, that is 19 + 6
    // * 256, where 19 is SQLITE_CONSTRAINT. SQLite words a duplicate primary key as a failed
    // UNIQUE constraint, so only the code tells the two apart.
    const Case cases[] = {
        {"INSERT INTO t VALUES (1, 'b')", SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed"},
        {"INSERT INTO t VALUES (2, NULL)", SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed"},
        {"SELECT * FROM nosuch", SQLITE_ERROR, "no such table: nosuch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            exec(q(c.sql));
            ADD_FAILURE() << "ran";
        } catch (const ProviderError &e) {
            // Compared without a mask, because a driver that passed on only the primary code would
            // give 19 for both constraint cases.
            EXPECT_EQ(e.code(), c.code);
            EXPECT_TRUE(e.message().contains(q(c.message))) << e.message().toStdString();
        }
    }
}

TEST_F(SqliteDriver, ParametersBindByType)
{
    // A column declared without a type has no affinity that converts values, so typeof() shows
    // what was really bound. In a text column the number 42 would be stored as text.
    exec(QStringLiteral("CREATE TABLE p (v)"));
    struct Case
    {
        QVariant value;
        const char *storage;
        QString stored;
    };
    // Only an invalid QVariant becomes NULL; an empty byte array stays a blob of length zero.
    // SQLite has no storage class for booleans or dates, so true is stored as the integer 1 and
    // dates and times as text, with the milliseconds written as .005.
    const QList<Case> cases = {
        {QVariant(), "null", QString()},
        {QVariant(42), "integer", QStringLiteral("42")},
        {QVariant(qint64(9000000000)), "integer", QStringLiteral("9000000000")},
        {QVariant(true), "integer", QStringLiteral("1")},
        {QVariant(2.5), "real", QStringLiteral("2.5")},
        {QVariant(QStringLiteral("Grüße €")), "text", QStringLiteral("Grüße €")},
        {QVariant(QByteArray("\0\xff", 2)), "blob", QStringLiteral("00ff")},
        {QVariant(QByteArray("")), "blob", QString()},
        {QVariant(QDate(2024, 2, 29)), "text", QStringLiteral("2024-02-29")},
        {QVariant(QTime(13, 45, 10)), "text", QStringLiteral("13:45:10")},
        {QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 5), Qt::UTC)),
         "text",
         QStringLiteral("2024-02-29 13:45:10.005")},
    };
    for (const Case &c : cases) {
        // An invalid QVariant has no type name, and the trace needs a string.
        SCOPED_TRACE(c.value.typeName() ? c.value.typeName() : "null");
        exec(QStringLiteral("DELETE FROM p"));
        EXPECT_EQ(exec(QStringLiteral("INSERT INTO p VALUES (?)"), {c.value}), 1);
        // A blob is read through hex(), because its bytes need not be text. SQLite gives
        // upper-case digits, which is why both sides are lowered before they are compared.
        Query &row = open(QStringLiteral("SELECT typeof(v), CASE typeof(v) WHEN 'blob' "
                                         "THEN hex(v) ELSE v END FROM p"));
        EXPECT_EQ(row.text(0), q(c.storage));
        EXPECT_EQ(row.text(1).toLower(), c.stored.toLower());
    }
}

// Every value of one run bound at once, run after run of one prepared statement: each one
// keeps its own text whatever the others hold; a string is stored as QString::toUtf8 gives it.
TEST_F(SqliteDriver, ParametersOfOneRunBindTogether)
{
    // Builds the expected text the way the query below does, with upper-case hex as from SQLite's
    // hex(): "plain" becomes text:706C61696E. For a number hex() takes the digits as text, so the
    // integer 7 shows as 37.
    const auto text = [](const QByteArray &utf8) {
        return QStringLiteral("text:") + QString::fromLatin1(utf8.toHex().toUpper());
    };
    // Half of a surrogate pair has no UTF-8 form of its own. The expected bytes come from
    // toUtf8(), so the driver has to replace it in the same way.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
    // 5000 bytes beside values of a few bytes. If binding kept the texts in shared storage that
    // moves when it grows, the texts bound earlier in the same run would be damaged.
    const QString wide(5000, QLatin1Char('w'));
    // A null QString and an empty one are both stored as empty text; NULL comes only from the
    // invalid QVariant.
    const struct
    {
        QVariant value;
        QString stored; // typeof, ':', hex
    } cases[] = {
        {QVariant(QStringLiteral("Grüße €")), text(QStringLiteral("Grüße €").toUtf8())},
        {QVariant(QString()), text("")},
        {QVariant(QStringLiteral("")), text("")},
        {QVariant(), QStringLiteral("null:")},
        {QVariant(7), QStringLiteral("integer:37")},
        {QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10), Qt::UTC)),
         text("2024-02-29 13:45:10")},
        {QVariant(QStringLiteral("plain")), text("plain")},
        {QVariant(QByteArray("\x01", 1)), QStringLiteral("blob:01")},
        {QVariant(QDate(2024, 2, 29)), text("2024-02-29")},
        {QVariant(lone), text(lone.toUtf8())},
        {QVariant(wide), text(wide.toUtf8())},
    };
    const int count = int(std::size(cases));
    QStringList columns;
    QStringList marks;
    for (int i = 0; i < count; ++i) {
        columns.append(QStringLiteral("c%1").arg(i));
        marks.append(QStringLiteral("?"));
    }
    exec(QStringLiteral("CREATE TABLE together (%1)").arg(columns.join(QLatin1Char(','))));
    const std::unique_ptr<PreparedStatement> insert = m_db.driver().prepare(
        QStringLiteral("INSERT INTO together VALUES (%1)").arg(marks.join(QLatin1Char(','))),
        ResultSize::Any);
    // Forward, backward, forward again: the values' texts lie elsewhere at every run.
    const auto order = [&](int run, int i) {
        // There are 11 cases, so column 3 gets case 3 (NULL) in runs 0 and 2 and case 10 - 3 = 7
        // (the blob) in run 1. A binding left over from the previous run would show up in the
        // wrong row.
        return run == 1 ? count - 1 - i : i;
    };
    for (int run = 0; run < 3; ++run) {
        QVariantList params;
        for (int i = 0; i < count; ++i)
            params.append(cases[order(run, i)].value);
        qint64 rows = 0;
        insert->execute(params, &rows);
        EXPECT_EQ(rows, 1);
    }
    for (int run = 0; run < 3; ++run) {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(QStringLiteral("run %1 column %2").arg(run).arg(i).toStdString());
            // The table is new and has no key of its own, so the rowids count up from 1 and run 0
            // is row 1. The first arg() fills both places marked %1.
            Query &row = open(QStringLiteral("SELECT typeof(c%1) || ':' || coalesce(hex(c%1), '') "
                                             "FROM together WHERE rowid = %2")
                                  .arg(i)
                                  .arg(run + 1));
            EXPECT_EQ(row.text(0), cases[order(run, i)].stored);
        }
    }
}

TEST_F(SqliteDriver, ExpressionColumnsTakeTheirTypeFromTheFirstRow)
{
    struct Case
    {
        const char *name;
        TFieldType type;
        int size;
        const char *text;
    };
    // The expected values describe the first row only. A NULL there tells nothing about a type, so
    // that column falls back to unbounded text.
    const Case cases[] = {
        {"i", ftLargeint, 0, "2"},
        {"f", ftFloat, 0, "2.5"},
        {"s", ftWideString, -1, "x"},
        {"b", ftBlob, 0, "A"},
        {"n", ftWideString, -1, ""},
    };
    // The columns are expressions without a declared type. The second row holds another storage
    // class in each column, so a type taken from a later row would differ.
    Query &query = open(QStringLiteral("SELECT 1 + 1 AS i, 2.5 AS f, 'x' AS s, x'41' AS b, "
                                       "NULL AS n UNION ALL SELECT 'text', 3, 4, 5, 6"));
    ASSERT_EQ(query.fieldCount(), int(std::size(cases)));
    for (int i = 0; i < query.fieldCount(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(query.fields()[i].name, q(cases[i].name));
        EXPECT_EQ(int(query.fields()[i].type), int(cases[i].type));
        EXPECT_EQ(query.fields()[i].size, cases[i].size);
        EXPECT_EQ(query.text(i), q(cases[i].text));
    }
    // Later rows of other storage classes pass through as stored, never as errors.
    query.next();
    EXPECT_EQ(query.text(0), QStringLiteral("text"));
    EXPECT_EQ(query.text(1), QStringLiteral("3"));
    EXPECT_EQ(query.value(2), QVariant(qint64(4)));
    query.next();
    EXPECT_TRUE(query.eof());

    // No row at all: the columns are still described.
    Query &empty = open(QStringLiteral("SELECT 1 AS a WHERE 0"));
    EXPECT_TRUE(empty.eof());
    ASSERT_EQ(empty.fieldCount(), 1);
    EXPECT_EQ(int(empty.fields()[0].type), int(ftWideString));
}

TEST_F(SqliteDriver, ValuesConvertToTheDeclaredType)
{
    exec(QStringLiteral("CREATE TABLE v (k text, i integer, f real, n numeric(10,2), b boolean, "
                        "d date, t time, dt datetime)"));
    struct Case
    {
        const char *column;
        const char *literal;
        const char *text; // nullptr: unreadable (ValueError)
    };
    // For dates the storage class decides how a number is read: the real 2460370.0729166665 is a
    // Julian day, the integer 1709214310 counts seconds since 1970. 2460369.5 is midnight, as
    // Julian days begin at noon. A date column drops the time part and a datetime without one gets
    // 00:00:00, but a date column cannot do without a date. Numbers are never rounded to fit: 7.5
    // in an integer column is unreadable, while 7.0 reads as 7.
    const Case cases[] = {
        {"i", "7", "7"},
        {"i", "7.0", "7"},
        {"i", "7.5", nullptr},
        {"i", "'seven'", nullptr},
        {"i", "x'01'", nullptr},
        {"f", "0.1", "0.1"},
        {"f", "3", "3"},
        {"f", "'abc'", nullptr},
        {"n", "12.5", "12.5"},
        {"n", "100", "100"},
        {"n", "'12,5'", nullptr},
        {"b", "0", "False"},
        {"b", "'true'", "True"},
        {"b", "'FALSE'", "False"},
        {"b", "'maybe'", nullptr},
        {"d", "'2024-02-29'", "2024-02-29"},
        {"d", "'2024-02-29 13:45:10'", "2024-02-29"},
        {"d", "2460369.5", "2024-02-29"},
        {"d", "'13:45'", nullptr},
        {"t", "'13:45'", "13:45:00"},
        {"t", "'2024-02-29T08:01:02'", "08:01:02"},
        {"dt", "'2024-02-29 13:45:10'", "2024-02-29 13:45:10"},
        {"dt", "'2024-02-29T13:45'", "2024-02-29 13:45:00"},
        {"dt", "'2024-02-29'", "2024-02-29 00:00:00"},
        {"dt", "2460370.0729166665", "2024-02-29 13:45:00"},
        {"dt", "1709214310", "2024-02-29 13:45:10"},
        {"dt", "'not a date'", nullptr},
        {"dt", "'2024-02-30 10:00'", nullptr},
    };
    for (const Case &c : cases) {
        const QString trace = q(c.column) + QLatin1Char('=') + q(c.literal);
        SCOPED_TRACE(trace.toStdString());
        exec(QStringLiteral("DELETE FROM v"));
        exec(QStringLiteral("INSERT INTO v (%1) VALUES (%2)").arg(q(c.column), q(c.literal)));
        Query &row = open(QStringLiteral("SELECT %1 FROM v").arg(q(c.column)));
        ASSERT_FALSE(row.eof());
        // Holds for the unreadable values too: a value that cannot be converted is not passed off
        // as NULL.
        EXPECT_FALSE(row.isNull(0));
        if (c.text) {
            EXPECT_EQ(row.text(0), q(c.text));
            EXPECT_TRUE(row.value(0).isValid());
        } else {
            // The error belongs to reading the value: open() has already succeeded with the same
            // value in its first row. Both accessors have to refuse it, so that neither returns a
            // made-up result.
            EXPECT_THROW(row.text(0), ValueError);
            EXPECT_THROW(row.value(0), ValueError);
        }
    }
}

TEST_F(SqliteDriver, TypedValuesAndBytes)
{
    exec(QStringLiteral("CREATE TABLE v (i integer, n numeric(10,2), dt datetime, m text, "
                        "bl blob)"));
    exec(QStringLiteral("INSERT INTO v VALUES (5, 1.5, '2024-02-29 13:45:10', 'Grüße', x'00ff')"));
    Query &row = open(QStringLiteral("SELECT * FROM v"));
    // An integer column gives a 64-bit value although its field type is ftInteger, since SQLite
    // stores up to 64 bits under any integer declaration.
    EXPECT_EQ(row.value(0), QVariant(qint64(5)));
    // Decimals are handed over as text and not as a double.
    EXPECT_EQ(row.value(1), QVariant(QStringLiteral("1.5")));
    EXPECT_EQ(row.value(2).toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10), Qt::UTC));
    EXPECT_EQ(row.value(3), QVariant(QStringLiteral("Grüße"))); // text, not a memo
    EXPECT_EQ(row.bytes(3), QStringLiteral("Grüße").toUtf8());
    EXPECT_EQ(row.bytes(4), QByteArray("\0\xff", 2));
    // The bytes of a number are the digits of its text, not its binary form.
    EXPECT_EQ(row.bytes(0), QByteArray("5"));
}

TEST_F(SqliteDriver, StepErrorEndsTheResultSet)
{
    exec(QStringLiteral("CREATE TABLE big (x integer)"));
    // The second value is the smallest 64-bit integer. Its absolute value does not fit into 64
    // bits, so abs() raises an error on that row.
    exec(QStringLiteral("INSERT INTO big VALUES (1), (-9223372036854775807 - 1), (3)"));
    DriverConnection &driver = m_db.driver();
    // Rowid order needs no sorting, so SQLite works out one row per step: the first row arrives
    // before the second one fails. The cursor is used directly, without a Query in between, to see
    // each fetch.
    auto cursor
        = driver.execute(QStringLiteral("SELECT abs(x) FROM big ORDER BY rowid"), {}, nullptr);
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->fetch());
    EXPECT_EQ(cursor->text(0), QStringLiteral("1"));
    EXPECT_THROW(cursor->fetch(), ProviderError);
    // The statement is not started over: the result set has ended.
    EXPECT_FALSE(cursor->fetch());
    // With no current row left, reading is a wrong use of the cursor and gives a LayerError, not
    // the ProviderError of a failed statement.
    EXPECT_THROW(cursor->text(0), LayerError);
}

TEST_F(SqliteDriver, StatementsWithResultsRunAtExecute)
{
    exec(QStringLiteral("CREATE TABLE r (id integer PRIMARY KEY, name text)"));
    // Two rows are inserted, but a statement that returns rows reports 0 as its affected count.
    EXPECT_EQ(exec(QStringLiteral("INSERT INTO r (name) VALUES ('a'), ('b') RETURNING id")), 0);
    // Both rows are there although exec() never fetched the ids: the statement takes full effect
    // when it is executed, not as its rows are read.
    EXPECT_EQ(open(QStringLiteral("SELECT count(*) FROM r")).text(0), QStringLiteral("2"));
    Query &returning = open(QStringLiteral("UPDATE r SET name = 'c' WHERE id = 2 RETURNING name"));
    EXPECT_EQ(returning.text(0), QStringLiteral("c"));
}

TEST_F(SqliteDriver, CatalogOfAttachedAndTemporaryDatabases)
{
    // AUTOINCREMENT makes SQLite create the table sqlite_sequence, which the listing below expects
    // as a system table.
    exec(QStringLiteral("CREATE TABLE main_t (id integer PRIMARY KEY AUTOINCREMENT)"));
    exec(QStringLiteral("INSERT INTO main_t DEFAULT VALUES"));
    exec(QStringLiteral("ATTACH DATABASE ? AS \"other db\""), {path("other.db")});
    exec(QStringLiteral("CREATE TABLE \"other db\".o_t (x text)"));
    exec(QStringLiteral("CREATE VIEW \"other db\".o_v AS SELECT x FROM o_t"));

    struct Row
    {
        const char *schema;
        const char *name;
        const char *type;
    };
    // Compared by position, so the order is part of the result: the main database comes first,
    // under an empty schema name, then the attached one, and in both sqlite_master leads.
    const Row expected[] = {
        {"", "sqlite_master", "SYSTEM TABLE"},
        {"", "main_t", "TABLE"},
        {"", "sqlite_sequence", "SYSTEM TABLE"},
        {"other db", "sqlite_master", "SYSTEM TABLE"},
        {"other db", "o_t", "TABLE"},
        {"other db", "o_v", "VIEW"},
    };
    QList<SchemaTableRow> rows = m_db.tables();
    ASSERT_EQ(rows.size(), int(std::size(expected)));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(rows[i].schema, q(expected[i].schema));
        EXPECT_EQ(rows[i].name, q(expected[i].name));
        EXPECT_EQ(rows[i].type, q(expected[i].type));
    }

    exec(QStringLiteral("CREATE TEMP TABLE scratch (a integer)"));
    rows = m_db.tables();
    const auto temp = std::find_if(rows.begin(), rows.end(), [](const SchemaTableRow &row) {
        return row.name == QLatin1String("scratch");
    });
    ASSERT_NE(temp, rows.end());
    EXPECT_EQ(temp->schema, QStringLiteral("temp"));
    EXPECT_EQ(temp->type, QStringLiteral("TABLE"));
    // SQLite has no stored procedures; the answer is an empty list and not an error.
    EXPECT_TRUE(m_db.procedures().isEmpty());

    // The schema is passed as its plain name, blank included and without quotes, so the driver has
    // to quote it where it goes into SQL.
    const FieldDefs columns
        = m_db.driver().columns(QStringLiteral("other db"), QStringLiteral("o_t"));
    ASSERT_EQ(columns.size(), 1);
    EXPECT_EQ(int(columns[0].type), int(ftWideString));
}

TEST_F(SqliteDriver, ColumnsAndIndexesOfTable)
{
    // In SQL the quote inside the name is doubled, while the driver calls below take the bare name
    // odd "name. A driver that put the name into its SQL unescaped would fail here.
    exec(QStringLiteral("CREATE TABLE \"odd \"\"name\" (code text PRIMARY KEY, "
                        "qty integer NOT NULL DEFAULT 1 CHECK (qty > 0), anything, "
                        "twice integer GENERATED ALWAYS AS (qty * 2))"));
    const FieldDefs fields = m_db.driver().columns({}, QStringLiteral("odd \"name"));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(int(fields[0].type), int(ftWideString));
    EXPECT_TRUE(fields[1].required);
    EXPECT_EQ(fields[1].defaultText, QStringLiteral("1"));
    // The CHECK rule exists in the table but is not reported with the column.
    EXPECT_EQ(fields[1].constraintText, QString());
    EXPECT_EQ(int(fields[2].type), int(ftWideString));
    EXPECT_EQ(fields[2].size, -1);
    EXPECT_FALSE(fields[2].readOnly);
    EXPECT_TRUE(fields[3].readOnly);

    // A text primary key has an index of its own, so nothing is synthesised.
    const QList<IndexDef> indexes = m_db.driver().indexes({}, QStringLiteral("odd \"name"));
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_EQ(indexes[0].fields, QStringLiteral("code"));
    EXPECT_TRUE(indexes[0].primary);
    EXPECT_TRUE(indexes[0].unique);

    // An unknown table is an error, so it cannot be mistaken for a table without columns. For an
    // existing table without indexes, as below, an empty list is the right answer.
    EXPECT_THROW(m_db.driver().columns({}, QStringLiteral("nosuch")), ProviderError);
    exec(QStringLiteral("CREATE TABLE plain (a integer)"));
    EXPECT_TRUE(m_db.driver().indexes({}, QStringLiteral("plain")).isEmpty());
}

TEST_F(SqliteDriver, TransactionsBegunByStatements)
{
    exec(QStringLiteral("CREATE TABLE t (id integer)"));
    EXPECT_FALSE(m_db.inTransaction());
    m_db.commit(); // nothing open: nothing happens
    exec(QStringLiteral("BEGIN"));
    // The transaction was begun by plain SQL and not through the connection, yet the connection
    // knows of it, and its rollback() and commit() end it.
    EXPECT_TRUE(m_db.inTransaction());
    exec(QStringLiteral("INSERT INTO t VALUES (1)"));
    m_db.rollback();
    EXPECT_FALSE(m_db.inTransaction());
    EXPECT_EQ(open(QStringLiteral("SELECT count(*) FROM t")).text(0), QStringLiteral("0"));

    exec(QStringLiteral("BEGIN"));
    exec(QStringLiteral("INSERT INTO t VALUES (2)"));
    m_db.commit();
    EXPECT_FALSE(m_db.inTransaction());
    // Another connection sees only committed data. Its first row is 2, because the 1 went away
    // with the rollback.
    Connection other;
    other.setConnectionString(QStringLiteral("Data Source=") + path());
    other.open();
    Query query(&other);
    query.setSql(QStringLiteral("SELECT id FROM t"));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("2"));
}

TEST_F(SqliteDriver, CursorOutlivesItsConnectionSafely)
{
    exec(QStringLiteral("CREATE TABLE t (id integer)"));
    exec(QStringLiteral("INSERT INTO t VALUES (1), (2)"));
    // A driver connection of its own, not the one inside m_db, so that the test can destroy it
    // while its cursor is still open.
    auto driver = openDriverConnection(QStringLiteral("Data Source=") + path());
    auto cursor = driver->execute(QStringLiteral("SELECT id FROM t"), {}, nullptr);
    ASSERT_TRUE(cursor);
    // From here the cursor has to keep alive whatever its statement needs. If destroying the
    // connection finalized the statement, the fetch below would use freed memory.
    driver.reset();
    ASSERT_TRUE(cursor->fetch());
    EXPECT_EQ(cursor->text(0), QStringLiteral("1"));
    // The statement is released last, after the connection object has gone; this order has to work
    // too.
    cursor.reset();
}

} // namespace

TEST_F(SqliteDriver, OpenWaitsForALockHeldElsewhere)
{
    exec(QStringLiteral("CREATE TABLE t (id integer)"));
    // Another connection writes and keeps its lock for about a second.
    sqlite3 *holder = nullptr;
    // The lock is held through SQLite's own interface, so neither its start nor its end depends on
    // the driver under test.
    ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(
                  holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The pointer is copied into the thread, but the handle stays owned by the test.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });

    QElapsedTimer waited;
    waited.start();
    Connection db;
    db.setConnectionString(QStringLiteral("Data Source=") + path());
    // An exclusive lock keeps readers out as well, so an open() that reads the file and does not
    // wait would throw here. The check does not end the test on failure, because the thread below
    // still has to be joined: destroying it unjoined would terminate the program.
    EXPECT_NO_THROW(db.open());
    // Joined before the handle is closed, since the thread commits on it.
    release.join();
    sqlite3_close(holder);
    EXPECT_GE(waited.elapsed(), 500);
    EXPECT_LT(waited.elapsed(), Connection::CommandTimeoutSeconds * 1000);
    EXPECT_EQ(open(QStringLiteral("SELECT count(*) FROM t")).text(0), QStringLiteral("1"));
}
