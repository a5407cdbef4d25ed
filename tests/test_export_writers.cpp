// Export writers against stored files: tests/data/export/<case>/ holds script.sql (the table),
// query.sql (the exported statement) and one expected file per way of writing it, its name
// saying how (comma, semicolon, tab, quoted, rfc4180, bom, de = German locale; pivot_* with
// the fields of pivot.txt; packet.xml). WELKOR_UPDATE_GOLDEN=1 rewrites them (read the diff).

#include "app/runner/run_export.h"
#include "exchange/csv_writer.h"
#include "exchange/export_target.h"
#include "exchange/pivot_table.h"
#include "exchange/xml_packet.h"
#include "scripts/script_splitter.h"
#include "session/connection.h"
#include "session/query.h"
#include "session/table.h"
#include "tests/run_welkor.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

// WELKOR_TEST_DIR must expand to a plain string literal, since the compiler joins it with the path
// text inside QStringLiteral. An empty name gives the export folder itself with a trailing slash,
// which is how the golden test lists its cases.
QString dataDir(const QString &name)
{
    return QStringLiteral(WELKOR_TEST_DIR "/data/export/") + name;
}

// A file that cannot be opened yields the text "<missing>" instead of empty bytes, so a comparison
// with an absent file fails visibly and cannot pass as a match with empty output. The same text
// comes back when a script or query file is absent, and would then be run as SQL.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Runs the file one statement at a time on a single Query, in file order, so later statements can
// use tables made by earlier ones. Pieces without any SQL, such as what may follow the last
// semicolon, are skipped because there is nothing to execute.
void runScript(Connection &connection, const QString &path)
{
    ScriptSplitter splitter(QString::fromUtf8(readBytes(path)));
    Query query(&connection);
    while (std::optional<SqlStatement> statement = splitter.next()) {
        if (isBlank(statement->text))
            continue;
        query.setSql(statement->text);
        query.execSql();
    }
}

// Swaps Qt's default locale for the length of a scope. The default is global to the process, so it
// has to be put back on every way out, including an exception from the export, or later cases
// would format their numbers and dates differently.
class LocaleScope
{
public:
    explicit LocaleScope(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale takes the current default. Members are initialised before the
    // constructor body runs, so this holds the old locale by the time setDefault replaces it.
    // Moving the setDefault call into an initialiser ahead of this member would save the new
    // locale instead.
    QLocale m_saved;
};

// The bytes one expected file's way of writing gives for the case.
QByteArray exportCase(Connection &connection, const QString &caseName, const QString &fileName)
{
    // completeBaseName drops only the last suffix, so "tab_quoted_rfc4180_bom.csv" gives the words
    // tab, quoted, rfc4180 and bom. Whole words are matched, so "de" is not found inside a longer
    // word.
    const QStringList words = QFileInfo(fileName).completeBaseName().split(QLatin1Char('_'));
    // Set before the query is opened and kept until the function returns, so both reading and
    // writing happen under it. Names without "de" get the C locale explicitly, which keeps the
    // result independent of the settings of the machine running the test.
    LocaleScope locale(words.contains(QLatin1String("de"))
                           ? QLocale(QLocale::German, QLocale::Germany)
                           : QLocale::c());
    Query query(&connection);
    query.setSql(QString::fromUtf8(readBytes(dataDir(caseName) + QStringLiteral("/query.sql"))));
    query.open();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // XML output takes no CsvOptions, so for these files only the locale word of the name has an
    // effect.
    if (fileName.endsWith(QLatin1String(".xml"))) {
        ExportDataSetToXML(query, buffer);
        return buffer.data();
    }
    // Starts from the defaults, and the separator is replaced only when a word asks for it. With
    // "tab_quoted_rfc4180_bom" the separator becomes a tab and all three flags are true; with
    // "comma" nothing matches, so the default separator stays and the flags are false.
    CsvOptions options;
    if (words.contains(QLatin1String("semicolon")))
        options.separator = QLatin1Char(';');
    if (words.contains(QLatin1String("tab")))
        options.separator = QLatin1Char('\t');
    options.quoteStrings = words.contains(QLatin1String("quoted"));
    options.doubleQuotes = words.contains(QLatin1String("rfc4180"));
    options.byteOrderMark = words.contains(QLatin1String("bom"));
    if (words.first() == QLatin1String("pivot")) {
        // pivot.txt holds three field names on one line, parted by single spaces. They are passed
        // to BuildPivotTable in that order, and the last one is trimmed because it carries the
        // line end of the file.
        const QStringList names
            = QString::fromUtf8(readBytes(dataDir(caseName) + QStringLiteral("/pivot.txt")))
                  .split(QLatin1Char(' '));
        PivotTable pivot;
        BuildPivotTable(names.at(0), names.at(1), names.at(2).trimmed(), pivot, query);
        WriteCSV(pivot, buffer, options);
    } else {
        WriteCSV(query, buffer, options);
    }
    return buffer.data();
}

} // namespace

// Exports every case folder in each way its expected files name and compares the bytes, or stores
// them in update mode. The files present decide what is run, so a new way of writing is added by
// creating a file with the right name, even an empty one, and running the update.
TEST(ExportGolden, EveryCaseWritesItsStoredBytes)
{
    // An unset or non-numeric variable reads as 0, so the test compares unless the value is
    // exactly 1.
    const bool update = qEnvironmentVariableIntValue("WELKOR_UPDATE_GOLDEN") == 1;
    const QStringList cases = QDir(dataDir(QString())).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A wrong or empty data folder would give no cases and a loop that checks nothing; this makes
    // it a failure.
    ASSERT_GE(cases.size(), 5);
    for (const QString &caseName : cases) {
        // Declared before the connection so that it is destroyed after it: the folder holding x.db
        // is removed once the connection object is gone. Each case gets a fresh database, so
        // scripts can reuse table names.
        QTemporaryDir dir;
        Connection connection;
        connection.setConnectionString(QStringLiteral("Data Source=")
                                       + dir.filePath(QStringLiteral("x.db")));
        connection.open();
        runScript(connection, dataDir(caseName) + QStringLiteral("/script.sql"));
        const QStringList expected
            = QDir(dataDir(caseName)).entryList({QStringLiteral("*.csv"), QStringLiteral("*.xml")});
        // A case without expected files would otherwise pass without comparing a byte.
        ASSERT_FALSE(expected.isEmpty()) << caseName.toStdString();
        for (const QString &fileName : expected) {
            SCOPED_TRACE((caseName + QLatin1Char('/') + fileName).toStdString());
            const QString path = dataDir(caseName) + QLatin1Char('/') + fileName;
            const QByteArray bytes = exportCase(connection, caseName, fileName);
            if (update) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(bytes);
                continue;
            }
            // Compared as std::string so that a failure prints readable text.
            EXPECT_EQ(bytes.toStdString(), readBytes(path).toStdString());
        }
    }
}

// Checks the helpers of the XML writer by themselves. The escapes show that markup characters
// become named entities, even in text that already looks escaped; that a tab or control character
// becomes an underscore; that CR and LF are dropped; and that non-ASCII characters become decimal
// references. A surrogate pair counts as one character: U+1F600 gives 128512, not two references.
TEST(ExportXml, EscapingAndCutFollowTheRules)
{
    struct Case
    {
        QString value;
        QString escaped;
    } cases[] = {
        {QStringLiteral("Smith & Sons <Ltd>"), QStringLiteral("Smith &amp; Sons &lt;Ltd&gt;")},
        {QStringLiteral("&amp;\"'"), QStringLiteral("&amp;amp;&quot;&apos;")},
        {QStringLiteral("a\tb\x01"), QStringLiteral("a_b_")},
        {QStringLiteral("one\r\ntwo\rthree\nfour"), QStringLiteral("onetwothreefour")},
        {QStringLiteral("\u00e9\u00e9"), QStringLiteral("&#233;&#233;")},
        {QStringLiteral("\x7f~ \U0001F600"), QStringLiteral("\x7f~ &#128512;")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XMLEscape(c.value), c.escaped) << c.value.toStdString();

    // Without an entity near the limit the cut is a plain one at 255 characters.
    EXPECT_EQ(cutXMLValue(QString(300, QLatin1Char('x'))).size(), 255);
    // The cut keeps 255 characters; an entity that would lose its ';' (index 255 and up)
    // goes whole.
    const struct
    {
        qsizetype pad; // characters before the entity
        const char *entity;
        // Length of the expected prefix. For pad 248 and "&#128512;" the nine characters take
        // indexes 248 to 256, so the ';' falls beyond the last kept index, 254, and the result
        // shrinks to the 248 characters before the '&'.
        qsizetype kept;
    } cuts[] = {
        {250, "&amp;", 255},     // ';' at 254: the last character kept
        {251, "&amp;", 251},     // ';' at 255: the first one cut
        {252, "&amp;", 252},     // ';' at 256
        {247, "&amp;", 255},     // well inside
        {249, "&#233;", 255},    // ';' at 254
        {250, "&#233;", 250},    // ';' at 255
        {251, "&#233;", 251},    // ';' at 256
        {248, "&#128512;", 248}, // ';' at 256, the "&#" long before
        {254, "&lt;", 254},      // '&' the last character kept
        {255, "&lt;", 255},      // '&' the first one cut
    };
    for (const auto &c : cuts) {
        // The four trailing characters make every text longer than 255, so a cut is always due.
        // The shortest is pad 247 with "&amp;": 247 + 5 + 4 = 256.
        const QString text
            = QString(c.pad, QLatin1Char('x')) + QLatin1String(c.entity) + QStringLiteral("yyyy");
        EXPECT_EQ(cutXMLValue(text), text.left(c.kept)) << c.pad << ' ' << c.entity;
    }
    // Only the last entity before the cut counts; a whole one before it stays.
    const QString two = QString(246, QLatin1Char('x')) + QStringLiteral("&lt;x&amp;yyyy");
    EXPECT_EQ(cutXMLValue(two), two.left(251));

    EXPECT_EQ(XMLAttributeName(QStringLiteral("NAME_1")), QStringLiteral("NAME_1"));
    EXPECT_EQ(XMLAttributeName(QStringLiteral("Größe")), QStringLiteral("Größe"));
    // A digit cannot start an XML name, and a space or '<' cannot appear in one, so each becomes
    // _xHHHH_ with its hexadecimal code. The next check covers a name that already looks like such
    // an escape: its first underscore is escaped too, which keeps it distinct from an escaped "A".
    EXPECT_EQ(XMLAttributeName(QStringLiteral("1 a<b")), QStringLiteral("_x0031__x0020_a_x003C_b"));
    EXPECT_EQ(XMLAttributeName(QStringLiteral("_x0041_")), QStringLiteral("_x005F_x0041_"));
}

// Checks the text that follows fieldtype= in a FIELD element, opening quote included. Further
// attributes come in a fixed order: subtype, required, readonly. A width is written for the string
// of size 50 but not for the wide string of size -1, nor for the bytes field although its size is
// 4.
TEST(ExportXml, FieldTypeTexts)
{
    // The defaults describe an optional, writable field without a size, so each case below names
    // just what differs.
    const auto def
        = [](TFieldType type, int size = 0, bool required = false, bool readOnly = false) {
              FieldDef field;
              field.name = QStringLiteral("F");
              field.type = type;
              field.size = size;
              field.required = required;
              field.readOnly = readOnly;
              return field;
          };
    struct Case
    {
        FieldDef field;
        const char *text;
    } cases[] = {
        {def(ftInteger, 0, true), "\"i4\" required=\"true\""},
        {def(ftString, 50), "\"string\" width=\"50\""},
        {def(ftCurrency, 0, true, true),
         "\"r8\" subtype=\"Money\" required=\"true\" readonly=\"true\""},
        {def(ftAutoInc, 0, false, true), "\"i4\" subtype=\"Autoinc\" readonly=\"true\""},
        {def(ftBytes, 4), "\"bin.hex\""},
        {def(ftTypedBinary), "\"bin.hex\" subtype=\"Graphics\""},
        {def(ftFmtMemo), "\"bin.hex\" subtype=\"Formatted\""},
        {def(ftDBaseOle), "\"bin.hex\" subtype=\"Ole\""},
        {def(ftWideString, -1), "\"string\""},
        {def(ftLargeint), "\"i8\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XMLFieldType(c.field).toStdString(), c.text) << int(c.field.type);
}

// Gives each test its own SQLite file with table t of 2000 rows, ids 1 to 2000 and names "row 1"
// to "row 2000". The tests rely on that count and on the total size of the rows.
class ExportSqlite : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connection.setConnectionString(QStringLiteral("Data Source=")
                                         + m_dir.filePath(QStringLiteral("x.db")));
        m_connection.open();
        Query query(&m_connection);
        query.setSql(QStringLiteral("CREATE TABLE t (id integer primary key, name varchar(20))"));
        query.execSql();
        // The recursive part adds i + 1 while i is below 2000, so the last row it produces is 2000
        // itself.
        query.setSql(
            QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                           "WHERE i < 2000) INSERT INTO t SELECT i, 'row ' || i FROM c"));
        query.execSql();
    }

    // Opens a fresh query per call, so a failed or cancelled export does not affect the next one.
    // The writer runs inside the callback, on the device exportToFile hands it, and its row count
    // comes back as the result. An empty progress function means no reporting and no cancelling.
    qint64 exportTo(const QString &path, const ExportProgress &progress = {})
    {
        Query query(&m_connection);
        query.setSql(QStringLiteral("select * from t"));
        query.open();
        return exportToFile(path, [&](QIODevice &device) {
            return WriteCSV(query, device, CsvOptions(), progress);
        });
    }

    // The order of these two matters: members are destroyed in reverse, so the connection goes
    // before the folder that holds its database file.
    QTemporaryDir m_dir;
    Connection m_connection;
};

TEST_F(ExportSqlite, TableIsWrittenFromItsFirstRecordAndLeftWhereItWas)
{
    Table table(&m_connection);
    table.setTableName(QStringLiteral("t"));
    table.open();
    // Moves off the first record, so that the checks below can tell an export that starts at the
    // current record or stays at the end from one that starts at row 1 and returns here.
    table.setRecNo(7);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(ExportDataSetToXML(table, buffer), 2000);
    EXPECT_EQ(table.recNo(), 7);
    EXPECT_TRUE(buffer.data().contains("<ROW id=\"1\" name=\"row 1\"/>\r\n"));
    EXPECT_TRUE(buffer.data().endsWith(
        "<ROW id=\"2000\" name=\"row 2000\"/>\r\n</ROWDATA>\r\n</DATAPACKET>\r\n"));
}

// Field names the packet cannot hold twice or empty are made unique as the header says; the
// packet stays well-formed and each ROW attribute names one field.
TEST_F(ExportSqlite, DuplicateAndEmptyFieldNamesGiveAWellFormedPacket)
{
    Query query(&m_connection);
    query.setSql(
        QStringLiteral("select 1 as id, 2 as id, 3 as \"\", 4 as ID, 5 as COLUMN3, 6 as \"\""));
    query.open();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ExportDataSetToXML(query, buffer);
    const QByteArray xml = buffer.data();
    // Names are compared without regard to case. The second id becomes id_2; ID clashes with id,
    // and ID_2 would clash with id_2, so it becomes ID_3. An empty name is built from its
    // position, giving COLUMN3, which pushes the real COLUMN3 to COLUMN3_2; the sixth field
    // becomes COLUMN6.
    EXPECT_TRUE(xml.contains("<ROW id=\"1\" id_2=\"2\" COLUMN3=\"3\" ID_3=\"4\" COLUMN3_2=\"5\" "
                             "COLUMN6=\"6\"/>"))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains("<FIELD attrname=\"id_2\" fieldtype=\"i8\"/>")) << xml.toStdString();
    QXmlStreamReader reader(xml);
    QStringList names;
    // atEnd also turns true on a parse error, so the loop ends on a broken packet as well, and
    // hasError afterwards tells the two apart. An attribute repeated within one element is such an
    // error.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("FIELD"))
            names.append(reader.attributes().value(QLatin1String("attrname")).toString());
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(names,
              QStringList({QStringLiteral("id"),
                           QStringLiteral("id_2"),
                           QStringLiteral("COLUMN3"),
                           QStringLiteral("ID_3"),
                           QStringLiteral("COLUMN3_2"),
                           QStringLiteral("COLUMN6")}));
}

// Date-times stored in SQLite's own form are rearranged as text; every other form goes through
// QDateTime. A table (which never lends its texts) must write the same packet as a query.
TEST_F(ExportSqlite, DateTimesWriteTheSameWhateverTheirStoredForm)
{
    const struct
    {
        const char *stored; // SQL literal
        // Date, then T and the time with three digits of milliseconds. A time of midnight is left
        // out, so "2024-02-29 00:00:00" gives just 20240229. The integer is read as seconds since
        // 1970 in UTC: 1704067200 is midnight on 2024-01-01. A null pointer stands for NULL, whose
        // attribute is omitted from the row.
        const char *written;
    } cases[] = {
        {"'2024-02-29 13:14:15'", "20240229T13:14:15000"},
        {"'2024-02-29 00:00:00'", "20240229"},
        {"'0001-01-01 00:00:01'", "00010101T00:00:01000"},
        {"'9999-12-31 23:59:59'", "99991231T23:59:59000"},
        {"'2024-02-29 13:14:15.250'", "20240229T13:14:15250"},
        {"'2024-02-29T13:14:15'", "20240229T13:14:15000"},
        {"' 2024-02-29 13:14:15'", "20240229T13:14:15000"},
        {"'2024-02-29'", "20240229"},
        {"1704067200", "20240101"},
        {"NULL", nullptr},
    };
    Query query(&m_connection);
    query.setSql(QStringLiteral("CREATE TABLE d (id integer primary key, at datetime)"));
    query.execSql();
    int id = 0;
    for (const auto &c : cases) {
        query.setSql(QStringLiteral("INSERT INTO d VALUES (%1, %2)")
                         .arg(++id)
                         .arg(QString::fromLatin1(c.stored)));
        query.execSql();
    }
    QBuffer fromQuery;
    fromQuery.open(QIODevice::WriteOnly);
    Query select(&m_connection);
    select.setSql(QStringLiteral("select * from d"));
    select.open();
    // id has been counted up once per inserted row, so here it is the number of cases. It is then
    // reset to number the rows again in the same order.
    EXPECT_EQ(ExportDataSetToXML(select, fromQuery), id);
    id = 0;
    for (const auto &c : cases) {
        const QByteArray row = "<ROW id=\"" + QByteArray::number(++id) + '"'
                               + (c.written ? QByteArray(" at=\"") + c.written + '"' : "")
                               + "/>\r\n";
        EXPECT_TRUE(fromQuery.data().contains(row)) << c.stored;
    }
    Table table(&m_connection);
    table.setTableName(QStringLiteral("d"));
    table.open();
    QBuffer fromTable;
    fromTable.open(QIODevice::WriteOnly);
    ExportDataSetToXML(table, fromTable);
    EXPECT_EQ(fromTable.data(), fromQuery.data());
}

TEST_F(ExportSqlite, FailedOrCancelledExportLeavesTheOldFileAndNoTemporaryFile)
{
    // The steps build on each other: an old file is put in place, three exports fail, and then one
    // succeeds over it. The final folder listing therefore also shows whether one of the failures
    // left a visible file behind.
    const QString path = m_dir.filePath(QStringLiteral("out.csv"));
    {
        // The inner scope closes the file, which flushes "old" to disk before the first export
        // touches the same path.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The callback returns false once 10 or more rows are reported, which stops the export with
    // its own exception type, apart from ExportError.
    EXPECT_THROW(exportTo(path, [](qint64 rows) { return rows < 10; }), ExportCancelled);
    EXPECT_EQ(readBytes(path), QByteArray("old"));

    try {
        exportTo(m_dir.filePath(QStringLiteral("missing/out.csv")));
        ADD_FAILURE() << "no error";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("does not exist"))) << error.what();
    }
    EXPECT_THROW(exportTo(m_dir.path()), ExportError); // a folder under the name

    EXPECT_EQ(exportTo(path), 2000);
    EXPECT_TRUE(readBytes(path).startsWith("id,name\r\n1,row 1\r\n"));
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("out.csv"), QStringLiteral("x.db")}));
}

// A small tmpfs (mounting needs root; skipped elsewhere): a full disk and a read-only folder
// give clear errors and leave nothing behind.
TEST_F(ExportSqlite, FullDiskAndReadOnlyFolder)
{
    const QString mountPoint = m_dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    // The export has to outgrow this size. The header takes 9 bytes and each row 7 plus twice the
    // digits of its id, which makes 9 + 14000 + 13786 = 27795 bytes against 16384.
    if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Detaches the mount however the test body ends, including an early return from a failed
    // assertion. That happens before the fixture's destructor removes the temporary folder the
    // mount lies in. MNT_DETACH lets it succeed even while something still uses the mount.
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount{point};

    const QString path = mountPoint + QStringLiteral("/out.csv");
    try {
        exportTo(path);
        ADD_FAILURE() << "no error on a full disk";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("out.csv"))) << error.what();
        EXPECT_TRUE(error.message().contains(QLatin1String("space"), Qt::CaseInsensitive))
            << error.what();
    }
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would also
    // be noticed.
    EXPECT_TRUE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Getting this far takes the right to mount, normally root, and folder permission bits would
    // not stop root from writing. A read-only mount does.
    ASSERT_EQ(::mount("tmpfs", point.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16k"), 0);
    try {
        exportTo(path);
        ADD_FAILURE() << "no error in a read-only folder";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("out.csv"))) << error.what();
    }
}

// Runs the welkor runner as a separate process and compares its file with the golden files of the
// types case, so command-line options and direct writer calls must agree on every byte. A second
// part checks exit codes and that failing runs leave no output file.
TEST(ExportRun, WelkorRunExportsTheLastRowReturningStatement)
{
    QTemporaryDir dir;
    // Used by the failing runs at the end. The exporting runs each get a database of their own,
    // x0.db to x2.db.
    const QString db = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("x.db"));
    // The export changes nothing: the table is made beforehand.
    const QByteArray script = "select 1 as first_result;\n"
                              + readBytes(dataDir(QStringLiteral("types/query.sql")))
                              + "pragma user_version = 3;\n";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, so the runner formats values as the expected
    // files need whatever the machine is set to.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    struct Case
    {
        QStringList options;
        const char *expected;
    } cases[] = {
        {{QStringLiteral("--export"), QStringLiteral("csv")}, "types/comma.csv"},
        {{QStringLiteral("--export"),
          QStringLiteral("csv"),
          QStringLiteral("--separator=tab"),
          QStringLiteral("--quote"),
          QStringLiteral("--rfc4180"),
          QStringLiteral("--bom")},
         "types/tab_quoted_rfc4180_bom.csv"},
        {{QStringLiteral("--export=xml")}, "types/packet.xml"},
    };
    int run = 0;
    for (const Case &c : cases) {
        const QString out = dir.filePath(QStringLiteral("out%1").arg(run));
        QStringList arguments = c.options;
        // The output path goes right after the format. The first two runs pass "--export" and
        // "csv" as two arguments, so it is inserted at index 2; the third passes "--export=xml" as
        // one, so at index 1. run must still hold the current number here; it is raised on the
        // next line.
        arguments.insert(run == 2 ? 1 : 2, out);
        const QString source = dir.filePath(QStringLiteral("x%1.db").arg(run++));
        {
            // Scoped so that this connection is gone before the runner process opens the same
            // file.
            Connection connection;
            connection.setConnectionString(QStringLiteral("Data Source=") + source);
            connection.open();
            runScript(connection, dataDir(QStringLiteral("types/script.sql")));
        }
        arguments << QStringLiteral("Data Source=") + source;
        const RunnerOutcome outcome = runWelkorProcess(arguments, env, script);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QLatin1String("Exported rows: 6")))
            << outcome.err.toStdString();
        EXPECT_EQ(readBytes(out).toStdString(),
                  readBytes(dataDir(QString::fromLatin1(c.expected))).toStdString())
            << c.expected;
    }

    // A failing statement, no row-returning statement, bad options: nothing written.
    const QString out = dir.filePath(QStringLiteral("none.csv"));
    struct Failure
    {
        QStringList options;
        QByteArray script;
        // In these cases 1 means a statement of the script failed, even though an earlier select
        // had returned a row. 2 means there was nothing to export, the options were not usable or
        // the target folder does not exist.
        int exitCode;
    } failures[] = {
        {{QStringLiteral("--export"), QStringLiteral("csv"), out},
         "select 1; select * from nowhere;",
         1},
        {{QStringLiteral("--export"), QStringLiteral("csv"), out}, "pragma user_version = 3;", 2},
        {{QStringLiteral("--export"), QStringLiteral("json"), out}, "select 1;", 2},
        {{QStringLiteral("--quote")}, "select 1;", 2},
        {{QStringLiteral("--export"),
          QStringLiteral("csv"),
          dir.filePath(QStringLiteral("no/such.csv"))},
         "select 1;",
         2},
    };
    for (const Failure &f : failures) {
        const RunnerOutcome outcome = runWelkorProcess(f.options + QStringList{db}, env, f.script);
        EXPECT_EQ(outcome.exitCode, f.exitCode)
            << f.options.join(QLatin1Char(' ')).toStdString() << outcome.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

namespace {

// Opens a new connection per call, so it reads what is stored in the file after the runner has
// ended. The statement must return at least one row, whose first column is the result.
qint64 sqliteValue(const QString &database, const QString &sql)
{
    Connection connection;
    connection.setConnectionString(QStringLiteral("Data Source=") + database);
    connection.open();
    Query query(&connection);
    query.setSql(sql);
    query.open();
    return query.value(0).toLongLong();
}

} // namespace

// Every statement of an export's script is undone once it has run; those that would change
// the database are refused before they run; a transaction the script leaves open is rolled
// back, and the run says so.
TEST(ExportRun, TheScriptOfAnExportNeverChangesTheDatabase)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("x.db"));
    {
        Connection connection;
        connection.setConnectionString(QStringLiteral("Data Source=") + database);
        connection.open();
        Query query(&connection);
        query.setSql(QStringLiteral("create table t (id integer primary key, name text)"));
        query.execSql();
        query.setSql(QStringLiteral("insert into t values (1, 'a'), (2, 'b'), (5, 'e')"));
        query.execSql();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    struct Case
    {
        QByteArray script;
        int exitCode;
        const char *message; // in standard error
        const char *file;    // nullptr: no file written
    } cases[] = {
        {"delete from t where id=5;", 1, "would change the database", nullptr},
        {"select * from t; drop table t;", 1, "would change the database", nullptr},
        {"  /* first */ update t set name = 'x';", 1, "would change the database", nullptr},
        {"replace into t values (5, 'gone'); pragma user_version = 9; select * from t;",
         0,
         "Exported rows: 3",
         "id,name\r\n1,a\r\n2,b\r\n5,e\r\n"},
        {"begin; replace into t values (7, 'g'); select count(*) as n from t;",
         0,
         "Transaction rolled back. Elapsed time:",
         "n\r\n3\r\n"},
        {"select * from nowhere;", 1, "no such table: nowhere", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        // Clears the file of the previous run; otherwise the last case, which expects none, would
        // find the one written by the case before it.
        QFile::remove(out);
        const RunnerOutcome outcome = runWelkorProcess({QStringLiteral("--export"),
                                                        QStringLiteral("csv"),
                                                        out,
                                                        QStringLiteral("Data Source=") + database},
                                                       env,
                                                       c.script);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.message))) << outcome.err.toStdString();
        if (c.file)
            EXPECT_EQ(readBytes(out).toStdString(), c.file);
        else
            EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(sqliteValue(database, QStringLiteral("select count(*) from t")), 3);
        // The count alone would miss a replaced row: replacing id 5 leaves three rows but changes
        // the name.
        EXPECT_EQ(sqliteValue(database,
                              QStringLiteral("select count(*) from t where id = 5 and name = 'e'")),
                  1);
        // A new SQLite database has user_version 0, so the 9 set by one of the scripts would show
        // here had it been kept.
        EXPECT_EQ(sqliteValue(database, QStringLiteral("pragma user_version")), 0);
    }
}
