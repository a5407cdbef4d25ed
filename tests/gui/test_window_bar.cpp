/*
 * Tests the button bar that mirrors the MDI child windows of the main window. The tests open,
 * activate, rename, minimise and close windows, then read back the bar's button rectangles,
 * captions, selected index and height. Influence also runs the other way: mouse clicks and context
 * menu actions on the bar must change the windows. Steps that close or resize are followed by
 * settle() before the bar is read, while activation is checked straight away.
 */
#include "tests/gui/shell_fixture.h"

#include "common/ui/main_images.h"
#include "shell/ui/shell_controller.h"
#include "shell/ui/window_bar.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

#include <stdexcept>

namespace {

class WindowBarTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The main window's designed client width.
        m_main->resize(757, 586);
        settle();
        ASSERT_EQ(bar().width(), 757);
    }

    QStringList captions() const
    {
        QStringList result;
        for (int i = 0; i < bar().count(); ++i)
            result.append(bar().buttonCaption(i));
        return result;
    }

    QPoint centreOf(int index) const { return bar().buttonRect(index).center(); }
};

// Returns the text of the std::exception thrown by fn, or "no error" when fn returns normally, so
// a call that should have thrown fails the comparison with its expected message. Exceptions of
// other types pass through.
std::string exceptionText(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no error";
}

} // namespace

// The bar is 4 high when empty and each row adds 22: one row gives 26, two give 48. Five buttons
// of 150 fill 0 to 749 of the 757 pixels, which leaves 7 spare, so a sixth has to wrap.
TEST_F(WindowBarTest, GrowsByRowsOfButtons)
{
    EXPECT_EQ(bar().height(), 4);
    open("Twnd_welk_Table", QStringLiteral("w1"));
    settle();
    EXPECT_EQ(bar().height(), 26);
    for (int i = 2; i <= 5; ++i)
        open("Twnd_welk_Table", QStringLiteral("w%1").arg(i));
    settle();
    EXPECT_EQ(bar().height(), 26);
    EXPECT_EQ(bar().buttonRect(4).right(), 749);
    open("Twnd_welk_Table", QStringLiteral("w6"));
    settle();
    EXPECT_EQ(bar().height(), 48);
    EXPECT_EQ(bar().buttonRect(5).topLeft(), QPoint(0, 23));

    // Closing shrinks it again.
    bar().windowOfButton(5)->subWindow()->close();
    settle();
    EXPECT_EQ(bar().count(), 5);
    EXPECT_EQ(bar().height(), 26);
    // So does making the bar wider.
    open("Twnd_welk_Table", QStringLiteral("w7"));
    // There are six windows again, and six buttons of 150 need 900 pixels, so at a width of 1000 a
    // single row holds them.
    m_main->resize(1000, 586);
    settle();
    EXPECT_EQ(bar().height(), 26);
}

TEST_F(WindowBarTest, ButtonsFollowTheirWindows)
{
    ChildWindow *a = open("Twnd_welk_Table", QStringLiteral("orders"));
    ChildWindow *b = open("Twnd_welk_Proc", QStringLiteral("p"));
    ChildWindow *c = open("Twnd_welk_History", QStringLiteral("SQL History"));
    EXPECT_EQ(captions(),
              (QStringList{
                  QStringLiteral("orders"), QStringLiteral("p"), QStringLiteral("SQL History")}));
    EXPECT_EQ(bar().buttonImage(0), 7);
    EXPECT_EQ(bar().buttonHint(1), QStringLiteral("p"));
    EXPECT_EQ(bar().selectedIndex(), 2);
    EXPECT_EQ(bar().windowOfButton(0), a);
    EXPECT_EQ(bar().windowOfButton(3), nullptr);
    EXPECT_EQ(bar().windowOfButton(-1), nullptr);

    // Opening a window that is already there adds no second button.
    EXPECT_EQ(open("Twnd_welk_Table", QStringLiteral("ORDERS")), a);
    bar().addWindow(a, 7, QStringLiteral("again"));
    EXPECT_EQ(bar().count(), 3);
    EXPECT_EQ(bar().selectedIndex(), 0); // the found window became the active one

    // The active window's button is the selected one.
    m_main->mdiArea()->setActiveSubWindow(b->subWindow());
    EXPECT_EQ(bar().selectedIndex(), 1);

    // A caption change renames the button; renaming outside the items is ignored.
    c->setCaption(QStringLiteral("Done: 3 statements, 0 errors"));
    EXPECT_EQ(bar().buttonCaption(2), QStringLiteral("Done: 3 statements, 0 errors"));
    bar().renameButton(7, QStringLiteral("x"));
    bar().renameButton(-1, QStringLiteral("x"));
    EXPECT_EQ(bar().count(), 3);

    // A click activates the window and brings a minimised one back.
    a->subWindow()->showMinimized();
    QTest::mouseClick(&bar(), Qt::LeftButton, {}, centreOf(0));
    EXPECT_EQ(bar().selectedIndex(), 0);
    EXPECT_EQ(m_main->mdiArea()->currentSubWindow(), a->subWindow());
    EXPECT_FALSE(a->subWindow()->isMinimized());
}

TEST_F(WindowBarTest, ClosingTheActiveWindowSelectsTheNextActiveOne)
{
    ChildWindow *a = open("Twnd_welk_Table", QStringLiteral("a"));
    ChildWindow *b = open("Twnd_welk_Table", QStringLiteral("b"));
    ChildWindow *c = open("Twnd_welk_Table", QStringLiteral("c"));
    m_main->mdiArea()->setActiveSubWindow(a->subWindow());
    m_main->mdiArea()->setActiveSubWindow(b->subWindow());
    EXPECT_EQ(bar().selectedIndex(), 1);

    // Whichever window the MDI area activates next, its button is the selected one.
    b->subWindow()->close();
    settle();
    EXPECT_EQ(captions(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    QMdiSubWindow *next = m_main->mdiArea()->currentSubWindow();
    ASSERT_TRUE(next == a->subWindow() || next == c->subWindow());
    EXPECT_EQ(bar().windowOfButton(bar().selectedIndex())->subWindow(), next);

    next->close();
    settle();
    ChildWindow *last = next == a->subWindow() ? c : a;
    EXPECT_EQ(bar().count(), 1);
    EXPECT_EQ(bar().windowOfButton(0), last);
    EXPECT_EQ(bar().selectedIndex(), 0);

    last->subWindow()->close();
    settle();
    EXPECT_EQ(bar().count(), 0);
    EXPECT_EQ(bar().selectedIndex(), -1);
}

TEST_F(WindowBarTest, ContextMenuActsOnTheButtonUnderTheMouse)
{
    ChildWindow *a = open("Twnd_welk_Table", QStringLiteral("orders & more"));
    ChildWindow *b = open("Twnd_welk_Table", QStringLiteral("b"));
    QMenu *menu = bar().contextMenu();
    // Flattens the menu to text, with "-" for each separator, so that one comparison checks
    // labels, grouping and order together.
    QStringList items;
    for (QAction *action : menu->actions())
        items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("<none>"),
                           QStringLiteral("-"),
                           QStringLiteral("Restore"),
                           QStringLiteral("Minimize"),
                           QStringLiteral("Maximize"),
                           QStringLiteral("-"),
                           QStringLiteral("Minimize All"),
                           QStringLiteral("Close All"),
                           QStringLiteral("-"),
                           QStringLiteral("Close")}));
    EXPECT_EQ(menu->defaultAction(), bar().acClose);
    EXPECT_EQ(bar().acRestore->icon().cacheKey(),
              m_main->ilWin.icon(WindowImage::Restore).cacheKey());

    // An empty spot: "<none>", and the commands on one window do nothing.
    QTest::mousePress(&bar(), Qt::RightButton, {}, QPoint(600, 10));
    QTest::mouseRelease(&bar(), Qt::RightButton, {}, QPoint(600, 10));
    EXPECT_EQ(bar().buttonUnderMouse(), -1);
    bar().prepareContextMenu();
    EXPECT_EQ(bar().acTitle->text(), QStringLiteral("<none>"));
    for (QAction *action :
         {bar().acTitle, bar().acRestore, bar().acMinimize, bar().acMaximize, bar().acClose})
        action->trigger();
    settle();
    EXPECT_EQ(bar().count(), 2);
    EXPECT_FALSE(a->subWindow()->isMinimized() || a->subWindow()->isMaximized());
    EXPECT_FALSE(b->subWindow()->isMinimized() || b->subWindow()->isMaximized());
    EXPECT_EQ(m_main->mdiArea()->currentSubWindow(), b->subWindow());

    // On a button: its window's caption, and the commands act on that window.
    QTest::mousePress(&bar(), Qt::RightButton, {}, centreOf(0));
    QTest::mouseRelease(&bar(), Qt::RightButton, {}, centreOf(0));
    EXPECT_EQ(bar().buttonUnderMouse(), 0);
    bar().prepareContextMenu();
    // In action text a single & marks the shortcut letter, so the caption's & has to be doubled to
    // be shown as itself.
    EXPECT_EQ(bar().acTitle->text(), QStringLiteral("orders && more"));
    // No further mouse press follows, so the commands from here to acClose work on button 0, the
    // one remembered from the press above.
    bar().acMinimize->trigger();
    EXPECT_TRUE(a->subWindow()->isMinimized());
    bar().acMaximize->trigger();
    EXPECT_TRUE(a->subWindow()->isMaximized());
    bar().acRestore->trigger();
    EXPECT_FALSE(a->subWindow()->isMaximized() || a->subWindow()->isMinimized());
    // b is made active first; otherwise a could already be the current window and the title action
    // would prove nothing.
    m_main->mdiArea()->setActiveSubWindow(b->subWindow());
    bar().acTitle->trigger();
    EXPECT_EQ(m_main->mdiArea()->currentSubWindow(), a->subWindow());
    bar().acClose->trigger();
    settle();
    EXPECT_EQ(captions(), QStringList{QStringLiteral("b")});

    open("Twnd_welk_Proc", QStringLiteral("p"));
    bar().acMinimizeAll->trigger();
    for (ChildWindow *window : m_main->childWindows())
        EXPECT_TRUE(window->subWindow()->isMinimized()) << window->caption().toStdString();
    bar().acCloseAll->trigger();
    settle();
    EXPECT_EQ(bar().count(), 0);
    EXPECT_TRUE(m_main->childWindows().isEmpty());
}

TEST_F(WindowBarTest, DrawsSelectedHotAndRegularButtons)
{
    open("Twnd_welk_Table", QStringLiteral("regular"));
    open("Twnd_welk_Table", QStringLiteral("hot"));
    open("Twnd_welk_Table", QStringLiteral("selected"));
    // The event is built with no button pressed and sent straight to the bar, so the hot state
    // does not rest on where the real pointer is.
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(centreOf(1)),
                     QPointF(bar().mapToGlobal(centreOf(1))),
                     Qt::NoButton,
                     Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&bar(), &move);
    // QImage::pixel() counts device pixels while buttonRect() is in widget coordinates, so the
    // sample points match only at a device pixel ratio of 1.
    const QImage image = bar().grab().toImage();
    const auto fillOf = [&](int index) {
        // The button is shrunk by one pixel on each side; its left column is then the edge, and
        // the fill is read one pixel further in, near the bottom left corner. For button 0,
        // starting at x = 0, the edge is read at x = 1 and the fill at x = 2.
        const QRect inner = bar().buttonRect(index).adjusted(1, 1, -1, -1);
        return QColor(image.pixel(inner.left() + 1, inner.bottom() - 1));
    };
    const auto edgeOf = [&](int index) {
        const QRect inner = bar().buttonRect(index).adjusted(1, 1, -1, -1);
        return QColor(image.pixel(inner.left(), inner.center().y()));
    };
    EXPECT_EQ(fillOf(0), QColor(226, 225, 219));
    EXPECT_EQ(fillOf(1), QColor(198, 211, 239));
    EXPECT_EQ(fillOf(2), QToolTip::palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(edgeOf(0), QColor(160, 160, 164));
    EXPECT_EQ(edgeOf(2), QColor(160, 160, 164));
}

TEST_F(WindowBarTest, ExistsOnlyOnceAndOnlyOnAnMdiWindow)
{
    // m_main already carries a bar, so a second one on it must throw. The exception leaves the
    // constructor, so no second object comes to exist.
    EXPECT_EQ(exceptionText([&] { TMDIButtonGroup second(m_main.get()); }),
              "Only one MDIButtonGroup can be put on MDIForm.");
    QWidget plainWindow;
    EXPECT_EQ(exceptionText([&] { TMDIButtonGroup bar(&plainWindow); }),
              "MDIButtonGroup can be put only on MDIForm.");
    // inner has a parent and is therefore not a window of its own, which gives a different message
    // from plainWindow. plainWindow owns it and deletes it.
    QWidget *inner = new QWidget(&plainWindow);
    EXPECT_EQ(exceptionText([&] { TMDIButtonGroup bar(inner); }),
              "MDIButtonGroup can be put only on Form.");
}
