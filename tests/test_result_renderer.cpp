/*
 * Prints result sets through ResultRenderer onto a recording page and compares the lines, the row
 * counts and the status messages. Datasets held in memory supply cells that cannot be read and
 * rows that cannot be fetched, while the later tests read real rows from databases. Most tests go
 * through render, which starts a RunControl, prints the dataset and hands back the lines and
 * counts. Tests of progress and Stop build these objects themselves, because they need the page's
 * statuses or a control that reacts to each yield.
 */
#include "scripts/result_renderer.h"
#include "scripts/run_control.h"
#include "session/connection.h"
#include "session/dataset.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/test_backends.h"
#include "tests/recording_page.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable failure messages (internal linkage: other test files may print Qt texts too).
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A result set given in advance, for layouts that need values a database will not produce
// on demand (an unreadable memo, a row that cannot be reached).
class RowsDataset : public Dataset
{
public:
    // An Unreadable cell throws when it is read, which sets it apart from Null, a value that was
    // read and is absent.
    struct Cell
    {
        enum Kind { Text, Null, Unreadable } kind = Text;
        QString text;
    };
    using Row = QList<Cell>;

    // The unreachable row is a zero-based index. The default of -1 matches no row, because next
    // compares it with the index after the current one, which is at least 1.
    RowsDataset(FieldDefs fields, QList<Row> rows, int unreachableRow = -1)
        : Dataset(nullptr)
        , m_fields(std::move(fields))
        , m_rows(std::move(rows))
        , m_unreachableRow(unreachableRow)
    {}

    // Closing moves the cursor past the last row, so eof is true from then on.
    void close() override { m_row = m_rows.size(); }
    bool active() const override { return true; }
    const FieldDefs &fields() const override { return m_fields; }
    bool eof() const override { return m_row >= m_rows.size(); }
    void next() override
    {
        // The exception leaves before the cursor moves, so eof stays false and the dataset still
        // stands on the previous row. A caller that merely carried on until eof would repeat that
        // row forever; the renderer has to end the listing itself. The line break in the message
        // checks that it is flattened when printed.
        if (m_row + 1 == m_unreachableRow)
            throw ProviderError(
                QStringLiteral("Row fetch failed\r\nat the server"), -7, QStringLiteral("Test"));
        ++m_row;
    }
    // Goes through cell like the other readers, so asking an unreadable cell whether it is null
    // throws too.
    bool isNull(int field) override { return cell(field).kind == Cell::Null; }
    QVariant value(int field) override { return text(field); }
    QString text(int field) override { return cell(field).text; }
    QByteArray bytes(int field) override { return cell(field).text.toUtf8(); }

private:
    // Valid only while eof is false, since the row is taken by index without a check of its own.
    const Cell &cell(int field) const
    {
        const Cell &c = m_rows.at(m_row).at(field);
        if (c.kind == Cell::Unreadable)
            throw ValueError(QStringLiteral("Cannot read the memo."));
        return c;
    }

    FieldDefs m_fields;
    QList<Row> m_rows;
    int m_unreachableRow;
    // The cursor stands on the first row from the start, so no next is needed before reading.
    qsizetype m_row = 0;
};

RowsDataset::Cell text(const char *value)
{
    return {RowsDataset::Cell::Text, QString::fromUtf8(value)};
}
const RowsDataset::Cell null{RowsDataset::Cell::Null, {}};
const RowsDataset::Cell unreadable{RowsDataset::Cell::Unreadable, {}};

FieldDef field(const char *name, TFieldType type, int size = 0)
{
    FieldDef f;
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.size = size;
    // The storage size is derived from the type and the declared size, so a test states only those
    // two.
    f.dataSize = dataSizeFor(type, size);
    return f;
}

// The layout example: a 32-bit integer, a date and time, a text memo.
RowsDataset exampleRows()
{
    return RowsDataset(
        {field("ID", ftInteger, 4), field("CREATED", ftDateTime), field("NOTE", ftMemo)},
        {{text("1"), text("14.12.2025 10:00:00"), text("a longer note")},
         {text("2"), null, unreadable}});
}

struct Rendered
{
    QStringList lines;
    qint64 fetched = 0;
    qint64 listed = 0;
};

// The page and the control live only for this call, so the result holds its own copy of the lines.
// The control has to be started before printing begins.
Rendered render(Dataset &dataset, const RenderOptions &options = {})
{
    RecordingPage page;
    RunControl control;
    control.start();
    ResultRenderer renderer(page, options, control);
    renderer.print(dataset);
    return {page.lines, renderer.fetchedRows(), renderer.listedRows()};
}

RenderOptions columnFormat()
{
    RenderOptions options;
    options.columnFormat = true;
    return options;
}

QStringList strings(std::initializer_list<const char *> lines)
{
    QStringList list;
    for (const char *line : lines)
        list.append(QString::fromUtf8(line));
    return list;
}

} // namespace

TEST(ResultRendererWidths, DeclaredSizesAndTypes)
{
    // A declared size gives one character more, kept between 6 and 255: 3 gives 6, 10 gives 11,
    // 254 gives 255 and 300 is cut to 255. The largest int must also end at 255, so adding one
    // must not overflow. A size of -1 means unbounded and gives 50, while -2 is no such marker and
    // falls to the minimum.
    struct Case
    {
        const char *name;
        TFieldType type;
        int size;
        bool extendBlob;
        int width;
    } const cases[] = {
        // Declared sizes, on a type whose label ("Array") is shorter than every width.
        {"A", ftArray, 3, false, 6},
        {"A", ftArray, 5, false, 6},
        {"A", ftArray, 10, false, 11},
        {"A", ftArray, 254, false, 255},
        {"A", ftArray, 255, false, 255},
        {"A", ftArray, 300, false, 255},
        {"A", ftArray, -1, false, 50},
        {"A", ftArray, -2, false, 6},
        {"A", ftArray, 2147483647, false, 255},
        // Types that fix the width, then the label or name when longer.
        {"ID", ftInteger, 4, false, 14},
        {"N", ftSmallint, 2, false, 14},
        {"W", ftWord, 2, false, 23},
        {"CREATED", ftDateTime, 8, false, 22},
        {"TS", ftTimeStamp, 2147483647, false, 22},
        {"D", ftDate, 0, false, 14},
        {"T", ftTime, 0, false, 14},
        {"F", ftFloat, 8, false, 25},
        {"M", ftCurrency, 8, false, 25},
        {"B", ftBCD, 2, false, 25},
        {"L", ftLargeint, 8, false, 25},
        // BLOB types: the declared size, or 128 when extended.
        {"NOTE", ftMemo, 0, false, 9},
        {"NOTE", ftMemo, 0, true, 128},
        {"NOTE", ftMemo, 1000, false, 255},
        {"NOTE", ftMemo, 2147483647, true, 128},
        {"PIC", ftGraphic, 0, false, 6},
        {"PIC", ftGraphic, 0, true, 128},
        {"T", ftTypedBinary, 0, true, 128},
        {"C", ftCursor, 0, true, 45}, // not a BLOB type: its label decides
        // Labels with sizes, names, and types without a label.
        {"S", ftString, 10, false, 11},
        {"S", ftString, 2, false, 9}, // "String(3)"
        {"WS", ftWideString, 50, false, 51},
        {"WS", ftWideString, 5, false, 15}, // "Wide string(12)"
        // Unbounded text (TEXT, text, varchar without a length): 50, never a memo's cut.
        {"NOTE", ftWideString, -1, false, 50},
        {"NOTE", ftWideString, -1, true, 50},
        {"S", ftString, 300, false, 255},
        {"A_VERY_LONG_FIELD_NAME", ftString, 5, false, 22},
        {"WM", ftWideMemo, 0, false, 6},
        {"U", ftUnknown, 0, false, 7}, // "Neznámý"
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ResultRenderer::columnWidth(field(c.name, c.type, c.size), c.extendBlob), c.width)
            << c.name << " type " << c.type << " size " << c.size;
    }
}

TEST(ResultRenderer, BlobText)
{
    // Text that is not empty ends with exactly one added CR LF unless it already ends with a
    // break, and every kind of line end becomes CR LF. A NUL byte ends the text, so "ab", NUL,
    // "cd" gives only ab. Those contents pass their length explicitly, because the constructor
    // would otherwise stop at the NUL itself.
    struct Case
    {
        QByteArray content;
        const char *text;
    } const cases[] = {
        {QByteArray(), ""},
        {QByteArray("abc"), "abc\r\n"},
        {QByteArray("a\r\n"), "a\r\n"},
        {QByteArray("a\nb\rc"), "a\r\nb\r\nc\r\n"},
        {QByteArray("a\r\n\r\n"), "a\r\n\r\n"},
        {QByteArray("ab\0cd", 5), "ab\r\n"},
        {QByteArray("\0cd", 3), ""},
        {QByteArray("Gr\xc3\xbc\xc3\x9f"), "Gr\u00fc\u00df\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResultRenderer::blobText(c.content), QString::fromUtf8(c.text))
            << c.content.toHex().constData();

    // The table layout decodes only the prefix it shows; the shown characters are the same.
    const QByteArray contents[] = {QByteArray("\xf0\x9f\x98\x80").repeated(1000),
                                   QByteArray("a\nb\xc3\xa9").repeated(1000),
                                   QByteArray("\xff\xfe").repeated(1000),
                                   QByteArray("short\n")};
    for (const QByteArray &content : contents) {
        const QString full = ResultRenderer::blobText(content);
        // The widths make the cut fall in awkward places. The four-byte character takes two UTF-16
        // units, so a width of 9 ends in the middle of the fifth one, and a break of one byte
        // grows to two characters.
        for (int width : {6, 9, 128, 255}) {
            const QString prefix = ResultRenderer::blobText(content, width);
            // The prefix may be longer than asked for, so only its first width characters are
            // compared. It may be shorter only when the full text is.
            EXPECT_GE(prefix.size(), std::min<qsizetype>(width, full.size()));
            EXPECT_EQ(prefix.left(width), full.left(width)) << width;
        }
    }
    // The closing CR LF is added even when the whole content is shorter than the width asked for.
    EXPECT_EQ(ResultRenderer::blobText("ab", 6), QStringLiteral("ab\r\n"));
}

TEST(ResultRenderer, TableLayoutExample)
{
    RowsDataset rows = exampleRows();
    const Rendered result = render(rows);
    const QStringList &lines = result.lines;
    const QStringList expected = strings({
        "ID              CREATED                 NOTE       ",
        "32-bit integer  Date and time           Text memo  ",
        "---------------------------------------------------",
        "1               14.12.2025 10:00:00     a longer   ",
        "2               (null)                  (ERROR)    ",
        "",
        "Data errors: (1)",
        "NOTE[1]: Cannot read the memo.",
        "",
    });
    EXPECT_EQ(lines, expected);
    // Every column is followed by two spaces: 14 + 2 for ID, 22 + 2 for CREATED and 9 + 2 for NOTE
    // make 51.
    EXPECT_EQ(lines.at(0).size(), 51);
    EXPECT_EQ(result.fetched, 2);
    EXPECT_EQ(result.listed, 2);

    RowsDataset extended = exampleRows();
    RenderOptions extend;
    extend.extendBlob = true;
    const QStringList wide = render(extended, extend).lines;
    // The extended memo column is 128 wide plus the gap of 2, and the name NOTE fills 4 of these
    // 130 characters, which leaves 126 spaces.
    EXPECT_EQ(wide.at(0),
              QStringLiteral("ID              CREATED                 NOTE")
                  + QString(126, QLatin1Char(' ')));
    // The first two columns take 16 and 24 characters, so the memo starts at index 40. It now fits
    // and is no longer cut to nine characters.
    EXPECT_EQ(wide.at(3).mid(40).trimmed(), QStringLiteral("a longer note"));
}

TEST(ResultRenderer, ColumnFormatExample)
{
    RowsDataset rows = exampleRows();
    const QStringList lines = render(rows, columnFormat()).lines;
    // Each field has its own line here, so an error stands beside its field instead of in a list
    // at the end. A row closes with two empty lines after a memo that was read and after one that
    // failed alike.
    const QStringList expected = strings({
        "ID: 1",
        "CREATED: 14.12.2025 10:00:00",
        "NOTE: a longer note",
        "",
        "",
        "ID: 2",
        "CREATED: (null)",
        "NOTE: (ERROR): Cannot read the memo.",
        "",
        "",
    });
    EXPECT_EQ(lines, expected);
}

TEST(ResultRenderer, OnlyErrorsListsRowsWithErrors)
{
    RenderOptions onlyErrors;
    onlyErrors.onlyErrors = true;
    RowsDataset rows = exampleRows();
    const Rendered result = render(rows, onlyErrors);
    // Three heading lines, the one row with an error, an empty line, the error heading, the error
    // itself and a closing empty line make 8.
    ASSERT_EQ(result.lines.size(), 8);
    EXPECT_TRUE(result.lines.at(3).startsWith(QLatin1String("2  ")));
    EXPECT_EQ(result.lines.at(6),
              QStringLiteral("NOTE[0]: Cannot read the memo.")); // 0 listed before
    // Both rows were read from the dataset, but only the second was printed, so the two counts
    // differ.
    EXPECT_EQ(result.fetched, 2);
    EXPECT_EQ(result.listed, 1);

    RowsDataset clean({field("A", ftInteger)}, {{text("1")}, {text("2")}});
    const Rendered none = render(clean, onlyErrors);
    EXPECT_EQ(none.lines.size(), 4); // header, types, dashes, empty line
    EXPECT_EQ(none.lines.last(), QString());
    EXPECT_EQ(none.fetched, 2);
    EXPECT_EQ(none.listed, 0);
}

TEST(ResultRenderer, ValuesWiderThanColumnsAndShortBlobs)
{
    // The column S is 9 wide, the length of its label "String(6)". Its trimmed value has 20
    // characters and overflows the column, so no padding and no gap is left before the memo.
    RowsDataset rows({field("PIC", ftGraphic), field("S", ftString, 5), field("M", ftMemo)},
                     {{unreadable, text("  far too long a value \t"), text("ab")}});
    const QStringList lines = render(rows).lines;
    // "(ERROR)" cut to the width 6; the value whole (trimmed), shifting the next column; the
    // short memo on the row, padded to its width 9 ("Text memo") + 2.
    EXPECT_EQ(lines.at(3), QStringLiteral("(ERROR  far too long a valueab         "));
    EXPECT_EQ(lines.at(4), QString());
    EXPECT_EQ(lines.at(5), QStringLiteral("Data errors: (1)"));
    EXPECT_EQ(lines.at(6), QStringLiteral("PIC[0]: Cannot read the memo."));
}

TEST(ResultRenderer, LineBreaksNeverBreakATableRow)
{
    RowsDataset rows({field("M", ftMemo), field("T", ftWideString, -1), field("N", ftInteger)},
                     {{text("one\r\ntwo\nthree\rfour\n"), text("a\nb\r\n\r\nc\r\n"), text("7")},
                      {text("x\r\n"), text("y"), text("8")}});
    const QStringList table = render(rows).lines;
    // Three heading lines, two rows and the closing empty line: no break inside a value may add a
    // line.
    ASSERT_EQ(table.size(), 6);
    // Widths: M 9 ("Text memo", cut there), T 50, N 14.
    EXPECT_EQ(table.at(3),
              QStringLiteral("one two t  a b  c") + QString(46, QLatin1Char(' '))
                  + QStringLiteral("7") + QString(15, QLatin1Char(' ')));
    EXPECT_EQ(table.at(4),
              QStringLiteral("x          y") + QString(51, QLatin1Char(' ')) + QStringLiteral("8")
                  + QString(15, QLatin1Char(' ')));

    // The column format keeps its own lines: the memo's, its closing break, the row's end.
    RowsDataset again({field("M", ftMemo)}, {{text("one\ntwo")}});
    EXPECT_EQ(render(again, columnFormat()).lines, strings({"M: one", "two", "", "", ""}));
}

TEST(ResultRenderer, UnreachableRowEndsTheListing)
{
    const QList<RowsDataset::Row> data = {{text("1")}, {text("2")}, {text("3")}, {text("4")}};
    // Index 2 is the third row, so the rows 1 and 2 are printed before next throws.
    RowsDataset rows({field("A", ftInteger)}, data, 2);
    const Rendered table = render(rows);
    EXPECT_EQ(table.fetched, 2);
    const QString pad(15, QLatin1Char(' ')); // width 14 ("32-bit integer") + 2
    // The number in A[2] is the count of rows listed before the failure. The CR LF in the message
    // has become one space, so the error keeps to a single line.
    EXPECT_EQ(table.lines.mid(3),
              QStringList({QStringLiteral("1") + pad,
                           QStringLiteral("2") + pad,
                           QString(),
                           QStringLiteral("Data errors: (1)"),
                           QStringLiteral("A[2]: Row fetch failed at the server"),
                           QString()}));

    // The column format has no error list at the end, so the failed fetch is written where the
    // next row would have begun.
    RowsDataset columns({field("A", ftInteger)}, data, 1);
    EXPECT_EQ(render(columns, columnFormat()).lines,
              strings({"A: 1", "", "A[1]: Row fetch failed at the server", ""}));
}

// Real rows from SQLite: progress, Stop, an empty result.
class ResultRendererSqlite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_connection.setConnectionString(
            QStringLiteral("Data Source=%1").arg(m_dir.filePath(QStringLiteral("r.db"))));
        m_connection.open();
    }
    // The folder is declared before the connection, so the connection is destroyed first and the
    // database file is no longer in use when the folder is removed.
    QTemporaryDir m_dir;
    Connection m_connection;
};

TEST_F(ResultRendererSqlite, ProgressEveryThousandRows)
{
    // The recursive query makes 2500 rows without a table, enough to pass two full thousands and
    // end between two reports.
    Query query(&m_connection);
    query.setSql(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n "
                                "where i < 2500) select i from n"));
    query.open();
    RecordingPage page;
    RunControl control;
    control.start();
    ResultRenderer renderer(page, {}, control);
    renderer.print(query);
    EXPECT_EQ(renderer.fetchedRows(), 2500);
    EXPECT_EQ(renderer.listedRows(), 2500);
    // A status appears at each full thousand only, so the last 500 rows add none.
    EXPECT_EQ(page.statuses,
              QStringList({QStringLiteral("Fetching: 1000"), QStringLiteral("Fetching: 2000")}));
    // Three heading lines, one line for each row and the closing empty line.
    EXPECT_EQ(page.lines.size(), 3 + 2500 + 1);
}

TEST_F(ResultRendererSqlite, StopAfterTheCurrentRow)
{
    Query query(&m_connection);
    query.setSql(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n "
                                "where i < 100) select i from n"));
    query.open();
    RecordingPage page;
    int yields = 0;
    // The callback refers to the control that is still being constructed by this statement. That
    // works because it runs only later, during printing. The interval of zero lets the control
    // yield at every chance instead of waiting for time to pass, which makes the stopping point
    // the same on every run.
    RunControl control(
        [&] {
            if (++yields == 36)
                control.stop(); // Stop pressed while events are processed after row 36
        },
        RunControl::Clock::duration::zero());
    control.start();
    ResultRenderer renderer(page, {}, control);
    renderer.print(query);
    // Stop does not cut a row short: the row in progress is finished, so 37 rows are fetched and
    // all 37 are listed.
    EXPECT_EQ(renderer.fetchedRows(), 37);
    EXPECT_EQ(renderer.listedRows(), 37);
    // After the three heading lines and 37 rows come the cancel message and an empty line.
    ASSERT_EQ(page.lines.size(), 3 + 37 + 2);
    EXPECT_EQ(page.lines.at(3 + 36).trimmed(), QStringLiteral("37"));
    EXPECT_EQ(page.lines.at(3 + 37), QStringLiteral("Cancelled."));
    EXPECT_EQ(page.lines.last(), QString());
}

TEST_F(ResultRendererSqlite, EmptyResult)
{
    Query query(&m_connection);
    query.setSql(QStringLiteral("select 1 as a, 'x' as b where 0"));
    query.open();
    RecordingPage page;
    RunControl control;
    control.start();
    ResultRenderer renderer(page, {}, control);
    renderer.print(query);
    EXPECT_EQ(renderer.fetchedRows(), 0);
    // The headings are printed even without rows, so the columns of an empty result can still be
    // seen: names, types, dashes and the closing empty line.
    ASSERT_EQ(page.lines.size(), 4);
    EXPECT_TRUE(page.lines.at(0).startsWith(QLatin1String("a ")));
    EXPECT_EQ(page.lines.at(2), QString(page.lines.at(0).size(), QLatin1Char('-')));
    EXPECT_EQ(page.lines.at(3), QString());

    RecordingPage columns;
    ResultRenderer columnRenderer(columns, columnFormat(), control);
    query.open();
    columnRenderer.print(query);
    // The column format has no headings, so an empty result leaves one empty line. The expected
    // value is a list holding one empty string, not an empty list.
    EXPECT_EQ(columns.lines, QStringList(QString()));
}

// Unbounded text from real databases: a TEXT value longer than its column name is printed
// whole on its row, in a 50-character column.
class ResultRendererText : public ::testing::TestWithParam<Backend>
{
};

TEST_P(ResultRendererText, TextValueWholeOnItsRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString connectionString = backendConnectionString(GetParam(), dir);
    REQUIRE_BACKEND(connectionString);
    Connection connection;
    connection.setConnectionString(connectionString);
    connection.open();
    Query query(&connection);
    // A temporary table belongs to its connection and goes away with it, so repeated runs on a
    // shared server do not collide.
    query.setSql(QStringLiteral("create temp table rt (nm text, v varchar, n integer)"));
    query.execSql();
    query.setSql(QStringLiteral("insert into rt values ('twenty characters ok', 'short', 1)"));
    query.execSql();
    // The second statement selects a literal, which has no declared column type to go by, yet it
    // must be laid out just like the text column of the table.
    for (const char *sql : {"select nm, v, n from rt", "select 'twenty characters ok' as nm"}) {
        query.setSql(QString::fromLatin1(sql));
        query.open();
        const QStringList lines = render(query).lines;
        // Three heading lines, one row and the closing empty line; a value treated as a memo or
        // cut by its column would not give the row checked below.
        ASSERT_EQ(lines.size(), 5) << sql;
        EXPECT_TRUE(lines.at(1).startsWith(QLatin1String("Wide string(-1)  "))) << sql;
        // The value has 20 characters, and 32 spaces fill the column of 50 and its gap of 2.
        EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("twenty characters ok")
                                           + QString(32, QLatin1Char(' '))))
            << sql;
        // The query is closed before the next round gives it new SQL.
        query.close();
    }
}

// The same expectations run on every backend listed, so the type reported for unbounded text has
// to agree between them.
INSTANTIATE_TEST_SUITE_P(Backends,
                         ResultRendererText,
                         testing::Values(Backend::SqliteNative,
                                         Backend::Postgres,
                                         Backend::PgNative),
                         backendParamName);
