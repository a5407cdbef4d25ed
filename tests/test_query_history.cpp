#include "scripts/query_history.h"
#include "session/data_module.h"
#include "tests/file_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Fixed at 10:00:00, the time the expected headers spell out.
const QDateTime Noon(QDate(2025, 12, 14), QTime(10, 0, 0));

class QueryHistoryTest : public testing::Test
{
protected:
    // A missing file and an empty one both give no bytes, so tests that care use QFile::exists.
    QByteArray fileBytes() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Has to stay declared before m_path, whose initializer asks it for a path.
    QTemporaryDir m_dir;
    // A folder that does not exist yet, as on a first start.
    QString m_path = m_dir.filePath(QStringLiteral("data/welkor.shf"));
    // QueryHistory changes this list in place, so tests read new entries from here. It also
    // outlives every history object made in a test.
    QStringList m_lines;
};

} // namespace

TEST_F(QueryHistoryTest, HeaderLine)
{
    // Seconds are rounded to one decimal: 1250 ms gives 1.3, 49 ms gives 0.0 and 50 ms gives 0.1.
    // A time of exactly midnight is left out of the header, and one second later it is back. A %1
    // in the database name must come through untouched, not be taken as a placeholder.
    const struct
    {
        QDateTime when;
        const char *database;
        qint64 milliseconds;
        qint64 rows;
        const char *header;
    } cases[] = {
        {Noon, "\\\\srv\\db", 1234, 3, "[14 Dec 2025 10:00:00 - \\\\srv\\db (1.2 s / 3 rows)]"},
        {Noon, "demo.db", 1250, 5, "[14 Dec 2025 10:00:00 - demo.db (1.3 s / 5 rows)]"},
        {Noon, "a %1 b", 0, 0, "[14 Dec 2025 10:00:00 - a %1 b (0.0 s / 0 rows)]"},
        {Noon,
         "",
         1234567,
         4'000'000'000,
         "[14 Dec 2025 10:00:00 -  (1234.6 s / 4000000000 rows)]"},
        {QDateTime(QDate(2025, 1, 2), QTime(0, 0, 0)),
         "db",
         49,
         -1,
         "[2 Jan 2025 - db (0.0 s / -1 rows)]"},
        {QDateTime(QDate(2025, 1, 2), QTime(0, 0, 1)),
         "db",
         50,
         1,
         "[2 Jan 2025 00:00:01 - db (0.1 s / 1 rows)]"},
    };
    for (const auto &c : cases) {
        const QStringList lines = QueryHistory::entryLines(
            q("select 1"), c.rows, c.milliseconds, q(c.database), c.when);
        EXPECT_EQ(lines, QStringList({q(c.header), q("select 1")})) << c.header;
    }

    // The decimal separator is the locale's.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = QueryHistory::entryLines(q("x"), 1, 1234, q("db"), Noon).constFirst();
    // The default locale belongs to the whole process; left German, it would put a decimal comma
    // into headers made by later tests.
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(german.endsWith(q(" - db (1,2 s / 1 rows)]"))) << german.toStdString();
}

TEST_F(QueryHistoryTest, StatementLines)
{
    // CRLF, LF and CR each end a line. A blank line inside the statement is kept, while a closing
    // break adds no empty line, and the space before it survives. An empty statement leaves the
    // header alone.
    const struct
    {
        const char *statement;
        QStringList lines;
    } cases[] = {
        {"select *\r\nfrom t", {q("select *"), q("from t")}},
        {"a\nb\rc\r\n\r\nd", {q("a"), q("b"), q("c"), q(""), q("d")}},
        {"select 1 \r\n", {q("select 1 ")}},
        {"", {}},
    };
    for (const auto &c : cases) {
        QStringList lines = QueryHistory::entryLines(q(c.statement), 1, 0, q("db"), Noon);
        lines.removeFirst();
        EXPECT_EQ(lines, c.lines) << c.statement;
    }
}

TEST_F(QueryHistoryTest, NewestFirstInListFileAndListener)
{
    m_lines = QStringList{q("[old header]"), q("old statement")};
    QueryHistory history(m_lines, m_path);
    // With no interval to wait out, an add may start a write at once.
    history.setWriteInterval(0);
    QList<QStringList> shown;
    history.onAdded = [&](const QStringList &entry) {
        shown.append(entry);
    };

    // Creating the history writes nothing, not even for lines already in the list.
    EXPECT_FALSE(QFile::exists(m_path));
    history.add(q("select *\r\nfrom t"), 3, 1234, q("db"), Noon);
    history.waitForWrites();
    EXPECT_TRUE(QFile::exists(m_path)) << "created on the first success";
    history.add(q("update t set \u00e4 = 1"), 5, 20, q("db"), Noon);

    const QStringList expected{q("[14 Dec 2025 10:00:00 - db (0.0 s / 5 rows)]"),
                               q("update t set \u00e4 = 1"),
                               q("[14 Dec 2025 10:00:00 - db (1.2 s / 3 rows)]"),
                               q("select *"),
                               q("from t"),
                               q("[old header]"),
                               q("old statement")};
    EXPECT_EQ(m_lines, expected);
    history.waitForWrites();
    EXPECT_EQ(fileBytes(), (expected.join(q("\r\n")) + q("\r\n")).toUtf8());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], expected.mid(2, 3));
    EXPECT_EQ(shown[1], expected.mid(0, 2));

    // The data module reads the file back line for line.
    Tdm_welk_Main module(m_path);
    EXPECT_EQ(module.HistoryList, expected);
}

TEST_F(QueryHistoryTest, CoalescesWrites)
{
    QueryHistory history(m_lines, m_path);
    // An hour, so that no write after the first comes due during the test.
    history.setWriteInterval(3'600'000);
    for (int i = 0; i < 1000; ++i)
        history.add(QStringLiteral("select %1").arg(i), 1, 0, q("db"), Noon);
    EXPECT_EQ(m_lines.size(), 2000);
    // Only the first add has been written so far (in the background).
    history.waitForWrites();
    EXPECT_TRUE(fileBytes().endsWith("select 0\r\n"));
    EXPECT_EQ(fileBytes().count('\n'), 2);
    EXPECT_TRUE(history.hasPendingWrite());

    // Writes before it returns, so the file can be read without waiting.
    history.flush();
    EXPECT_FALSE(history.hasPendingWrite());
    EXPECT_EQ(fileBytes(), (m_lines.join(q("\r\n")) + q("\r\n")).toUtf8());

    // Nothing pending: flush leaves the file alone.
    ASSERT_TRUE(QFile::remove(m_path));
    history.flush();
    EXPECT_FALSE(QFile::exists(m_path));

    // Once the interval has passed, the next add writes.
    history.setWriteInterval(1);
    // Longer than the new interval of 1 ms, so the next add is due for writing. Its two lines join
    // the 2000 earlier ones, which gives the 2002 line ends below.
    QThread::msleep(5);
    history.add(q("select last"), 1, 0, q("db"), Noon);
    history.waitForWrites();
    EXPECT_FALSE(history.hasPendingWrite());
    EXPECT_EQ(fileBytes().count('\n'), 2002);
}

TEST_F(QueryHistoryTest, DestructionFlushes)
{
    {
        QueryHistory history(m_lines, m_path);
        history.setWriteInterval(3'600'000);
        history.add(q("select 1"), 1, 0, q("db"), Noon);
        // Comes within the hour after the first write, so it is still waiting when the block ends
        // and the destructor has to store it.
        history.add(q("select 2"), 1, 0, q("db"), Noon);
    }
    EXPECT_EQ(fileBytes(), (m_lines.join(q("\r\n")) + q("\r\n")).toUtf8());
}

TEST_F(QueryHistoryTest, WriteFailureIsReportedOnceAndRetried)
{
    // A regular file where the folder should be: no write can succeed, not even as root.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString path = blocker + QStringLiteral("/welkor.shf");
    QueryHistory history(m_lines, path);
    history.setWriteInterval(0);
    std::atomic<int> reports = 0;
    history.setWriteFailureHandler([&](const QString &message) {
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
        ++reports;
    });
    EXPECT_NO_THROW(history.add(q("select 1"), 1, 0, q("db"), Noon));
    history.waitForWrites();
    EXPECT_NO_THROW(history.add(q("select 2"), 1, 0, q("db"), Noon));
    EXPECT_EQ(m_lines.size(), 4);
    history.waitForWrites();
    EXPECT_TRUE(history.hasPendingWrite());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(history.writeError().contains(path)) << history.writeError().toStdString();
    EXPECT_EQ(reports.load(), 1);

    // Once the obstacle is gone, the next write stores every entry.
    ASSERT_TRUE(QFile::remove(blocker));
    history.flush();
    EXPECT_FALSE(history.hasPendingWrite());
    EXPECT_EQ(history.writeError(), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), (m_lines.join(q("\r\n")) + q("\r\n")).toUtf8());
}

TEST_F(QueryHistoryTest, EightBitFileIsReadAsLatin1AndWrittenBackAsUtf8)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Latin-1 lines, and a UTF-8 line a later version added above them.
        file.write("[new]\r\nselect 'gr\xc3\xbc\xc3\x9f'\r\n[old]\r\nselect 'caf\xe9 \xa3'\r\n");
    }
    // The encoding is chosen line by line: the line with \xc3\xbc is valid UTF-8 and read as such,
    // while \xe9 followed by a space is not and is read as Latin-1.
    Tdm_welk_Main module(m_path);
    const QStringList expected{
        q("[new]"), q("select 'gr\u00fc\u00df'"), q("[old]"), q("select 'caf\u00e9 \u00a3'")};
    EXPECT_EQ(module.HistoryList, expected);

    QueryHistory history(module.HistoryList, m_path);
    history.add(q("select 1"), 1, 0, q("db"), Noon);
    history.flush();
    EXPECT_TRUE(fileBytes().endsWith("select 'caf\xc3\xa9 \xc2\xa3'\r\n"));
    // Skips the header and statement of the entry just added; the four older lines must read the
    // same after the file became UTF-8.
    EXPECT_EQ(Tdm_welk_Main(m_path).HistoryList.mid(2), expected);
}

TEST_F(QueryHistoryTest, FileIsPrivateWhateverTheUmask)
{
    // Takes away the umask's help, so the mode of the file depends on the code that writes it.
    // Statements are stored as typed, passwords included.
    UmaskGuard open(0);
    QueryHistory history(m_lines, m_path);
    history.setWriteInterval(0);
    history.add(q("create user u password 'secret1'"), 0, 0, q("db"), Noon);
    history.waitForWrites();
    EXPECT_EQ(modeOf(m_path), 0600u);
    // A file an older version left readable by everyone is made private by the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0644), 0);
    history.add(q("select 1"), 1, 0, q("db"), Noon);
    history.waitForWrites();
    EXPECT_EQ(modeOf(m_path), 0600u);
}

// Two programs with their own lists over one file (two runs, two editors of two instances):
// each write puts its new entries above what the file holds, so neither loses the other's.
TEST_F(QueryHistoryTest, TwoHistoriesOverOneFileKeepEachOthersEntries)
{
    QStringList otherLines;
    QueryHistory mine(m_lines, m_path);
    QueryHistory other(otherLines, m_path);
    mine.setWriteInterval(0);
    other.setWriteInterval(0);
    const auto addAndWait = [](QueryHistory &history, const char *statement) {
        history.add(q(statement), 1, 0, q("db"), Noon);
        history.waitForWrites();
        EXPECT_EQ(history.writeError(), QString());
    };
    addAndWait(mine, "select 'mine 1'");
    addAndWait(other, "select 'other 1'");
    addAndWait(mine, "select 'mine 2'");
    addAndWait(other, "select 'other 2'");
    QStringList statements;
    for (const QString &line : Tdm_welk_Main(m_path).HistoryList) {
        if (!line.startsWith(QLatin1Char('[')))
            statements.append(line);
    }
    EXPECT_EQ(statements,
              (QStringList{q("select 'other 2'"),
                           q("select 'mine 2'"),
                           q("select 'other 1'"),
                           q("select 'mine 1'")}));
    // Each list in memory still holds only its own entries.
    EXPECT_EQ(m_lines.size(), 4);
    EXPECT_EQ(otherLines.size(), 4);
}

// The lines already in the file are copied block by block: every kind of line end (also a CR LF
// cut by the block end) and old Latin-1 lines come out as the data module read them, in UTF-8
// with CR LF.
TEST_F(QueryHistoryTest, LinesOnDiskAreKeptAcrossBlocksAndLineEnds)
{
    const QByteArray longLine(256 * 1024 - 1, 'a');
    const QByteArray old = longLine + "\r\nlf\ncr\rcaf\xe9\r\n\r\nno end";
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    const QStringList before = Tdm_welk_Main(m_path).HistoryList;
    ASSERT_EQ(before.size(), 6);
    QueryHistory history(m_lines, m_path);
    history.add(q("select 1"), 1, 0, q("db"), Noon);
    history.flush();
    EXPECT_EQ(history.writeError(), QString());
    EXPECT_EQ(Tdm_welk_Main(m_path).HistoryList.mid(2), before);
    EXPECT_TRUE(
        fileBytes().endsWith("\r\n" + longLine + "\r\nlf\r\ncr\r\ncaf\xc3\xa9\r\n\r\nno end\r\n"));
}
