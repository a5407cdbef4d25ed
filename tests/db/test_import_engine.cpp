/*
 * Runs CSV and XML imports into a scratch table on real database backends and checks two results:
 * the lines the import logged and the rows the table holds afterwards. The fixture opens the
 * backend given by the test parameter, names the table and turns a file into a list of log texts,
 * either through runImport or through an engine the test has set up. Tables of cases go through
 * one loop that rebuilds the table for each case and can put a dry run before the real one. Each
 * test must create its table before importing, since the request takes its target fields from the
 * table's columns.
 */
#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "tests/db/log_lines.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Base fixture, with one backend per parameter value. The connection, table name and log are
// members shared by all helpers, so a second import in the same test sees the rows of the first,
// while the log is cleared at the start of each run.
class ImportEngineTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // Has to come before dropTable(), which already needs an open connection.
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_table = scratchPrefix("imp") + QStringLiteral("t");
        // A table of this name may still exist if an earlier run ended before its TearDown, and
        // CREATE TABLE would then fail.
        dropTable();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed or skipped the test, so there may be no
        // connection to drop the table with.
        if (!m_db.connected())
            return;
        dropTable();
        m_db.close();
    }
    void dropTable()
    {
        // The statement has no IF EXISTS, so dropping a missing table raises DbError, which is the
        // normal case on a first call. Other database errors are swallowed here too and show up at
        // the next CREATE TABLE.
        try {
            exec(QStringLiteral("DROP TABLE ") + m_table);
        } catch (const DbError &) {
        }
    }
    void exec(const QString &sql)
    {
        // The driver wants somewhere to put the row count; the count is dropped here. A failing
        // statement leaves as a DbError, which ends the test.
        qint64 rows = 0;
        m_db.driver().execute(sql, {}, &rows);
    }
    // Rows ordered by the first column, cells joined by '|', NULL as '-'.
    QStringList rows()
    {
        // Sorting by columns 1 and 2 makes the result independent of the order the database stores
        // rows in, and means the table needs at least two columns.
        return tableRows(m_db.driver(),
                         QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(m_table));
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // The file lies in the temporary directory, so a second call with the same name overwrites
        // the first file. The local QFile is destroyed on return, which flushes and closes it
        // before the caller hands the path to an import.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Runs a CSV file against the table's fields, sources assigned by name (unless given).
    QStringList import(const QString &file,
                       ImportMode mode,
                       bool onlyNull,
                       QStringList keys,
                       QList<std::optional<QString>> sources = {},
                       bool dryRun = false)
    {
        // Builds the request a user's choices would give and returns the texts of the resulting
        // log. Sources are matched to target fields by position, so a caller that passes its own
        // list must follow the table's column order.
        ImportRequest request;
        request.dryRun = dryRun;
        request.setup.fileName = file;
        request.setup.table = m_table;
        for (const FieldDef &f : m_db.driver().columns(QString(), m_table))
            request.setup.targetFields.append(f.name);
        QFile in(file);
        // Separator and header both come from the first line of the file: "id;name;price" gives
        // three header cells split at the semicolon, "id,name,price" the same three split at the
        // comma. This step runs whatever the file's extension is.
        if (in.open(QIODevice::ReadOnly)) {
            const QString first = CsvImportReader::firstLine(&in);
            request.separator = detectCsvSeparator(first);
            request.setup.header = splitCsvRecord(first, request.separator);
        }
        // With no list given, each target field whose name is in the header, in any letter case,
        // gets that name as its source, and the others get nullopt, meaning not assigned. The name
        // stored is the table's spelling, not the header's.
        if (sources.isEmpty()) {
            for (const QString &target : std::as_const(request.setup.targetFields))
                sources.append(request.setup.header.contains(target, Qt::CaseInsensitive)
                                   ? std::optional<QString>(target)
                                   : std::nullopt);
        }
        request.setup.sourceColumns = sources;
        request.setup.keyFields = keys;
        request.setup.mode = mode;
        request.setup.onlyNullFields = onlyNull;
        // Without this the returned texts would start with the lines of the previous run, and
        // comparing a dry run with a real one would fail.
        m_log.Clear();
        runImport(m_db.driver(), m_log, request);
        QStringList texts;
        for (int i = 0; i < m_log.Count(); ++i)
            texts.append(m_log.Get(i).Text);
        return texts;
    }

    // Runs engine over csv, whose header names the id, name and price fields (id the key),
    // and returns the log.
    QStringList importWith(ImportEngine &engine, const QByteArray &csv, ImportMode mode)
    {
        // Drives an engine prepared by the caller, so a test can set the batch size, the cancel
        // flag and the progress callback, which import() gives no access to. No separator is
        // detected or passed here; the tests that call this write comma-separated text.
        QFile in(writeFile(QStringLiteral("engine.csv"), csv));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        CsvImportReader reader(&in);
        CsvImportSetup setup;
        setup.fileName = in.fileName();
        setup.table = m_table;
        // Header and target fields are the same list, so the columns in csv must come in exactly
        // this order. The names are set by hand and not read from the file.
        setup.targetFields = setup.header
            = QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price")};
        QStringList cells;
        qint64 line = 0;
        QString problem;
        // Consumes the header line before the engine gets the reader. Left out, "id,name,price"
        // would be taken for record 0 and every record number and count would shift by one.
        reader.next(cells, line, problem);
        setup.sourceColumns = initialSourceList(setup.targetFields, setup.header, true);
        setup.keyFields = QStringList{QStringLiteral("id")};
        setup.mode = mode;
        m_log.Clear();
        engine.importCsv(reader, setup);
        QStringList log;
        for (int i = 0; i < m_log.Count(); ++i)
            log.append(m_log.Get(i).Text);
        return log;
    }

    // Members are destroyed in reverse order, so the connection goes before the directory that may
    // hold its database file.
    QTemporaryDir m_dir;
    Connection m_db;
    QString m_table;
    TEventLog m_log;
};

// 1,500 lines, one of them "1;OVERWRITTEN;99".
QString longNote()
{
    QStringList lines;
    // The line at index 700 has the shape of a whole record with key 1. If the reader ended a
    // quoted cell at a line break, that line would update row 1 to OVERWRITTEN, and the expected
    // "1|keep|11" would not match.
    for (int i = 0; i < 1500; ++i)
        lines.append(i == 700 ? QStringLiteral("1;OVERWRITTEN;99") : QStringLiteral("n%1").arg(i));
    return lines.join(QLatin1Char('\n'));
}

// Four records: a plain one, one whose quoted name spans 1,500 lines, one whose quote is not
// closed on its line, and a well-formed one after it that shows the open quote ended with its own
// line.
QByteArray longNoteCsv()
{
    return "id;name;price\n1;keep;11\n2;\"" + longNote().toUtf8()
           + "\";20\n5;\"unclosed\n6;\"closed\";60\n";
}

// One import described as data: the table and its rows before, the file and options, then the log
// and rows to expect. The fields are filled by position in the case tables, so a new field belongs
// at the end with a default, as sourceEmptyAt has.
struct EngineCase
{
    // Serves as the failure trace and also as the CSV file's base name, so it must be valid in a
    // file name and differ from the other cases.
    const char *name;
    const char *table;   // columns after "CREATE TABLE t "
    // The text after VALUES, without that word. An empty string leaves the table empty, and the
    // INSERT is then not sent.
    const char *initial; // "VALUES ..." rows, or ""
    // Bytes and not text, so that a case can hold a byte order mark, mixed line ends and sequences
    // that are not valid UTF-8.
    QByteArray csv;
    ImportMode mode;
    bool onlyNull;
    QStringList keys;
    // Record numbers in the patterns count data records from 0, while line numbers count physical
    // lines from 1 with the header included. In duplicate_key_in_append the refused "1;dup;99" is
    // the second data line, hence record 1.
    QStringList log;        // patterns, in order
    // In the form rows() returns, sorted by key. An empty or missing price cell is expected as
    // NULL, so "3;c;" becomes "3|c|-". A quote left open takes the rest of its line as one cell
    // less the last character, so "5;"unclosed" gives "5|unclose|-".
    QStringList expected;   // rows afterwards
    // Counted from 0 over id, name and price; -1 leaves the assignment by name. With 0 the key
    // field has no source, which is how key_assigned_empty_refuses_update gets its refusal.
    int sourceEmptyAt = -1; // this target position gets "<empty>"
};

// Name and price may be NULL, which the cases on null fields and short lines depend on. In SQLite
// an "integer primary key" column given no value gets a generated one, so a line stored without
// its key would still succeed.
const char *const KeyedTable = "(id integer primary key, name varchar(40), price integer)";

// Processed counts lines read, imported counts rows written: in only_null_fields row 3 has no NULL
// left to fill, giving 3 and 2. In bad_lines_are_logged_and_skipped the skipped line still takes
// record number 2, so the next message says record 3. Its offset 60 is counted from the start of
// the file: 3 bytes of byte order mark, 15 of header, 18 for each of the next two records, then
// the 6 bytes "3;bad " before the first bad byte.
const EngineCase engineCases[] = {
    {"three_updated_five_appended",
     KeyedTable,
     "(1, 'a', 10), (2, 'b', 20), (3, 'c', 30)",
     "id;name;price\n1;A;11\n2;B;21\n3;C;31\n4;D;41\n5;E;51\n6;F;61\n7;G;71\n8;H;81\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^CSV Import: "),
      QStringLiteral("^Mode: Append and Update$"),
      QStringLiteral("^8 records processed$"),
      QStringLiteral("^8 records imported \\(3 updated, 5 appended\\)$"),
      QStringLiteral("^Elapsed time: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d$")},
     {QStringLiteral("1|A|11"),
      QStringLiteral("2|B|21"),
      QStringLiteral("3|C|31"),
      QStringLiteral("4|D|41"),
      QStringLiteral("5|E|51"),
      QStringLiteral("6|F|61"),
      QStringLiteral("7|G|71"),
      QStringLiteral("8|H|81")}},
    {"only_null_fields",
     KeyedTable,
     "(1, 'a', NULL), (2, NULL, 20), (3, 'c', 30)",
     "id,name,price\n1,x,11\n2,y,22\n3,z,33\n",
     ImportMode::AppendUpdate,
     true,
     {QStringLiteral("id")},
     {QStringLiteral("^Update only null fields$"),
      QStringLiteral("^3 records processed$"),
      QStringLiteral("^2 records imported \\(2 updated, 0 appended\\)$")},
     {QStringLiteral("1|a|11"), QStringLiteral("2|y|20"), QStringLiteral("3|c|30")}},
    {"short_line_saves_the_rest",
     KeyedTable,
     "",
     "id;name;price\n4;d\n5;e;50\n",
     ImportMode::Append,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Record 0 field 2: "),
      QStringLiteral("^2 records imported \\(0 updated, 2 appended\\)$")},
     {QStringLiteral("4|d|-"), QStringLiteral("5|e|50")}},
    {"duplicate_key_in_append",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\n2;b;20\n1;dup;99\n3;c;30\n",
     ImportMode::Append,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Post Error at record 1: "),
      QStringLiteral("^3 records processed$"),
      QStringLiteral("^2 records imported \\(0 updated, 2 appended\\)$")},
     {QStringLiteral("1|a|10"), QStringLiteral("2|b|20"), QStringLiteral("3|c|30")}},
    {"update_leaves_unknown_keys",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\n9;x;90\n1;b;11\n",
     ImportMode::Update,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^2 records processed$"),
      QStringLiteral("^1 records imported \\(1 updated, 0 appended\\)$")},
     {QStringLiteral("1|b|11")}},
    {"no_primary_key_refuses_update",
     "(id integer, name varchar(40), price integer)",
     "(1, 'a', 10)",
     "id;name;price\n1;b;11\n2;c;22\n",
     ImportMode::AppendUpdate,
     false,
     {},
     {QStringLiteral("^Mode Append and Update needs the record's key, but the table has no "
                     "primary key: nothing imported$"),
      QStringLiteral("^0 records imported")},
     {QStringLiteral("1|a|10")}},
    {"key_assigned_empty_refuses_update",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\n1;b;11\n",
     ImportMode::Update,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Mode Update needs the record's key, but the key field id is not "
                     "assigned"),
      QStringLiteral("^0 records imported")},
     {QStringLiteral("1|a|10")},
     0},
    {"bad_lines_are_logged_and_skipped",
     KeyedTable,
     "",
     QByteArray("\xEF\xBB\xBFid;name;price\r\n1;\"semi;colon\";10\n2;\"two\r\nlines\";20\r"
                "3;bad \xFF\xFE;30\n4;\"say \"\"hi\"\"\";40;extra\n5;\"never closed;50\n6;f;60"),
     ImportMode::Append,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Line 5 skipped: not valid UTF-8 text at byte offset 60$"),
      QStringLiteral("^Record 3: line 6 has 4 cells, the header 3$"),
      QStringLiteral("^Record 4: line 7 has 2 cells, the header 3$"),
      QStringLiteral("^6 records processed$"),
      QStringLiteral("^5 records imported \\(0 updated, 5 appended\\)$")},
     {QStringLiteral("1|semi;colon|10"),
      QStringLiteral("2|two\r\nlines|20"),
      QStringLiteral("4|say \"hi\"|40"),
      QStringLiteral("5|never closed;5|-"),
      QStringLiteral("6|f|60")}},
    // Into an empty table: a key met again further down updates the row the run appended.
    {"repeated_keys_into_an_empty_table",
     KeyedTable,
     "",
     "id;name;price\n1;a;10\n2;b;20\n1;A;11\n3;c;\n2;B;21\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^5 records processed$"),
      QStringLiteral("^5 records imported \\(2 updated, 3 appended\\)$")},
     {QStringLiteral("1|A|11"), QStringLiteral("2|B|21"), QStringLiteral("3|c|-")}},
    {"refused_line_into_an_empty_table",
     "(id integer primary key, name varchar(40), price integer CHECK (price >= 0))",
     "",
     "id;name;price\n1;a;10\n2;b;-1\n1;A;11\n4;d;40\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Post Error at record 1: "),
      QStringLiteral("^4 records processed$"),
      QStringLiteral("^3 records imported \\(1 updated, 2 appended\\)$")},
     {QStringLiteral("1|A|11"), QStringLiteral("4|d|40")}},
    // A note of many lines holds a line that looks like a record; a stray quote on one line
    // must not swallow the next.
    {"long_quoted_cell_and_stray_quote",
     "(id integer primary key, name text, price integer)",
     "(1, 'orig', 10)",
     longNoteCsv(),
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^4 records processed$"),
      QStringLiteral("^4 records imported \\(1 updated, 3 appended\\)$")},
     {QStringLiteral("1|keep|11"),
      QStringLiteral("2|") + longNote() + QStringLiteral("|20"),
      QStringLiteral("5|unclose|-"),
      QStringLiteral("6|closed|60")}},
};

// A key that cannot be read refuses its line whole in every mode: stored, it would get a key
// the database makes up.
const EngineCase keyCases[] = {
    {"unreadable_key_append",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\n2;b;20\nabc;x;99\n3;c;30\n",
     ImportMode::Append,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Record 1 refused: its key field id cannot be read: 'abc' is not a valid "
                     "integer value for field 'id'$"),
      QStringLiteral("^3 records processed$"),
      QStringLiteral("^2 records imported \\(0 updated, 2 appended\\)$")},
     {QStringLiteral("1|a|10"), QStringLiteral("2|b|20"), QStringLiteral("3|c|30")}},
    {"unreadable_key_append_update",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\n1;A;11\nabc;x;99\n3;c;30\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Record 1 refused: its key field id cannot be read: 'abc' is not a valid "
                     "integer value for field 'id'$"),
      QStringLiteral("^2 records imported \\(1 updated, 1 appended\\)$")},
     {QStringLiteral("1|A|11"), QStringLiteral("3|c|30")}},
    {"unreadable_key_update",
     KeyedTable,
     "(1, 'a', 10)",
     "id;name;price\nabc;x;99\n1;A;11\n",
     ImportMode::Update,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Record 0 refused: its key field id cannot be read: 'abc' is not a valid "
                     "integer value for field 'id'$"),
      QStringLiteral("^1 records imported \\(1 updated, 0 appended\\)$")},
     {QStringLiteral("1|A|11")}},
    {"missing_key_cell_append",
     KeyedTable,
     "",
     "name;price;id\nb;20;2\nshort;5\n",
     ImportMode::Append,
     false,
     {QStringLiteral("id")},
     {QStringLiteral("^Record 1 refused: its key field id cannot be read: "),
      QStringLiteral("^1 records imported \\(0 updated, 1 appended\\)$")},
     {QStringLiteral("2|b|20")}},
};

// The cases of a table, each on a fresh table.
class ImportCasesTest : public ImportEngineTest
{
protected:
    // Each case on a fresh table; with dryRun, a dry run first, which must log what the real
    // run logs and leave the table as it was.
    template<size_t N>
    void runCases(const EngineCase (&cases)[N], bool dryRun = false)
    {
        // The array is taken by reference so that N is deduced and the loop covers the whole table
        // of cases. A failed expectation does not end the loop, and the remaining cases still run.
        for (const EngineCase &c : cases) {
            SCOPED_TRACE(c.name);
            // Cases differ in their column definitions, so the table is built anew and not just
            // emptied.
            dropTable();
            exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(c.table)));
            // VALUES with nothing after it is a syntax error, so a case that starts empty skips
            // the INSERT.
            if (*c.initial)
                exec(QStringLiteral("INSERT INTO %1 VALUES %2")
                         .arg(m_table, QLatin1String(c.initial)));
            const QString file
                = writeFile(QStringLiteral("%1.csv").arg(QLatin1String(c.name)), c.csv);
            QList<std::optional<QString>> sources;
            if (c.sourceEmptyAt >= 0) {
                // Once one position is to be empty the list can no longer be left to import(),
                // which would assign every name it finds. The list assumes a table of these three
                // columns in this order.
                sources = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price")};
                sources[c.sourceEmptyAt] = std::nullopt;
            }
            QStringList dry;
            if (dryRun) {
                // The rows are read before and after the dry run because the case may start with
                // rows of its own; an empty table is not the test. The real run that follows needs
                // the same starting state, or its counts would differ.
                const QStringList before = rows();
                dry = import(file, c.mode, c.onlyNull, c.keys, sources, true);
                EXPECT_EQ(rows(), before) << dry.join(QLatin1Char('\n')).toStdString();
            }
            const QStringList log = import(file, c.mode, c.onlyNull, c.keys, sources);
            if (dryRun) {
                // Removes the lines that may rightly differ: those that announce the dry run and
                // the time taken. All others, refusal messages and counts included, must be equal
                // in text and order.
                const auto outcome = [](QStringList lines) {
                    lines.removeIf([](const QString &line) {
                        return line.startsWith(QLatin1String("Dry run"))
                               || line.startsWith(QLatin1String("Elapsed time"));
                    });
                    return lines;
                };
                EXPECT_EQ(outcome(dry), outcome(log));
            }
            // Checked on the real run alone; with dryRun the comparison above has already tied the
            // dry run's log to this one.
            expectLogLines(log, c.log);
            // One line per entry, whatever the provider's message holds.
            for (const QString &entry : log)
                EXPECT_FALSE(entry.contains(QLatin1Char('\n')) || entry.contains(QLatin1Char('\r')))
                    << entry.toStdString();
            // The log is printed on a mismatch, since it usually tells which line was refused and
            // why.
            EXPECT_EQ(rows(), c.expected) << log.join(QLatin1Char('\n')).toStdString();
        }
    }
};

} // namespace

TEST_P(ImportCasesTest, UnreadableKeyRefusesTheLine)
{
    // Covers the three modes, and a key cell that is absent because its line is too short. In each
    // the readable lines of the file must still be stored.
    runCases(keyCases);
}

TEST_P(ImportCasesTest, CsvCases)
{
    runCases(engineCases);
}

// A dry run refuses the lines and gives the counts of the real run, and keeps nothing.
TEST_P(ImportCasesTest, DryRunLogsWhatTheRunDoesAndKeepsNothing)
{
    // The case repeated_keys_into_an_empty_table is the demanding one: the dry run must report 2
    // updated and 3 appended, so it has to notice keys met earlier in the same file although the
    // table ends up empty.
    runCases(engineCases, true);
    runCases(keyCases, true);
}

// One refused row in the middle of a large append must cost just that row. This matters most on
// PostgreSQL, where an error inside a transaction makes later statements fail until a rollback, at
// least to a savepoint.
TEST_P(ImportEngineTest, FailedRowKeepsTheRestOfItsBatch)
{
    exec(QStringLiteral("CREATE TABLE %1 (id integer primary key, name varchar(40), price "
                        "integer CHECK (price >= 0))")
             .arg(m_table));
    QByteArray csv = "id,name,price\n";
    // Line i carries key i, so the row with price -1, which the CHECK refuses, is key 500 and
    // record 499.
    for (int i = 1; i <= 1000; ++i)
        csv += QByteArray::number(i) + ",n" + QByteArray::number(i) + ","
               + (i == 500 ? "-1" : QByteArray::number(i)) + "\n";
    const QStringList log
        = import(writeFile(QStringLiteral("thousand.csv"), csv), ImportMode::Append, false, {});
    // More than one such line would mean that rows sharing the batch were refused along with the
    // bad one.
    EXPECT_EQ(log.filter(QStringLiteral("Post Error")).size(), 1)
        << log.join(QLatin1Char('\n')).toStdString();
    expectLogLines(log,
                   {QStringLiteral("^Post Error at record 499: "),
                    QStringLiteral("^1000 records processed$"),
                    QStringLiteral("^999 records imported \\(0 updated, 999 appended\\)$")});
    qint64 n = 0;
    // Counts in the database itself, so the 999 in the log is compared with what was really kept.
    auto cursor
        = m_db.driver().execute(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, &n);
    ASSERT_TRUE(cursor && cursor->fetch());
    EXPECT_EQ(cursor->text(0), QStringLiteral("999"));
}

TEST_P(ImportEngineTest, OnlyCsvAndXmlNamesImportAndTheSavedLogIsIndented)
{
    exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(KeyedTable)));
    // The content is a valid CSV, so the name ending in .txt is all that keeps it from being
    // imported. The log then has the elapsed time as its single line and no error. The upper-case
    // .CSV further down shows that letter case does not matter.
    const QStringList none = import(writeFile(QStringLiteral("data.txt"), "id;name;price\n1;a;1\n"),
                                    ImportMode::Append,
                                    false,
                                    {QStringLiteral("id")});
    ASSERT_EQ(none.size(), 1);
    EXPECT_TRUE(none[0].startsWith(QStringLiteral("Elapsed time: ")));
    EXPECT_TRUE(rows().isEmpty());

    import(writeFile(QStringLiteral("data.CSV"), "id;name;price\n1;a;1\n"),
           ImportMode::Append,
           false,
           {QStringLiteral("id")});
    const QString saved = m_dir.filePath(QStringLiteral("t_Import.log"));
    // Holds the second run alone, because import() cleared the log before it.
    m_log.SaveToFile(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Lines end in CR LF, so splitting at LF leaves a CR on each one and an empty last element
    // after the final line end.
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 5);
    // The heading line has one space after the colon, where the loop below wants four. What stands
    // before the colon is left open by endsWith.
    EXPECT_TRUE(lines[0].endsWith(
        ": CSV Import: " + QFile::encodeName(m_dir.filePath(QStringLiteral("data.CSV"))) + "\r"));
    // Starts after the heading and stops before the empty last element, which has no CR and is
    // checked separately.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith("\r"));
        // The count applies to the space alone: a colon, exactly four spaces, then a character
        // that is not a space.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(": {4}\\S"))
                        .match(QString::fromUtf8(lines[i]))
                        .hasMatch())
            << lines[i].toStdString();
    }
    EXPECT_TRUE(lines.last().isEmpty());
}

// An XML dataset appends its rows by field name; a bad row ends the load with the rows before
// it kept, and the log counts them against the rows the file announces.
TEST_P(ImportEngineTest, XmlRowsAppendUntilABadRow)
{
    exec(QStringLiteral("CREATE TABLE %1 (id integer primary key, t varchar(20))").arg(m_table));
    const QString file = QStringLiteral(WELKOR_TEST_DIR "/golden/xml_dataset/stops_at_bad_row.xml");
    const QStringList log = import(file, ImportMode::Append, false, {QStringLiteral("id")});
    // The load error comes as a log line and not as an exception, and the closing lines still
    // follow it. The 5 is the announced number, the 1 is the row kept before the bad one.
    expectLogLines(log,
                   {QStringLiteral("^XML Import: "),
                    QStringLiteral("^Unexpected CDATA Size$"),
                    QStringLiteral("^Import finished: 1 of 5 records processed$"),
                    QStringLiteral("^Elapsed time: ")});
    EXPECT_EQ(rows(), QStringList{QStringLiteral("1|a")});
}

// PostgreSQL text cannot hold a NUL character: the line is refused and says why, where the
// driver would cut the value. The other databases keep all three characters.
TEST_P(ImportEngineTest, NulCharacterInATextCell)
{
    exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(KeyedTable)));
    // The length 28 has to be given because a QByteArray built from a plain literal ends at the
    // first NUL, here after "1;a". It is 14 bytes of header, 8 of the first record with its NUL,
    // and 6 of the second. Adjust it with the text.
    const QStringList log = import(
        writeFile(QStringLiteral("nul.csv"), QByteArray("id;name;price\n1;a\0b;1\n2;c;2\n", 28)),
        ImportMode::Append,
        false,
        {QStringLiteral("id")});
    // SQLite's length() of a text stops at a NUL; the bytes tell.
    const bool sqlite = GetParam() == Backend::SqliteNative || GetParam() == Backend::SqliteOdbc;
    // The cast to BLOB makes SQLite count bytes. The name is plain ASCII, so bytes and characters
    // agree and the same expected 3 serves every database.
    const QString length
        = sqlite ? QStringLiteral("length(CAST(name AS BLOB))") : QStringLiteral("length(name)");
    const QStringList lengths = tableRows(
        m_db.driver(), QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id").arg(length, m_table));
    if (isPostgres(GetParam())) {
        expectLogLines(log,
                       {QStringLiteral("^Post Error at record 0: the value for field name holds a "
                                       "NUL character, which PostgreSQL text cannot store$"),
                        QStringLiteral("^1 records imported \\(0 updated, 1 appended\\)$")});
        // Row 1 is absent and not stored as a shortened "a", which would have shown as "1|1".
        EXPECT_EQ(lengths, QStringList{QStringLiteral("2|1")});
    } else {
        expectLogLines(log, {QStringLiteral("^2 records imported \\(0 updated, 2 appended\\)$")});
        EXPECT_EQ(lengths, (QStringList{QStringLiteral("1|3"), QStringLiteral("2|1")}));
    }
}

// A write that waits for another session's lock is no refused line: the run stops at once
// and says so. A run of refusals that all carry one error ends the import too.
TEST_P(ImportEngineTest, LockWaitsAndRunsOfOneErrorEndTheImport)
{
    if (GetParam() != Backend::SqliteNative)
        GTEST_SKIP() << "the lock is taken on an SQLite file";
    exec(QStringLiteral("CREATE TABLE %1 (id integer primary key, name varchar(40), price "
                        "integer CHECK (price >= 0))")
             .arg(m_table));
    QByteArray csv = "id,name,price\n";
    for (int i = 1; i <= 150; ++i)
        csv += QByteArray::number(i) + ",n," + (i == 1 ? "1" : "-1") + "\n";
    const QString file = writeFile(QStringLiteral("lines.csv"), csv);
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so the
        // import on the first connection cannot write its first row. The inner block closes this
        // session before the second import.
        Connection other;
        other.setConnectionString(m_db.driver().connectionString());
        other.open();
        qint64 n = 0;
        other.driver().execute(QStringLiteral("BEGIN IMMEDIATE"), {}, &n);
        m_db.setCommandTimeout(1);
        const QStringList log = import(file, ImportMode::Append, false, {});
        EXPECT_TRUE(log.filter(QStringLiteral("Post Error")).isEmpty())
            << log.join(QLatin1Char('\n')).toStdString();
        // The blocked record is not counted as processed, and no Post Error is logged for it,
        // since the line itself has nothing wrong with it.
        expectLogLines(log,
                       {QStringLiteral("^Lock wait at record 0: .*the import stops"),
                        QStringLiteral("^0 records processed$"),
                        QStringLiteral("^0 records imported")});
        // Releases the lock; the import after the block needs to write to the same file.
        other.driver().execute(QStringLiteral("ROLLBACK"), {}, &n);
    }
    // The same file again, into a table still empty. Record 0 is stored, records 1 to 100 are
    // refused, and the run ends there: 101 processed, 1 imported, and the last 49 lines are not
    // tried.
    const QStringList log = import(file, ImportMode::Append, false, {});
    EXPECT_EQ(log.filter(QStringLiteral("Post Error")).size(), 100);
    expectLogLines(log,
                   {QStringLiteral("^Import stopped at record 100: the last 100 records were all "
                                   "refused with the same error \\(native code \\d+\\): "),
                    QStringLiteral("^101 records processed$"),
                    QStringLiteral("^1 records imported \\(0 updated, 1 appended\\)$")});
}

// The counters are 64-bit; a cancelled run keeps what it wrote and says how far it came.
TEST_P(ImportEngineTest, CancelledRunKeepsItsRowsAndCounts)
{
    // Checked at compile time; declval is not evaluated, so no engine is built. A counter narrowed
    // to int would fail the build and not a run on a huge file.
    static_assert(std::is_same_v<decltype(std::declval<ImportEngine>().handled()), qint64>);
    static_assert(std::is_same_v<decltype(std::declval<ImportEngine>().appended()), qint64>);
    static_assert(std::is_same_v<decltype(std::declval<ImportEngine>().updated()), qint64>);
    exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(KeyedTable)));
    QByteArray csv = "id,name,price\n";
    for (int i = 1; i <= 500; ++i)
        csv += QByteArray::number(i) + ",n,1\n";
    // Declared before the engine, which is given its address, so the flag outlives it.
    std::atomic<bool> cancel = false;
    ImportEngine engine(m_db.driver(), m_log);
    engine.batchSize = 50;
    engine.cancel = &cancel;
    // The test is for equality, so the engine has to report exactly 100. With a batch size of 50
    // that is the end of the second batch, and the 400 lines after it must not be written.
    engine.onProgress = [&](qint64 handled) {
        if (handled == 100)
            cancel = true;
    };
    const QStringList log = importWith(engine, csv, ImportMode::Append);
    expectLogLines(log,
                   {QStringLiteral("^Import cancelled after 100 records processed$"),
                    QStringLiteral("^100 records processed$"),
                    QStringLiteral("^100 records imported \\(0 updated, 100 appended\\)$")});
    // The engine's counter, the log and the table must agree, which shows that the cancelled run
    // kept what it had counted.
    EXPECT_EQ(engine.appended(), 100);
    EXPECT_EQ(tableRows(m_db.driver(), QStringLiteral("SELECT count(*) FROM %1").arg(m_table)),
              QStringList{QStringLiteral("100")});
}

// Append and Update: a key another session adds while the run goes on, and a key the run
// itself wrote in an earlier batch, update their rows like any key found.
TEST_P(ImportEngineTest, KeysAddedDuringTheRunAreUpdated)
{
    exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(KeyedTable)));
    QByteArray csv = "id,name,price\n";
    // Keys 1 to 150 make three batches of 50. The line added after them repeats key 20 from the
    // first batch, for 151 lines in all.
    for (int i = 1; i <= 150; ++i)
        csv += QByteArray::number(i) + ",n" + QByteArray::number(i) + "," + QByteArray::number(i)
               + "\n";
    csv += "20,again,999\n";
    Connection other;
    // A separate session on the same database, open before the run begins, so its insert is an
    // outside change to the engine.
    other.setConnectionString(backendConnectionString(GetParam(), m_dir));
    other.open();
    ImportEngine engine(m_db.driver(), m_log);
    engine.batchSize = 50;
    engine.onProgress = [&](qint64 handled) {
        // At 100 the third batch, keys 101 to 150, is still to come, and 120 is in it. On SQLite,
        // with its single writer, the insert succeeds just when the engine holds no open write
        // transaction during the callback. A second report of 100 would fail on the duplicate key.
        if (handled != 100)
            return;
        qint64 rows = 0;
        other.driver().execute(
            QStringLiteral("INSERT INTO %1 VALUES (120, 'other', 0)").arg(m_table), {}, &rows);
    };
    const QStringList log = importWith(engine, csv, ImportMode::AppendUpdate);
    // The two updates are key 120, found as the other session left it, and the repeated key 20.
    // The other 149 of the first 150 lines are appended.
    expectLogLines(log,
                   {QStringLiteral("^151 records processed$"),
                    QStringLiteral("^151 records imported \\(2 updated, 149 appended\\)$")});
    EXPECT_TRUE(log.filter(QStringLiteral("Error")).isEmpty())
        << log.join(QLatin1Char('\n')).toStdString();
    // Of the 150 rows all but key 20 must carry the values of their own line, key 120 included.
    // MariaDB gets concat because there || is a logical OR by default.
    EXPECT_EQ(tableRows(m_db.driver(),
                        QStringLiteral("SELECT count(*) FROM %1 WHERE name = %2 AND price = id")
                            .arg(m_table,
                                 GetParam() == Backend::MariaDB ? QStringLiteral("concat('n', id)")
                                                                : QStringLiteral("'n' || id"))),
              QStringList{QStringLiteral("149")});
    EXPECT_EQ(tableRows(m_db.driver(),
                        QStringLiteral("SELECT id, name, price FROM %1 WHERE id IN (20, 120) "
                                       "ORDER BY id")
                            .arg(m_table)),
              (QStringList{QStringLiteral("20|again|999"), QStringLiteral("120|n120|120")}));
}

// SQLite: a key met again is updated, as a lookup finds it, and counted so, whatever an insert
// of it would do: replace or ignore the row by the table's conflict clauses, or succeed for a
// key that is not the primary key.
TEST_P(ImportCasesTest, KeysFoundAreUpdatedWhateverAnInsertWouldDo)
{
    if (GetParam() != Backend::SqliteNative && GetParam() != Backend::SqliteOdbc)
        GTEST_SKIP() << "conflict clauses of SQLite";
    // In each case an insert alone would give a different result or count. Replacing would report
    // the repeated key 1 as appended; ignoring would leave "1|a|10"; with name as the key,
    // inserting 7 would leave two rows where the update changes id 1 to 7. In the last case key 2
    // is new, so the line is appended, and its insert removes row 1: 2 appended, one row left.
    const EngineCase cases[] = {
        {"replace_on_conflict",
         "(id integer primary key on conflict replace, name varchar(40), price integer)",
         "",
         "id;name;price\n1;a;10\n2;b;20\n1;A;\n",
         ImportMode::AppendUpdate,
         false,
         {QStringLiteral("id")},
         {QStringLiteral("^3 records imported \\(1 updated, 2 appended\\)$")},
         {QStringLiteral("1|A|-"), QStringLiteral("2|b|20")}},
        {"ignore_on_conflict",
         "(id integer primary key on conflict ignore, name varchar(40), price integer)",
         "",
         "id;name;price\n1;a;10\n1;A;11\n",
         ImportMode::AppendUpdate,
         false,
         {QStringLiteral("id")},
         {QStringLiteral("^2 records imported \\(1 updated, 1 appended\\)$")},
         {QStringLiteral("1|A|11")}},
        // A key that is not the table's primary key finds rows an insert does not conflict
        // with.
        {"key_other_than_the_primary_key",
         "(id integer primary key, name varchar(40), price integer)",
         "(1, 'a', 10)",
         "id;name;price\n7;a;70\n",
         ImportMode::AppendUpdate,
         false,
         {QStringLiteral("name")},
         {QStringLiteral("^1 records imported \\(1 updated, 0 appended\\)$")},
         {QStringLiteral("7|a|70")}},
        {"unique_name_replaces_in_append",
         "(id integer primary key, name varchar(40) unique on conflict replace, price integer)",
         "",
         "id;name;price\n1;a;10\n2;a;20\n",
         ImportMode::AppendUpdate,
         false,
         {QStringLiteral("id")},
         {QStringLiteral("^2 records imported \\(0 updated, 2 appended\\)$")},
         {QStringLiteral("2|a|20")}},
    };
    // The dry run must reach the same counts, so it cannot simply predict them from what an insert
    // would do.
    runCases(cases, true);
}

// XML rows go in batches; a refused row ends the load and the rows before it in its batch
// stay, so the count is what the table holds.
TEST_P(ImportEngineTest, XmlBatchesKeepTheRowsBeforeARefusedRow)
{
    // rows rows, the row at bad repeating the key before it.
    const auto load = [&](int rowCount, int bad, int batchSize) {
        // The count attribute is the number the log gives after "of"; it is set to the real number
        // of rows here. The field names ID and T differ in letter case from the columns id and t.
        QByteArray xml = "<datapacket day=\"1\" month=\"2\" year=\"2024\">\n<metadata><fielddefs>"
                         "<fielddef name=\"ID\" datatype=\"integer\"/><fielddef name=\"T\" "
                         "datatype=\"string\"/></fielddefs></metadata>\n<recorddata count=\""
                         + QByteArray::number(rowCount) + "\">\n";
        // The row at bad takes key bad - 1, which the row before it has just used, so the primary
        // key refuses it. This needs bad to be at least 2; the t values go on counting and show
        // which row was kept.
        for (int i = 1; i <= rowCount; ++i)
            xml += "<row><field name=\"ID\" value=\"" + QByteArray::number(i == bad ? i - 1 : i)
                   + "\"/><field name=\"T\" value=\"r" + QByteArray::number(i) + "\"/></row>\n";
        xml += "</recorddata>\n</datapacket>\n";
        // Each call starts on a new table, or keys left by the previous load would refuse row 1.
        dropTable();
        exec(
            QStringLiteral("CREATE TABLE %1 (id integer primary key, t varchar(20))").arg(m_table));
        m_log.Clear();
        ImportEngine engine(m_db.driver(), m_log);
        engine.batchSize = batchSize;
        // Calls the engine directly, not through runImport, so that the batch size set above
        // applies.
        engine.importXml(writeFile(QStringLiteral("rows.xml"), xml), QString(), m_table);
        QStringList log;
        for (int i = 0; i < m_log.Count(); ++i)
            log.append(m_log.Get(i).Text);
        return log;
    };
    // Batches of 3 put row 5 in the middle of the second one, rows 4 to 6. Row 4 must survive the
    // refusal, which gives 4 rows and not the 3 of the first batch.
    const QStringList small = load(10, 5, 3);
    expectLogLines(small, {QStringLiteral("^Import finished: 4 of 10 records processed$")});
    EXPECT_EQ(rows(),
              (QStringList{QStringLiteral("1|r1"),
                           QStringLiteral("2|r2"),
                           QStringLiteral("3|r3"),
                           QStringLiteral("4|r4")}))
        << small.join(QLatin1Char('\n')).toStdString();
    // Refused inside a group of rows written by one statement.
    const QStringList grouped = load(250, 150, 10000);
    // The batch size of 10000 exceeds the 250 rows, so the refusal falls in the first batch and
    // all 149 rows before it are at stake.
    expectLogLines(grouped, {QStringLiteral("^Import finished: 149 of 250 records processed$")});
    // Keys start at 1 without gaps, so an equal count and maximum show that exactly rows 1 to 149
    // are there.
    EXPECT_EQ(
        tableRows(m_db.driver(), QStringLiteral("SELECT count(*), max(id) FROM %1").arg(m_table)),
        QStringList{QStringLiteral("149|149")});
    // Refused as the first row of a group: the groups before it stay whole.
    const QStringList atGroupStart = load(250, 201, 10000);
    // Row 201 fails with 200 rows before it. Losing the last complete group, or counting the
    // refused row, would change both numbers.
    expectLogLines(atGroupStart,
                   {QStringLiteral("^Import finished: 200 of 250 records processed$")});
    EXPECT_EQ(
        tableRows(m_db.driver(), QStringLiteral("SELECT count(*), max(id) FROM %1").arg(m_table)),
        QStringList{QStringLiteral("200|200")});
}

// The parameter value's name becomes part of the test name, so failures tell the backend. Tests of
// the base fixture are not inherited by the derived suite, which therefore needs its own
// instantiation.
INSTANTIATE_TEST_SUITE_P(Backends,
                         ImportEngineTest,
                         ::testing::Values(Backend::SqliteNative,
                                           Backend::Postgres,
                                           Backend::MariaDB,
                                           Backend::PgNative),
                         [](const auto &info) { return std::string(backendName(info.param)); });

// The case tables run on all backends that everyBackend() yields, not on the fixed list above; a
// case that needs one database has to skip the others itself.
INSTANTIATE_TEST_SUITE_P(Backends, ImportCasesTest, ::everyBackend(), [](const auto &info) {
    return std::string(backendName(info.param));
});
