#include "session/connection_description.h"
#include "session/connection_string.h"
#include "shell/connection_builder.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace

TEST(ConnectionBuilderTest, ComposesWithTheNamesTheProgramReads)
{
    ConnectionSettings sqlite;
    sqlite.sqliteFile = QStringLiteral("/data/a b.db");
    EXPECT_EQ(composeConnectionString(sqlite),
              QStringLiteral("Provider=SQLite;Data Source=/data/a b.db;"));

    const QString odbc = composeConnectionString(odbcDriverSettings());
    EXPECT_EQ(odbc,
              QStringLiteral("Provider=MSDASQL;Driver=PostgreSQL Unicode;Data Source=127.0.0.1;"
                             "Port=5432;Initial Catalog=testdb;User ID=tester;"
                             "Password=\"se;cret\";Protocol=7.4-0;"));
    // The description and the user text come out of the composed string.
    QStringList properties;
    EXPECT_EQ(DescribeConnection(odbc, properties), QStringLiteral("\\\\127.0.0.1\\testdb"));
    EXPECT_EQ(userStatusText(properties, QString(), QString()), QStringLiteral("User: tester  "));
    // And the data layer sends the ODBC keys on.
    const ConnectionTarget target = resolveConnectionString(odbc);
    EXPECT_EQ(target.kind, ProviderKind::Odbc);
    EXPECT_TRUE(target.odbcString.contains(QLatin1String("SERVER=127.0.0.1;")));
    EXPECT_TRUE(target.odbcString.contains(QLatin1String("PWD={se;cret};")));

    ConnectionSettings dsn;
    dsn.provider = ConnectionSettings::Provider::Odbc;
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
    sqlite.extra = {{QStringLiteral("Mode"), QStringLiteral("Read")}};

    ConnectionSettings dsn;
    dsn.provider = ConnectionSettings::Provider::Odbc;
    dsn.odbcSource = ConnectionSettings::OdbcSource::DataSourceName;
    dsn.dataSourceName = QStringLiteral("Sales");
    dsn.user = QStringLiteral("u");
    dsn.password = QStringLiteral("p\"w");

    for (const ConnectionSettings &s : {sqlite, odbcDriverSettings(), dsn}) {
        const QString text = composeConnectionString(s);
        EXPECT_EQ(parseConnectionSettings(text), s) << text.toStdString();
    }
}

TEST(ConnectionBuilderTest, PresetsFromStringsWrittenByHand)
{
    // ODBC names, no provider: the driver manager's own string.
    const ConnectionSettings pg = parseConnectionSettings(
        QStringLiteral("Driver={PostgreSQL Unicode};Server=h;Port=1;Database=d;Uid=u;Pwd=p;X=1"));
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
    EXPECT_EQ(other.extra,
              (ConnectionPairs{{QStringLiteral("Provider"), QStringLiteral("SQLOLEDB")}}));

    EXPECT_EQ(parseConnectionSettings(QString()), ConnectionSettings());
}

TEST(ConnectionBuilderTest, ExtraPairsOnePerLine)
{
    const ConnectionPairs pairs = parseExtraPairs(QStringLiteral("a=1\r\n\n  b = x=y \nflag\n"));
    EXPECT_EQ(pairs,
              (ConnectionPairs{{QStringLiteral("a"), QStringLiteral("1")},
                               {QStringLiteral("b"), QStringLiteral("x=y")},
                               {QStringLiteral("flag"), QString()}}));
    EXPECT_EQ(extraPairsText(pairs), QStringLiteral("a=1\nb=x=y\nflag="));
}
