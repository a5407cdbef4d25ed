/*
 * Follows a connection string through the data layer: parseConnectionString cuts it into pairs,
 * resolveConnectionString chooses the provider and builds the target, and adoStringForOdbc
 * translates an ODBC string back. Data link files enter by the same path through a FILE NAME=
 * source. The later tests open a real Connection on input that must be refused, and expectRefused
 * checks the error, the hiding of passwords and the folder's contents each time. They work in
 * temporary folders, and whatever a case needs must exist there before expectRefused takes its
 * first listing.
 */
#include "session/connection.h"
#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/password_mask.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(ConnectionString, ParsesQuotedValuesAndTranslatesOdbcNames)
{
    // The quoted password holds a semicolon and a doubled quote, so "a;""b" is read as a;"b. The
    // blank before Driver is dropped from the name.
    const auto pairs = parseConnectionString(
        QStringLiteral("Provider=MSDASQL; Driver={PostgreSQL Unicode};Data Source=h;"
                       "Password=\"a;\"\"b\";User ID=u"));
    // Five pairs prove that the semicolon inside the quotes did not split the password.
    ASSERT_EQ(pairs.size(), 5);
    EXPECT_EQ(pairValue(pairs, QStringLiteral("password")), QStringLiteral("a;\"b"));
    EXPECT_EQ(pairValue(pairs, QStringLiteral("driver")), QStringLiteral("PostgreSQL Unicode"));

    // The pairs are joined and parsed once more here, so the joining must quote the password again
    // for the result below to come out right.
    const ConnectionTarget t = resolveConnectionString(joinConnectionString(pairs));
    EXPECT_EQ(t.kind, ProviderKind::Odbc);
    // The provider is not passed on, and the ADO names become SERVER, PWD and UID. Only the
    // password needs braces; the blank in the driver name does not call for them.
    EXPECT_EQ(t.odbcString,
              QStringLiteral("Driver=PostgreSQL Unicode;SERVER=h;PWD={a;\"b};UID=u;"));
}

TEST(ConnectionString, ChoosesProvider)
{
    // Without a provider or an ODBC name, Data Source is taken as a SQLite file.
    EXPECT_EQ(resolveConnectionString(QStringLiteral("Data Source=demo.db")).sqliteFile,
              QStringLiteral("demo.db"));
    EXPECT_EQ(resolveConnectionString(QStringLiteral("DSN=x")).kind, ProviderKind::Odbc);
    EXPECT_EQ(resolveConnectionString(QStringLiteral("Provider=SQLite;Data Source=a")).kind,
              ProviderKind::SQLite);
    try {
        // This call has to throw. The message must name the provider, so that the user knows what
        // is not supported, but must not repeat the password from the same string.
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
        const QString text
            = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             "Data Source=x.db\r\n");
        // These two bytes are the UTF-16 little-endian byte order mark, by which the reader can
        // tell the encoding.
        f.write("\xFF\xFE");
        // size() counts 16-bit units, hence the doubling for bytes. utf16() gives them in the
        // machine's own byte order, which agrees with the mark on a little-endian machine.
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    EXPECT_EQ(resolveConnectionString(QStringLiteral("FILE NAME=") + utf16).sqliteFile,
              QStringLiteral("x.db"));

    const QString bad = dir.filePath(QStringLiteral("b.udl"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file can be read but lacks the [oledb] header, so it must be refused and not taken
        // as a connection string.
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
        // The round trip is compared in ADO form because the ODBC string does not come back in its
        // first spelling: Server= returns as SERVER=, for instance.
        EXPECT_EQ(adoStringForOdbc(again.odbcString), ado);
    }
}

namespace {

// The file is closed when the function returns, so its contents are complete for the next reader.
// A failed ASSERT leaves only this function, and the calling test carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every source that cannot be opened as written: a clear error naming the problem, nothing
// created or changed in the folder, no password in the message or in the masked text.
struct HostileCase
{
    const char *name;
    QString text;
    const char *error;  // part of the message
    const char *secret; // never shown ("" when the case holds none)
};

void expectRefused(const HostileCase &c, const QTemporaryDir &dir)
{
    SCOPED_TRACE(c.name);
    // Listed before the open because SQLite by default creates a database file that does not
    // exist. A wrongly read file name would then show up as a new entry.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Connection db;
    db.setConnectionString(c.text);
    try {
        db.open();
        // ADD_FAILURE records the failure without returning, so the checks after the try block
        // still run.
        ADD_FAILURE() << "opened";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String(c.error))) << e.message().toStdString();
        // The message must stay short even when the source is huge, as with the ten megabyte file
        // name below.
        EXPECT_LT(e.message().size(), 1000);
        if (*c.secret) {
            EXPECT_FALSE(e.message().contains(QLatin1String(c.secret)));
        }
    }
    EXPECT_FALSE(db.connected());
    if (*c.secret) {
        // Masking works on the raw text and not on parsed pairs, so it must find the password even
        // where the quoting is broken.
        EXPECT_FALSE(maskConnectionPasswords(c.text).contains(QLatin1String(c.secret)));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

} // namespace

TEST(ConnectionString, MalformedStringsAreErrorsThatNameThePosition)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // Positions count from 1: "Data Source=" has 12 characters, so its quote is at 13, and the
    // brace after "Driver=" is at 8. Messages are checked for a number only where the temporary
    // path does not come first, since its length varies. In the Extended Properties case the outer
    // quotes do close and only the string inside them is broken. A C string ends at NUL, so
    // without a refusal that name could be cut to a.db.
    const HostileCase cases[] = {
        {"unterminated quote",
         QStringLiteral("Data Source='") + folder + QStringLiteral("q;Password=secret1"),
         "the quote ' at position 13 is never closed",
         "secret1"},
        {"unterminated brace",
         QStringLiteral("Driver={NoSuchDriver;Pwd=secret2"),
         "the brace { at position 8 is never closed",
         "secret2"},
        {"unterminated password",
         QStringLiteral("Data Source=") + folder + QStringLiteral("a.db;Password=\"secret3;x=1"),
         "is never closed",
         "secret3"},
        {"text after a closing quote",
         QStringLiteral("Data Source=\"") + folder
             + QStringLiteral("a.db\"Password=secret4;Mode=Read"),
         "text follows the closing quote \"",
         "secret4"},
        {"inside Extended Properties",
         QStringLiteral("Provider=MSDASQL;Extended Properties=\"DSN=x;PWD='secret5\""),
         "in the Extended Properties value",
         "secret5"},
        {"NUL",
         QStringLiteral("Data Source=") + folder + QStringLiteral("a.db") + QChar(0)
             + QStringLiteral("b;Password=secret6"),
         "NUL character at position",
         "secret6"},
    };
    for (const HostileCase &c : cases)
        expectRefused(c, dir);
}

TEST(ConnectionString, LongSourcesAreOpenedWholeOrRefused)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("a.db"));
    {
        Connection create;
        // The first open creates the database. It has to exist for big.udl below: if Mode=Read
        // were dropped, the open would then succeed and be reported as a failure.
        create.setConnectionString(QStringLiteral("Data Source=") + db);
        create.open();
    }
    const QString fifo = dir.filePath(QStringLiteral("pipe.udl"));
    // Opening a FIFO for reading normally blocks until a writer appears, so it has to be
    // recognised by its type, or the test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.udl")));
    // "Mode=Read" only past the bound: it must never be dropped silently.
    const QByteArray header = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n";
    // The padding alone is as large as the bound, so the header and the pairs around it push the
    // file over.
    const QByteArray padding(MaxDataLinkFileBytes, 'x');
    writeFile(dir.filePath(QStringLiteral("big.udl")),
              header + "Data Source=" + QFile::encodeName(db) + ";Description=" + padding
                  + ";Mode=Read\r\n");
    // The filler by itself exceeds the 32767 characters named in the expected message, and the
    // password behind it must not show up there.
    const QString longOdbc = QStringLiteral("Driver={SQLite3};Database=") + db
                             + QStringLiteral(";Description=") + QString(65'638, QLatin1Char('x'))
                             + QStringLiteral(";PWD=secret7");
    // The folder "no" is never created, so the open fails whatever is done with the long name.
    const QString tenMegabytes = QStringLiteral("Data Source=")
                                 + dir.filePath(QStringLiteral("no/"))
                                 + QString(10'000'000, QLatin1Char('y'));
    // /dev/zero never comes to an end, so reading it whole would not finish. Like the FIFO it has
    // to be refused for what it is, not for its size.
    const HostileCase cases[] = {
        {"FIFO", QStringLiteral("FILE NAME=") + fifo, "not a regular file", ""},
        {"device", QStringLiteral("FILE NAME=/dev/zero"), "not a regular file", ""},
        {"folder",
         QStringLiteral("FILE NAME=") + dir.filePath(QStringLiteral("folder.udl")),
         "is a folder",
         ""},
        {"data link file over the bound",
         QStringLiteral("FILE NAME=") + dir.filePath(QStringLiteral("big.udl")),
         "too large for a data link file",
         ""},
        {"ODBC string over 32767 characters", longOdbc, "at most 32767", "secret7"},
        {"ten megabyte file name", tenMegabytes, "Cannot open the SQLite database", ""},
    };
    for (const HostileCase &c : cases)
        expectRefused(c, dir);

    // Just under the bound the file is read whole: its last pair still counts.
    writeFile(dir.filePath(QStringLiteral("near.udl")),
              header + "Data Source=" + QFile::encodeName(db)
                  + ";Description=" + padding.left(MaxDataLinkFileBytes - 4096) + ";Mode=Read\r\n");
    const ConnectionTarget target = resolveConnectionString(
        QStringLiteral("FILE NAME=") + dir.filePath(QStringLiteral("near.udl")));
    // Mode is the last pair in the file, so finding it shows that nothing was cut off the end.
    EXPECT_EQ(pairValue(target.pairs, QStringLiteral("Mode")), QStringLiteral("Read"));
}
