/*
 * Tests how start-up arguments become a StartRequest, which carries an action, a connection
 * string, a list of scripts and an error text. Each test gets a fresh temporary folder with sample
 * files, and relative arguments are resolved against that folder. The cases cover arguments that
 * open something, options and refusals, and the trip of a request through its byte encoding and
 * back.
 */
#include "session/connection_string.h"
#include "shell/command_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An ASSERT in a helper returns from the helper only, so SetUp() goes on after a failed open. The
// bytes are flushed to the file at the latest when the QFile is destroyed on return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The literal has 15 characters; the explicit length of 16 also takes in its closing zero
        // byte, which belongs to the signature at the start of an SQLite file. With 84 more the
        // file is 100 bytes long.
        writeFile(path("shop.db"), QByteArray("SQLite format 3", 16) + QByteArray(84, '\0'));
        writeFile(path("notes.txt"), "not a database");
        writeFile(path("a;b.db"), QByteArray("SQLite format 3", 16));
        writeFile(path("report.sql"), "select 1;");
        writeFile(path("link.udl"), "[oledb]\r\n");
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    }
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    StartRequest parse(const QStringList &arguments) const
    {
        return parseStartArguments(arguments, m_dir.path());
    }
    QTemporaryDir m_dir;
};

TEST_F(CommandLineTest, EachKindOfArgumentOpensWhatItNames)
{
    // Paths come out absolute and tidied, with ./folder/../shop.db giving the same string as
    // shop.db. Connection strings pass unchanged, and demo.db need not exist. A script named twice
    // is kept twice, and no arguments at all is still a Run request.
    struct Case
    {
        QStringList arguments;
        QString connectionString;
        QStringList scripts;
    } const cases[] = {
        {{}, {}, {}},
        {{QStringLiteral("shop.db")}, QStringLiteral("Data Source=") + path("shop.db"), {}},
        {{path("shop.db")}, QStringLiteral("Data Source=") + path("shop.db"), {}},
        {{QStringLiteral("./folder/../shop.db")},
         QStringLiteral("Data Source=") + path("shop.db"),
         {}},
        {{QStringLiteral("link.udl")}, QStringLiteral("FILE NAME=") + path("link.udl"), {}},
        {{QStringLiteral("Data Source=demo.db")}, QStringLiteral("Data Source=demo.db"), {}},
        {{QStringLiteral("postgresql://me@db.example/shop")},
         QStringLiteral("postgresql://me@db.example/shop"),
         {}},
        {{QStringLiteral("report.sql")}, {}, {path("report.sql")}},
        {{QStringLiteral("shop.db"), QStringLiteral("report.sql"), QStringLiteral("report.sql")},
         QStringLiteral("Data Source=") + path("shop.db"),
         {path("report.sql"), path("report.sql")}},
        {{QStringLiteral("--"), QStringLiteral("shop.db")},
         QStringLiteral("Data Source=") + path("shop.db"),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const StartRequest request = parse(c.arguments);
        ASSERT_EQ(int(request.action), int(StartRequest::Action::Run))
            << request.error.toStdString();
        EXPECT_EQ(request.connectionString.toStdString(), c.connectionString.toStdString());
        EXPECT_EQ(request.scripts.join(QLatin1Char('|')).toStdString(),
                  c.scripts.join(QLatin1Char('|')).toStdString());
    }
    // A path with ';' stays one value of the connection string.
    const StartRequest quoted = parse({QStringLiteral("a;b.db")});
    // Comparing the raw text would tie the test to one way of quoting; parsing it back shows that
    // ';' did not split the value in two.
    EXPECT_EQ(
        pairValue(parseConnectionString(quoted.connectionString), QStringLiteral("Data Source")),
        path("a;b.db"));
}

TEST_F(CommandLineTest, OptionsAndArgumentsThatCannotBeOpened)
{
    EXPECT_EQ(int(parse({QStringLiteral("--help")}).action), int(StartRequest::Action::Help));
    EXPECT_EQ(int(parse({QStringLiteral("shop.db"), QStringLiteral("-h")}).action),
              int(StartRequest::Action::Help));
    EXPECT_EQ(int(parse({QStringLiteral("--version")}).action), int(StartRequest::Action::Version));
    // notes.txt and folder both exist, so they fail for what they are, while the two missing names
    // fail for being absent. The last case names two databases in different forms, a file and a
    // connection string.
    struct Case
    {
        QStringList arguments;
        const char *errorPart;
    } const cases[] = {
        {{QStringLiteral("--bogus")}, "Unknown option: --bogus"},
        {{QStringLiteral("missing.db")}, "cannot be found"},
        {{QStringLiteral("missing.sql")}, "cannot be found"},
        {{QStringLiteral("notes.txt")}, "neither an SQLite database"},
        {{QStringLiteral("folder")}, "neither an SQLite database"},
        {{QStringLiteral("shop.db"), QStringLiteral("Data Source=x.db")}, "Only one database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const StartRequest request = parse(c.arguments);
        EXPECT_EQ(int(request.action), int(StartRequest::Action::Error));
        EXPECT_TRUE(request.error.contains(QLatin1String(c.errorPart)))
            << request.error.toStdString();
    }
}

TEST_F(CommandLineTest, RequestsTravelWholeAndGarbageIsRefused)
{
    StartRequest request = parse({QStringLiteral("shop.db"), QStringLiteral("report.sql")});
    const StartRequest back = decodeStartRequest(encodeStartRequest(request));
    EXPECT_EQ(int(back.action), int(StartRequest::Action::Run));
    EXPECT_EQ(back.connectionString, request.connectionString);
    EXPECT_EQ(back.scripts, request.scripts);
    // The length is given because the data begins with a zero byte, where a plain literal would
    // end and leave an empty array.
    EXPECT_EQ(int(decodeStartRequest(QByteArray("\x00\x00\x00\x7f", 4)).action),
              int(StartRequest::Action::Error));
}

} // namespace
