/*
 * Runs a result page against two temporary files and compares the exact bytes that arrive as
 * output and as messages. One helper builds the page, lets the test fill it, and reads the files
 * back after the page is gone. The tests cover line ends in both styles, the count of lines, large
 * output and a write that cannot succeed.
 */
#include "scripts/stream_result_page.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

// What a page wrote to its two descriptors.
struct Written
{
    QByteArray out;
    QByteArray err;
    // The page's own count, taken while the page still exists.
    qint64 lines = 0;
};

template<typename Fill>
Written capture(bool crlf, Fill fill)
{
    QTemporaryFile out;
    QTemporaryFile err;
    EXPECT_TRUE(out.open() && err.open());
    Written written;
    {
        // The page lives only in this block, so anything it still holds back must be written
        // before the files are read. Several tests rely on that and never call flush.
        StreamResultPage page(out.handle(), err.handle(), crlf);
        fill(page);
        written.lines = page.lineCount();
    }
    // The page wrote through the same descriptors, which leaves their position at the end of the
    // data.
    out.seek(0);
    err.seek(0);
    written.out = out.readAll();
    written.err = err.readAll();
    return written;
}

} // namespace

TEST(StreamResultPage, EveryLineBreakBecomesTheChosenLineEnd)
{
    struct Case
    {
        const char *text;
        bool asText; // addText instead of addLine
        const char *lf;
        const char *crlf;
        // The same for both line ends. CR LF is one break but LF CR is two, so "a\n\rb" gives a,
        // an empty line and b: 3. With addLine a final break does not close the text: "\r\n\r\n"
        // is two breaks plus the line's own end, also 3.
        qint64 lines;
    } const cases[] = {
        {"plain", false, "plain\n", "plain\r\n", 1},
        {"", false, "\n", "\r\n", 1},
        {"a\r\nb", false, "a\nb\n", "a\r\nb\r\n", 2},
        {"a\nb", false, "a\nb\n", "a\r\nb\r\n", 2},
        {"a\rb", false, "a\nb\n", "a\r\nb\r\n", 2},
        {"a\n\rb", false, "a\n\nb\n", "a\r\n\r\nb\r\n", 3},
        {"\r\n\r\n", false, "\n\n\n", "\r\n\r\n\r\n", 3},
        {"gr\xc3\xbc\xc3\x9f\n\xe2\x82\xac",
         false,
         "gr\xc3\xbc\xc3\x9f\n\xe2\x82\xac\n",
         "gr\xc3\xbc\xc3\x9f\r\n\xe2\x82\xac\r\n",
         2},
        // addText: a final line break closes the last line; nothing for an empty text.
        {"x: 1\r\ny: 2\r\n\r\n", true, "x: 1\ny: 2\n\n", "x: 1\r\ny: 2\r\n\r\n", 3},
        {"one", true, "one\n", "one\r\n", 1},
        {"one\n", true, "one\n", "one\r\n", 1},
        {"one\r", true, "one\n", "one\r\n", 1},
        {"", true, "", "", 0},
    };
    for (const Case &c : cases) {
        for (const bool crlf : {false, true}) {
            const QString text = QString::fromUtf8(c.text);
            const Written written = capture(crlf, [&](StreamResultPage &page) {
                if (c.asText)
                    page.addText(text);
                else
                    page.addLine(text);
            });
            EXPECT_EQ(written.out, QByteArray(crlf ? c.crlf : c.lf)) << c.text << " crlf " << crlf;
            EXPECT_EQ(written.lines, c.lines) << c.text;
        }
    }
}

TEST(StreamResultPage, LfFormAndJoinedLinesKeepTheLineRules)
{
    // The form in which replayed runs carry their lines: breaks made LF, counted.
    struct Case
    {
        const char *text;
        const char *lf;
        // Counts breaks, not lines, so a text without any gives 0. In "\r\r\n" the first CR stands
        // alone and the second pairs with the LF, which makes 2.
        qint64 breaks;
    } const cases[] = {
        {"plain", "plain", 0},
        {"", "", 0},
        {"a\r\nb", "a\nb", 1},
        {"a\rb", "a\nb", 1},
        {"a\n\rb", "a\n\nb", 2},
        {"\r\n\r\n", "\n\n", 2},
        {"a\r", "a\n", 1},
        {"\r\r\n", "\n\n", 2},
    };
    for (const Case &c : cases) {
        // Starts with a character in place, to show that the text is appended and what was there
        // stays.
        QByteArray out("x");
        EXPECT_EQ(appendWithLfBreaks(out, c.text), c.breaks) << c.text;
        EXPECT_EQ(out, QByteArray("x") + c.lf) << c.text;
    }
    // A page without a way of its own takes a joined block line by line.
    const Written written = capture(false, [](StreamResultPage &page) {
        // The second argument is the number of lines in the block, the empty one included: a, b,
        // nothing, and the last. The call after it passes an empty block as one line, which must
        // still give a line end, so the total is 5.
        page.addJoinedUtf8Lines("a\nb\n\ngr\xc3\xbc\xc3\x9f", 4);
        page.addJoinedUtf8Lines("", 1);
    });
    EXPECT_EQ(written.out, QByteArray("a\nb\n\ngr\xc3\xbc\xc3\x9f\n\n"));
    EXPECT_EQ(written.lines, 5);
}

TEST(StreamResultPage, LargeOutputAndMessages)
{
    const QString row = QStringLiteral("0123456789").repeated(20);
    const QString huge(3 * 1024 * 1024, QLatin1Char('x')); // larger than one block
    const Written written = capture(false, [&](StreamResultPage &page) {
        for (int i = 0; i < 20000; ++i)
            page.addLine(row);
        // Messages go to the second descriptor and add nothing to the size of the output checked
        // below.
        page.addMessageEntry(2,
                             ScriptSpan{14, 0, 14, 15},
                             QStringLiteral("no such table: t"),
                             QStringLiteral("select * from t"));
        page.addMessageEntry(3, ScriptSpan{}, QStringLiteral("x"), QStringLiteral("y"));
        page.addLine(huge);
        // Resets the count but takes back nothing already added: the 20000 rows and the huge line
        // still have to arrive.
        page.clearBuffer();
        page.addLine(QStringLiteral("last"));
        page.showRunStatus(QStringLiteral("Done: 1 statements, 0 errors, 0.00 s"));
        // The status is kept for reading back and appears in neither of the two outputs.
        EXPECT_EQ(page.runStatus(), QStringLiteral("Done: 1 statements, 0 errors, 0.00 s"));
        EXPECT_TRUE(page.flush());
    });
    // Each row is 200 characters and a line end, hence 201. The huge line adds its size and 1, and
    // "last" with its line end adds 5.
    EXPECT_EQ(written.out.size(), 20000 * 201 + huge.size() + 1 + 5);
    EXPECT_TRUE(written.out.endsWith("xx\nlast\n"));
    EXPECT_EQ(written.err,
              QByteArray("#2 (line 14): no such table: t [select * from t]\n"
                         "#3: x [y]\n")); // a place not known is left out
    EXPECT_EQ(written.lines, 1);          // counting restarts with the cleared buffer
}

TEST(StreamResultPage, FailedWriteIsReported)
{
    // No open file ever has the descriptor -1, so each write to it fails.
    StreamResultPage page(-1, -1, false);
    page.addLine(QStringLiteral("lost"));
    // addLine returns no result, so the loss shows only here, when the flush has to write. The
    // page must still report the failure afterwards.
    EXPECT_FALSE(page.flush());
    EXPECT_TRUE(page.failed());
}
