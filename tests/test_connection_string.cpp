#include "session/connection_string.h"
#include "session/db_error.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ConnectionString, ParsesQuotedValuesAndTranslatesOdbcNames)
{
    const auto pairs = parseConnectionString(
        QStringLiteral("Provider=MSDASQL; Driver={PostgreSQL Unicode};Data Source=h;"
                       "Password=\"a;\"\"b\";User ID=u"));
    ASSERT_EQ(pairs.size(), 5);
    EXPECT_EQ(pairValue(pairs, QStringLiteral("password")), QStringLiteral("a;\"b"));
    EXPECT_EQ(pairValue(pairs, QStringLiteral("driver")), QStringLiteral("PostgreSQL Unicode"));

    const ConnectionTarget t = resolveConnectionString(joinConnectionString(pairs));
    EXPECT_EQ(t.kind, ProviderKind::Odbc);
    EXPECT_EQ(t.odbcString,
              QStringLiteral("Driver=PostgreSQL Unicode;SERVER=h;PWD={a;\"b};UID=u;"));
}

TEST(ConnectionString, ChoosesProvider)
{
    EXPECT_EQ(resolveConnectionString(QStringLiteral("Data Source=demo.db")).sqliteFile,
              QStringLiteral("demo.db"));
    EXPECT_EQ(resolveConnectionString(QStringLiteral("DSN=x")).kind, ProviderKind::Odbc);
    EXPECT_EQ(resolveConnectionString(QStringLiteral("Provider=SQLite;Data Source=a")).kind,
              ProviderKind::SQLite);
    try {
        resolveConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=xyz"));
        FAIL();
    } catch (const LayerError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Microsoft.Jet.OLEDB.4.0")));
        EXPECT_FALSE(e.message().contains(QStringLiteral("xyz")));
    }
}

TEST(ConnectionString, ReadsDataLinkFiles)
{
    QTemporaryDir dir;
    const QString utf16 = dir.filePath(QStringLiteral("a.udl"));
    {
        QFile f(utf16);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral(
            "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
            "Data Source=x.db\r\n");
        f.write("\xFF\xFE");
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    EXPECT_EQ(resolveConnectionString(QStringLiteral("FILE NAME=") + utf16).sqliteFile,
              QStringLiteral("x.db"));

    const QString bad = dir.filePath(QStringLiteral("b.udl"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
    }
    EXPECT_THROW(readDataLinkFile(bad), LayerError);
    EXPECT_THROW(readDataLinkFile(dir.filePath(QStringLiteral("missing.udl"))), LayerError);
}

TEST(ConnectionString, OdbcReadsBackInAdoNamesAndRoundTrips)
{
    struct Case
    {
        const char *odbc;
        const char *ado;
    } const cases[] = {
        {"Driver={PostgreSQL Unicode};Server=h;Port=5432;Database=db;Uid=u;Pwd=p;",
         "Provider=MSDASQL;Driver=PostgreSQL Unicode;Data Source=h;Port=5432;Initial Catalog=db;"
         "User ID=u;Password=p;"},
        {"DSN=Sales;UID=u;PWD={x;y};",
         "Provider=MSDASQL;Data Source=Sales;User ID=u;Password=\"x;y\";"},
    };
    for (const Case &c : cases) {
        const QString ado = adoStringForOdbc(QString::fromUtf8(c.odbc));
        EXPECT_EQ(ado, QString::fromUtf8(c.ado));
        const ConnectionTarget again = resolveConnectionString(ado);
        EXPECT_EQ(again.kind, ProviderKind::Odbc);
        EXPECT_EQ(adoStringForOdbc(again.odbcString), ado);
    }
}
