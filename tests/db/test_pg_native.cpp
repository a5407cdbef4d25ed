#include "exchange/csv_writer.h"
#include "exchange/xml_packet.h"
#include "session/connection.h"
#include "session/connection_description.h"
#include "session/db_error.h"
#include "session/driver.h"
#include "session/pg_support.h"
#include "session/query.h"
#include "tests/db/test_backends.h"
#include "tests/run_welkor.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

QString nativeString()
{
    QTemporaryDir dir;
    return backendConnectionString(Backend::PgNative, dir);
}

qint64 count(DriverConnection &db, const QString &sql, const QVariantList &params = {})
{
    std::unique_ptr<DriverCursor> cursor = db.execute(sql, params, nullptr);
    EXPECT_TRUE(cursor && cursor->fetch());
    return cursor ? cursor->value(0).toLongLong() : -1;
}

// An open connection to the test server's database.
class PgNative : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString cs = nativeString();
        REQUIRE_SERVER(Backend::PgNative, cs);
        m_db.setConnectionString(cs);
        m_db.open();
    }
    void TearDown() override
    {
        for (const QString &sql : std::as_const(m_drops)) {
            try {
                d().execute(sql, {}, nullptr);
            } catch (const DbError &) {
            }
        }
    }
    DriverConnection &d() { return m_db.driver(); }

    // A table of the test's own, dropped when the test ends; its name starts with tag.
    QString createTable(const char *tag, const QString &columns)
    {
        const QString table = QStringLiteral("%1_%2")
                                  .arg(QLatin1String(tag))
                                  .arg(QCoreApplication::applicationPid());
        d().execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table), {}, nullptr);
        d().execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns), {}, nullptr);
        dropAtEnd(QStringLiteral("DROP TABLE ") + table);
        return table;
    }
    // Runs sql when the test ends, before what was asked earlier.
    void dropAtEnd(const QString &sql) { m_drops.prepend(sql); }

    Connection m_db;
    QStringList m_drops;
};

TEST(PgNativeOpen, ConnectionErrorsNameTheProblemAndNeverThePassword)
{
    const QString cs = nativeString();
    REQUIRE_SERVER(Backend::PgNative, cs);
    const QString port = qEnvironmentVariable("WELKOR_PG_PORT");
    const QString secret = QStringLiteral("Wr0ng-pass%zz");
    const struct
    {
        QString source;
        const char *reason;
    } cases[] = {
        {QStringLiteral("Provider=PostgreSQL;host=127.0.0.1;port=%1;dbname=testdb;user=tester;"
                        "password=%2")
             .arg(port, secret),
         "password authentication failed for user \"tester\""},
        {QStringLiteral("Provider=PostgreSQL;Data Source=no-such-host.invalid;User ID=tester;"
                        "Password=%1")
             .arg(secret),
         "no-such-host.invalid"},
        {QStringLiteral("Provider=PostgreSQL;host=127.0.0.1;port=%1;dbname=testdb;user=tester;"
                        "password=%2;sslmode=require")
             .arg(port, secret),
         "SSL"},
        {QStringLiteral("postgresql://tester:%1@127.0.0.1:%2/testdb").arg(secret, port),
         "percent-encoded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Connection db;
        db.setConnectionString(c.source);
        try {
            db.open();
            ADD_FAILURE() << "opened";
        } catch (const ProviderError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("Wr0ng")))
                << e.message().toStdString();
            EXPECT_EQ(e.source(), QStringLiteral("PostgreSQL"));
            EXPECT_NE(e.code(), 0);
        }
        EXPECT_FALSE(db.connected());
    }
}

TEST(PgNativeOpen, UriOpensAndIsDescribedByHostAndDatabase)
{
    const QString cs = nativeString();
    REQUIRE_SERVER(Backend::PgNative, cs);
    const QString port = qEnvironmentVariable("WELKOR_PG_PORT");
    const QString uri = QStringLiteral("postgresql://tester:secret@127.0.0.1:%1/testdb").arg(port);
    Connection db;
    db.setConnectionString(uri);
    db.open();
    EXPECT_EQ(db.connectionString(), uri);
    QStringList properties;
    EXPECT_EQ(DescribeConnection(describedConnectionString(db.connectionString()), properties),
              QStringLiteral("\\\\127.0.0.1:%1\\testdb").arg(port));
    EXPECT_EQ(propertyValue(properties, QStringLiteral("User ID")), QStringLiteral("tester"));
    EXPECT_EQ(count(db.driver(), QStringLiteral("SELECT 41 + ?"), {1}), 42);
}

// A statement sent while another result still streams reads that result into memory first:
// both go on.
TEST_F(PgNative, StreamedResultSurvivesAnotherStatement)
{
    DriverConnection &d = this->d();
    std::unique_ptr<DriverCursor> rows
        = d.execute(QStringLiteral("SELECT g FROM generate_series(1, 5000) g"), {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->fetch());
    EXPECT_EQ(rows->text(0), QStringLiteral("1"));
    EXPECT_EQ(count(d, QStringLiteral("SELECT count(*) FROM generate_series(1, ?) g"), {7}), 7);
    std::unique_ptr<PreparedStatement> prepared = d.prepare(QStringLiteral("SELECT ? * 2"));
    qint64 n = 1;
    while (rows->fetch())
        ++n;
    EXPECT_EQ(n, 5000);
    std::unique_ptr<DriverCursor> doubled = prepared->execute({21}, nullptr);
    ASSERT_TRUE(doubled && doubled->fetch());
    EXPECT_EQ(doubled->value(0).toLongLong(), 42);

    // A result left half read is dropped when its cursor goes; the connection goes on.
    rows = d.execute(QStringLiteral("SELECT g FROM generate_series(1, 5000) g"), {}, nullptr);
    ASSERT_TRUE(rows->fetch());
    rows.reset();
    EXPECT_EQ(count(d, QStringLiteral("SELECT 5")), 5);
}

// Stop also holds while a cursor waits for rows the server has not sent yet.
TEST_F(PgNative, CancelStopsAStatementWhoseRowsAreStillComing)
{
    DriverConnection &d = this->d();
    d.setCommandTimeout(0);
    // The first rows fill the server's send buffer, so they come at once; the last waits.
    std::unique_ptr<DriverCursor> rows = d.execute(
        QStringLiteral("SELECT repeat('x', 10000), pg_sleep(CASE WHEN g = 100 THEN 60 ELSE 0 END) "
                       "FROM generate_series(1, 100) g"),
        {},
        nullptr);
    ASSERT_TRUE(rows && rows->fetch());
    const auto begin = std::chrono::steady_clock::now();
    std::thread stopper([&d] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(d.cancel());
    });
    int read = 1;
    try {
        while (rows->fetch())
            ++read;
        ADD_FAILURE() << "the last row came";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.code(), pgSqlStateCode("57014")) << e.message().toStdString();
    }
    stopper.join();
    EXPECT_LT(read, 100);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(rows->fetch());
    rows.reset();
    EXPECT_EQ(count(d, QStringLiteral("SELECT 8")), 8);
}

// Statement names are unique for the connection's life and freed with their statement.
TEST_F(PgNative, PreparedStatementsAreDeallocatedWhenFreed)
{
    DriverConnection &d = this->d();
    const QString live = QStringLiteral("SELECT count(*) FROM pg_prepared_statements");
    const qint64 before = count(d, live);
    {
        auto a = d.prepare(QStringLiteral("SELECT ?"));
        auto b = d.prepare(QStringLiteral("SELECT ?"));
        EXPECT_EQ(count(d, live), before + 2);
        EXPECT_EQ(a->execute({QStringLiteral("x")}, nullptr)->fetch(), true);
    }
    EXPECT_EQ(count(d, live), before);

    // In a failed transaction the server refuses DEALLOCATE: it follows the transaction's end.
    d.execute(QStringLiteral("BEGIN"), {}, nullptr);
    {
        auto c = d.prepare(QStringLiteral("SELECT ?"));
        EXPECT_THROW(d.execute(QStringLiteral("SELECT 1/0"), {}, nullptr), ProviderError);
    }
    d.execute(QStringLiteral("ROLLBACK"), {}, nullptr);
    EXPECT_EQ(count(d, live), before);
}

// The transaction state is the server's: also where no statement word tells.
TEST_F(PgNative, TransactionStateIsTheServers)
{
    DriverConnection &d = this->d();
    const struct
    {
        const char *sql;
        bool fails;
        bool open;
    } steps[] = {
        {"SELECT 1", false, false},
        {"/* first */ begin", false, true},
        {"SELECT 1/0", true, true},
        {"SELECT 1", true, true},
        {"rollback", false, false},
        {"START TRANSACTION ISOLATION LEVEL SERIALIZABLE", false, true},
        {"COMMIT AND CHAIN", false, true},
        {"END", false, false},
        {"DO $$ BEGIN PERFORM 1; END $$", false, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.sql);
        if (s.fails)
            EXPECT_THROW(d.execute(QString::fromUtf8(s.sql), {}, nullptr), ProviderError);
        else
            d.execute(QString::fromUtf8(s.sql), {}, nullptr);
        EXPECT_EQ(d.inTransaction(), s.open);
    }
    d.beginTransaction();
    EXPECT_TRUE(d.inTransaction());
    d.rollback();
    EXPECT_FALSE(d.inTransaction());
}

TEST_F(PgNative, ErrorsKeepDetailHintAndSqlState)
{
    DriverConnection &d = this->d();
    try {
        d.execute(QStringLiteral("DO $$ BEGIN RAISE EXCEPTION 'broken' USING DETAIL = 'why', "
                                 "HINT = 'fix', ERRCODE = '22012'; END $$"),
                  {},
                  nullptr);
        FAIL() << "no error";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("broken\nDETAIL:  why\nHINT:  fix"));
        EXPECT_EQ(e.code(), pgSqlStateCode("22012"));
        EXPECT_EQ(e.source(), QStringLiteral("PostgreSQL"));
        EXPECT_FALSE(e.connectionLost());
    }
}

// An export reads its rows through COPY and writes the very bytes the ODBC path writes.
TEST_F(PgNative, CopyExportWritesWhatTheOdbcPathWrites)
{
    QTemporaryDir dir;
    const QString odbc = backendConnectionString(Backend::Postgres, dir);
    REQUIRE_SERVER(Backend::Postgres, odbc);
    DriverConnection &d = this->d();
    const QString table = createTable(
        "pgcopy",
        QStringLiteral("id serial PRIMARY KEY, t text, v varchar(10) NOT NULL, n numeric(10,3), "
                       "f float8, b boolean, d date, ts timestamp, tz timestamptz, tm time, "
                       "bin bytea, u uuid, j jsonb, m money"));
    d.execute(QStringLiteral("INSERT INTO %1 (t, v, n, f, b, d, ts, tz, tm, bin, u, j, m) VALUES "
                             "(E'tab\\there\\nline \"q\" back\\\\slash ;,', 'ünï', 12.5, 0.1, "
                             "true, '2024-02-29', '2024-02-29 13:45:10.123456', "
                             "'2024-02-29 13:45:10+00', '13:45:10.5', '\\x00ff0a5c', "
                             "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": \"x\\ty\"}', "
                             "12.34), "
                             "(NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                             "NULL, NULL), "
                             "('', 'x', -0.001, 1e300, false, '0001-01-01', '2000-01-01 00:00:00', "
                             "NULL, '00:00:00', '', NULL, 'null', -5)")
                  .arg(table),
              {},
              nullptr);
    Connection other;
    other.setConnectionString(odbc);
    other.open();
    const QString select = QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table);
    auto written = [&](Connection &db, bool bulk, bool xml) {
        Query query(&db);
        query.setSql(select);
        query.setBulk(bulk);
        query.open();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        CsvOptions quoted;
        quoted.quoteStrings = true;
        EXPECT_EQ(xml ? ExportDataSetToXML(query, buffer) : WriteCSV(query, buffer, quoted), 3);
        return buffer.data();
    };
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML" : "CSV");
        const QByteArray native = written(m_db, true, xml);
        EXPECT_EQ(native, written(other, false, xml));
        // Rows read one by one say nothing of NOT NULL columns; the XML names them.
        if (!xml) {
            EXPECT_EQ(native, written(m_db, false, xml));
        }
    }
    // The connection goes on after a COPY, also one left half read.
    Query half(&m_db);
    half.setBulk(true);
    half.setSql(select);
    half.open();
    EXPECT_EQ(count(d, QStringLiteral("SELECT count(*) FROM %1").arg(table)), 3);
    half.next();
    EXPECT_EQ(half.text(0), QStringLiteral("2"));
    half.close();
    EXPECT_EQ(count(d, QStringLiteral("SELECT 3")), 3);
}

// Names are the server's, exactly: "Foo" and "foo" in one schema are two tables (and two
// functions), and a name in other letters reaches neither.
TEST_F(PgNative, NamesThatDifferInCaseNameDifferentObjects)
{
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString upper = QStringLiteral("Pgcase_") + tag;
    const QString lower = upper.toLower();
    DriverConnection &d = this->d();
    dropAtEnd(QStringLiteral("DROP TABLE IF EXISTS \"%1\", \"%2\"").arg(upper, lower));
    dropAtEnd(QStringLiteral("DROP FUNCTION IF EXISTS \"%1\"(integer), \"%2\"(text, text)")
                  .arg(upper, lower));
    d.execute(QStringLiteral("CREATE TABLE \"%1\" (id integer PRIMARY KEY, name text NOT NULL)")
                  .arg(upper),
              {},
              nullptr);
    d.execute(QStringLiteral("CREATE TABLE \"%1\" (note text)").arg(lower), {}, nullptr);
    d.execute(QStringLiteral("CREATE FUNCTION \"%1\"(a integer) RETURNS integer "
                             "LANGUAGE sql AS 'SELECT a'")
                  .arg(upper),
              {},
              nullptr);
    d.execute(QStringLiteral("CREATE FUNCTION \"%1\"(x text, y text) RETURNS text "
                             "LANGUAGE sql AS 'SELECT x || y'")
                  .arg(lower),
              {},
              nullptr);

    const auto names = [](const auto &list) {
        QStringList out;
        for (const auto &item : list)
            out.append(item.name);
        return out.join(u',').toStdString();
    };
    const QString mixed = upper.toUpper();
    const struct
    {
        QString schema;
        QString name;
        const char *columns;
        qsizetype indexes;
        const char *params;
    } cases[] = {
        {QStringLiteral("public"), upper, "id,name", 1, "returnValue,a"},
        {QStringLiteral("public"), lower, "note", 0, "returnValue,x,y"},
        {QString(), upper, "id,name", 1, "returnValue,a"},
        {QString(), lower, "note", 0, "returnValue,x,y"},
        {QStringLiteral("public"), mixed, "", 0, ""},
        {QStringLiteral("PUBLIC"), upper, "", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.schema + QLatin1Char('.') + c.name).toStdString());
        EXPECT_EQ(names(d.columns(c.schema, c.name)), c.columns);
        EXPECT_EQ(d.indexes(c.schema, c.name).size(), c.indexes);
        EXPECT_EQ(names(d.procedureParams(c.schema, c.name)), c.params);
    }
}

// A result's columns that are NOT NULL columns of a table are required, as psqlODBC reports
// them, on every way a query runs but a script's listing (which never asks).
TEST_F(PgNative, NotNullColumnsOfResultsAreRequiredAsOnTheOdbcPath)
{
    QTemporaryDir dir;
    const QString odbc = backendConnectionString(Backend::Postgres, dir);
    REQUIRE_SERVER(Backend::Postgres, odbc);
    DriverConnection &d = this->d();
    const QString table
        = createTable("pgreq",
                      QStringLiteral("id integer PRIMARY KEY, a text NOT NULL, b text, "
                                     "c varchar(5) NOT NULL DEFAULT 'x'"));
    d.execute(QStringLiteral("INSERT INTO %1 VALUES (1, 'a', NULL, 'c')").arg(table), {}, nullptr);
    Connection other;
    other.setConnectionString(odbc);
    other.open();

    const auto required = [](const FieldDefs &fields) {
        QString flags;
        for (const FieldDef &f : fields)
            flags += f.required ? QLatin1Char('R') : QLatin1Char('-');
        return flags.toStdString();
    };
    const struct
    {
        QString sql;
        QVariantList params;
        const char *flags;
    } cases[] = {
        {QStringLiteral("SELECT * FROM %1").arg(table), {}, "RR-R"},
        {QStringLiteral("SELECT b, id + 1 AS e, c, a FROM %1;").arg(table), {}, "--RR"},
        {QStringLiteral("SELECT a, b FROM %1 WHERE id = ?").arg(table), {1}, "R-"},
        {QStringLiteral("SELECT count(*) FROM %1").arg(table), {}, "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        for (Connection *db : {&m_db, &other}) {
            DriverConnection &driver = db->driver();
            SCOPED_TRACE(driver.connectionString().startsWith(QLatin1String("Provider=PostgreSQL"))
                             ? "native"
                             : "ODBC");
            EXPECT_EQ(required(driver.execute(c.sql, c.params, nullptr)->fields()), c.flags);
            EXPECT_EQ(
                required(
                    driver.prepare(c.sql, ResultSize::Any)->execute(c.params, nullptr)->fields()),
                c.flags);
            if (c.params.isEmpty()) {
                EXPECT_EQ(required(driver.executeBulk(c.sql, nullptr)->fields()), c.flags);
            }
            Query query(db);
            query.setSql(c.sql);
            query.setParams(c.params);
            query.open();
            EXPECT_EQ(required(query.fields()), c.flags);
        }
    }
    // Described first, a statement still runs as it would at once: in a failed transaction
    // the server's own refusal, and the transaction stays failed for the ROLLBACK.
    d.execute(QStringLiteral("BEGIN"), {}, nullptr);
    EXPECT_THROW(d.execute(QStringLiteral("SELECT 1/0"), {}, nullptr), ProviderError);
    try {
        d.execute(QStringLiteral("SELECT * FROM %1").arg(table), {}, nullptr);
        ADD_FAILURE() << "a statement ran in a failed transaction";
    } catch (const ProviderError &e) {
        EXPECT_EQ(e.code(), pgSqlStateCode("25P02")) << e.message().toStdString();
    }
    EXPECT_TRUE(d.inTransaction());
    d.execute(QStringLiteral("ROLLBACK"), {}, nullptr);
    // A '?' is the server's operator when nothing is bound.
    EXPECT_EQ(
        count(d,
              QStringLiteral("SELECT count(*) FROM %1 WHERE '{\"a\": 1}'::jsonb ? 'a'").arg(table)),
        1);
}

// The server's messages follow the lines of the statement that caused them, in the runner as
// in the editor; a failing statement's too.
TEST(PgNativeOpen, NoticesFollowTheirStatementsLines)
{
    const QString cs = nativeString();
    REQUIRE_SERVER(Backend::PgNative, cs);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WELKOR_CONNECTION"), cs);
    const QByteArray script
        = "DO $$ BEGIN RAISE NOTICE 'first %', 1; RAISE WARNING 'second'; END $$;\n"
          "SELECT 1 AS one;\n"
          "DO $$ BEGIN RAISE NOTICE 'before'; PERFORM 1/0; END $$;\n";
    const RunnerOutcome run = runWelkorProcess({}, env, script, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = maskTimes(run.out).split(QLatin1Char('\n'));
    const qsizetype first = lines.indexOf(QStringLiteral("NOTICE:  first 1"));
    ASSERT_GE(first, 2) << run.out.toStdString();
    EXPECT_EQ(lines[first - 2], QStringLiteral("0 row(s) affected."));
    EXPECT_EQ(lines[first - 1], QStringLiteral("Exec time: #.## s"));
    EXPECT_EQ(lines[first + 1], QStringLiteral("WARNING:  second"));
    EXPECT_EQ(run.out.count(QStringLiteral("NOTICE:")), 2) << run.out.toStdString();
    const qsizetype before = lines.indexOf(QStringLiteral("NOTICE:  before"));
    ASSERT_GT(before, first);
    EXPECT_TRUE(lines[before - 1].contains(QStringLiteral("division by zero")))
        << run.out.toStdString();
}

// A private server whose every process is stopped: neither the statement nor a cancel
// request is answered. The statement still ends, within the timeout and 3 s.
TEST(PgNativeOpen, StalledServerEndsStatementAndCancelReturns)
{
    if (nativeString().isEmpty())
        GTEST_SKIP() << "PostgreSQL test server not configured";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The server runs as its own user, which must reach the folder.
    QFile::setPermissions(dir.path(),
                          QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString server = dir.filePath(QStringLiteral("pg"));
    const QString script
        = QStringLiteral(WELKOR_TEST_DIR) + QStringLiteral("/../tools/pg-test-server.sh");
    QProcess start;
    start.start(script, {QStringLiteral("start"), server});
    ASSERT_TRUE(start.waitForFinished(120000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    struct Stop
    {
        QString script;
        QString dir;
        ~Stop() { QProcess::execute(script, {QStringLiteral("stop"), dir}); }
    } stop{script, server};
    const QString exports = QString::fromUtf8(start.readAllStandardOutput());
    const QRegularExpressionMatch port
        = QRegularExpression(QStringLiteral("WELKOR_PG_PORT=(\\d+)")).match(exports);
    ASSERT_TRUE(port.hasMatch()) << exports.toStdString();

    Connection db;
    db.setConnectionString(QStringLiteral("Provider=PostgreSQL;host=127.0.0.1;port=%1;"
                                          "dbname=testdb;user=tester;password=secret")
                               .arg(port.captured(1)));
    db.open();

    // The postmaster and all its children.
    QFile pidFile(server + QStringLiteral("/data/postmaster.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLongLong());
    QList<pid_t> pids{postmaster};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster)
            pids.append(pid_t(entry.toLongLong()));
    }
    struct Resume
    {
        QList<pid_t> pids;
        ~Resume()
        {
            for (pid_t p : pids)
                kill(p, SIGCONT);
        }
    } resume{pids};
    for (pid_t p : pids)
        ASSERT_EQ(kill(p, SIGSTOP), 0);

    DriverConnection &d = db.driver();
    d.setCommandTimeout(1);
    const auto begin = std::chrono::steady_clock::now();
    std::thread stopper([&d] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Returns at once although the server will never answer the request.
        const auto asked = std::chrono::steady_clock::now();
        d.cancel();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    });
    try {
        d.execute(QStringLiteral("SELECT 1"), {}, nullptr);
        ADD_FAILURE() << "a stopped server answered";
    } catch (const ProviderError &e) {
        EXPECT_TRUE(e.message().startsWith(commandTimeoutMessage(1))) << e.message().toStdString();
        EXPECT_TRUE(e.connectionLost());
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
    EXPECT_FALSE(d.alive());
}

} // namespace
