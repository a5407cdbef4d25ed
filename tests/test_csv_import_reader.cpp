#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

QStringList cellsOf(const std::vector<const char *> &texts)
{
    QStringList out;
    for (const char *t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

} // namespace

TEST(CsvImportSplitter, Cells)
{
    const struct
    {
        const char *line;
        char sep;
        std::vector<const char *> cells;
    } cases[] = {
        {"id;name;price", ';', {"id", "name", "price"}},
        {"a,b;c", ';', {"a,b", "c"}},
        {"\"a;b\";c", ';', {"a;b", "c"}},
        {"a;;b;", ';', {"a", "", "b", ""}},
        {" a ; b", ';', {" a ", " b"}},
        {"\"x\"y;z", ';', {"x", "y", "z"}},
        {"\"say \"\"hi\"\"\",2", ',', {"say \"hi\"", "2"}},
        {"\"two\nlines\",2", ',', {"two\nlines", "2"}},
        {"\"abc", ',', {"ab"}}, // an unclosed quote runs to the end, less its last character
        {"\"a\";", ';', {"a", ""}},
        {"\"\",x", ',', {"", "x"}},
        {"\"\"\"\",\"a,\"\"\"", ',', {"\"", "a,\""}},
        {"#note,x", ',', {"#note", "x"}},
        {"", ',', {}},
        {",", ',', {"", ""}},
    };
    // One list taken from case to case gives each case's cells over the last one's strings,
    // null where a fresh list has null.
    QStringList reused;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const QStringList fresh = splitCsvRecord(QString::fromUtf8(c.line), QLatin1Char(c.sep));
        EXPECT_EQ(fresh, cellsOf(c.cells));
        splitCsvRecord(QString::fromUtf8(c.line), QLatin1Char(c.sep), reused);
        ASSERT_EQ(reused, fresh);
        for (qsizetype i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(reused[i].isNull(), fresh[i].isNull()) << i;
    }
    EXPECT_TRUE(splitCsvRecord(u"a,", QLatin1Char(','))[1].isNull());
    EXPECT_FALSE(splitCsvRecord(u"\"\",a", QLatin1Char(','))[0].isNull());
    EXPECT_EQ(detectCsvSeparator(u"id;name;price"), QLatin1Char(';'));
    EXPECT_EQ(detectCsvSeparator(u"a,b;c"), QLatin1Char(';'));
    EXPECT_EQ(detectCsvSeparator(u"a,b"), QLatin1Char(','));
    EXPECT_EQ(detectCsvSeparator(u"a;b", QLatin1Char(',')), QLatin1Char(','));
    EXPECT_EQ(detectCsvSeparator(u"a;b", QChar()), QLatin1Char(';'));
}

namespace {

struct Read
{
    CsvImportReader::Status status;
    qint64 line;
    QStringList cells;
};

// A BadLine record carries the problem text as its only cell. The buffer works on the by-value
// copy of bytes, which outlives the reader.
std::vector<Read> readAll(QByteArray bytes, char sep = ',')
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvImportReader reader(&buffer, QLatin1Char(sep));
    std::vector<Read> out;
    QStringList cells;
    qint64 line = 0;
    QString problem;
    CsvImportReader::Status status;
    while ((status = reader.next(cells, line, problem)) != CsvImportReader::Status::End)
        out.push_back({status,
                       line,
                       status == CsvImportReader::Status::BadLine ? QStringList{problem} : cells});
    return out;
}

} // namespace

// Lines that cannot be read are reported with their number and reading goes on after them.
TEST(CsvImportReader, BadLinesAndLineEnds)
{
    using S = CsvImportReader::Status;
    const auto records = readAll("\xEF\xBB\xBF"
                                 "a,b\r\nc,\"d\r\ne\"\rf\n\n\"open,1\ng,h\nx\xFFy,1\nz,2");
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0].cells, cellsOf({"a", "b"}));
    EXPECT_EQ(records[1].cells, cellsOf({"c", "d\r\ne"}));
    EXPECT_EQ(records[2].line, 4);
    EXPECT_EQ(records[2].cells, cellsOf({"f"}));
    EXPECT_EQ(records[3].line, 5); // an empty line has no cells
    EXPECT_TRUE(records[3].cells.isEmpty());
    // A quote that never closes: the line is split on its own, the cell less its last character.
    EXPECT_EQ(records[4].status, S::Record);
    EXPECT_EQ(records[4].line, 6);
    EXPECT_EQ(records[4].cells, cellsOf({"open,"}));
    EXPECT_EQ(records[5].line, 7);
    EXPECT_EQ(records[5].cells, cellsOf({"g", "h"}));
    // The offset counts the byte order mark: it is the file's.
    EXPECT_EQ(records[6].status, S::BadLine);
    EXPECT_EQ(records[6].cells, cellsOf({"not valid UTF-8 text at byte offset 33"}));
    EXPECT_EQ(records[7].line, 9);
    EXPECT_EQ(records[7].cells, cellsOf({"z", "2"}));
}

// Records read one after the other into one list, which nobody else holds: each record's
// cells are written over the strings of the one before, longer or shorter, more or fewer.
TEST(CsvImportReader, OneListServesRecordAfterRecord)
{
    QByteArray bytes = "aaaaaaaaaaaa,bbbbbbbbbbbb,cccccccccccc\nx\n\"q\"\"\",,\nbad \xFF,1\n"
                       "longer than the first cell was,y\n\n\u00e4\u00f6,\n";
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvImportReader reader(&buffer);
    QStringList cells;
    qint64 line = 0;
    QString problem;
    std::vector<std::vector<std::string>> got;
    CsvImportReader::Status status;
    while ((status = reader.next(cells, line, problem)) != CsvImportReader::Status::End) {
        std::vector<std::string> record;
        for (const QString &cell : std::as_const(cells))
            record.push_back(cell.isNull() ? std::string("<null>") : cell.toStdString());
        if (status == CsvImportReader::Status::BadLine)
            record.push_back("bad: " + problem.toStdString());
        got.push_back(record);
    }
    const std::vector<std::vector<std::string>> expected = {
        {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"},
        {"x"},
        {"q\"", "", "<null>"},
        {"bad: not valid UTF-8 text at byte offset 53"},
        {"longer than the first cell was", "y"},
        {},
        {"\u00e4\u00f6", "<null>"},
    };
    EXPECT_EQ(got, expected);
}

// A quoted cell spans lines only when it closes properly; otherwise its line is read alone
// and the lines after it are records of their own. No line inside a cell becomes a record.
TEST(CsvImportReader, QuotedCellsSpanLinesOnlyWhenTheyClose)
{
    QByteArray longNote = "1,\"";
    for (int i = 0; i < 1500; ++i)
        longNote
            += "note line " + QByteArray::number(i) + (i == 700 ? ",1,OVERWRITTEN" : "") + "\n";
    longNote += "end\"\n2,b\n";
    const auto note = readAll(longNote);
    ASSERT_EQ(note.size(), 2u);
    EXPECT_EQ(note[0].status, CsvImportReader::Status::Record);
    ASSERT_EQ(note[0].cells.size(), 2);
    EXPECT_TRUE(note[0].cells[1].startsWith(QStringLiteral("note line 0\n")));
    EXPECT_TRUE(note[0].cells[1].endsWith(QStringLiteral("\nend")));
    EXPECT_EQ(note[1].line, 1502);
    EXPECT_EQ(note[1].cells, cellsOf({"2", "b"}));

    const struct
    {
        const char *text;
        std::vector<std::pair<qint64, std::vector<const char *>>> records;
    } cases[] = {
        // The stray quote's next quote is followed by text: no cell spans the lines.
        {"5;\"unclosed\n6;\"closed\"\n7;x\n",
         {{1, {"5", "unclose"}}, {2, {"6", "closed"}}, {3, {"7", "x"}}}},
        // Closed before the separator, the line end or the end of the file.
        {"1;\"a\nb\";c\n2;\"d\ne\"\n3;\"f\ng\"",
         {{1, {"1", "a\nb", "c"}}, {3, {"2", "d\ne"}}, {5, {"3", "f\ng"}}}},
        // A doubled quote inside a spanning cell is no close.
        {"1;\"say \"\"hi\"\"\nthere\"\n2;z\n", {{1, {"1", "say \"hi\"\nthere"}}, {3, {"2", "z"}}}},
        // An earlier cell spans properly, a later one does not: the record ends at the line
        // the later one begins on.
        {"1;\"a\nb\";\"c\nd\"x\n2;y\n", {{1, {"1", "a\nb", ""}}, {3, {"d\"x"}}, {4, {"2", "y"}}}},
        // Never closing at all.
        {"1;\"a\n2;b\n3;c", {{1, {"1", ""}}, {2, {"2", "b"}}, {3, {"3", "c"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = readAll(c.text, ';');
        ASSERT_EQ(got.size(), c.records.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.records[i].first);
            EXPECT_EQ(got[i].cells, cellsOf(c.records[i].second));
        }
    }
}

// A record is bounded by bytes: one over the bound is skipped whole (the lines inside its cell
// never become records); a single line over it ends the reading, also on an endless device.
TEST(CsvImportReader, RecordsAreBoundedByBytes)
{
    const qsizetype bound = CsvImportReader::MaxRecordBytes;
    QByteArray big = "1,\"";
    const QByteArray inner = QByteArray(1023, 'x') + "\n";
    while (big.size() <= bound)
        big += inner;
    big += "2,INSIDE\nend\"\n3,after\n";
    const auto records = readAll(big);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].status, CsvImportReader::Status::BadLine);
    EXPECT_EQ(records[0].cells, cellsOf({"the record is longer than 64 MiB"}));
    EXPECT_EQ(records[1].cells, cellsOf({"3", "after"}));

    // The same spanning cell that then fails to close: the file is read again from its line.
    big.replace("end\"\n", "end\"x\n");
    const auto reread = readAll(big);
    ASSERT_GE(reread.size(), 3u);
    EXPECT_EQ(reread[0].cells, (QStringList{QStringLiteral("1"), QString(1022, QLatin1Char('x'))}));
    EXPECT_EQ(reread[1].line, 2);
    EXPECT_EQ(reread.back().cells, cellsOf({"3", "after"}));

    QByteArray line = "1,";
    line.append(QByteArray(bound + 10, 'x'));
    line.append("\n2,y\n");
    EXPECT_THROW(readAll(line), CsvReadError);

    QFile zero(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    CsvImportReader reader(&zero);
    EXPECT_THROW(reader.peekFirstLine(), CsvReadError);
    QStringList cells;
    qint64 at = 0;
    QString problem;
    EXPECT_THROW(reader.next(cells, at, problem), CsvReadError);
}

// peek leaves the record for next; peekFirstLine leaves the whole line.
TEST(CsvImportReader, PeekLeavesTheRecord)
{
    QByteArray bytes = "\xEF\xBB\xBF"
                       "a;b\n1;2\n";
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvImportReader reader(&buffer);
    EXPECT_EQ(reader.peekFirstLine(), QStringLiteral("a;b"));
    reader.setSeparator(QLatin1Char(';'));
    QStringList cells;
    qint64 line = 0;
    QString problem;
    EXPECT_EQ(reader.peek(cells, line, problem), CsvImportReader::Status::Record);
    EXPECT_EQ(cells, cellsOf({"a", "b"}));
    EXPECT_EQ(reader.next(cells, line, problem), CsvImportReader::Status::Record);
    EXPECT_EQ(cells, cellsOf({"a", "b"}));
    EXPECT_EQ(reader.next(cells, line, problem), CsvImportReader::Status::Record);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(cells, cellsOf({"1", "2"}));
    EXPECT_EQ(reader.next(cells, line, problem), CsvImportReader::Status::End);
}
