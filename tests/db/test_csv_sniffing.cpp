// Sniffing against stored files: tests/data/sniff/ holds one small CSV file per case. Each case
// states what is found (as the import log prints it) and the rows an import stores with it.
#include "exchange/csv_import_reader.h"
#include "exchange/csv_sniffer.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/event_log.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One case of the table below: a stored file, the table it goes into, and the two results to
// compare. The chosen member stands last and has a default, so a case that leaves everything to
// the sniffer simply ends after its rows.
struct SniffCase
{
    const char *file;
    const char *table; // columns after "CREATE TABLE t "
    QStringList found; // CsvSniff::describe()
    QStringList rows;  // stored, ordered by the first column
    CsvSniffChoices chosen = {};
};

// Column lists shared by several cases. Each begins with id because the test names that column as
// the import's key and sorts the stored rows by the first column.
const char *const Names = "(id integer primary key, name varchar(40))";
const char *const Amounts = "(id integer primary key, name varchar(40), amount real)";
const char *const Prices = "(id integer primary key, price real)";
const char *const Born = "(id integer primary key, born date)";

// Builds the four leading lines of the description in the order they must appear, since the lists
// are compared item by item. The separator is given as it is printed: found("UTF-8", "tab", ".",
// true) yields "Separator: tab", not a tab character.
QStringList found(const char *encoding, const char *separator, const char *decimal, bool header)
{
    return {QStringLiteral("Encoding: ") + QLatin1String(encoding),
            QStringLiteral("Separator: ") + QLatin1String(separator),
            QStringLiteral("Decimal mark: ") + QLatin1String(decimal),
            QStringLiteral("Header: ") + (header ? QStringLiteral("yes") : QStringLiteral("no"))};
}

// Takes the list by value, so the result of found() can be extended with the date order line
// inside the table's initialiser.
QStringList operator+(QStringList a, const char *line)
{
    a.append(QString::fromUtf8(line));
    return a;
}

const SniffCase sniffCases[] = {
    {"utf8_bom.csv",
     Amounts,
     found("UTF-8 (BOM)", ";", ",", true),
     {QStringLiteral("1|Müller|1234.56"), QStringLiteral("2|Jörg|7.5")}},
    {"utf8.csv",
     Amounts,
     found("UTF-8", ",", ".", true),
     {QStringLiteral("1|Straße|1234.5"), QStringLiteral("2|Zoë|1234.25")}},
    {"utf16le.csv",
     Names,
     found("UTF-16LE", "tab", ".", true),
     {QStringLiteral("1|Ärger"), QStringLiteral("2|Öl")}},
    {"windows1252.csv",
     Names,
     found("Windows-1252", ";", ".", true),
     {QStringLiteral("1|Müller"), QStringLiteral("2|Köln €")}},
    {"decimal_comma.csv",
     Prices,
     found("UTF-8", ";", ",", true),
     {QStringLiteral("1|1234.56"), QStringLiteral("2|0.5"), QStringLiteral("3|12")}},
    {"tab.csv",
     Amounts,
     found("UTF-8", "tab", ".", true),
     {QStringLiteral("1|a b|2.5"), QStringLiteral("2|c,d|3")}},
    {"pipe.csv",
     Names,
     found("UTF-8", "|", ".", true),
     {QStringLiteral("1|x;y"), QStringLiteral("2|z")}},
    {"quoted_separators.csv",
     "(id integer primary key, name varchar(40), note varchar(40))",
     found("UTF-8", ",", ".", true),
     {QStringLiteral("1|Smith, John|a;b|c"),
      QStringLiteral("2|Doe, Jane|x;y"),
      QStringLiteral("3|Roe, Ann|plain")}},
    {"no_header.csv",
     Amounts,
     found("UTF-8", ";", ",", false),
     {QStringLiteral("1|Anna|12.5"), QStringLiteral("2|Ben|7.25")}},
    {"dates_dmy.csv",
     Born,
     found("UTF-8", ";", ".", true) + "Date order of born: dd.mm.yyyy",
     {QStringLiteral("1|1990-12-24"), QStringLiteral("2|2000-02-01")}},
    {"dates_mdy.csv",
     Born,
     found("UTF-8", ",", ".", true) + "Date order of born: mm/dd/yyyy",
     {QStringLiteral("1|1990-12-24"), QStringLiteral("2|2000-02-01")}},
    {"dates_iso.csv",
     Born,
     found("UTF-8", ",", ".", true) + "Date order of born: yyyy-mm-dd",
     {QStringLiteral("1|1990-12-24"), QStringLiteral("2|2000-02-01")}},
    {"dates_ambiguous.csv",
     Born,
     found("UTF-8", ",", ".", true)
         + "Date order of born: ambiguous, no day in the sample is above 12; --date-order decides",
     // Left to the general reading, which takes no such date: refused and logged.
     {QStringLiteral("1|-"), QStringLiteral("2|-")}},
    // The same file with the order chosen: the choice reads it.
    {"dates_ambiguous.csv",
     Born,
     found("UTF-8", ",", ".", true) + "Date order of born: dd/mm/yyyy",
     {QStringLiteral("1|2000-02-01"), QStringLiteral("2|2001-04-03")},
     {std::nullopt, QChar(), QChar(), CsvDateOrder::DayMonthYear, std::nullopt}},
};

QString dataFile(const char *name)
{
    return QStringLiteral(WELKOR_TEST_DIR "/data/sniff/") + QLatin1String(name);
}

} // namespace

TEST(CsvSniffing, StoredFilesAreFoundAndStored)
{
    QTemporaryDir dir;
    Connection db;
    OPEN_BACKEND(Backend::SqliteNative, dir, db);
    for (const SniffCase &c : sniffCases) {
        SCOPED_TRACE(c.file);
        qint64 n = 0;
        // One database serves all cases, so the table is made anew for each; IF EXISTS covers the
        // first pass, when there is no table yet.
        db.driver().execute(QStringLiteral("DROP TABLE IF EXISTS t"), {}, &n);
        db.driver().execute(QStringLiteral("CREATE TABLE t ") + QLatin1String(c.table), {}, &n);

        QFile file(dataFile(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        CsvImportReader reader(&file);
        // The same reader goes on to runImport below, while the request itself sets no separator
        // or encoding.
        const CsvSniff sniff = sniffSource(reader, c.chosen);
        EXPECT_EQ(sniff.describe(), c.found);

        ImportRequest request;
        CsvImportSetup &setup = request.setup;
        setup.fileName = QStringLiteral("in.csv");
        setup.table = QStringLiteral("t");
        for (const FieldDef &f : db.driver().columns(QString(), setup.table))
            setup.targetFields.append(f.name);
        setup.keyFields = QStringList{QStringLiteral("id")};
        setup.mode = ImportMode::Append;
        // Carries the date order, found or chosen, into the import; the two dates_ambiguous.csv
        // cases differ only in this respect.
        setup.cellFormats = sniff.cellFormats();
        qint64 line = 0;
        QString problem;
        // A header record has to be read off before the import, or it would be taken as data.
        // Without a header nothing is read here, because the first record is already a row to
        // store: no_header.csv expects Anna's row. Its three columns are then named Column0,
        // Column1 and Column2.
        if (sniff.header) {
            reader.next(setup.header, line, problem);
        } else {
            for (qsizetype i = 0; i < sniff.firstRecord.size(); ++i)
                setup.header.append(QStringLiteral("Column%1").arg(i));
        }
        setup.sourceColumns = initialSourceList(setup.targetFields, setup.header, sniff.header);
        TEventLog log;
        runImport(db.driver(), log, request, &reader);
        // The log is collected only to explain a mismatch, for example why a date was refused.
        QStringList texts;
        for (int i = 0; i < log.Count(); ++i)
            texts.append(log.Get(i).Text);
        EXPECT_EQ(tableRows(db.driver(), QStringLiteral("SELECT * FROM t ORDER BY 1")), c.rows)
            << texts.join(QLatin1Char('\n')).toStdString();
    }
}
