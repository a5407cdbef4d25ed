// The listing writes UTF-8 straight from the cursor to the page; these cases hold it to the
// texts the UTF-16 path gives.

#include "common/append_utf8.h"
#include "scripts/result_renderer.h"
#include "scripts/run_control.h"
#include "scripts/stream_result_page.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/recording_page.h"

#include <QLocale>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Stateless makes the encoder deal at once with a high surrogate at the end of the text. Otherwise
// it would hold it back for a next call that never comes, and texts cut in the middle of a pair
// would lose their last unit.
QByteArray encode(QStringView text)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

// Besides valid text these hold byte order marks in several places, cut and overlong sequences, an
// encoded surrogate, values past the Unicode range and stray bytes. The literal before "BOM first"
// is split because B is a hex digit and would be read as part of \xbf. The NUL sample gives its
// length, 4 + 1 + 7 = 12, since the pointer form would stop at the NUL.
const QByteArray Utf8Samples[] = {
    QByteArray(""),
    QByteArray("plain ascii"),
    QByteArray("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"),
    QByteArray("\xf0\x9f\x98\x80 four bytes"),
    QByteArray("\xef\xbb\xbf"
               "BOM first"),
    QByteArray("BOM \xef\xbb\xbf inside"),
    QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
               "two BOMs"),
    QByteArray("\xff\xfe bad lead"),
    QByteArray("cut \xe2\x82"),
    QByteArray("overlong \xc0\xaf \xe0\x80\xaf"),
    QByteArray("surrogate \xed\xa0\x80"),
    QByteArray("past U+10FFFF \xf4\x90\x80\x80 \xf5\x80\x80\x80"),
    QByteArray("lone tail \x80 x"),
    QByteArray("nul \0 inside", 12),
    QByteArray("line\r\nbreaks\rand\n"),
};

} // namespace

// Decoding to UTF-16 and encoding again is the reference; the direct path must give the same
// bytes, replacements for bad input included.
TEST(ListingUtf8, BytesAreWhatTheDecoderRoundTripGives)
{
    for (const QByteArray &bytes : Utf8Samples) {
        QString decoded;
        appendUtf8(decoded, bytes);
        // Starts with one byte to show that the function appends; sliced(1) takes it off again
        // below.
        QByteArray out("x");
        // The count is in UTF-16 units, not bytes or characters. The sample with the four-byte
        // character has 15 bytes but gives 2 + 11 = 13 units.
        const qsizetype units = appendUtf8Bytes(out, bytes);
        EXPECT_EQ(out, "x" + encode(decoded)) << bytes.toHex().constData();
        EXPECT_EQ(units, decoded.size()) << bytes.toHex().constData();
        EXPECT_EQ(utf16Units(out.sliced(1)), decoded.size()) << bytes.toHex().constData();
    }
}

TEST(ListingUtf8, BlobCellsAndLinesMatchTheTextForms)
{
    QList<QByteArray> contents(std::begin(Utf8Samples), std::end(Utf8Samples));
    // Adds line breaks in every position and texts longer than the widest cell: 200 four-byte
    // characters make 400 units against a width of 128.
    contents << QByteArray("a\r\nb") << QByteArray("a\rb") << QByteArray("ends\r")
             << QByteArray("ends\r\n") << QByteArray("\n\r") << QByteArray("\r\n\r\n")
             << QByteArray("\xf0\x9f\x98\x80").repeated(200)
             << QByteArray("long \xc3\xa9 line ").repeated(40) << QByteArray("ab\0cd", 5);
    for (const QByteArray &content : contents) {
        // Widths count UTF-16 units, so odd ones can split a surrogate pair. For the repeated
        // four-byte character, width 6 holds three whole characters, while 7 ends on half of the
        // fourth and both paths must treat that half alike.
        for (const int width : {1, 6, 7, 9, 128}) {
            // The table layout's cell as the text path builds it.
            QString expected = ResultRenderer::blobText(content, width);
            // One closing line break is dropped before the text is put on a single line, so it
            // takes no room in the cell.
            if (expected.endsWith(QLatin1String("\r\n")))
                expected.chop(2);
            expected = singleLine(expected).left(width);
            QByteArray row("|");
            const qsizetype units = ResultRenderer::appendBlobCell(row, content, width);
            EXPECT_EQ(row, "|" + encode(expected)) << content.toHex().constData() << " " << width;
            EXPECT_EQ(units, expected.size()) << content.toHex().constData() << " " << width;
        }
        // The column format: the same lines, the last one closed.
        QByteArray lines;
        ResultRenderer::appendBlobLines(lines, content);
        RecordingPage fromBytes;
        RecordingPage fromText;
        fromBytes.addUtf8Line(lines);
        fromText.addLine(ResultRenderer::blobText(content));
        EXPECT_EQ(fromBytes.lines, fromText.lines) << content.toHex().constData();
    }
}

// Sends the same text through addLine() and addUtf8Line() into a pipe each and compares the bytes
// that come out, with and without CRLF line ends.
TEST(ListingUtf8, StreamPageWritesBytesAsItWritesText)
{
    const QByteArray texts[] = {"one line", "a\r\nb", "a\rb", "a\nb", "end\r", "\r\n\r", ""};
    for (const bool crlf : {false, true}) {
        for (const QByteArray &text : texts) {
            QByteArray written[2];
            for (int way = 0; way < 2; ++way) {
                int fds[2];
                ASSERT_EQ(pipe(fds), 0);
                {
                    // The page is destroyed at the end of this block, before the descriptor
                    // closes, so anything it still holds can go out.
                    StreamResultPage page(fds[1], fds[1], crlf);
                    if (way == 0)
                        page.addLine(QString::fromUtf8(text));
                    else
                        page.addUtf8Line(text);
                    // CR, LF and CRLF each end one line; a CRLF is counted under both characters,
                    // so it is taken off once. "\r\n\r" gives 1 + 1 + 2 - 1 = 3, and an empty text
                    // is still one line.
                    EXPECT_EQ(page.lineCount(),
                              1 + text.count('\n') + text.count('\r') - text.count("\r\n"));
                }
                // read() reports the end only when no write end is open; left open, this one would
                // make the loop below wait for ever. Nothing is read until here, so the texts have
                // to fit in the pipe's buffer.
                close(fds[1]);
                char buffer[256];
                ssize_t got = 0;
                while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
                    written[way].append(buffer, got);
                close(fds[0]);
            }
            EXPECT_EQ(written[1], written[0]) << text.toHex().constData() << " crlf " << crlf;
        }
    }
}

// Real SQLite values: the UTF-8 path against the text path, value by value.
class ListingUtf8Sqlite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_connection.setConnectionString(
            QStringLiteral("Data Source=%1").arg(m_dir.filePath(QStringLiteral("u.db"))));
        m_connection.open();
    }
    // The default locale belongs to the whole process, so the German one must not leak into later
    // tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    void exec(const QString &sql)
    {
        Query query(&m_connection);
        query.setSql(sql);
        query.execSql();
    }

    // Declared before the connection and so destroyed after it: the database is closed before its
    // folder is removed.
    QTemporaryDir m_dir;
    Connection m_connection;
};

TEST_F(ListingUtf8Sqlite, DateTextsAsTheDatePathShowsThem)
{
    exec(QStringLiteral("create table d(dt datetime, da date, ti time)"));
    // Each case fills one column of its own row. 2000 is a leap year and 1900 is not, so only the
    // first has a 29 February. An offset is converted to UTC, 10:00 at +01:00 showing as 09:00,
    // and a date column drops the time.
    struct Case
    {
        const char *column;
        const char *text;
        const char *shown; // in the C locale; nullptr: unreadable
    } const cases[] = {
        {"dt", "2024-02-29 10:00:00", "2024-02-29 10:00:00"},
        {"dt", "2000-02-29 23:59:59", "2000-02-29 23:59:59"},
        {"dt", "1900-02-29 00:00:00", nullptr},
        {"dt", "2023-02-29 10:00:00", nullptr},
        {"dt", "2024-13-01 10:00:00", nullptr},
        {"dt", "2024-01-01 24:00:00", nullptr},
        {"dt", "2024-01-01 23:59:60", nullptr},
        {"dt", "0000-01-01 00:00:00", nullptr},
        {"dt", "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
        {"dt", "9999-12-31 23:59:59", "9999-12-31 23:59:59"},
        {"dt", "2024-01-01T10:00:00", "2024-01-01 10:00:00"},
        {"dt", " 2024-01-01 10:00:00", "2024-01-01 10:00:00"},
        {"dt", "2024-01-01 10:00:00 ", "2024-01-01 10:00:00"},
        {"dt", "2024-01-01 10:00:00.250", "2024-01-01 10:00:00.25"},
        {"dt", "2024-01-01 10:00:00+01:00", "2024-01-01 09:00:00"},
        {"dt", "2024-01-01", "2024-01-01 00:00:00"},
        {"dt", "2024-1-01 10:00:00", nullptr},
        {"dt", "2024-01-01x10:00:00", nullptr},
        {"da", "2024-02-29", "2024-02-29"},
        {"da", "2023-02-29", nullptr},
        {"da", "0000-12-31", nullptr},
        {"da", " 2024-02-29", "2024-02-29"},
        {"da", "2024-02-29 10:00:00", "2024-02-29"},
        {"ti", "10:20:30", "10:20:30"},
        {"ti", "24:00:00", nullptr},
        {"ti", "2024-01-01T10:20:30", "10:20:30"},
    };
    for (const Case &c : cases)
        exec(QStringLiteral("insert into d(%1) values ('%2')")
                 .arg(QLatin1String(c.column), QLatin1String(c.text)));

    // The expected texts apply to the C locale only. Under the German one the test just requires
    // that both paths agree.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        Query query(&m_connection);
        query.setSql(QStringLiteral("select dt, da, ti from d"));
        query.open();
        // The rows come back in the order they were inserted, so cases and cursor move on in step.
        for (const Case &c : cases) {
            const int field = query.fieldIndex(QLatin1String(c.column));
            QString text;
            QByteArray bytes("x");
            bool textRead = true;
            bool bytesRead = true;
            try {
                query.appendText(field, text);
            } catch (const ValueError &) {
                textRead = false;
            }
            try {
                query.appendUtf8Text(field, bytes);
            } catch (const ValueError &) {
                bytesRead = false;
            }
            EXPECT_EQ(bytesRead, textRead) << c.text;
            // Compared after a failure too: a value that cannot be read must not leave different
            // remains in the two buffers.
            EXPECT_EQ(bytes, "x" + text.toUtf8()) << c.text;
            if (locale == QLocale::c()) {
                EXPECT_EQ(textRead, c.shown != nullptr) << c.text;
                if (c.shown) {
                    EXPECT_EQ(text, QLatin1String(c.shown)) << c.text;
                }
            }
            query.next();
        }
        // No row may be left over, which confirms that each case met its own row.
        EXPECT_TRUE(query.eof());
    }
}

TEST_F(ListingUtf8Sqlite, MemoValuesPrintAsTheTextPathPrintsThem)
{
    exec(QStringLiteral("create table m(id integer, note blob)"));
    // The first entry is a null array and is stored as NULL; the second is empty but not null and
    // is stored as an empty blob. They must print differently.
    const QByteArray memos[] = {
        QByteArray(),
        QByteArray(""),
        QByteArray("one\r\ntwo"),
        QByteArray("one\rtwo"),
        QByteArray("ends with CR\r"),
        QByteArray("nul\0after", 9),
        QByteArray("longer than the column \xc3\xa9\xf0\x9f\x98\x80 ").repeated(20),
        QByteArray("bad \xff byte"),
    };
    {
        // The block ends the insert query before the table is read. Ids count up from 1, so "order
        // by id" returns the memos in list order.
        Query insert(&m_connection);
        insert.setSql(QStringLiteral("insert into m values (?, ?)"));
        int id = 0;
        for (const QByteArray &memo : memos) {
            insert.setParams({++id, memo.isNull() ? QVariant() : QVariant(memo)});
            insert.execSql();
        }
    }
    for (const bool columnFormat : {false, true}) {
        Query query(&m_connection);
        query.setSql(QStringLiteral("select note from m order by id"));
        query.open();
        const int width = ResultRenderer::columnWidth(query.fields().at(0), false);
        RecordingPage page;
        RunControl control;
        control.start();
        RenderOptions options;
        options.columnFormat = columnFormat;
        ResultRenderer(page, options, control).print(query);

        // The same rows as the text path writes them.
        QStringList expected;
        // The first three lines come from the page itself, so this test checks the rows and leaves
        // the heading alone.
        if (!columnFormat)
            expected = page.lines.mid(0, 3);
        for (const QByteArray &memo : memos) {
            QString value = memo.isNull()
                                ? QStringLiteral("(null)")
                                : ResultRenderer::blobText(memo, columnFormat ? -1 : width);
            if (columnFormat) {
                RecordingPage row;
                // The field's line end, then the row's.
                row.addText(QStringLiteral("note: ") + value + QStringLiteral("\n\n"));
                expected << row.lines;
                continue;
            }
            // "(null)" is not cut to the column width, only padded.
            if (!memo.isNull()) {
                if (value.endsWith(QLatin1String("\r\n")))
                    value.chop(2);
                value = singleLine(value).left(width);
            }
            // Cells are filled up to the width plus two blanks, even in this single column.
            expected << value.leftJustified(width + 2);
        }
        // Both formats close the listing with an empty line.
        expected << QString();
        EXPECT_EQ(page.lines, expected) << "column format " << columnFormat;
    }
}
