/*
 * Renders the main window into PNG files at three moments of one session: after a script run with
 * a failing select, with the script page in front, and with the history window open. Nothing is
 * compared; the assertions cover the windows being found and the images being saved. The steps
 * share one main window, so the later pictures build on what the earlier steps left.
 */
#include "script_window_fixture.h"

#include <QMdiSubWindow>
#include <QPixmap>

namespace {

using SqlEditorScreenshot = ScriptWindowFixture;

// Not a check: draws an editor after a run with one failed statement into the PNG named by
// WELKOR_SCREENSHOT (and the script page into "<name>-editor.png"), for a person to look at.
TEST_F(SqlEditorScreenshot, EditorAfterARunWithOneError)
{
    const QString path = qEnvironmentVariable("WELKOR_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "set WELKOR_SCREENSHOT to a PNG path";

    m_main->resize(1000, 700);
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    window->subWindow()->setGeometry(10, 10, 900, 560);
    execute(window,
            QStringLiteral("-- a small script\n"
                           "create table item (id integer primary key, name varchar(20), "
                           "price numeric(8,2), added datetime);\n"
                           "insert into item values (1, 'Apple', 1.25, '2025-12-14 10:00:00');\n"
                           "insert into item values (2, 'Pear', 0.8, null);\n"
                           "select * from item;\n"
                           "select * from missing_table; /* fails */\n"
                           "update item set price = price * 2 where id = 1;"));
    QTest::qWait(100);
    ASSERT_TRUE(m_main->grab().save(path));

    window->setResultPageActive(false);
    // Lines and columns count from zero, so the caret stands after "sel" in "select * from item;".
    window->Editor->setCursorPosition(4, 3);
    QTest::qWait(100);
    QString editorPath = path;
    // The other two names are derived by replacement, so the given path has to contain ".png" in
    // lower case to yield separate files.
    editorPath.replace(QStringLiteral(".png"), QStringLiteral("-editor.png"));
    ASSERT_TRUE(m_main->grab().save(editorPath));

    m_main->acHistory->trigger();
    ChildWindow *history = m_main->FindChild(QStringLiteral("Twnd_welk_History"), QString());
    ASSERT_NE(history, nullptr);
    history->subWindow()->setGeometry(60, 60, 700, 360);
    QTest::qWait(100);
    QString historyPath = path;
    historyPath.replace(QStringLiteral(".png"), QStringLiteral("-history.png"));
    ASSERT_TRUE(m_main->grab().save(historyPath));
}

} // namespace
