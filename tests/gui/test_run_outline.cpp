// The Outline of an SQL editor: one row per statement of the last run, filled as the run goes,
// clicks that show a statement's output, and the runs of some of its statements again.

#include "script_window_fixture.h"

#include "scripts/ui/outline_model.h"

#include <QAction>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace {

using RunOutlineTest = ScriptWindowFixture;

// The outline cuts a statement at 80 characters and this one is longer. Its first 80 are the 8
// characters of select ' and 72 of the x's, so the cut falls inside the literal.
const QString LongText
    = QStringLiteral("select '%1' as long_one").arg(QString(100, QLatin1Char('x')));

// Ten statements, three of them failing until the table fix_me exists; comments and a
// statement over two lines between them.
QString tenStatements()
{
    // The row counts in the tests come from this data: o1 gets 1, 2, 3, the update turns 2 and 3
    // into 3 and 4 (two rows), and the delete takes the single row that still holds 1.
    return QStringLiteral("create table o1(a integer);\n"          // 1, line 1
                          "insert into o1 values (1), (2), (3);\n" // 2, line 2
                          "select a from o1;\n"                    // 3, line 3
                          "select * from fix_me;\n"                // 4, line 4: fails
                          "-- a comment\n"
                          "update o1 set a = a + 1\n  where a > 1;\n" // 5, line 6
                          "insert into fix_me values (1);\n"          // 6, line 8: fails
                          "%1;\n"                                     // 7, line 9
                          "delete from o1 where a = 1;\n"             // 8, line 10
                          "select count(*) from fix_me; /* last */\n" // 9, line 11: fails
                          "select 'end' as e;\n")                     // 10, line 12
        .arg(LongText);
}

// "a,b,,c": the texts between the commas, empty ones too.
QStringList words(const char *list)
{
    // QString::split keeps empty parts by default, which the Rows column needs: "0,3,3,,2" gives
    // five texts, the fourth empty for a failed statement.
    return QString::fromUtf8(list).split(QLatin1Char(','));
}

QString cell(Twnd_welk_Query *window, int row, int column)
{
    return window->outlineModel().index(row, column).data().toString();
}

// Goes through the rows the outline has now, so comparing the list with an expected one checks the
// number of rows as well as their texts.
QStringList columnOf(Twnd_welk_Query *window, int column)
{
    QStringList values;
    for (int row = 0; row < window->outlineModel().rowCount(); ++row)
        values << cell(window, row, column);
    return values;
}

void clickRow(Twnd_welk_Query *window, int row)
{
    const QModelIndex index = window->outlineModel().index(row, OutlineModel::StatementColumn);
    // visualRect gives a point outside the viewport for a row that is scrolled away, and the click
    // would miss it.
    window->Outline->scrollTo(index);
    QTest::mouseClick(window->Outline->viewport(),
                      Qt::LeftButton,
                      {},
                      window->Outline->visualRect(index).center());
}

int caretLine(Twnd_welk_Query *window)
{
    int line = -1;
    int index = -1;
    window->Buffer->getCursorPosition(&line, &index);
    return line;
}

// One editor goes through three runs: the whole script with its failures, a selection of whole
// lines, and a selection that starts in the middle of a line.
TEST_F(RunOutlineTest, ShowsEveryStatementOfARunWithThreeFailuresAndClicksGoToTheirOutput)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->ListSplitter->isHidden()) << "no run yet";
    execute(window, tenStatements());
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 10 statements, 3 errors")));
    ASSERT_TRUE(window->Outline->isVisible());
    ASSERT_EQ(window->outlineModel().rowCount(), 10);

    EXPECT_EQ(columnOf(window, OutlineModel::NumberColumn),
              QStringLiteral("1 2 3 4 5 6 7 8 9 10").split(QLatin1Char(' ')));
    EXPECT_EQ(columnOf(window, OutlineModel::LineColumn),
              QStringLiteral("1 2 3 4 6 8 9 10 11 12").split(QLatin1Char(' ')));
    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn),
              QStringLiteral("done done done failed done failed done done failed done")
                  .split(QLatin1Char(' ')));
    // Rows affected by a command, fetched by a query; none for a failed statement.
    EXPECT_EQ(columnOf(window, OutlineModel::RowsColumn), words("0,3,3,,2,,1,1,,1"));
    // Only the statement's first line shows; its where clause is on the second.
    EXPECT_EQ(cell(window, 4, OutlineModel::StatementColumn),
              QStringLiteral("update o1 set a = a + 1"));
    EXPECT_EQ(cell(window, 6, OutlineModel::StatementColumn), LongText.left(80));
    for (int row = 0; row < 10; ++row)
        EXPECT_TRUE(cell(window, row, OutlineModel::TimeColumn).endsWith(QStringLiteral(" s")));
    EXPECT_EQ(window->List->topLevelItemCount(), 3) << "the message list beside it";
    // The actions get their enabled state in updateCommands, so it is called before looking at
    // them.
    window->updateCommands();
    EXPECT_TRUE(window->acRunFailed->isEnabled());
    EXPECT_FALSE(window->acRunFromHere->isEnabled()) << "no statement chosen";

    // A click shows the statement's output: its error heading, or its first line.
    const QStringList lines = bufferLines(window);
    // Rows count from 0 and statement numbers from 1, so row 3 is statement #4. The order jumps up
    // and down the output, so the caret has to move.
    struct Click
    {
        int row;
        QString firstLine;
    } const clicks[] = {
        {3, QStringLiteral("Statement #4:")},
        {2, QStringLiteral("a")},
        {8, QStringLiteral("Statement #9:")},
        {1, QStringLiteral("3 row(s) affected.")},
        {9, QStringLiteral("e")},
    };
    for (const Click &click : clicks) {
        SCOPED_TRACE(click.row);
        clickRow(window, click.row);
        const int line = caretLine(window);
        ASSERT_GE(line, 0);
        EXPECT_EQ(lines.value(line).trimmed(), click.firstLine);
    }
    window->updateCommands();
    EXPECT_TRUE(window->acRunFromHere->isEnabled());

    // The next run starts a new outline; a selection's statements show the editor's lines.
    window->Editor->setText(
        QStringLiteral("select 1 as one;\nselect 2 as two;\n\n  select 3 as three;\n"));
    window->Editor->setSelection(1, 0, 3, 20);
    executeAsIs(window);
    EXPECT_EQ(columnOf(window, OutlineModel::NumberColumn), words("1,2"));
    EXPECT_EQ(columnOf(window, OutlineModel::LineColumn), words("2,4"));
    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn), words("done,done"));
    window->updateCommands();
    EXPECT_FALSE(window->acRunFailed->isEnabled());

    // Show in script selects the statement in the editor, also one that starts inside the
    // selection's first line.
    window->Editor->setText(QStringLiteral("select 1 as one; select 2 as two;\n\n  select 3\n"
                                           "    as three;\n"));
    // Column 17 is the s of select 2, behind the 16 characters of the first statement and a space.
    // That offset applies to the selection's first line alone: select 3 starts on a later line, at
    // its own column 2.
    window->Editor->setSelection(0, 17, 3, 13);
    executeAsIs(window);
    ASSERT_EQ(window->outlineModel().rowCount(), 2);
    const QString expected[]
        = {QStringLiteral("select 2 as two"), QStringLiteral("select 3\n    as three")};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        clickRow(window, row);
        window->updateCommands();
        ASSERT_TRUE(window->acOutlineShowInScript->isEnabled());
        window->acOutlineShowInScript->trigger();
        EXPECT_EQ(window->Editor->selectedText(), expected[row]);
        EXPECT_FALSE(window->resultPageActive()) << "the Script Editor shows";
        // The action switched to the editor; the next turn's click needs the page with the outline
        // again.
        window->setResultPageActive(true);
    }
}

// A second editor creates the missing table, so the first window keeps the outline of its failed
// run until acRunFailed uses it.
TEST_F(RunOutlineTest, FailedStatementsRunAgainAfterAFixAndShowDone)
{
    Twnd_welk_Query *window = newEditor();
    Twnd_welk_Query *other = newEditor();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(other, nullptr);
    execute(window, tenStatements());
    ASSERT_EQ(window->outlineModel().outline().failedCount(), 3);

    execute(other, QStringLiteral("create table fix_me(a integer);"));
    window->updateCommands();
    ASSERT_TRUE(window->acRunFailed->isEnabled());
    window->acRunFailed->trigger();
    waitForRun(window);

    EXPECT_TRUE(m_messages.isEmpty()) << "the script was not changed: no question";
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 3 statements, 0 errors")));
    ASSERT_EQ(window->outlineModel().rowCount(), 3);
    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn), words("done,done,done"));
    EXPECT_EQ(columnOf(window, OutlineModel::NumberColumn), words("1,2,3"));
    // The lines of the script they came from.
    EXPECT_EQ(columnOf(window, OutlineModel::LineColumn), words("4,8,11"));
    EXPECT_EQ(cell(window, 1, OutlineModel::StatementColumn),
              QStringLiteral("insert into fix_me values (1)"));
    // The select finds the new table empty (0), the insert adds one row (1), and count(*) gives
    // one row with its result (1).
    EXPECT_EQ(columnOf(window, OutlineModel::RowsColumn), words("0,1,1"));
    EXPECT_EQ(window->List->topLevelItemCount(), 0);
    window->updateCommands();
    EXPECT_FALSE(window->acRunFailed->isEnabled()) << "nothing failed now";
}

// The run takes the statements kept from the last run, not the editor's text, which is replaced
// here by a single other select.
TEST_F(RunOutlineTest, RunFromHereRunsToTheEndAsTheLastRunSplitItAndAsksWhenEdited)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, tenStatements());
    window->Outline->setCurrentIndex(window->outlineModel().index(6, 0));
    window->updateCommands();
    ASSERT_TRUE(window->acRunFromHere->isEnabled());

    // Edited since: asked first; No runs nothing.
    window->Editor->setText(QStringLiteral("select 'something else';"));
    answer = false;
    window->acRunFromHere->trigger();
    EXPECT_FALSE(window->running());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.at(0).kind, MessageKind::Confirmation);
    EXPECT_TRUE(m_messages.at(0).text.contains(QStringLiteral("changed since the last run")));
    EXPECT_EQ(window->outlineModel().rowCount(), 10);

    answer = true;
    window->acRunFromHere->trigger();
    waitForRun(window);
    // The text still differs, so the question comes a second time.
    EXPECT_EQ(m_messages.size(), 2);
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 4 statements, 1 errors")));
    ASSERT_EQ(window->outlineModel().rowCount(), 4);
    EXPECT_EQ(columnOf(window, OutlineModel::LineColumn), words("9,10,11,12"));
    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn), words("done,done,failed,done"));
    EXPECT_EQ(cell(window, 0, OutlineModel::StatementColumn), LongText.left(80));
    // The first run's delete took the one row it matches: none now.
    EXPECT_EQ(cell(window, 1, OutlineModel::RowsColumn), QStringLiteral("0"));
}

// The state in the middle of a run is read from a timer and checked after execute has returned.
TEST_F(RunOutlineTest, BothRefuseWhileARunIsActiveAndAStoppedRunShowsWhatDidNotRun)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("select * from missing_table;"));
    ASSERT_EQ(window->outlineModel().outline().failedCount(), 1);
    window->Outline->setCurrentIndex(window->outlineModel().index(0, 0));

    // The values start out different from what is expected, so a reading that never took place
    // fails the checks.
    struct During
    {
        bool seen = false;
        bool failedEnabled = true;
        bool fromHereEnabled = true;
        int rows = -1;
        QString status;
    } during;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window, [&] {
        // Filled as the run goes: the listing's row shows while it runs.
        if (during.seen || !window->runStatusText().startsWith(QStringLiteral("Fetching:"))
            || window->outlineModel().rowCount() < 2)
            return;
        during.seen = true;
        window->updateCommands();
        during.failedEnabled = window->acRunFailed->isEnabled();
        during.fromHereEnabled = window->acRunFromHere->isEnabled();
        // Called directly, past the disabled actions: still refused.
        window->cmRunFailedAgain();
        window->cmRunFromHere();
        // Read after the two refused calls: still 2 rows means that neither started an outline of
        // its own.
        during.rows = window->outlineModel().rowCount();
        during.status = cell(window, 1, OutlineModel::StatusColumn);
        // Stop comes last, when all is recorded; without it the listing would go on to two million
        // rows.
        window->acStop->trigger();
    });
    // The timer has to be started before execute, which returns when the run is over; its ticks
    // arrive while execute waits.
    poll.start(5);
    // The second statement counts to 2000000, long enough for a tick to catch it at work. One
    // statement before it and two after it give done and not run rows around the cancelled one.
    execute(window,
            QStringLiteral("select 1 as first;\n"
                           "select x from (with recursive c(x) as\n"
                           "  (select 1 union all select x + 1 from c where x < 2000000) "
                           "select x from c);\n"
                           "select 'after' as z;\nselect 'and more' as w;\n"));
    // If no tick met the running listing, the values below mean nothing, so the test ends here.
    ASSERT_TRUE(during.seen);
    EXPECT_FALSE(during.failedEnabled);
    EXPECT_FALSE(during.fromHereEnabled);
    EXPECT_EQ(during.rows, 2);
    EXPECT_EQ(during.status, QStringLiteral("running"));
    EXPECT_TRUE(m_messages.isEmpty());

    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn),
              words("done,cancelled,not run,not run"));
    EXPECT_EQ(columnOf(window, OutlineModel::LineColumn), words("1,2,4,5"));
    EXPECT_EQ(cell(window, 2, OutlineModel::RowsColumn), QString());
    // Rows fetched before the stop are counted. How many depends on the timing, so any number
    // above 0 will do.
    EXPECT_GT(cell(window, 1, OutlineModel::RowsColumn).toInt(), 0);

    // From a statement that did not run: it runs now, with the one after it.
    window->Outline->setCurrentIndex(window->outlineModel().index(2, 0));
    window->updateCommands();
    window->acRunFromHere->trigger();
    waitForRun(window);
    EXPECT_EQ(columnOf(window, OutlineModel::StatusColumn), words("done,done"));
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 2 statements, 0 errors")));
}

} // namespace
