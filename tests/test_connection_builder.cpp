/*
 * Checks both directions between ConnectionSettings, which holds a connection field by field, and
 * its text: composeConnectionString writes the text and parseConnectionSettings reads it back.
 * Composed text is also handed to DescribeConnection, userStatusText and resolveConnectionString,
 * so a key name that the writer and these readers no longer share makes a test fail. The two
 * helpers supply filled-in ODBC and PostgreSQL settings to both the composing and the read-back
 * test, so a changed value there also needs the expected strings changed. The tests work on text
 * alone and open no connection.
 */
#include "session/connection_description.h"
#include "session/connection_string.h"
#include "shell/connection_builder.h"

#include <gtest/gtest.h>

namespace {

// The semicolon in the password would end the pair early if it were written bare, so these
// settings also exercise quoting. odbcSource keeps its default, which makes the composed text name
// a Driver and not a data source name.
ConnectionSettings odbcDriverSettings()
{
    ConnectionSettings s;
    s.provider = ConnectionSettings::Provider::Odbc;
    s.driver = QStringLiteral("PostgreSQL Unicode");
    s.server = QStringLiteral("127.0.0.1");
    s.port = QStringLiteral("5432");
    s.database = QStringLiteral("testdb");
    s.user = QStringLiteral("tester");
    s.password = QStringLiteral("se;cret");
    s.extra = {{QStringLiteral("Protocol"), QStringLiteral("7.4-0")}};
    return s;
}

// Hosts and ports share one field here. The IPv6 address stands in brackets so that its own colons
// are not mixed up with the one before the port: [::1]:5434 is address ::1 and port 5434.
ConnectionSettings postgresSettings()
{
    ConnectionSettings s;
    s.provider = ConnectionSettings::Provider::PostgreSQL;
    s.hosts = QStringLiteral("127.0.0.1:5433,[::1]:5434");
    s.database = QStringLiteral("testdb");
    s.user = QStringLiteral("tester");
    s.password = QStringLiteral("se;cret");
    s.sslMode = QStringLiteral("prefer");
    s.targetSessionAttrs = QStringLiteral("read-write");
    s.extra = {{QStringLiteral("application_name"), QStringLiteral("Reports")}};
    return s;
}

} // namespace

TEST(ConnectionBuilderTest, ComposesWithTheNamesTheProgramReads)
{
    ConnectionSettings sqlite;
    // The provider is left at its default, which the expected text shows to be SQLite. The blank
    // in the path needs no quotes.
    sqlite.sqliteFile = QStringLiteral("/data/a b.db");
    EXPECT_EQ(composeConnectionString(sqlite),
              QStringLiteral("Provider=SQLite;Data Source=/data/a b.db;"));

    // The server goes out as Data Source and the database as Initial Catalog. Only the password
    // gets quotes, because of its semicolon, and the extra pair comes last.
    const QString odbc = composeConnectionString(odbcDriverSettings());
    EXPECT_EQ(odbc,
              QStringLiteral("Provider=MSDASQL;Driver=PostgreSQL Unicode;Data Source=127.0.0.1;"
                             "Port=5432;Initial Catalog=testdb;User ID=tester;"
                             "Password=\"se;cret\";Protocol=7.4-0;"));
    // The description and the user text come out of the composed string.
    QStringList properties;
    // This call fills properties, which userStatusText reads next, so the two must stay in this
    // order.
    EXPECT_EQ(DescribeConnection(odbc, properties), QStringLiteral("\\\\127.0.0.1\\testdb"));
    // The empty strings are the workstation and login names. They do not show up because the
    // string carries a User ID.
    EXPECT_EQ(userStatusText(properties, QString(), QString()), QStringLiteral("User: tester  "));
    // And the data layer sends the ODBC keys on.
    const ConnectionTarget target = resolveConnectionString(odbc);
    EXPECT_EQ(target.kind, ProviderKind::Odbc);
    // Data Source has become SERVER, the name used in the ODBC string.
    EXPECT_TRUE(target.odbcString.contains(QLatin1String("SERVER=127.0.0.1;")));
    // The password changes its quoting on the way: double quotes in the composed string, braces in
    // the ODBC one, both to protect the semicolon.
    EXPECT_TRUE(target.odbcString.contains(QLatin1String("PWD={se;cret};")));

    // The native PostgreSQL provider takes the host list and the libpq keywords as they are.
    const QString pg = composeConnectionString(postgresSettings());
    EXPECT_EQ(pg,
              QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:5433,[::1]:5434;"
                             "Initial Catalog=testdb;User ID=tester;Password=\"se;cret\";"
                             "sslmode=prefer;target_session_attrs=read-write;"
                             "application_name=Reports;"));
    // The host list is described whole, ports and brackets included, as if it were one server
    // name.
    EXPECT_EQ(DescribeConnection(pg, properties),
              QStringLiteral("\\\\127.0.0.1:5433,[::1]:5434\\testdb"));
    const ConnectionTarget native = resolveConnectionString(pg);
    // An ASSERT, because the PostgreSQL parameters read below mean nothing for another kind of
    // target.
    ASSERT_EQ(native.kind, ProviderKind::PostgreSQL);
    const PgConnectParams &p = native.pg;
    // keywords and values run in parallel, and userFirst up to but not including userEnd marks the
    // entries compared here. Both lists have to be cut with the same bounds, or names and values
    // no longer match.
    const QStringList given = p.keywords.mid(p.userFirst, p.userEnd - p.userFirst);
    const QStringList values = p.values.mid(p.userFirst, p.userEnd - p.userFirst);
    EXPECT_EQ(given.join(u' '),
              QStringLiteral(
                  "host port dbname user password sslmode target_session_attrs application_name"));
    EXPECT_EQ(values.mid(0, 2).join(u' '), QStringLiteral("127.0.0.1,::1 5433,5434"));

    ConnectionSettings dsn;
    dsn.provider = ConnectionSettings::Provider::Odbc;
    // In this mode the data source name takes the Data Source key, so the server is written under
    // Server instead, and a driver that is set stays out of the text.
    dsn.odbcSource = ConnectionSettings::OdbcSource::DataSourceName;
    dsn.dataSourceName = QStringLiteral("Sales");
    dsn.server = QStringLiteral("srv");
    dsn.driver = QStringLiteral("ignored in this mode");
    EXPECT_EQ(composeConnectionString(dsn),
              QStringLiteral("Provider=MSDASQL;Data Source=Sales;Server=srv;"));
}

TEST(ConnectionBuilderTest, ReadsBackWhatItComposed)
{
    ConnectionSettings sqlite;
    sqlite.sqliteFile = QStringLiteral("/tmp/x.db");
    // Mode has no field of its own in the settings, so it can only come back through extra.
    sqlite.extra = {{QStringLiteral("Mode"), QStringLiteral("Read")}};

    ConnectionSettings dsn;
    // No driver is set here: composing leaves it out in this mode, so it could not be read back
    // and the comparison would fail.
    dsn.provider = ConnectionSettings::Provider::Odbc;
    dsn.odbcSource = ConnectionSettings::OdbcSource::DataSourceName;
    dsn.dataSourceName = QStringLiteral("Sales");
    dsn.user = QStringLiteral("u");
    // A double quote is also the character that quotes values, so it has to survive both writing
    // and reading.
    dsn.password = QStringLiteral("p\"w");

    // Only the provider is set, so every other field must come back as its default and nothing may
    // land in extra.
    ConnectionSettings bare;
    bare.provider = ConnectionSettings::Provider::PostgreSQL;

    for (const ConnectionSettings &s :
         {sqlite, odbcDriverSettings(), dsn, postgresSettings(), bare}) {
        const QString text = composeConnectionString(s);
        // Whole settings are compared, so a field lost on the way and a pair wrongly left in extra
        // both fail. The text is printed to show which case it was.
        EXPECT_EQ(parseConnectionSettings(text), s) << text.toStdString();
    }
}

TEST(ConnectionBuilderTest, PresetsFromStringsWrittenByHand)
{
    // ODBC names, no provider: the driver manager's own string.
    const ConnectionSettings pg = parseConnectionSettings(
        QStringLiteral("Driver={PostgreSQL Unicode};Server=h;Port=1;Database=d;Uid=u;Pwd=p;X=1"));
    // The provider is worked out from the ODBC key names alone. Server, Uid and the like fill the
    // same fields as their ADO names, the braces around the driver are dropped, and the unknown X
    // goes to extra.
    EXPECT_EQ(pg.provider, ConnectionSettings::Provider::Odbc);
    EXPECT_EQ(pg.odbcSource, ConnectionSettings::OdbcSource::Driver);
    EXPECT_EQ(pg.driver, QStringLiteral("PostgreSQL Unicode"));
    EXPECT_EQ(pg.server, QStringLiteral("h"));
    EXPECT_EQ(pg.port, QStringLiteral("1"));
    EXPECT_EQ(pg.database, QStringLiteral("d"));
    EXPECT_EQ(pg.user, QStringLiteral("u"));
    EXPECT_EQ(pg.password, QStringLiteral("p"));
    EXPECT_EQ(pg.extra, (ConnectionPairs{{QStringLiteral("X"), QStringLiteral("1")}}));

    const ConnectionSettings byDsn = parseConnectionSettings(QStringLiteral("DSN=Sales;UID=u"));
    // The DSN key is what switches the mode from Driver to DataSourceName.
    EXPECT_EQ(byDsn.odbcSource, ConnectionSettings::OdbcSource::DataSourceName);
    EXPECT_EQ(byDsn.dataSourceName, QStringLiteral("Sales"));

    // No provider and no ODBC names: a SQLite file.
    const ConnectionSettings file = parseConnectionSettings(QStringLiteral("Data Source=demo.db"));
    EXPECT_EQ(file.provider, ConnectionSettings::Provider::SQLite);
    EXPECT_EQ(file.sqliteFile, QStringLiteral("demo.db"));
    EXPECT_TRUE(file.extra.isEmpty());

    // A provider the program does not know is kept, so composing does not lose it.
    const ConnectionSettings other
        = parseConnectionSettings(QStringLiteral("Provider=SQLOLEDB;Data Source=SRV"));
    // Only the unknown provider's pair is in extra. Data Source is not, so it was still taken into
    // a field.
    EXPECT_EQ(other.extra,
              (ConnectionPairs{{QStringLiteral("Provider"), QStringLiteral("SQLOLEDB")}}));

    // Empty text is no error and gives the default settings.
    EXPECT_EQ(parseConnectionSettings(QString()), ConnectionSettings());
}

TEST(ConnectionBuilderTest, PresetsPostgresFromLibpqNamesAndUris)
{
    // Builds the expected settings in one line per case. The last argument is itself connection
    // string text, split by parseConnectionString, so several extra pairs fit in it; an empty
    // argument leaves its field empty.
    const auto pg = [](const char *hosts,
                       const char *database,
                       const char *user,
                       const char *password,
                       const char *sslMode,
                       const char *target,
                       const char *extra) {
        ConnectionSettings s;
        s.provider = ConnectionSettings::Provider::PostgreSQL;
        s.hosts = QLatin1String(hosts);
        s.database = QLatin1String(database);
        s.user = QLatin1String(user);
        s.password = QLatin1String(password);
        s.sslMode = QLatin1String(sslMode);
        s.targetSessionAttrs = QLatin1String(target);
        s.extra = parseConnectionString(QLatin1String(extra));
        return s;
    };
    // Hosts and ports are paired by position, so host=a,b with port=1,2 gives a:1,b:2, while a
    // single port=7 is repeated as a:7,b:7. Key names and the provider match in any letter case.
    // For a socket folder, host and port both stay in extra and hosts remains empty. In the URI
    // the password is percent-decoded, p%40ss becoming p@ss, and the query part fills the same
    // fields as the keywords do.
    const struct
    {
        const char *text;
        ConnectionSettings expected;
    } cases[] = {
        // libpq's lists: a port each, or one port for every host.
        {"Provider=PostgreSQL;host=a,b;port=1,2;dbname=d;user=u;password=p;"
         "target_session_attrs=read-write;connect_timeout=5",
         pg("a:1,b:2", "d", "u", "p", "", "read-write", "connect_timeout=5")},
        {"provider=postgresql;HOST=a,b;Port=7", pg("a:7,b:7", "", "", "", "", "", "")},
        // A socket folder keeps its port apart.
        {"Provider=PostgreSQL;host=/run/pg;port=5433",
         pg("", "", "", "", "", "", "host=/run/pg;port=5433")},
        {"postgresql://u:p%40ss@h1:1,h2:2/db?sslmode=require&target_session_attrs=primary",
         pg("h1:1,h2:2", "db", "u", "p@ss", "require", "primary", "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ConnectionSettings s = parseConnectionSettings(QLatin1String(c.text));
        // On failure the parsed settings are printed as a composed string, which shows the fields
        // that differ in readable form.
        EXPECT_EQ(s, c.expected) << composeConnectionString(s).toStdString();
    }
    // What the ODBC driver manager reads stays with ODBC, PostgreSQL's driver too.
    EXPECT_EQ(parseConnectionSettings(
                  QStringLiteral("Driver={PostgreSQL Unicode};Server=h;Port=1;Database=d"))
                  .provider,
              ConnectionSettings::Provider::Odbc);
    // Here the provider says ODBC outright, and a driver named after PostgreSQL does not change
    // that.
    EXPECT_EQ(parseConnectionSettings(QStringLiteral("Provider=MSDASQL;Driver=PostgreSQL Unicode"))
                  .provider,
              ConnectionSettings::Provider::Odbc);
}

TEST(ConnectionBuilderTest, ExtraPairsOnePerLine)
{
    // Each line is split at its first equals sign and trimmed, so "  b = x=y " gives b and x=y.
    // Blank lines are skipped, both line endings are accepted, and a line without an equals sign
    // becomes a name with an empty value.
    const ConnectionPairs pairs = parseExtraPairs(QStringLiteral("a=1\r\n\n  b = x=y \nflag\n"));
    EXPECT_EQ(pairs,
              (ConnectionPairs{{QStringLiteral("a"), QStringLiteral("1")},
                               {QStringLiteral("b"), QStringLiteral("x=y")},
                               {QStringLiteral("flag"), QString()}}));
    // Writing tidies the text and does not repeat it exactly: flag comes back as "flag=", and
    // there is no final line break.
    EXPECT_EQ(extraPairsText(pairs), QStringLiteral("a=1\nb=x=y\nflag="));
}
