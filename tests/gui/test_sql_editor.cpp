/*
 * Drives an SQL editor window the way a user does and checks what it shows afterwards. A test
 * opens a window with newEditor, puts a script in it, runs it through execute or executeAsIs, then
 * reads the outcome from the caption, the result buffer's lines and markers, and the message list.
 * Checks that need a run in progress sit in timer callbacks, because execute comes back when the
 * run is over. Options, the export handler and the editing-key mode are shared by all windows, so
 * a test that changes them affects editors opened later, and scope guards undo several of these
 * changes.
 */
#include "script_window_fixture.h"
#include "tests/gui/shell_fixture.h"

#include "scripts/query_history.h"
#include "scripts/script_file.h"
#include "scripts/ui/find_replace_dialog.h"
#include "shell/ui/open_dialog.h"
#include "shell/ui/shell_controller.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScopeGuard>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <cstring>

namespace {

using SqlEditorTest = ScriptWindowFixture;

// Two statements: a recursive query that counts from 1 to 200000, long enough to be caught while
// it is fetching, and a short one whose "after" row shows whether the script went on past the
// listing. Row n holds the value n, so the last listed value equals the number of rows.
const QString LongListing = QStringLiteral(
    "select x from (with recursive c(x) as\n"
    "  (select 1 union all select x + 1 from c where x < 200000) select x from c);\n"
    "select 'after' as z;\n");

// Gives the zero-based index of the first line equal to the whole text, or -1 when there is none.
// Callers check for a negative result before they use neighbouring lines.
int lineOf(const QStringList &lines, const QString &text)
{
    return int(lines.indexOf(text));
}

// Matches a prefix, since listed values may be followed by padding. Tests pass "after " or "first
// " with the blank, so that a longer word with the same beginning does not count.
bool anyLineStartsWith(const QStringList &lines, const QString &start)
{
    for (const QString &line : lines) {
        if (line.startsWith(start))
            return true;
    }
    return false;
}

// Runs each case in a new window, so the caption number and the buffer start afresh. Page
// switching and running are checked separately: a blank editor moves to the result page yet runs
// nothing, while an empty one does neither.
TEST_F(SqlEditorTest, ExecuteRunsTheSelectionOnlyWhenItIsNotBlank)
{
    struct Case
    {
        const char *name;
        const char *text;
        int fromLine, fromIndex, toLine, toIndex; // no selection when fromLine < 0
        bool resultPage;                          // Execute switched pages
        int statements;                           // -1: nothing ran
        bool first, second;                       // outputs seen
    };
    // Positions are zero-based and the end index is exclusive: "select 'second' as b;" has 21
    // characters, so 1,0 to 1,21 selects that whole line. In the blank case, 2,0 to 2,2 covers
    // just two spaces, and both statements of the full text are expected to run.
    const Case cases[] = {
        {"whole text",
         "select 'first' as a;\nselect 'second' as b;",
         -1,
         0,
         0,
         0,
         true,
         2,
         true,
         true},
        {"selected line",
         "select 'first' as a;\nselect 'second' as b;",
         1,
         0,
         1,
         21,
         true,
         1,
         false,
         true},
        {"blank selection",
         "select 'first' as a;\nselect 'second' as b;\n  \n",
         2,
         0,
         2,
         2,
         true,
         2,
         true,
         true},
        {"empty editor", "", -1, 0, 0, 0, false, -1, false, false},
        {"blank editor", "  \n\t\n", -1, 0, 0, 0, true, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Twnd_welk_Query *window = newEditor();
        ASSERT_NE(window, nullptr);
        window->Editor->setText(QString::fromUtf8(c.text));
        if (c.fromLine >= 0)
            window->Editor->setSelection(c.fromLine, c.fromIndex, c.toLine, c.toIndex);
        executeAsIs(window);
        EXPECT_EQ(window->resultPageActive(), c.resultPage);
        // With nothing run the caption keeps its bare form, without a "[Done: ...]" part, so there
        // is no status or output left to compare for this case.
        if (c.statements < 0) {
            EXPECT_EQ(window->caption(),
                      QStringLiteral("SQL Editor #%1").arg(window->editorNumber()));
            continue;
        }
        EXPECT_TRUE(window->caption().startsWith(
            QStringLiteral("SQL Editor #%1 - [Done: %2 statements, 0 errors, ")
                .arg(window->editorNumber())
                .arg(c.statements)))
            << window->caption().toStdString();
        // The caption carries the status text in brackets. Taking what follows the first "[" and
        // dropping the last character, the "]", must give the status text exactly.
        EXPECT_EQ(window->runStatusText(),
                  window->caption().section(QStringLiteral("["), 1).chopped(1));
        const QStringList lines = bufferLines(window);
        EXPECT_EQ(anyLineStartsWith(lines, QStringLiteral("first ")), c.first);
        EXPECT_EQ(anyLineStartsWith(lines, QStringLiteral("second ")), c.second);
    }
}

// Runs a good, a failing and another good statement, then follows the one error from the message
// list to its heading in the buffer. The third statement still runs, as the count of 3 statements
// with 1 error shows.
TEST_F(SqlEditorTest, ErrorGoesToTheMessageListAndDoubleClickFindsItsHeading)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->List->isHidden());
    execute(window, QStringLiteral("select 1 as a;\nselect * from missing_table;\nselect 2 as b;"));

    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 3 statements, 1 errors")));
    ASSERT_FALSE(window->List->isHidden());
    ASSERT_EQ(window->List->topLevelItemCount(), 1);
    QTreeWidgetItem *item = window->List->topLevelItem(0);
    EXPECT_EQ(item->text(ResultBufferPage::NumberColumn), QStringLiteral("2"));
    EXPECT_TRUE(
        item->text(ResultBufferPage::MessageColumn).contains(QStringLiteral("missing_table")));
    EXPECT_EQ(item->text(ResultBufferPage::StatementColumn),
              QStringLiteral("select * from missing_table"));

    const QStringList lines = bufferLines(window);
    const int heading = lineOf(lines, QStringLiteral("Statement #2:"));
    ASSERT_GE(heading, 0);
    // The list shows one-based line numbers while heading is a zero-based index, hence the + 1.
    // The same sum used on lines below means something else: the line after the heading, which
    // holds the error code.
    EXPECT_EQ(item->text(ResultBufferPage::LineColumn), QString::number(heading + 1));
    EXPECT_TRUE(lines.value(heading + 1).contains(QStringLiteral("[Error code: ")));
    EXPECT_TRUE(lines.value(heading + 1).endsWith(QStringLiteral(", Source: SQLite]")));
    EXPECT_EQ(lines.size(), window->resultPage().lineCount());

    // Marks: every statement's first line, and the error heading.
    const unsigned statementMark = 1u << ResultBufferPage::StatementMark;
    // markersAtLine returns a bit mask with one bit for each marker number, so the marker
    // constants have to be shifted into masks before they are compared.
    const unsigned errorMark = 1u << ResultBufferPage::ErrorMark;
    EXPECT_TRUE(window->Buffer->markersAtLine(0) & statementMark);
    EXPECT_TRUE(window->Buffer->markersAtLine(heading) & errorMark);
    int statementStarts = 0;
    for (int line = 0; line < lines.size(); ++line)
        statementStarts += (window->Buffer->markersAtLine(line) & statementMark) ? 1 : 0;
    EXPECT_EQ(statementStarts, 2); // the error heading replaced the second statement's mark

    window->Buffer->setCursorPosition(0, 0);
    window->List->clearSelection();
    // The signal is emitted directly with the selection cleared, so the handler gets an item that
    // is not selected. The caret was put at 0,0 first, which makes any jump to the heading
    // visible.
    Q_EMIT window->List->itemDoubleClicked(item, 0);
    int line = -1;
    int index = -1;
    window->Buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 0) << "no entry selected: the caret stays";

    const QRect rect = window->List->visualItemRect(item);
    // A plain click comes first to select the entry, since the jump depends on a selected entry.
    // The double click then moves the caret to the heading's line.
    QTest::mouseClick(window->List->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window->List->viewport(), Qt::LeftButton, {}, rect.center());
    window->Buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, heading);

    // The next run empties the list and hides it again.
    execute(window, QStringLiteral("select 3 as c;"));
    EXPECT_EQ(window->List->topLevelItemCount(), 0);
    EXPECT_TRUE(window->List->isHidden());
}

TEST_F(SqlEditorTest, AnErrorNamesItsScriptLineAndShowInScriptSelectsTheStatement)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    const QString script = QStringLiteral("-- report\nselect 1 as a;\n\n  select *\n"
                                          "    from missing_table;\nselect 2 as b;\n");
    execute(window, script);
    ASSERT_EQ(window->List->topLevelItemCount(), 1);
    QTreeWidgetItem *item = window->List->topLevelItem(0);
    EXPECT_EQ(item->text(ResultBufferPage::NumberColumn), QStringLiteral("2"));
    EXPECT_EQ(item->text(ResultBufferPage::ScriptLineColumn), QStringLiteral("4"));
    EXPECT_EQ(window->List->headerItem()->text(ResultBufferPage::ScriptLineColumn),
              QStringLiteral("Line"));
    EXPECT_TRUE(bufferLines(window).contains(QStringLiteral("Statement #2:")));

    // The context menu's command: the Script Editor shows, the statement selected.
    window->List->setCurrentItem(item);
    ASSERT_TRUE(window->ListMenu->actions().contains(window->acShowInScript));
    window->acShowInScript->trigger();
    EXPECT_FALSE(window->resultPageActive());
    // The selected text starts after the indentation and stops before the semicolon, so it is the
    // bare statement, with its inner line break and indentation kept.
    EXPECT_EQ(window->Editor->selectedText(), QStringLiteral("select *\n    from missing_table"));

    // Ctrl+double-click does the same; a plain double click goes to the buffer.
    window->Editor->setCursorPosition(0, 0);
    window->setResultPageActive(true);
    const QRect rect = window->List->visualItemRect(item);
    QTest::mouseClick(window->List->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(
        window->List->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    EXPECT_FALSE(window->resultPageActive());
    EXPECT_EQ(window->Editor->selectedText(), QStringLiteral("select *\n    from missing_table"));

    // A selection runs: its lines are the script's lines.
    window->Editor->setSelection(3, 2, 5, 14);
    executeAsIs(window);
    ASSERT_EQ(window->List->topLevelItemCount(), 1);
    item = window->List->topLevelItem(0);
    EXPECT_EQ(item->text(ResultBufferPage::NumberColumn), QStringLiteral("1"));
    EXPECT_EQ(item->text(ResultBufferPage::ScriptLineColumn), QStringLiteral("4"));
    window->Editor->setCursorPosition(0, 0);
    window->List->setCurrentItem(item);
    window->acShowInScript->trigger();
    int fromLine = 0, fromIndex = 0, toLine = 0, toIndex = 0;
    window->Editor->getSelection(&fromLine, &fromIndex, &toLine, &toIndex);
    EXPECT_EQ(std::vector<int>({fromLine, fromIndex, toLine, toIndex}),
              std::vector<int>({3, 2, 4, 22}));
}

// Lists 20000 rows and then fails a second statement, so the error's heading lies far down the
// buffer. A single miscounted line in any block would shift the line number in the list or the
// marker away from the heading.
TEST_F(SqlEditorTest, LongOutputKeepsLineNumbersAndMarksExact)
{
    // Enough output for several blocks to the control, with breaks inside values.
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window,
            QStringLiteral("select x, 'a' || char(13, 10) || 'b' || char(10) || 'c' as v from\n"
                           "  (with recursive c(x) as (select 1 union all select x + 1 from c\n"
                           "   where x < 20000) select x from c);\n"
                           "select * from missing_table;"));
    const QStringList lines = bufferLines(window);
    // This confirms that the output really crossed several flush borders. Without it the test
    // could pass on text that went to the control in a single block.
    EXPECT_GT(window->Buffer->length(), 2 * ResultBufferPage::FlushSize);
    EXPECT_EQ(window->resultPage().lineCount(), lines.size());
    EXPECT_EQ(window->Buffer->lines(), lines.size());
    // One line per row after the three header lines: breaks inside values become blanks.
    EXPECT_TRUE(lines.value(3 + 19999).startsWith(QStringLiteral("20000 ")));
    EXPECT_TRUE(lines.value(3 + 19999).contains(QStringLiteral(" a b c")));
    EXPECT_TRUE(lines.value(4 + 19999).isEmpty());

    ASSERT_EQ(window->List->topLevelItemCount(), 1);
    const int line = window->List->topLevelItem(0)->text(ResultBufferPage::LineColumn).toInt();
    EXPECT_EQ(lines.value(line - 1), QStringLiteral("Statement #2:"));
    // The whole mask is compared here, so the heading must carry the error mark and no other. The
    // count of 2 marked lines below then rules out stray marks in the rest of the listing.
    EXPECT_EQ(window->Buffer->markersAtLine(line - 1), 1 << ResultBufferPage::ErrorMark);
    EXPECT_EQ(window->Buffer->markersAtLine(0), 1 << ResultBufferPage::StatementMark);
    int marked = 0;
    for (int i = 0; i < lines.size(); ++i)
        marked += window->Buffer->markersAtLine(i) != 0 ? 1 : 0;
    EXPECT_EQ(marked, 2);
}

// Feeds the page directly, without running a script, to check that text added while updates are
// suspended loses nothing and keeps its order. The order of calls matters: suspend, add, settle,
// wait until the backlog is empty, resume, flush, and only then read the control.
TEST_F(SqlEditorTest, ManyMegabytesWhileSuspendedArriveWholeAndInOrder)
{
    // Fed as a run feeds it: blocks while updates are suspended, waiting while the page's
    // thread has much on its way, then settling before updates resume. Enough text for the
    // page to add it in several pieces, some held back until the end.
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    ResultBufferPage &page = window->resultPage();
    page.clearBuffer();
    page.addLine(QStringLiteral("before"));
    page.markStatementStart();
    page.suspendUpdates();
    constexpr int BlockLines = 2000;
    constexpr int Blocks = 300; // about 30 MB
    const QByteArray filler(40, 'x');
    for (int block = 0; block < Blocks; ++block) {
        QByteArray joined;
        // A line feed goes between lines but not after the last one, so the block holds exactly
        // BlockLines lines, the count passed along with it. A closing line feed would make the
        // text and the count disagree.
        for (int i = 0; i < BlockLines; ++i) {
            if (i > 0)
                joined += '\n';
            joined += QByteArray::number(block * BlockLines + i) + ' ' + filler + filler;
        }
        page.addJoinedUtf8Lines(joined, BlockLines);
        QElapsedTimer waited;
        waited.start();
        // Waiting by sleeping keeps this thread out of its event loop, so the backlog has to
        // shrink without any help from it. The time limit turns a stall into a failed test instead
        // of an endless wait.
        while (page.backlog() > 8 * 1024 * 1024) {
            ASSERT_LT(waited.elapsed(), 20000) << "the page never caught up";
            QThread::msleep(1);
        }
    }
    // The entry is added before the line it refers to. The error mark and the line number in the
    // list must therefore both point at "last", the line that follows.
    page.addMessageEntry(1, ScriptSpan{}, QStringLiteral("failed"), QStringLiteral("select 1"));
    page.addLine(QStringLiteral("last"));
    page.settle();
    QElapsedTimer waited;
    waited.start();
    while (page.backlog() > 0) {
        ASSERT_LT(waited.elapsed(), 20000) << "held-back text never went in";
        QThread::msleep(1);
    }
    page.resumeUpdates();
    page.flush();

    // 300 blocks of 2000 lines plus "before" and "last" give 600002 lines. The last index is total
    // - 1, while the list's one-based line number equals total.
    const qint64 total = qint64(Blocks) * BlockLines + 2;
    ASSERT_EQ(window->Buffer->lines(), total);
    EXPECT_EQ(page.lineCount(), total);
    EXPECT_EQ(window->Buffer->text(0).trimmed(), QStringLiteral("before"));
    // The rows checked lie at the borders where pieces could be lost or swapped: the first two,
    // the last of block 0 (1999), the first of block 1 (2000), one inside block 61 and the very
    // last. The + 1 skips the "before" line.
    for (const int row : {0, 1, BlockLines - 1, BlockLines, 123456, Blocks * BlockLines - 1})
        EXPECT_TRUE(
            window->Buffer->text(1 + row).startsWith(QString::number(row) + QLatin1Char(' ')))
            << row;
    EXPECT_EQ(window->Buffer->text(int(total - 1)), QStringLiteral("last"));
    EXPECT_EQ(window->Buffer->markersAtLine(1), 1 << ResultBufferPage::StatementMark);
    EXPECT_EQ(window->Buffer->markersAtLine(int(total - 1)), 1 << ResultBufferPage::ErrorMark);
    EXPECT_EQ(window->List->topLevelItem(0)->text(ResultBufferPage::LineColumn).toLongLong(),
              total);
}

TEST_F(SqlEditorTest, AScriptWithANulCharacterKeepsWhatFollowsIt)
{
    // Read from a file, kept whole in the editor, refused by the run for the one statement
    // that holds it: the statements after it still run.
    const QString path = m_dir.filePath(QStringLiteral("nul.sql"));
    {
        // The inner scope closes the file, which writes out what is buffered, before the editor
        // opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because a byte array made from the bare literal would end at the
        // NUL. The first line has 19 bytes and the second 21, line feeds included, which makes 40.
        file.write(QByteArray("select 'a\0b' as v;\nselect 'after' as w;\n", 40));
    }
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    window->openFile(path);
    const QString expected = QStringLiteral("select 'a") + QChar(0)
                             + QStringLiteral("b' as v;\nselect 'after' as w;\n");
    EXPECT_EQ(window->Editor->text(), expected);

    executeAsIs(window);
    const QStringList lines = bufferLines(window);
    EXPECT_TRUE(anyLineStartsWith(lines, QStringLiteral("The statement holds a NUL character")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(anyLineStartsWith(lines, QStringLiteral("after ")));

    // The selection keeps it too.
    window->Editor->setSelection(0, 0, 0, 16);
    EXPECT_EQ(window->Editor->selectedText(), expected.left(16));
}

// Compares the gutter's width with the measured width of the largest number it has to show. The
// line counts step from six to seven and then eight digits, so a gutter that is not widened when a
// digit is added fails.
TEST_F(SqlEditorTest, LineNumberGutterFitsEveryDigit)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    // The control draws a number right-aligned with a few pixels of padding on the right.
    const auto fits = [](TextControl *control) {
        // A string of nines, one for each digit of the line count, stands for the widest number of
        // that length. For 1000000 lines it is "9999999", measured in the style the control uses
        // for line numbers.
        const QByteArray widest = QByteArray(QByteArray::number(control->lines()).size(), '9');
        const long text = control->SendScintilla(QsciScintillaBase::SCI_TEXTWIDTH,
                                                 QsciScintillaBase::STYLE_LINENUMBER,
                                                 widest.constData());
        return control->SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0UL) >= text + 4;
    };
    ResultBufferPage &page = window->resultPage();
    const long initial = window->Buffer->SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0UL);
    for (const int lines : {999'999, 1'000'000, 10'000'000}) {
        page.clearBuffer();
        page.suspendUpdates();
        // A text of lines - 1 breaks makes exactly that many lines in the control, without the
        // cost of real content. Suspending updates around it and flushing afterwards ensures that
        // the control has all of it before it is measured.
        page.addLine(QString(lines - 1, QLatin1Char('\n')));
        page.resumeUpdates();
        page.flush();
        ASSERT_EQ(window->Buffer->lines(), lines);
        EXPECT_TRUE(fits(window->Buffer)) << lines;
    }
    // Clearing must also narrow the gutter again, back to the width read before the first round.
    page.clearBuffer();
    EXPECT_EQ(window->Buffer->SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0UL), initial);

    // Typed or loaded text widens the script editor's gutter too.
    window->Editor->setText(QString(99'999, QLatin1Char('\n')));
    EXPECT_TRUE(fits(window->Editor));
}

// Tries the shortcut, then both actions, while a listing runs, then checks that no dialog came up,
// the connection is still there and all 50000 rows arrived. The actions must be enabled again once
// the run is over.
TEST_F(SqlEditorTest, OpenAndCloseWaitUntilTheRunEnds)
{
    // The real File, Open: refusing it is what keeps the run's connection.
    registerShell();
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    bool dialogShown = false;
    onModal<Tdlg_welk_Open>([&](Tdlg_welk_Open *dialog) {
        dialogShown = true;
        dialog->reject();
    });
    // The handler writes to a local variable of this test, so it has to be dropped on every way
    // out, including an early return from an ASSERT.
    const auto dropHandler = qScopeGuard([] { cancelModalHandlers(); });
    // Each field starts at the value that would fail the test, so a callback that never ran cannot
    // pass for a good result.
    struct During
    {
        bool seen = false;
        bool running = false;
        bool open = true;
        bool close = true;
    } during;
    // The callback is queued before the run starts and is carried out when the event loop turns
    // during execute. The state is copied at that moment, because by the time execute returns the
    // run has ended.
    QTimer::singleShot(0, window, [&] {
        during.seen = true;
        during.running = window->running();
        during.open = m_main->acOpenDB->isEnabled();
        during.close = m_main->acCloseDB->isEnabled();
        QTest::keyClick(m_main.get(), Qt::Key_O, Qt::ControlModifier);
        m_main->acOpenDB->trigger();
        m_main->acCloseDB->trigger();
    });
    execute(window,
            QStringLiteral("select x from (with recursive c(x) as\n"
                           "  (select 1 union all select x + 1 from c where x < 50000) "
                           "select x from c);\n"));
    ASSERT_TRUE(during.seen);
    EXPECT_TRUE(during.running);
    EXPECT_FALSE(during.open);
    EXPECT_FALSE(during.close);
    settle();
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(m_data->Database.connected());
    const QStringList lines = bufferLines(window);
    EXPECT_GE(lineOf(lines, QStringLiteral("50000 row(s) fetched (50000 row(s) listed).")), 0);
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")))
        << window->caption().toStdString();

    m_main->idleUpdate();
    EXPECT_TRUE(m_main->acOpenDB->isEnabled());
    EXPECT_TRUE(m_main->acCloseDB->isEnabled());
}

// With ClearBuffer off, a second run must leave the first run's lines untouched and count its own
// lines from where they end. An error and a long listing are included so that both kinds of marks
// are checked behind existing text.
TEST_F(SqlEditorTest, ARunThatKeepsTheBufferAddsBelowWhatIsThere)
{
    Options.ClearBuffer = 0;
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("select 'first run' as a;\nselect * from missing_one;"));
    const QStringList first = bufferLines(window);
    execute(window, LongListing + QStringLiteral("select * from missing_two;"));
    const QStringList lines = bufferLines(window);

    ASSERT_GT(lines.size(), 200000);
    EXPECT_EQ(lines.mid(0, first.size()), first);
    EXPECT_EQ(window->resultPage().lineCount(), lines.size());
    EXPECT_TRUE(anyLineStartsWith(lines, QStringLiteral("after")));
    EXPECT_TRUE(anyLineStartsWith(lines, QStringLiteral("200000")));
    // The second run's marks land on its own lines, after the first run's.
    const int statements = 1 << ResultBufferPage::StatementMark;
    const int errors = 1 << ResultBufferPage::ErrorMark;
    QList<int> marked;
    for (int i = 0; i < lines.size(); ++i) {
        if (window->Buffer->markersAtLine(i) != 0)
            marked.append(i);
    }
    // Two in the first run (a statement, an error), three in the second.
    ASSERT_EQ(marked.size(), 5);
    EXPECT_EQ(window->Buffer->markersAtLine(marked.at(2)), statements);
    // The first run's last line may be the empty one after its final line break. The second run
    // can begin on that line, hence the - 1.
    EXPECT_GE(marked.at(2), first.size() - 1);
    EXPECT_EQ(window->Buffer->markersAtLine(marked.at(4)), errors);
    EXPECT_EQ(lines.value(marked.at(4)), QStringLiteral("Statement #3:"));
}

TEST_F(SqlEditorTest, TextControlsGiveAPlainAccessibleEntryWhenNoScreenReaderListens)
{
    // Nobody reads the text then, and the full entry would count through the whole text at
    // every caret move.
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    // The reduced entry is expected only while accessibility is inactive, so the test stops here
    // if something has switched it on.
    ASSERT_FALSE(QAccessible::isActive());
    for (TextControl *control : {window->Editor, window->Buffer}) {
        QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->role(), QAccessible::EditableText);
        EXPECT_EQ(entry->textInterface(), nullptr);
    }
}

// Runs a script file straight from disk while a 10 ms timer watches two things: how long the
// window's event loop is ever held up, and how far the run has got. The editor's own text must
// neither run nor change.
TEST_F(SqlEditorTest, ExecuteFileRunsAHugeScriptAsItIsReadAndStopEndsIt)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("create table t (x integer);"));
    // About 100 MB of statements: far more than the test lets run.
    const QString path = m_dir.filePath(QStringLiteral("huge.sql"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; i < 40000; ++i)
            block += "insert into t values (" + QByteArray::number(i) + ");\n";
        // The file grows by whole blocks, so it always ends at the end of a statement, wherever
        // the size limit is crossed.
        while (file.size() < (qint64(100) << 20))
            ASSERT_EQ(file.write(block), block.size());
    }
    window->Editor->setText(QStringLiteral("-- the editor's own text is not run"));

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 largestGap = 0;
    bool stopped = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, window, [&] {
        const qint64 now = clock.elapsed();
        // Each tick measures the time since the previous one. If the window thread were blocked by
        // reading or running the script, the next tick would come late and the gap would exceed
        // the limit checked below.
        largestGap = std::max(largestGap, now - last);
        last = now;
        // Stop once the run is well into the file.
        const QString status = window->runStatusText();
        // "Executing statement #" has 21 characters, so mid(21) leaves the number: "Executing
        // statement #2001" gives 2001, the first value that triggers Stop. The flag keeps later
        // ticks from triggering it again.
        if (!stopped && status.startsWith(QStringLiteral("Executing statement #"))
            && status.mid(21).toInt() > 2000) {
            stopped = true;
            window->acStop->trigger();
        }
    });
    clock.start();
    tick.start(10);
    window->updateCommands();
    ASSERT_TRUE(window->acExecuteFile->isEnabled());
    window->executeFile(path);
    // executeFile comes back while the run is still going, unlike the execute helper. The event
    // loop turns in waitForRun, and that is where the timer above gets to fire.
    EXPECT_TRUE(window->running());
    waitForRun(window, 60000);
    tick.stop();
    EXPECT_TRUE(stopped);
    EXPECT_LT(largestGap, 100) << "the window's loop kept turning";
    EXPECT_EQ(window->Editor->text(), QStringLiteral("-- the editor's own text is not run"));
    // Stopped after a few thousand of the four million statements.
    const QString status = window->runStatusText();
    ASSERT_TRUE(status.startsWith(QStringLiteral("Done: "))) << status.toStdString();
    // "Done: " has 6 characters, and the word after it is the number of statements run. The limit
    // is far above the stopping point but far below the size of the file, so it passes only if
    // Stop took effect.
    EXPECT_LT(status.mid(6).section(QLatin1Char(' '), 0, 0).toInt(), 100000)
        << status.toStdString();
}

// Samples the state of two windows in the middle of a run, tries to close the running one, and
// then presses Stop. The second half reads the cancelled listing and checks that its parts agree
// with each other, since the row at which it stops differs from run to run.
TEST_F(SqlEditorTest, StopEndsALongListingAndARunningWindowKeepsItsState)
{
    Twnd_welk_Query *other = newEditor();
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(window, nullptr);

    // The defaults are the opposite of what is expected, so a sample that was never taken shows up
    // as failures.
    struct During
    {
        bool seen = false;
        bool running = false;
        bool executeHere = true;
        bool executeOther = false;
        bool stopHere = false;
        bool settingsHere = true;
        bool settingsOther = true;
        bool closed = true;
        int runningScripts = 0;
    } during;
    // Stop once the listing is under way (the run goes on off the window thread).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window, [&] {
        // The status begins with "Fetching:" once rows are arriving, which guarantees that the
        // cancelled listing is not empty. The seen flag limits the sampling to one tick.
        if (during.seen || !window->runStatusText().startsWith(QStringLiteral("Fetching:")))
            return;
        during.seen = true;
        during.running = window->running();
        during.executeHere = window->acExecute->isEnabled();
        during.executeOther = other->acExecute->isEnabled();
        during.stopHere = window->acStop->isEnabled();
        during.settingsHere = window->SettingsMenu->menuAction()->isEnabled();
        // The other window may still execute, but its settings are locked too: the settings are
        // shared, so changing them there would reach the run in progress.
        during.settingsOther = other->SettingsMenu->menuAction()->isEnabled();
        during.runningScripts = m_main->RunningScripts;
        // Closing is tried before Stop is triggered, while the run is certainly still going. The
        // refusal must be silent, which the empty message list confirms below.
        during.closed = window->subWindow()->close();
        window->acStop->trigger();
    });
    poll.start(5);
    execute(window, LongListing);

    ASSERT_TRUE(during.seen);
    EXPECT_TRUE(during.running);
    EXPECT_FALSE(during.executeHere);
    EXPECT_TRUE(during.executeOther);
    EXPECT_TRUE(during.stopHere);
    EXPECT_FALSE(during.settingsHere);
    EXPECT_FALSE(during.settingsOther);
    EXPECT_EQ(during.runningScripts, 1);
    EXPECT_FALSE(during.closed);
    EXPECT_TRUE(m_messages.isEmpty()) << "refusing to close shows nothing";

    const QStringList lines = bufferLines(window);
    // The lines after "Cancelled." have a fixed order: an empty line, the row counts, then the
    // execution time. The line just above it is the last row listed.
    const int cancelled = lineOf(lines, QStringLiteral("Cancelled."));
    ASSERT_GE(cancelled, 0);
    EXPECT_EQ(lines.value(cancelled + 1), QString());
    const QString counts = lines.value(cancelled + 2);
    const qsizetype fetchedEnd = counts.indexOf(QStringLiteral(" row(s) fetched ("));
    ASSERT_GT(fetchedEnd, 0) << counts.toStdString();
    // The number is cut out in front of " row(s) fetched (". For "1234 row(s) fetched (1234 row(s)
    // listed)." the text is found at 4 and the result is 1234.
    const int fetched = counts.left(fetchedEnd).toInt();
    EXPECT_GT(fetched, 0);
    EXPECT_LT(fetched, 200000);
    // Both %1 places are filled by the one arg call, so this requires the fetched and the listed
    // counts to be equal.
    EXPECT_EQ(counts, QStringLiteral("%1 row(s) fetched (%1 row(s) listed).").arg(fetched));
    EXPECT_TRUE(lines.value(cancelled + 3).startsWith(QStringLiteral("Exec time: ")));
    EXPECT_FALSE(anyLineStartsWith(lines, QStringLiteral("after ")));
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")));
    // Values count up from 1, so the last listed value must equal the number of rows. A difference
    // would mean that rows were lost or added after the count was taken.
    EXPECT_EQ(lines.value(cancelled - 1).trimmed(), QString::number(fetched));

    m_main->idleUpdate();
    EXPECT_EQ(m_main->RunningScripts, 0);
    EXPECT_TRUE(window->acExecute->isEnabled());
    EXPECT_FALSE(window->acStop->isEnabled());
    EXPECT_TRUE(window->SettingsMenu->menuAction()->isEnabled());
    EXPECT_TRUE(window->subWindow()->close());
}

// Follows the autosave file through three windows. Editor #1 loads it on opening and writes it on
// closing; #2 runs and closes without touching it; #3, opened after #1 has gone, starts empty. A
// line feed is added to a text that does not end with one.
TEST_F(SqlEditorTest, EditorOneKeepsItsScriptInTheAutosaveFile)
{
    saveAutosave(defaultAutosavePath(), QStringLiteral("select 42;"));
    Twnd_welk_Query *first = newEditor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->caption(), QStringLiteral("SQL Editor #1"));
    EXPECT_EQ(first->Editor->text(), QStringLiteral("select 42;\n"));

    Twnd_welk_Query *second = newEditor();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->caption(), QStringLiteral("SQL Editor #2"));
    EXPECT_TRUE(second->Editor->text().isEmpty());

    first->Editor->setText(QStringLiteral("select 'one';"));
    EXPECT_TRUE(first->subWindow()->close());
    EXPECT_EQ(loadAutosave(defaultAutosavePath()), QStringLiteral("select 'one';\n"));

    second->Editor->setText(QStringLiteral("select 'two';"));
    execute(second, QStringLiteral("select 'two';"));
    EXPECT_TRUE(second->subWindow()->close());
    // The file must still hold the script of editor #1, although #2 has both run and closed since
    // then.
    EXPECT_EQ(loadAutosave(defaultAutosavePath()), QStringLiteral("select 'one';\n"));

    // Numbers are not reused; only #1 loads the file.
    Twnd_welk_Query *third = newEditor();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->caption(), QStringLiteral("SQL Editor #3"));
    EXPECT_TRUE(third->Editor->text().isEmpty());
}

// No window is closed here, so the file's content can only come from the run itself.
TEST_F(SqlEditorTest, ExecuteWritesTheAutosaveFileOfEditorOne)
{
    Twnd_welk_Query *first = newEditor();
    ASSERT_NE(first, nullptr);
    execute(first, QStringLiteral("select 7 as seven;"));
    EXPECT_EQ(loadAutosave(defaultAutosavePath()), QStringLiteral("select 7 as seven;\n"));
}

// A folder in the way of the autosave file and of the history file: each failure is shown in
// an error box once, not at every run; closing editor #1 shows it again, as its text goes.
TEST_F(SqlEditorTest, FilesThatCannotBeWrittenAreReportedOnce)
{
    const QString autosave = defaultAutosavePath();
    // A folder with the file's own name makes each attempt to write the file fail. The guard
    // removes it on any way out, so that later tests can write their autosave file again.
    ASSERT_TRUE(QDir().mkpath(autosave));
    const auto removeFolder = qScopeGuard([&] { QDir(autosave).removeRecursively(); });
    const QString history = m_dir.filePath(QStringLiteral("history.shf"));
    ASSERT_TRUE(QDir().mkpath(history));

    Twnd_welk_Query *first = newEditor();
    ASSERT_NE(first, nullptr);
    for (int run = 0; run < 2; ++run) {
        execute(first, QStringLiteral("select %1 as n;").arg(run));
        // History is written in the background. Waiting for the writes and then handling pending
        // events lets the report of a failure arrive before the next round.
        programHistory().waitForWrites();
        QCoreApplication::processEvents();
    }
    // Two runs with two failing files make four failures but just two messages: the autosave
    // file's first, then the history file's.
    ASSERT_EQ(m_messages.size(), 2);
    for (const ShownMessage &message : std::as_const(m_messages))
        EXPECT_EQ(message.kind, MessageKind::Error);
    EXPECT_TRUE(m_messages[0].text.contains(autosave)) << m_messages[0].text.toStdString();
    EXPECT_TRUE(m_messages[1].text.contains(history)) << m_messages[1].text.toStdString();

    EXPECT_TRUE(first->subWindow()->close());
    ASSERT_EQ(m_messages.size(), 3);
    EXPECT_TRUE(m_messages[2].text.contains(autosave));
}

// F12 has to move the keyboard focus along with the page, so each press is sent to the control
// that should have the focus at that point. Open is refreshed through updateCommands and is
// available on the script page only.
TEST_F(SqlEditorTest, F12TogglesThePagesAndOpenFollowsTheEditorPage)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), window->Editor) << "a new window types into Editor";
    EXPECT_FALSE(window->resultPageActive());
    EXPECT_EQ(window->pc->tabText(0), QStringLiteral(" Script Editor "));
    EXPECT_EQ(window->pc->tabText(1), QStringLiteral(" Result Buffer "));

    QTest::keyClick(window->Editor, Qt::Key_F12);
    EXPECT_TRUE(window->resultPageActive());
    EXPECT_EQ(QApplication::focusWidget(), window->Buffer);
    window->updateCommands();
    EXPECT_FALSE(window->acOpen->isEnabled());
    EXPECT_TRUE(window->caretStatusText().startsWith(QStringLiteral("Line: 1:  Col: 1  Char: 0")));

    QTest::keyClick(window->Buffer, Qt::Key_F12);
    EXPECT_FALSE(window->resultPageActive());
    EXPECT_EQ(QApplication::focusWidget(), window->Editor);
    window->updateCommands();
    EXPECT_TRUE(window->acOpen->isEnabled());
}

// Goes through the same key sequence four times: both key modes, each on both pages. The text
// moves from "select abc" to "select " to empty and back again, and after that Ctrl+Z tells the
// modes apart.
TEST_F(SqlEditorTest, UndoAndRedoKeysInBothModesUndoAWordAtATime)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    // The key mode is static and applies to all text controls, so it is put back even when the
    // test ends early.
    const auto reset = qScopeGuard([] { TextControl::setStandardEditingKeys(false); });
    for (const bool standard : {false, true}) {
        TextControl::setStandardEditingKeys(standard);
        const Qt::Key undoKey = standard ? Qt::Key_Z : Qt::Key_Backspace;
        const Qt::KeyboardModifier undoModifier = standard ? Qt::ControlModifier : Qt::AltModifier;
        for (const bool resultPage : {false, true}) {
            SCOPED_TRACE(standard ? "standard keys" : "the editor's own keys");
            SCOPED_TRACE(resultPage ? "Buffer" : "Editor");
            window->setResultPageActive(resultPage);
            TextControl *control = window->activeControl();
            control->setText(QString());
            // Replacing the text may itself be recorded as an undo step. Emptying the undo history
            // makes the typed words the only thing that undo can take back.
            control->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
            control->setFocus();
            QTest::keyClicks(control, QStringLiteral("select abc"));
            QTest::keyClick(control, undoKey, undoModifier);
            EXPECT_EQ(control->text(), QStringLiteral("select ")) << "one word undone";
            QTest::keyClick(control, Qt::Key_Backspace, Qt::AltModifier); // undoes in both modes
            EXPECT_EQ(control->text(), QString());
            QTest::keyClick(control, Qt::Key_Y, Qt::ControlModifier);
            EXPECT_EQ(control->text(), QStringLiteral("select "));
            QTest::keyClick(control, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(control->text(), QStringLiteral("select abc"));
            QTest::keyClick(control, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(control->text(),
                      standard ? QStringLiteral("select ") : QStringLiteral("select abc"))
                << (standard ? "Ctrl+Z undoes" : "Ctrl+Z redoes, nothing is left to redo");
            QTest::keyClick(control, Qt::Key_Return, Qt::ShiftModifier);
            EXPECT_FALSE(control->text().contains(QLatin1Char('\n')))
                << "Shift+Enter inserts nothing";
        }
    }
}

TEST_F(SqlEditorTest, F5AndCtrlEnterRunAndCtrlSSavesUnderTheScriptsName)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    // Keyboard shortcuts reach a window's actions only while the window is shown and active, so
    // both have to be arranged before the first key.
    m_main->show();
    m_main->activateWindow();
    window->Editor->setFocus();
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } runKeys[] = {{Qt::Key_F5, Qt::NoModifier},
                   {Qt::Key_Return, Qt::ControlModifier},
                   {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier},
                   {Qt::Key_E, Qt::ControlModifier}};
    int number = 0;
    // Each key runs a script with a different number. The line found in the buffer therefore
    // proves that this key started a run, and cannot be left over from the key before.
    for (const auto &run : runKeys) {
        SCOPED_TRACE(QKeySequence(run.key | run.modifiers).toString().toStdString());
        ++number;
        // The previous run left the result page in front, so the editor page is brought back
        // before its text is replaced and the key is sent.
        window->setResultPageActive(false);
        window->Editor->setText(QStringLiteral("select %1 as n;").arg(number));
        window->updateCommands();
        QTest::keyClick(window->Editor, run.key, run.modifiers);
        waitForRun(window);
        const QStringList lines = bufferLines(window);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [number](const QString &line) {
            return line.trimmed() == QString::number(number);
        })) << "the script ran";
    }

    window->setResultPageActive(false);
    window->Editor->setText(QStringLiteral("select 1;"));
    const QString path = m_dir.filePath(QStringLiteral("first.sql"));
    bool asked = false;
    // The save dialog blocks inside keyClick, so the answer has to be queued beforehand. The timer
    // fires in the dialog's own event loop, where the dialog is the active modal widget.
    QTimer::singleShot(0, window, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->selectFile(path);
            // accept is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and as the function is virtual the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        }
    });
    window->updateCommands();
    QTest::keyClick(window->Editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked) << "the first save asks for a name";
    EXPECT_EQ(readScriptFile(path), QStringLiteral("select 1;\n"));
    window->Editor->setText(QStringLiteral("select 2;"));
    m_main->activateWindow();
    window->Editor->setFocus();
    QCoreApplication::processEvents(); // the closed dialog gives the focus back
    bool askedAgain = false;
    // No dialog is expected this time. If one does appear it is rejected here, so the test fails
    // on askedAgain instead of hanging in a modal loop.
    QTimer::singleShot(0, window, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            askedAgain = true;
            dialog->reject();
        }
    });
    QTest::keyClick(window->Editor, Qt::Key_S, Qt::ControlModifier); // no dialog: saved at once
    EXPECT_FALSE(askedAgain);
    EXPECT_EQ(readScriptFile(path), QStringLiteral("select 2;\n"));
}

// Follows a transaction through both ways of ending it: the Commit action, then the question asked
// on closing. A final count in a new window checks what actually reached the table.
TEST_F(SqlEditorTest, CommitAndRollbackFollowTheOpenTransaction)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("create table t (a integer);"));
    window->updateCommands();
    EXPECT_FALSE(window->acCommit->isEnabled());

    execute(window, QStringLiteral("begin;\ninsert into t values (1);"));
    window->updateCommands();
    EXPECT_TRUE(window->acCommit->isEnabled());
    EXPECT_TRUE(window->acRollback->isEnabled());
    window->acCommit->trigger();
    QStringList lines = bufferLines(window);
    // The buffer's text ends with a line break, so the last list entry is empty and the message is
    // the one before it.
    EXPECT_TRUE(lines.value(lines.size() - 2)
                    .startsWith(QStringLiteral("Transaction commited retaining. Elapsed time: ")));
    EXPECT_EQ(lines.constLast(), QString());
    window->updateCommands();
    EXPECT_FALSE(window->acCommit->isEnabled());

    // Closing asks; Cancel keeps the window and the transaction, "No" rolls back and closes.
    execute(window, QStringLiteral("begin;\ninsert into t values (2);"));
    // The flag makes the fixture answer the question with Cancel. The editor's window and the main
    // window each ask once and stay open, which accounts for the two messages.
    cancel = true;
    EXPECT_FALSE(window->subWindow()->close());
    EXPECT_FALSE(m_main->close()); // the main window asks too, and stays
    EXPECT_TRUE(m_data->Database.inTransaction());
    ASSERT_EQ(m_main->mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(m_messages.size(), 2);
    m_messages.clear();
    cancel = false;
    answer = false;
    EXPECT_TRUE(window->subWindow()->close());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.constFirst().kind, MessageKind::ConfirmationCancel);
    EXPECT_EQ(m_messages.constFirst().text,
              QStringLiteral("Commit transaction in SQL Editor #1?\n"
                             "(if you say \"No\", transaction will be rolled back.)"));
    EXPECT_FALSE(m_data->Database.inTransaction());

    Twnd_welk_Query *check = newEditor();
    ASSERT_NE(check, nullptr);
    execute(check, QStringLiteral("select count(*) as n from t;"));
    const QStringList lines2 = bufferLines(check);
    const int counted = lineOf(lines2, QStringLiteral("1 row(s) fetched (1 row(s) listed)."));
    // The row is two lines above the counts, with an empty line between them, so counted must be
    // at least 2. The value is 1 because the first insert was committed and the second was rolled
    // back.
    ASSERT_GE(counted, 2);
    EXPECT_EQ(lines2.value(counted - 2).trimmed(), QStringLiteral("1"));
}

// Each menu item is paired with its option through pointers to members, so one loop can test them
// all. Checking the item against the option before triggering it shows that the menu displays the
// shared value and not a state of its own.
TEST_F(SqlEditorTest, SettingsItemsWriteTheSharedOptions)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    struct Item
    {
        QAction *Twnd_welk_Query::*item;
        std::uint8_t TSessionOptions::*field;
    };
    const Item items[] = {
        {&Twnd_welk_Query::mmOnlyErrors, &TSessionOptions::OnlyErrors},
        {&Twnd_welk_Query::mmStopOnError, &TSessionOptions::StopOnError},
        {&Twnd_welk_Query::mmClearBuffer, &TSessionOptions::ClearBuffer},
        {&Twnd_welk_Query::mmColumnFormat, &TSessionOptions::FormatType},
        {&Twnd_welk_Query::mmExtendBlob, &TSessionOptions::ExtendBLOB},
    };
    for (const Item &item : items) {
        const TSessionOptions before = Options;
        // The check marks are brought up to date when the menu is about to show, so the signal is
        // sent in place of opening a real popup.
        Q_EMIT window->PopupMenu->aboutToShow();
        EXPECT_EQ((window->*item.item)->isChecked(), before.*item.field != 0);
        (window->*item.item)->trigger();
        EXPECT_EQ(Options.*item.field, before.*item.field != 0 ? 0 : 1);
        TSessionOptions expected = before;
        expected.*item.field = Options.*item.field;
        // The expected copy differs from the old options in the one field only. Comparing all
        // bytes of the structure catches an item that also writes to another option.
        EXPECT_EQ(std::memcmp(&expected, &Options, sizeof Options), 0) << "only the item changes";
    }
    // The column format chosen here is what the next run prints, in any window.
    ASSERT_EQ(Options.FormatType, 1);
    // The loop has toggled this option as well. It is set to 0 here so that the listing checked
    // below is printed.
    Options.OnlyErrors = 0;
    Twnd_welk_Query *other = newEditor();
    ASSERT_NE(other, nullptr);
    execute(other, QStringLiteral("select 1 as one;"));
    EXPECT_TRUE(bufferLines(other).contains(QStringLiteral("one: 1")));
}

// A handler takes the place of the real export and records the name and the statement it is given.
// With no selection the caret's whole line is used, semicolon included; a selection is passed on
// exactly as it is.
TEST_F(SqlEditorTest, ExportTakesTheSelectionOrTheCaretLine)
{
    QStringList exported;
    Twnd_welk_Query::setExportHandler(
        [&](QWidget *, const QString &name, const QString &statement) {
            exported.append(name + QLatin1Char('|') + statement);
        });
    // The handler is static and refers to a list local to this test, so it must be removed before
    // that list goes out of scope.
    const auto reset = qScopeGuard([] { Twnd_welk_Query::setExportHandler({}); });
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    window->Editor->setText(QStringLiteral("select 1 from a;\nselect 2 from b;\n\n"));
    window->Editor->setCursorPosition(1, 3);
    window->acExport->trigger();
    // In "select 1 from a;" index 7 is the "1" and index 15 is the semicolon, which is excluded,
    // so "1 from a" is exported.
    window->Editor->setSelection(0, 7, 0, 15);
    window->acExport->trigger();
    window->Editor->setCursorPosition(2, 0); // a blank line: nothing to export
    window->acExport->trigger();
    EXPECT_EQ(exported,
              QStringList({QStringLiteral("SQLEditor #1|select 2 from b;"),
                           QStringLiteral("SQLEditor #1|1 from a")}));
}

// The active page decides both the file filter offered and the text written, so the same Save As
// command is run once for each page and the file is compared with the control on show.
TEST_F(SqlEditorTest, SaveOffersTheFilterOfThePageAndWritesItsText)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("select 5 as five;"));
    for (const bool resultPage : {false, true}) {
        SCOPED_TRACE(resultPage ? "Result Buffer" : "Script Editor");
        window->setResultPageActive(resultPage);
        window->updateCommands();
        const QString path = m_dir.filePath(resultPage ? QStringLiteral("result.txt")
                                                       : QStringLiteral("script.sql"));
        QString filter;
        // The timer answers the dialog from inside its own event loop. If no dialog opens, filter
        // stays empty and the check after the trigger fails.
        QTimer::singleShot(0, window, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            filter = dialog->selectedNameFilter();
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();
        });
        window->acSaveAs->trigger();
        EXPECT_EQ(filter,
                  resultPage ? QStringLiteral("Text files (*.txt)")
                             : QStringLiteral("SQL Scripts (*.sql)"));
        const QString text = readScriptFile(path);
        QString shown = window->activeControl()->text();
        if (!shown.endsWith(QLatin1Char('\n')))
            shown += QLatin1Char('\n'); // the file ends its last line
        EXPECT_EQ(text, shown);
    }
}

TEST_F(SqlEditorTest, FindSearchesFromTheCaretAndReportsMisses)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    window->Editor->setText(QStringLiteral("select Name from t;\nselect name from u;"));
    // Index 8 is inside "Name", which starts at 7. Opening Find with nothing selected must fill in
    // the word around the caret.
    window->Editor->setCursorPosition(0, 8);
    window->updateCommands();
    window->acFind->trigger();
    EXPECT_EQ(window->rd->findText(), QStringLiteral("Name"));
    window->rd->hide();
    window->Editor->setCursorPosition(0, 0);

    window->rd->setFindText(QStringLiteral("name"));
    window->acFindnext->trigger();
    EXPECT_EQ(window->Editor->selectedText(), QStringLiteral("Name"));
    window->rd->setMatchCase(true);
    window->acFindnext->trigger();
    int line = 0;
    int index = 0;
    window->Editor->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    EXPECT_TRUE(m_messages.isEmpty());
    window->acFindnext->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.constFirst().text, QStringLiteral("Text not found"));

    // With the caret back at the start, both names lie ahead of it. Case matching is switched off
    // so that "Name" and "name" are both replaced by the one request.
    window->Editor->setCursorPosition(0, 0);
    window->rd->setReplaceText(QStringLiteral("title"));
    window->rd->setMatchCase(false);
    Q_EMIT window->rd->replaceRequested(true);
    EXPECT_EQ(window->Editor->text(), QStringLiteral("select title from t;\nselect title from u;"));
}

} // namespace
