/*
 * Checks the CSV splitter on single records held in memory, then the reader that takes records
 * from a device. Splitter cases pair one line and separator with the cells it must give. Reader
 * cases go through readAll, which drains the device into a list, so a test looks at status, line
 * number and cells after reading has ended.
 */
#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

QStringList cellsOf(std::initializer_list<const char *> texts)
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
        std::initializer_list<const char *> cells;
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCsvRecord(QString::fromUtf8(c.line), QLatin1Char(c.sep)), cellsOf(c.cells));
    }
    // With no separator given, or a null QChar, a semicolon wins even where a comma comes first:
    // "a,b;c" gives ';'. A given separator is taken as it is, whatever the line holds.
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

// Lines that cannot be read are reported with their number and reading goes on after them;
// memory stays bounded on a line far longer than any record may be.
TEST(CsvImportReader, BadLinesAndLineEnds)
{
    using S = CsvImportReader::Status;
    // The literal is split after the byte order mark because a hex escape would take the following
    // 'a' as another digit.
    const auto records = readAll("\xEF\xBB\xBF"
                                 "a,b\r\nc,\"d\r\ne\"\rf\n\n\"open,1\ng,h");
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].cells, cellsOf({"a", "b"}));
    EXPECT_EQ(records[1].cells, cellsOf({"c", "d\r\ne"}));
    EXPECT_EQ(records[2].line, 4);
    EXPECT_EQ(records[2].cells, cellsOf({"f"}));
    EXPECT_EQ(records[3].line, 5); // an empty line has no cells
    EXPECT_TRUE(records[3].cells.isEmpty());
    EXPECT_EQ(records[4].status, S::BadLine);
    EXPECT_EQ(records[4].line, 6);
    EXPECT_EQ(records[4].cells, cellsOf({"a quoted cell does not close"}));
    // The line after the unclosed quote is read again on its own.
    EXPECT_EQ(records[5].line, 7);
    EXPECT_EQ(records[5].cells, cellsOf({"g", "h"}));

    QByteArray huge = "1,";
    huge.append(QByteArray(50 << 20, 'x'));
    huge.append("\r\n2,y\n");
    const auto big = readAll(huge);
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[0].status, S::BadLine);
    EXPECT_EQ(big[0].line, 1);
    EXPECT_EQ(big[1].line, 2);
    EXPECT_EQ(big[1].cells, cellsOf({"2", "y"}));
}
