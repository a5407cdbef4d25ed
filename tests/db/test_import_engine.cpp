#include "common/event_log.h"
#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class ImportEngineTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_table = QStringLiteral("imp_%1").arg(QString::fromLatin1(info->name()).toLower());
        m_table.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
        m_table.truncate(50);
        dropTable();
    }
    void TearDown() override
    {
        if (!m_db.connected())
            return;
        dropTable();
        m_db.close();
    }
    void dropTable()
    {
        try {
            exec(QStringLiteral("DROP TABLE ") + m_table);
        } catch (const DbError &) {
        }
    }
    void exec(const QString &sql)
    {
        qint64 rows = 0;
        m_db.driver().execute(sql, {}, &rows);
    }
    // Rows ordered by the first column, cells joined by '|', NULL as '-'.
    QStringList rows()
    {
        return tableRows(m_db.driver(),
                         QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(m_table));
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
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
                       QList<std::optional<QString>> sources = {})
    {
        ImportRequest request;
        request.setup.fileName = file;
        request.setup.table = m_table;
        for (const FieldDef &f : m_db.driver().columns(QString(), m_table))
            request.setup.targetFields.append(f.name);
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            const QString first = CsvImportReader::firstLine(&in);
            request.separator = detectCsvSeparator(first);
            request.setup.header = splitCsvRecord(first, request.separator);
        }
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
        m_log.Clear();
        runImport(m_db.driver(), m_log, request);
        QStringList texts;
        for (int i = 0; i < m_log.Count(); ++i)
            texts.append(m_log.Get(i).Text);
        return texts;
    }

    QTemporaryDir m_dir;
    Connection m_db;
    QString m_table;
    TEventLog m_log;
};

// Every expected line must appear in the log, in this order.
void expectLogLines(const QStringList &log, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : expected) {
        const QRegularExpression re(line);
        while (at < log.size() && !re.match(log[at]).hasMatch())
            ++at;
        EXPECT_LT(at, log.size()) << "missing: " << line.toStdString() << "\nlog:\n"
                                  << log.join(QLatin1Char('\n')).toStdString();
        ++at;
    }
}

struct EngineCase
{
    const char *name;
    const char *table;   // columns after "CREATE TABLE t "
    const char *initial; // "VALUES ..." rows, or ""
    QByteArray csv;
    ImportMode mode;
    bool onlyNull;
    QStringList keys;
    QStringList log;        // patterns, in order
    QStringList expected;   // rows afterwards
    int sourceEmptyAt = -1; // this target position gets "<empty>"
};

const char *const KeyedTable = "(id integer primary key, name varchar(40), price integer)";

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
     {QStringLiteral("^Line 5 skipped: not valid UTF-8 text$"),
      QStringLiteral("^Record 3: line 6 has 4 cells, the header 3$"),
      QStringLiteral("^Line 7 skipped: a quoted cell does not close$"),
      QStringLiteral("^6 records processed$"),
      QStringLiteral("^4 records imported \\(0 updated, 4 appended\\)$")},
     {QStringLiteral("1|semi;colon|10"),
      QStringLiteral("2|two\r\nlines|20"),
      QStringLiteral("4|say \"hi\"|40"),
      QStringLiteral("6|f|60")}},
};

} // namespace

TEST_P(ImportEngineTest, CsvCases)
{
    for (const EngineCase &c : engineCases) {
        SCOPED_TRACE(c.name);
        dropTable();
        exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(c.table)));
        if (*c.initial)
            exec(QStringLiteral("INSERT INTO %1 VALUES %2").arg(m_table, QLatin1String(c.initial)));
        const QString file = writeFile(QStringLiteral("%1.csv").arg(QLatin1String(c.name)), c.csv);
        QList<std::optional<QString>> sources;
        if (c.sourceEmptyAt >= 0) {
            sources = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price")};
            sources[c.sourceEmptyAt] = std::nullopt;
        }
        const QStringList log = import(file, c.mode, c.onlyNull, c.keys, sources);
        expectLogLines(log, c.log);
        EXPECT_EQ(rows(), c.expected) << log.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_P(ImportEngineTest, FailedRowKeepsTheRestOfItsBatch)
{
    exec(QStringLiteral("CREATE TABLE %1 (id integer primary key, name varchar(40), price "
                        "integer CHECK (price >= 0))")
             .arg(m_table));
    QByteArray csv = "id,name,price\n";
    for (int i = 1; i <= 1000; ++i)
        csv += QByteArray::number(i) + ",n" + QByteArray::number(i) + ","
               + (i == 500 ? "-1" : QByteArray::number(i)) + "\n";
    const QStringList log
        = import(writeFile(QStringLiteral("thousand.csv"), csv), ImportMode::Append, false, {});
    EXPECT_EQ(log.filter(QStringLiteral("Post Error")).size(), 1)
        << log.join(QLatin1Char('\n')).toStdString();
    expectLogLines(log,
                   {QStringLiteral("^Post Error at record 499: "),
                    QStringLiteral("^1000 records processed$"),
                    QStringLiteral("^999 records imported \\(0 updated, 999 appended\\)$")});
    qint64 n = 0;
    auto cursor
        = m_db.driver().execute(QStringLiteral("SELECT count(*) FROM %1").arg(m_table), {}, &n);
    ASSERT_TRUE(cursor && cursor->fetch());
    EXPECT_EQ(cursor->text(0), QStringLiteral("999"));
}

TEST_P(ImportEngineTest, OnlyCsvAndXmlNamesImportAndTheSavedLogIsIndented)
{
    exec(QStringLiteral("CREATE TABLE %1 %2").arg(m_table, QLatin1String(KeyedTable)));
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
    m_log.SaveToFile(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(
        ": CSV Import: " + QFile::encodeName(m_dir.filePath(QStringLiteral("data.CSV"))) + "\r"));
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].endsWith("\r"));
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
    expectLogLines(log,
                   {QStringLiteral("^XML Import: "),
                    QStringLiteral("^Unexpected CDATA Size$"),
                    QStringLiteral("^Import finished: 1 of 5 records processed$"),
                    QStringLiteral("^Elapsed time: ")});
    EXPECT_EQ(rows(), QStringList{QStringLiteral("1|a")});
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         ImportEngineTest,
                         ::testing::Values(Backend::SqliteNative,
                                           Backend::Postgres,
                                           Backend::MariaDB,
                                           Backend::PgNative),
                         [](const auto &info) { return std::string(backendName(info.param)); });
