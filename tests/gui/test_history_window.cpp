/*
 * Checks that the history window shows the same lines as m_data->HistoryList and follows entries
 * added while it is open. An entry is a bracketed heading followed by the statement's lines, and
 * the newest entry comes first. Entries come from programHistory().add directly or from a script
 * run in an editor, and both reach the open window without a reload. Clearing the window affects
 * its text alone, so reopening it brings the full list back.
 */
#include "script_window_fixture.h"

#include "scripts/query_history.h"
#include "scripts/ui/find_replace_dialog.h"
#include "scripts/ui/history_window.h"
#include "scripts/ui/text_edit_menu.h"

#include <QAction>
#include <QDateTime>
#include <QMdiSubWindow>

namespace {

class HistoryWindowTest : public ScriptWindowFixture
{
protected:
    Twnd_welk_History *openHistory()
    {
        m_main->acHistory->trigger();
        // Looks the window up by class and caption; the result is null when it is missing or of
        // another type.
        return qobject_cast<Twnd_welk_History *>(
            m_main->FindChild(QLatin1String(HistoryWindowClass), QStringLiteral("SQL History")));
    }

    static QStringList windowLines(Twnd_welk_History *window)
    {
        return window->Buffer->text().split(QLatin1Char('\n'));
    }
};

const QDateTime Noon(QDate(2025, 12, 14), QTime(12, 0, 0));

TEST_F(HistoryWindowTest, ShowsTheHistoryAndNewEntriesAtItsTopAtOnce)
{
    programHistory().add(QStringLiteral("select 1"), 1, 100, QStringLiteral("db"), Noon);
    Twnd_welk_History *window = openHistory();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->caption(), QStringLiteral("SQL History"));
    EXPECT_EQ(window->placementPath(), QStringLiteral("wnd_welk_History"));
    EXPECT_EQ(windowLines(window), m_data->HistoryList);
    // 91 is the code of "[", the first character of the newest heading.
    EXPECT_TRUE(window->caretStatusText().startsWith(QStringLiteral("Line: 1:  Col: 1  Char: 91")));

    // A statement run in an editor shows up at once, above the older entry.
    Twnd_welk_Query *editor = newEditor();
    ASSERT_NE(editor, nullptr);
    execute(editor, QStringLiteral("select 2 as two;"));
    const QStringList lines = windowLines(window);
    // Two entries of two lines, a heading and a one-line statement for both.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(0).startsWith(QLatin1Char('[')));
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral(" - test.db (")));
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(" s / 1 rows)]")));
    EXPECT_EQ(lines.at(1), QStringLiteral("select 2 as two"));
    EXPECT_EQ(lines, m_data->HistoryList);

    window->rd->setFindText(QStringLiteral("select 2"));
    window->acFindnext->trigger();
    EXPECT_EQ(window->Buffer->selectedText(), QStringLiteral("select 2"));
    // The text occurs once, so searching on from the match ends in the message.
    window->acFindnext->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.constFirst().text, QStringLiteral("Text not found."));
}

TEST_F(HistoryWindowTest, ClearingTheWindowLeavesTheHistoryAlone)
{
    programHistory().add(QStringLiteral("select 1"), 1, 100, QStringLiteral("db"), Noon);
    Twnd_welk_History *window = openHistory();
    ASSERT_NE(window, nullptr);
    window->EditMenu->ClearAll->trigger();
    EXPECT_TRUE(window->Buffer->text().isEmpty());
    // One heading plus one statement line; the two-line statement added next makes it 2 + 3 = 5.
    EXPECT_EQ(m_data->HistoryList.size(), 2);

    programHistory().add(QStringLiteral("select 2\nfrom t"), 5, 1500, QStringLiteral("db"), Noon);
    const QStringList entry = QueryHistory::entryLines(
        QStringLiteral("select 2\nfrom t"), 5, 1500, QStringLiteral("db"), Noon);
    EXPECT_EQ(windowLines(window), entry);
    EXPECT_EQ(m_data->HistoryList.size(), 5);

    // Reopening shows the whole history again; the closed window, deleted only now, does
    // not take the new one's place as the listener.
    EXPECT_TRUE(window->subWindow()->close());
    window = openHistory();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(windowLines(window), m_data->HistoryList);
    // Runs the pending deletion now, while the new window is open, so the next add shows which
    // window is still listening.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    programHistory().add(QStringLiteral("select 3"), 1, 0, QStringLiteral("db"), Noon);
    EXPECT_EQ(windowLines(window).constFirst(), m_data->HistoryList.constFirst());
}

} // namespace
