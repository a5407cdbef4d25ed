/*
 * Checks the way script text goes to disk and back, the autosave built on it, and the query
 * history shared by the program. Text in memory uses LF and files use CR LF, so raw bytes are
 * compared on one side and strings on the other. The history needs a living data module: it is
 * fetched after the module is made and released before the module goes.
 */
#include "scripts/history_service.h"
#include "scripts/query_history.h"
#include "scripts/script_file.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/safe_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Reads and writes raw bytes, without text mode, so the tests see the line breaks as they are on
// disk.
class ScriptFileTest : public testing::Test
{
protected:
    // A file that cannot be opened gives the same empty array as an empty file.
    QByteArray bytes(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // ASSERT_TRUE needs a function returning void; when it fails it leaves this helper, not the
    // test that called it.
    void write(const QString &path, const QByteArray &data) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    QTemporaryDir m_dir;
};

TEST_F(ScriptFileTest, ReadingTurnsEveryLineBreakIntoLf)
{
    const QString path = m_dir.filePath(QStringLiteral("a.sql"));
    // CR LF, a lone CR and a lone LF each become one LF, and the two UTF-8 bytes become one
    // character.
    write(path, QByteArray("select 1;\r\nselect 2;\rselect 3;\nselect '\xc3\xa4';\r\n"));
    EXPECT_EQ(readScriptFile(path),
              QStringLiteral("select 1;\nselect 2;\nselect 3;\nselect '\u00e4';\n"));
    EXPECT_THROW(readScriptFile(m_dir.filePath(QStringLiteral("missing.sql"))), std::runtime_error);
}

TEST_F(ScriptFileTest, WritingEndsEveryLineWithCrLf)
{
    // Empty text stays an empty file. Otherwise a missing last line break is added, and one
    // already there is not doubled.
    const struct
    {
        const char *text;
        QByteArray file;
    } cases[] = {
        {"", ""},
        {"select 1;", "select 1;\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\rc", "a\r\nb\r\nc\r\n"},
    };
    // The cases share one path, so a shorter text must fully replace a longer one: 6 bytes after
    // 11 in the third case.
    const QString path = m_dir.filePath(QStringLiteral("out.sql"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        writeScriptFile(path, QString::fromUtf8(c.text));
        EXPECT_EQ(bytes(path), c.file);
    }
    // A folder in the way of the file: the error names the file.
    try {
        writeScriptFile(m_dir.path(), QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const FileWriteError &error) {
        EXPECT_TRUE(error.message().contains(m_dir.path())) << error.what();
    }
}

TEST_F(ScriptFileTest, AutosaveMakesItsFolderAndReportsFailures)
{
    const QString path = m_dir.filePath(QStringLiteral("new/folder/welkor.sql"));
    // A missing autosave is no error, unlike a missing script, which throws.
    EXPECT_EQ(loadAutosave(path), QString());
    // An empty string means that the save worked; otherwise it holds the reason.
    EXPECT_EQ(saveAutosave(path, QStringLiteral("select 42;")), QString());
    // The line end added on writing comes back as LF.
    EXPECT_EQ(loadAutosave(path), QStringLiteral("select 42;\n"));
    // A file where the folder should be: nothing is written, nothing is raised, the reason is
    // given back.
    write(m_dir.filePath(QStringLiteral("blocker")), "x");
    const QString error
        = saveAutosave(m_dir.filePath(QStringLiteral("blocker/welkor.sql")), QStringLiteral("y"));
    EXPECT_TRUE(error.contains(QLatin1String("welkor.sql"))) << error.toStdString();
    EXPECT_EQ(bytes(m_dir.filePath(QStringLiteral("blocker"))), QByteArray("x"));
}

TEST(ProgramHistoryTest, LivesOverTheDataModuleAndFlushesWhenReleased)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.shf"));
    // The test needs a start without a data module, so no earlier test may leave one alive.
    ASSERT_EQ(dm_welk_Main, nullptr);
    EXPECT_THROW(programHistory(), LayerError);
    EXPECT_EQ(existingProgramHistory(), nullptr);
    {
        Tdm_welk_Main data(path);
        QueryHistory &history = programHistory();
        EXPECT_EQ(&programHistory(), &history);
        EXPECT_EQ(existingProgramHistory(), &history);
        // With an hour between writes no timed write falls into the test; the entries must reach
        // the file without it.
        history.setWriteInterval(60 * 60 * 1000);
        history.add(QStringLiteral("select 1"), 1, 0, QStringLiteral("db"));
        history.add(QStringLiteral("select 2"), 1, 0, QStringLiteral("db"));
        // Each entry takes two items in the list, so two entries make four. The newest comes
        // first, with its SQL at index 1 and the older one's at index 3.
        EXPECT_EQ(data.HistoryList.size(), 4);
        // Released while the module still lives, since the history works on the module's list.
        releaseProgramHistory();
        EXPECT_EQ(existingProgramHistory(), nullptr);
    }
    Tdm_welk_Main reloaded(path);
    ASSERT_EQ(reloaded.HistoryList.size(), 4);
    EXPECT_EQ(reloaded.HistoryList.at(1), QStringLiteral("select 2"));
    EXPECT_EQ(reloaded.HistoryList.at(3), QStringLiteral("select 1"));
}

} // namespace
