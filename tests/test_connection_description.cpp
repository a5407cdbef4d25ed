/*
 * Runs tables of connection strings through the functions that turn them into text for the user.
 * describedConnectionString first opens up ODBC strings and data link files, DescribeConnection
 * then returns the description and fills a property list, captionFor shortens the description, and
 * userStatusText looks for the user in the list. The list is therefore only valid for the string
 * described last. The closing tests cover how a connection source is split into a data link name
 * or a plain string and put together again.
 */
#include "session/connection_description.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

TEST(ConnectionDescription, DescribesAndCaptions)
{
    struct Case
    {
        const char *connectionString;
        const char *description;
        const char *caption;
    };
    // A server and a catalog give \\server\catalog, and a lone Data Source stands as it is. An
    // empty Data Source falls through to Database File, key names match in any letter case, and
    // the first of two equal keys wins. The caption keeps what follows the last slash, backslash
    // or colon, which is why SRV:5432 becomes [5432]. The DSN string has no description here
    // because it is passed in directly; after describedConnectionString the same string gives
    // "pg", as a later test shows.
    const Case cases[] = {
        {R"(Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=Sales)",
         R"(\\SRV\Sales)",
         "[Sales] - Welkor"},
        {R"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\db\a.mdb)",
         R"(C:\db\a.mdb)",
         "[a.mdb] - Welkor"},
        {R"(Data Source=SRV;Initial File Name=C:\x.mdf)",
         R"(\\SRV - C:\x.mdf)",
         "[x.mdf] - Welkor"},
        {"Provider=SQLite;Data Source=/home/u/a.db", "/home/u/a.db", "[a.db] - Welkor"},
        {"Provider=MSDASQL;DSN=pg;User ID=sa", "", "[] - Welkor"},
        {"", "", "[] - Welkor"},
        {R"(Database File=C:\d\f.sdf)", R"(C:\d\f.sdf)", "[f.sdf] - Welkor"},
        {"Data Source=;Database File=/tmp/z.db", "/tmp/z.db", "[z.db] - Welkor"},
        {"data source=h;INITIAL CATALOG=db", R"(\\h\db)", "[db] - Welkor"},
        {"Initial Catalog=db", R"(\\\db)", "[db] - Welkor"},
        {"Data Source = x", "", "[] - Welkor"}, // blanks are part of the name
        {"Data Source=demo.db;Data Source=other.db", "demo.db", "[demo.db] - Welkor"},
        {"Data Source=SRV:5432", "SRV:5432", "[5432] - Welkor"},
    };
    for (const Case &c : cases) {
        // The list starts with an old entry to prove that DescribeConnection replaces the contents
        // and does not append to them.
        QStringList properties{QStringLiteral("stale=1")};
        const QString description
            = DescribeConnection(QString::fromUtf8(c.connectionString), properties);
        EXPECT_EQ(description, QString::fromUtf8(c.description)) << c.connectionString;
        // The caption is made from the description alone, so an empty description still gives a
        // caption with empty brackets.
        EXPECT_EQ(captionFor(description), QString::fromUtf8(c.caption)) << c.connectionString;
        EXPECT_FALSE(properties.contains(QStringLiteral("stale=1")));
    }
}

TEST(ConnectionDescription, SplitsPropertiesAtEverySemicolon)
{
    struct Case
    {
        const char *connectionString;
        std::vector<const char *> lines;
    };
    // A quote only protects semicolons when it opens an item: "Data Source=x;y" stays in one
    // piece, while Data Source="a;b" is cut in two and keeps its quotes. Within a quoted item a
    // doubled quote stands for one, text after the closing quote becomes an item of its own, and
    // an unclosed quote runs to the end of the string. Blanks are kept, and a final semicolon adds
    // an empty item, though an empty string gives an empty list.
    const Case cases[] = {
        {"", {}},
        {"a=1;b=2", {"a=1", "b=2"}},
        {"a=1;b=2;", {"a=1", "b=2", ""}},
        {"a=1;;b=2", {"a=1", "", "b=2"}},
        {";", {"", ""}},
        {" a = 1 ; b", {" a = 1 ", " b"}},
        {R"("Data Source=x;y";b=2)", {"Data Source=x;y", "b=2"}},
        {R"("a=""q""";b)", {R"(a="q")", "b"}},
        {R"("a=1"tail;b)", {"a=1", "tail", "b"}},
        {R"("unterminated;x)", {"unterminated;x"}},
        {R"(Data Source="a;b")", {R"(Data Source="a)", R"(b")"}},
    };
    for (const Case &c : cases) {
        QStringList properties;
        DescribeConnection(QString::fromUtf8(c.connectionString), properties);
        QStringList expected;
        for (const char *line : c.lines)
            expected.append(QString::fromUtf8(line));
        EXPECT_EQ(properties, expected) << c.connectionString;
    }
    QStringList properties;
    // Holds a repeated name in two spellings, an item without an equals sign and one without a
    // name, so the lookups below meet irregular items.
    DescribeConnection(QStringLiteral("User ID=a;user id=b;x;=v"), properties);
    // The name is matched without regard to case and the first match wins, so this gives a and not
    // b.
    EXPECT_EQ(propertyValue(properties, QStringLiteral("USER ID")), QStringLiteral("a"));
    // An item without an equals sign has no value and reads the same as an absent one. In Qt a
    // null and an empty QString compare equal, so these checks do not tell the two apart.
    EXPECT_EQ(propertyValue(properties, QStringLiteral("x")), QString());
    EXPECT_EQ(propertyValue(properties, QStringLiteral("missing")), QString());
}

TEST(ConnectionDescription, UserStatusText)
{
    QStringList properties;
    DescribeConnection(QStringLiteral("Data Source=SRV;User ID=sa;Password=x"), properties);
    // A User ID in the string takes precedence over the workstation and login names passed in.
    EXPECT_EQ(userStatusText(properties, QStringLiteral("ws1"), QStringLiteral("bob")),
              QStringLiteral("User: sa  "));

    DescribeConnection(QStringLiteral("Data Source=SRV;User ID=;Password=x"), properties);
    // An empty User ID counts as none, so the workstation's user is shown instead. The computer
    // name is put in capitals, ws1 becoming WS1, while the login name keeps its case.
    EXPECT_EQ(userStatusText(properties, QStringLiteral("ws1"), QStringLiteral("bob")),
              QStringLiteral("User: WS1\\bob  "));

    EXPECT_FALSE(loginName().isEmpty());
    EXPECT_EQ(computerName(), computerName().toUpper());
    // Without the two names, the function takes them from computerName and loginName. The
    // properties still come from the string with the empty User ID, or this text would not be
    // chosen.
    EXPECT_EQ(userStatusText(properties),
              QStringLiteral("User: %1\\%2  ").arg(computerName(), loginName()));
}

TEST(ConnectionDescription, OdbcAndDataLinkSourcesAreNamedByServerAndDatabase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString udl = dir.filePath(QStringLiteral("pg.udl"));
    {
        // The inner block destroys the QFile, which closes it and puts its contents on disk before
        // the cases read it.
        QFile file(udl);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                   "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=db1;Database=sales;"
                   "Uid=ann;Pwd=x\r\n");
    }
    struct Case
    {
        QString connectionString;
        const char *description;
        const char *caption;
        const char *user; // "" when the workstation's user is shown
    };
    // A DSN stands in for the server when there is none, so DSN=pg;Database=shop gives \\pg\shop.
    // A server without a database is shown bare, and its port is left out. A data link is
    // described by the string inside the file, so its user, ann, is found too. Uid counts as the
    // user even in a SQLite string. A file that does not exist gives an empty description and no
    // exception.
    const Case cases[] = {
        {QStringLiteral("Driver={PostgreSQL Unicode};Server=localhost;Database=mydb;Uid=bob"),
         R"(\\localhost\mydb)",
         "[mydb] - Welkor",
         "bob"},
        {QStringLiteral("Provider=MSDASQL;DSN=pg;User ID=sa"), "pg", "[pg] - Welkor", "sa"},
        {QStringLiteral("DSN=pg;Database=shop"), R"(\\pg\shop)", "[shop] - Welkor", ""},
        {QStringLiteral("Driver=x;Server=h;Port=5432"), R"(h)", "[h] - Welkor", ""},
        {QStringLiteral("FILE NAME=") + udl, R"(\\db1\sales)", "[sales] - Welkor", "ann"},
        // Not ODBC, or not readable: described as they stand.
        {QStringLiteral("Provider=SQLite;Data Source=/d/a.db;Uid=u"),
         "/d/a.db",
         "[a.db] - Welkor",
         "u"},
        {QStringLiteral("Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=Sales"),
         R"(\\SRV\Sales)",
         "[Sales] - Welkor",
         ""},
        {QStringLiteral("FILE NAME=") + dir.filePath(QStringLiteral("missing.udl")),
         "",
         "[] - Welkor",
         ""},
    };
    for (const Case &c : cases) {
        QStringList properties;
        // describedConnectionString has to run first: DescribeConnection on its own finds no name
        // in strings such as DSN=pg.
        const QString description
            = DescribeConnection(describedConnectionString(c.connectionString), properties);
        EXPECT_EQ(description, QString::fromUtf8(c.description))
            << c.connectionString.toStdString();
        EXPECT_EQ(captionFor(description), QString::fromUtf8(c.caption));
        const QString user = QString::fromUtf8(c.user);
        EXPECT_EQ(userStatusText(properties, QStringLiteral("ws"), QStringLiteral("me")),
                  user.isEmpty() ? QStringLiteral("User: WS\\me  ")
                                 : QStringLiteral("User: %1  ").arg(user))
            << c.connectionString.toStdString();
    }
}

TEST(ConnectionDescription, DataLinkFolderIsInTheUserDataFolder)
{
    // Both sides ask Qt for the folder at run time, so the test does not depend on the home folder
    // or application name it runs under.
    EXPECT_EQ(dataLinkFolder(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                  + QStringLiteral("/Data Links"));
}

TEST(ConnectionDescription, SplitsAndComposesConnectionSources)
{
    // The folder is passed in as plain text and is not created, so splitting and composing are
    // checked on the characters alone.
    const QString folder = QStringLiteral("/home/u/.local/share/welkor/Data Links");
    struct Case
    {
        QString source;
        bool useDataLink;
        QString shown; // data link name or connection string
    };
    // Only a file directly inside the folder is shortened to its bare name. A file in a subfolder,
    // or a path that differs in letter case, keeps its full path. The prefix must be written
    // exactly as FILE NAME=, since the lower-case form is taken as an ordinary connection string.
    const Case cases[] = {
        {QStringLiteral("FILE NAME=") + folder + QStringLiteral("/pg.udl"),
         true,
         QStringLiteral("pg.udl")},
        {QStringLiteral("FILE NAME=/srv/links/pg.udl"), true, QStringLiteral("/srv/links/pg.udl")},
        {QStringLiteral("FILE NAME=") + folder + QStringLiteral("/sub/pg.udl"),
         true,
         folder + QStringLiteral("/sub/pg.udl")},
        {QStringLiteral("FILE NAME=/HOME/u/.local/share/welkor/Data Links/pg.udl"),
         true,
         QStringLiteral("/HOME/u/.local/share/welkor/Data Links/pg.udl")},
        {QStringLiteral("FILE NAME=C:\\links\\pg.udl"), true, QStringLiteral("C:\\links\\pg.udl")},
        {QStringLiteral("file name=/srv/pg.udl"), false, QStringLiteral("file name=/srv/pg.udl")},
        {QStringLiteral("Provider=SQLite;Data Source=a.db"),
         false,
         QStringLiteral("Provider=SQLite;Data Source=a.db")},
        {QString(), false, QString()},
    };
    for (const Case &c : cases) {
        const ConnectionSource split = splitConnectionSource(c.source, folder);
        EXPECT_EQ(split.useDataLink, c.useDataLink) << c.source.toStdString();
        EXPECT_EQ(c.useDataLink ? split.dataLinkName : split.connString, c.shown);
        // Composing the split parts must give back the source character for character. This also
        // shows that C:\links\pg.udl counts as a full path and does not get the folder put in
        // front.
        EXPECT_EQ(composeConnectionSource(
                      split.useDataLink, split.dataLinkName, split.connString, folder),
                  c.source);
    }
    // A bare name typed in the dialog is taken from the data link folder.
    EXPECT_EQ(composeConnectionSource(true, QStringLiteral("x.udl"), QString(), folder),
              QStringLiteral("FILE NAME=") + folder + QStringLiteral("/x.udl"));
    // With the flag off the data link name is ignored, even though one is given.
    EXPECT_EQ(
        composeConnectionSource(false, QStringLiteral("x.udl"), QStringLiteral("DSN=a"), folder),
        QStringLiteral("DSN=a"));
    // At most 260 characters of the file name are taken.
    const QString longName = QStringLiteral("/") + QString(300, QLatin1Char('n'));
    EXPECT_EQ(splitConnectionSource(QStringLiteral("FILE NAME=") + longName, folder).dataLinkName,
              longName.left(260));
}
