/*
 * Drives the main window through its public actions and static registries, with fake child windows
 * and a fake explorer in place of the real ones. The fixture registers factories for the fakes,
 * clears the hooks, and then builds the data module and the window; afterwards it restores what
 * was registered before. A test triggers an action or calls OpenChild, and then reads captions,
 * geometry, the fakes' own records or the shared journal. Enabled states change in idleUpdate, so
 * tests call it, or let the event loop wait, before they check them. The tests at the end need no
 * fixture and cover message boxes, guarded calls, pictures and the about box.
 */
#include "common/ui/child_window.h"
#include "common/ui/error_guard.h"
#include "common/ui/explorer_frame.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "shell/ui/about_box.h"
#include "shell/ui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace welkor_test {

// What the fake windows were asked to do, in order.
QStringList &journal()
{
    // One list for the whole process, shared by child windows and explorer so that their relative
    // order can be checked. It outlives a test, so SetUp clears it.
    static QStringList entries;
    return entries;
}

// Keeps what concerns one window (editor numbers, loads) in its own members and writes to the
// journal where the order among several windows matters.
class FakeChild : public ChildWindow
{
    Q_OBJECT

public:
    // The answer mayClose gives. A test sets it to false to make this window block its own closing
    // and that of the main window.
    bool allowClose = true;
    QList<int> editorNumbers;
    // One entry per load, repeats included, so a test can tell a window that was loaded again from
    // one that was merely brought to the front.
    QStringList loads;

    bool mayClose() override { return allowClose; }
    // The caption is part of the entry, so windows need distinct captions where a test checks
    // their order.
    void updateCommands() override { journal().append(QStringLiteral("update ") + caption()); }
    void openEditor(int number) override { editorNumbers.append(number); }
    void loadObject(const DbObject &object) override
    {
        // The kind is written as its number: a table "T1" in schema "s" gives "1:s:T1", a
        // procedure "3:s:T1". Schema and name go in with one call, so a percent sign in the schema
        // is not taken for a place marker.
        loads.append(QStringLiteral("%1:%2:%3").arg(object.kind).arg(object.schema, object.name));
    }
};

// The window classes the main window opens, under their own names.
class Twnd_welk_Query : public FakeChild
{
    Q_OBJECT
};
class Twnd_welk_History : public FakeChild
{
    Q_OBJECT
};
// Used for views as well as tables: OpenObject on a view gives a window that is found under this
// class name.
class Twnd_welk_Table : public FakeChild
{
    Q_OBJECT
};
class Twnd_welk_Proc : public FakeChild
{
    Q_OBJECT
};

// Writes into the same journal as the child windows, which lets a test see that the explorer is
// updated after them. The inherited constructor takes the panel as parent.
class FakeExplorer : public ExplorerFrame
{
    Q_OBJECT

public:
    using ExplorerFrame::ExplorerFrame;
    // Expected once, when the explorer is first shown; showing it again leads to refresh instead.
    void initialise() override { journal().append(QStringLiteral("explorer initialise")); }
    void refresh() override { journal().append(QStringLiteral("explorer refresh")); }
    void updateCommands() override { journal().append(QStringLiteral("explorer update")); }
    // Reached through closeDatabaseDefault, which has the tree built anew.
    void rebuildTree() override { journal().append(QStringLiteral("explorer rebuild")); }
};

} // namespace welkor_test

using namespace welkor_test;

namespace {

// The order ties this array to m_savedFactories: SetUp saves in this order and TearDown pairs name
// and factory by index.
const char *const FakeClasses[]
    = {"Twnd_welk_Query", "Twnd_welk_History", "Twnd_welk_Table", "Twnd_welk_Proc"};

// Gives a factory that makes a new T without a parent at each call and leaves it to the caller.
// The lambda captures nothing, so it does not depend on the test that registered it.
template<typename T>
Twnd_welk_Main::ChildFactory factoryOf()
{
    return [] {
        return new T;
    };
}

// Runs the event loop until it has waited once, which is when the program counts as idle.
void runEventLoopBriefly()
{
    // With nothing else to do for 30 ms the loop has to sleep before the timer ends it. A plain
    // processEvents call would return without waiting and so would not count as idle.
    QEventLoop loop;
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
}

// Factories, explorer factory and hooks are static in the main window class and shared by the
// whole test program. The fixture therefore saves them, replaces them for one test and puts them
// back.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Saving comes before the registrations below, which would otherwise overwrite the
        // factories to be restored. A class without a factory is saved as an empty one, and
        // TearDown tells the two apart.
        for (const char *name : FakeClasses)
            m_savedFactories.append(Twnd_welk_Main::childFactory(QLatin1String(name)));
        m_savedExplorer = Twnd_welk_Main::registeredExplorerFactory();
        m_savedHooks = Twnd_welk_Main::hooks();
        // With empty hooks the window uses its built-in behaviour, such as closing the database
        // itself. A test sets just the hooks it wants to watch.
        Twnd_welk_Main::hooks() = MainWindowHooks();
        Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Query"),
                                             factoryOf<Twnd_welk_Query>());
        Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_History"),
                                             factoryOf<Twnd_welk_History>());
        Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Table"),
                                             factoryOf<Twnd_welk_Table>());
        Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Proc"),
                                             factoryOf<Twnd_welk_Proc>());
        // No explorer by default; tests that need one register FakeExplorer before they show it.
        Twnd_welk_Main::registerExplorerFactory({});
        journal().clear();

        // The data module is made before the window and destroyed after it, because the window's
        // commands work on its Database. Its file lies in the temporary directory, away from the
        // user's own.
        m_data = std::make_unique<Tdm_welk_Main>(m_dir.filePath(QStringLiteral("h.shf")));
        m_main = std::make_unique<Twnd_welk_Main>();
        // Visibility, focus and geometry checks need a window that is really shown.
        m_main->show();
    }

    void TearDown() override
    {
        // The window goes first, while the data module it works on still exists and before the
        // hooks and factories of the test are replaced.
        m_main.reset();
        m_data.reset();
        for (int i = 0; i < m_savedFactories.size(); ++i) {
            const QString name = QLatin1String(FakeClasses[i]);
            // A class that had no factory is unregistered again instead of getting an empty one,
            // so that opening it fails as it did before the test.
            if (m_savedFactories.at(i))
                Twnd_welk_Main::registerChildFactory(name, m_savedFactories.at(i));
            else
                Twnd_welk_Main::unregisterChildFactory(name);
        }
        Twnd_welk_Main::registerExplorerFactory(m_savedExplorer);
        Twnd_welk_Main::hooks() = m_savedHooks;
    }

    // Opens a window with picture 7, or brings a matching one to the front unless alwaysNew is
    // set. The unchecked cast relies on SetUp having registered a FakeChild type for the class
    // name.
    FakeChild *open(const char *className, const QString &caption, bool alwaysNew = false)
    {
        return static_cast<FakeChild *>(
            m_main->OpenChild(QLatin1String(className), caption, alwaysNew, 7));
    }

    // Captions in the order of childWindows, the most recently active first: after opening #1 and
    // then #2 the result is #2, #1.
    QStringList captions() const
    {
        QStringList result;
        const QList<ChildWindow *> windows = m_main->childWindows();
        for (ChildWindow *window : windows)
            result.append(window->caption());
        return result;
    }

    // Opens the SQLite file, or says why it cannot be opened yet.
    bool openDatabase(QString *why)
    {
        // A DbError becomes a false result with its text in why, which lets the caller choose
        // between skipping and failing. Other exceptions pass through.
        Connection &db = m_data->Database;
        db.setConnectionString(QStringLiteral("Data Source=")
                               + m_dir.filePath(QStringLiteral("a.db")));
        try {
            db.open();
        } catch (const DbError &error) {
            *why = error.message();
            return false;
        }
        // The result is the connection's own state, not merely the fact that open did not throw.
        return db.connected();
    }

    // Declared first and so destroyed last: the directory is removed after the members that may
    // hold files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<Tdm_welk_Main> m_data;
    std::unique_ptr<Twnd_welk_Main> m_main;
    // Same length and order as FakeClasses once SetUp has run.
    QList<Twnd_welk_Main::ChildFactory> m_savedFactories;
    Twnd_welk_Main::ExplorerFactory m_savedExplorer;
    MainWindowHooks m_savedHooks;
};

// Turns a menu or tool bar into texts that can be compared as a list. Separators become "-", and
// the ampersands that mark the Alt letters stay in, so a changed letter shows up too.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (QAction *action : actions)
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(MainWindowTest, StartsWithTitleCountersAndHiddenExplorer)
{
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Brenk Welkor"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Brenk Welkor"));
    // The global pointer is set as soon as the window exists, without a step of its own in the
    // test.
    EXPECT_EQ(wnd_welk_Main, m_main.get());
    EXPECT_EQ(m_main->EditorCount, 0);
    EXPECT_EQ(m_main->RunningScripts, 0);
    EXPECT_TRUE(m_main->explorerPanel()->isHidden());
    // The width is known while the panel is still hidden; it is the width the panel takes when it
    // is shown.
    EXPECT_EQ(m_main->explorerPanelWidth(), 225);
    EXPECT_EQ(m_main->statusText(0), QString());
    EXPECT_EQ(m_main->statusText(1), QString());
    EXPECT_EQ(m_main->mdiArea()->background().color(), QColor(79, 82, 87));

    // Direct children only, so that labels nested inside other widgets of the status bar are not
    // counted as panels.
    const QList<QLabel *> panels
        = m_main->statusBar()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(panels[0]->width(), 150);
    EXPECT_EQ(panels[0]->alignment(), Qt::AlignCenter);
    EXPECT_EQ(panels[1]->width(), 50);

    // Enabled states are brought up to date here, not in the constructor, so they are checked
    // after this call.
    m_main->idleUpdate();
    // These need an open database or a child window, and the fresh window has neither.
    for (QAction *action : {m_main->acCloseDB,
                            m_main->acProps,
                            m_main->WindowCascade1,
                            m_main->WindowTileHorizontal1,
                            m_main->WindowTileVertical1})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    // These work without a database and without child windows.
    for (QAction *action : {m_main->acOpenDB,
                            m_main->acPrefs,
                            m_main->acExit,
                            m_main->acExplorer,
                            m_main->acSQLEditor,
                            m_main->acHistory,
                            m_main->acAbout})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST_F(MainWindowTest, ActionsHaveTheirCaptionsHintsImagesAndShortcuts)
{
    // One line per action. An image of -1 means that the action has no icon, and an empty key
    // sequence that it has no shortcut.
    struct Row
    {
        QAction *action;
        const char *caption;
        const char *hint;
        int image;
        QKeySequence shortcut;
    };
    const Row rows[] = {
        {m_main->acOpenDB, "&Open...", "Open", 0, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {m_main->acCloseDB, "&Close", "Close", -1, {}},
        {m_main->acProps, "P&roperties...", "Properties", 18, {}},
        {m_main->acPrefs, "&Preferences...", "Preferences", 16, QKeySequence(Qt::Key_F9)},
        {m_main->acExit, "E&xit", "Exit", 4, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {m_main->acExplorer, "Object &Explorer", "Object Explorer", 7, {}},
        {m_main->acSQLEditor, "&SQL Editor", "SQL Editor", 13, {}},
        {m_main->acHistory, "Query &History", "Query History", 14, {}},
        {m_main->acAbout, "&About...", "About", -1, QKeySequence(Qt::Key_F1)},
        {m_main->WindowCascade1, "&Cascade", "Cascade", 8, {}},
        {m_main->WindowTileHorizontal1, "Tile &Horizontally", "Tile Horizontal", 9, {}},
        {m_main->WindowTileVertical1, "&Tile Vertically", "Tile Vertical", 10, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.caption);
        EXPECT_EQ(row.action->text(), QLatin1String(row.caption));
        EXPECT_EQ(row.action->toolTip(), QLatin1String(row.hint));
        EXPECT_EQ(row.action->shortcut(), row.shortcut);
        // Icons cannot be compared directly. Copies of one icon share a cache key, so equal keys
        // show that the action uses that very picture of ToolbarImages, not one that looks the
        // same.
        if (row.image < 0)
            EXPECT_TRUE(row.action->icon().isNull());
        else
            EXPECT_EQ(row.action->icon().cacheKey(),
                      m_main->ToolbarImages.icon(row.image).cacheKey());
    }
    EXPECT_EQ(m_main->acOpenDB->statusTip(), QStringLiteral("Opens an existing database"));
}

TEST_F(MainWindowTest, MenusAndToolBarListTheCommandsInOrder)
{
    const QList<QAction *> menus = m_main->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(actionTexts(menus),
              (QStringList{QStringLiteral("&File"),
                           QStringLiteral("&Tools"),
                           QStringLiteral("&Windows"),
                           QStringLiteral("&Help")}));
    const QString sep = QStringLiteral("-");
    // The File menu ends in a separator even without recent files; recent items are added after
    // it.
    EXPECT_EQ(actionTexts(menus[0]->menu()->actions()),
              (QStringList{QStringLiteral("&Open..."),
                           QStringLiteral("&Close"),
                           sep,
                           QStringLiteral("P&roperties..."),
                           sep,
                           QStringLiteral("&Preferences..."),
                           sep,
                           QStringLiteral("E&xit"),
                           sep}));
    EXPECT_EQ(actionTexts(menus[1]->menu()->actions()),
              (QStringList{QStringLiteral("Object &Explorer"),
                           sep,
                           QStringLiteral("&SQL Editor"),
                           QStringLiteral("Query &History")}));
    // Just the first three entries are compared, as the list of open windows follows further down
    // and changes with them.
    EXPECT_EQ(actionTexts(menus[2]->menu()->actions()).mid(0, 3),
              (QStringList{QStringLiteral("&Cascade"),
                           QStringLiteral("Tile &Horizontally"),
                           QStringLiteral("&Tile Vertically")}));
    EXPECT_EQ(actionTexts(menus[3]->menu()->actions()), QStringList{QStringLiteral("&About...")});

    // Exactly one tool bar is expected. It offers a selection of the menu commands, without Close,
    // Preferences or the arrangement commands.
    const QList<QToolBar *> bars = m_main->findChildren<QToolBar *>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(actionTexts(bars[0]->actions()),
              (QStringList{QStringLiteral("&Open..."),
                           sep,
                           QStringLiteral("P&roperties..."),
                           sep,
                           QStringLiteral("Object &Explorer"),
                           QStringLiteral("&SQL Editor"),
                           QStringLiteral("Query &History"),
                           sep,
                           QStringLiteral("E&xit")}));
}

TEST_F(MainWindowTest, DatabaseCommandsFollowTheConnection)
{
    QString why;
    if (!openDatabase(&why)) {
        // A build without the SQLite provider skips the test; another reason for not opening the
        // file is a real failure.
        if (why.contains(QLatin1String("provider not available")))
            GTEST_SKIP() << "SQLite provider not built yet: " << why.toStdString();
        FAIL() << why.toStdString();
    }
    m_main->idleUpdate();
    EXPECT_TRUE(m_main->acCloseDB->isEnabled());
    EXPECT_TRUE(m_main->acProps->isEnabled());

    m_main->setConnectedCaption(m_dir.filePath(QStringLiteral("a.db")));
    // Filled beforehand, so that the empty text after closing proves that the command cleared it.
    m_main->setStatusText(0, QStringLiteral("User: sa  "));
    // No closeDatabase hook is set, so the built-in closing runs. It resets title and status text
    // at once, while the enabled states wait for the next idleUpdate.
    m_main->acCloseDB->trigger();
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
    EXPECT_EQ(m_main->statusText(0), QString());
    m_main->idleUpdate();
    EXPECT_FALSE(m_main->acCloseDB->isEnabled());
    EXPECT_FALSE(m_main->acProps->isEnabled());
}

TEST_F(MainWindowTest, DatabaseCommandsWaitForRunningScriptsAndSayWhy)
{
    QString why;
    ASSERT_TRUE(openDatabase(&why)) << why.toStdString();
    QStringList called;
    // The hooks just note their names, so the test sees which commands got past the check for
    // running scripts.
    Twnd_welk_Main::hooks().openDatabase = [&](Twnd_welk_Main &) {
        called.append(QStringLiteral("open"));
    };
    Twnd_welk_Main::hooks().closeDatabase = [&](Twnd_welk_Main &) {
        called.append(QStringLiteral("close"));
    };
    Twnd_welk_Main::hooks().openRecent = [&](Twnd_welk_Main &, int) {
        called.append(QStringLiteral("recent"));
    };
    m_main->addRecentItem(0, QStringLiteral("demo.db"));
    QList<ShownMessage> messages;
    // Messages land in the list instead of opening a box that would wait for a user. The true it
    // returns serves as the answer to a question.
    const ScopedMessageHandler capture([&](const ShownMessage &message) {
        messages.append(message);
        return true;
    });

    // A run has started; the commands are still enabled until the next idle moment.
    m_main->idleUpdate();
    // Set after idleUpdate, so the actions are still enabled. Triggering a disabled action does
    // nothing, so this order is what tests the check inside the commands.
    m_main->RunningScripts = 1;
    for (QAction *action : {m_main->acOpenDB, m_main->acCloseDB, m_main->recentItems().at(0)})
        action->trigger();
    EXPECT_TRUE(called.isEmpty());
    // One message for each of the three refused commands.
    ASSERT_EQ(messages.size(), 3);
    for (const ShownMessage &message : std::as_const(messages))
        EXPECT_TRUE(message.text.contains(QLatin1String("script is running")))
            << message.text.toStdString();
    EXPECT_TRUE(m_data->Database.connected());

    // Now the disabled state blocks the commands, and the tool tip of Open carries the reason,
    // since no message appears any more.
    m_main->idleUpdate();
    EXPECT_FALSE(m_main->acOpenDB->isEnabled());
    EXPECT_TRUE(m_main->acOpenDB->toolTip().contains(QLatin1String("script is running")));
    EXPECT_FALSE(m_main->acCloseDB->isEnabled());
    EXPECT_FALSE(m_main->recentItems().at(0)->isEnabled());
    // Properties stays available during a run; it does not replace or close the connection.
    EXPECT_TRUE(m_main->acProps->isEnabled());
    // An item added during a run starts out disabled, without waiting for another idleUpdate.
    m_main->addRecentItem(1, QStringLiteral("other.db"));
    EXPECT_FALSE(m_main->recentItems().at(1)->isEnabled());

    m_main->RunningScripts = 0;
    m_main->idleUpdate();
    EXPECT_EQ(m_main->acOpenDB->toolTip(), QStringLiteral("Open"));
    // The second recent item is the one added during the run, so this also shows that it is
    // enabled again afterwards.
    for (QAction *action : {m_main->acOpenDB, m_main->acCloseDB, m_main->recentItems().at(1)}) {
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    }
    EXPECT_EQ(
        called,
        (QStringList{QStringLiteral("open"), QStringLiteral("close"), QStringLiteral("recent")}));
    // Still the three messages from before: the commands that ran added none.
    EXPECT_EQ(messages.size(), 3);
}

TEST_F(MainWindowTest, AltLettersOpenTheMenusInsteadOfTyping)
{
    // The editor has the focus and would take the letters as text if the menu bar did not get them
    // first.
    auto *editor = new QLineEdit(open("Twnd_welk_Query", QStringLiteral("q")));
    editor->show();
    m_main->activateWindow();
    // Keyboard focus and shortcuts need an active window, and activation may come from the window
    // system with a delay.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    editor->setFocus();
    const QList<QAction *> menus = m_main->menuBar()->actions();
    const struct
    {
        Qt::Key key;
        int menu;
    } cases[] = {{Qt::Key_F, 0}, {Qt::Key_T, 1}, {Qt::Key_W, 2}, {Qt::Key_H, 3}};
    // The keys are the letters after the ampersand in the menu titles, for example Alt+F for
    // "&File", the menu at index 0.
    for (const auto &c : cases) {
        QTest::keyClick(editor, c.key, Qt::AltModifier);
        QWidget *popup = QApplication::activePopupWidget();
        EXPECT_EQ(popup, menus[c.menu]->menu()) << menus[c.menu]->text().toStdString();
        if (popup)
            popup->close();
        // Closing the popup can leave the menu bar in keyboard mode. Escape ends that, so the next
        // Alt letter starts from the same state.
        QTest::keyClick(m_main->menuBar(), Qt::Key_Escape);
    }
    EXPECT_EQ(editor->text(), QString());
}

TEST_F(MainWindowTest, CaptionsOfTheConnectionStates)
{
    // The caption shows what follows the last slash or backslash. The doubled backslashes are C++
    // spelling: the first description reads \\SRV\Sales and gives "[Sales]". Text without a
    // separator is used whole, and empty text leaves empty brackets.
    const struct
    {
        const char *description;
        const char *caption;
    } cases[] = {
        {"\\\\SRV\\Sales", "[Sales] - Welkor"},
        {"C:\\db\\a.mdb", "[a.mdb] - Welkor"},
        {"\\\\SRV - C:\\x.mdf", "[x.mdf] - Welkor"},
        {"/home/ann/demo.db", "[demo.db] - Welkor"},
        {"demo.db", "[demo.db] - Welkor"},
        {"", "[] - Welkor"},
    };
    for (const auto &c : cases) {
        m_main->setConnectedCaption(QLatin1String(c.description));
        EXPECT_EQ(m_main->windowTitle(), QLatin1String(c.caption)) << c.description;
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), QLatin1String(c.caption));
    }
    m_main->setClosedCaption();
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Welkor"));
}

TEST_F(MainWindowTest, FindChildAndOpenChildMatchCaptions)
{
    FakeChild *orders = open("Twnd_welk_Table", QStringLiteral("Orders"));
    FakeChild *proc = open("Twnd_welk_Proc", QStringLiteral("Orders"));
    FakeChild *unnamed = open("Twnd_welk_Table", QString());
    // Opened last and therefore the front window, which is what a blank caption finds below.
    FakeChild *umlaut = open("Twnd_welk_Table", QStringLiteral("\u00c4pfel"));
    ASSERT_EQ(m_main->childWindows().size(), 4);

    // An exact class name is required, while the caption matches without regard to case for a to
    // z: "PFEL" matches "pfel", but a small a-umlaut does not match the capital one. Trailing
    // blanks count, unless the caption is blank altogether.
    const struct
    {
        const char *className;
        QString caption;
        ChildWindow *expected;
    } finds[] = {
        {"Twnd_welk_Table", QStringLiteral("ORDERS"), orders},
        {"Twnd_welk_Table", QStringLiteral("orders"), orders},
        {"Twnd_welk_Proc", QStringLiteral("oRdErS"), proc},
        {"Twnd_welk_Table", QStringLiteral(" \t "), umlaut}, // blank: the front window
        {"Twnd_welk_Table", QString(), umlaut},
        {"Twnd_welk_Table", QStringLiteral("\u00e4pfel"), nullptr}, // only a-z fold
        {"Twnd_welk_Table", QStringLiteral("\u00c4PFEL"), umlaut},
        {"Twnd_welk_Table", QStringLiteral("Orders "), nullptr},
        {"Twnd_welk_Query", QStringLiteral("Orders"), nullptr},
        {"ChildWindow", QStringLiteral("Orders"), nullptr},
        {"twnd_welk_table", QStringLiteral("Orders"), nullptr}, // the class name is exact
    };
    for (const auto &f : finds) {
        // Looking a window up does not activate it: the blank captions still find the last opened
        // window after "Orders" has been found.
        EXPECT_EQ(m_main->FindChild(QLatin1String(f.className), f.caption), f.expected)
            << f.className << " / " << f.caption.toStdString();
    }

    // OpenChild is stricter than FindChild about blanks: an empty caption reuses the unnamed
    // window, not the front one, and a single blank opens a new window. The cases run in order on
    // the same main window, so each new one stays open for the next.
    const struct
    {
        const char *className;
        QString caption;
        bool alwaysNew;
        ChildWindow *expected; // none: a new window
    } opens[] = {
        {"Twnd_welk_Table", QStringLiteral("ORDERS"), false, orders},
        {"Twnd_welk_Proc", QStringLiteral("orders"), false, proc},
        {"Twnd_welk_Table", QString(), false, unnamed},
        {"Twnd_welk_Table", QStringLiteral(" "), false, nullptr}, // empty matches only empty
        {"Twnd_welk_Table", QStringLiteral("Orders"), true, nullptr},
        {"Twnd_welk_Query", QStringLiteral("Orders"), false, nullptr},
    };
    for (const auto &o : opens) {
        SCOPED_TRACE(std::string(o.className) + " / " + o.caption.toStdString());
        // Taken anew for each case, because earlier cases may have added windows. Reuse must keep
        // the count, a new window adds one.
        const qsizetype before = m_main->childWindows().size();
        ChildWindow *window
            = m_main->OpenChild(QLatin1String(o.className), o.caption, o.alwaysNew, 7);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->className(), QLatin1String(o.className));
        if (o.expected) {
            EXPECT_EQ(window, o.expected);
            EXPECT_EQ(m_main->childWindows().size(), before);
        } else {
            EXPECT_NE(window, orders);
            EXPECT_EQ(window->caption(), o.caption);
            EXPECT_EQ(m_main->childWindows().size(), before + 1);
        }
        // Found or new, the window is now the front one.
        EXPECT_EQ(m_main->childWindows().constFirst(), window);
        EXPECT_EQ(m_main->mdiArea()->activeSubWindow(), window->subWindow());
    }
}

TEST_F(MainWindowTest, FindChildPrefersTheMostRecentlyActiveWindow)
{
    FakeChild *first = open("Twnd_welk_Query", QStringLiteral("Same"));
    // The captions match apart from case, so without alwaysNew this call would return the first
    // window.
    FakeChild *second = open("Twnd_welk_Query", QStringLiteral("same"), true);
    EXPECT_EQ(m_main->FindChild(QStringLiteral("Twnd_welk_Query"), QStringLiteral("SAME")), second);
    // Activating the older window moves it to the front of the search order, so the same lookup
    // now gives the other result.
    m_main->mdiArea()->setActiveSubWindow(first->subWindow());
    EXPECT_EQ(m_main->FindChild(QStringLiteral("Twnd_welk_Query"), QStringLiteral("SAME")), first);
    EXPECT_EQ(m_main->FindChild(QStringLiteral("Twnd_welk_Query"), QString()), first);
}

TEST_F(MainWindowTest, OpenChildSetsIconAndAnnouncesTheWindow)
{
    QList<QPair<ChildWindow *, int>> announced;
    QObject::connect(m_main.get(),
                     &Twnd_welk_Main::childOpened,
                     m_main.get(),
                     [&](ChildWindow *window, int image) {
                         announced.append({window, image});
                     });
    ChildWindow *window = m_main->OpenChild(
        QStringLiteral("Twnd_welk_History"), QStringLiteral("SQL History"), false, 6);
    // The same class and caption again, which brings back the existing window.
    m_main->OpenChild(QStringLiteral("Twnd_welk_History"), QStringLiteral("SQL History"), false, 6);
    ASSERT_EQ(announced.size(), 1); // found again: no second announcement
    EXPECT_EQ(announced[0].first, window);
    EXPECT_EQ(announced[0].second, 6);
    EXPECT_EQ(window->imageIndex(), 6);
    // The picture number passed to OpenChild selects the icon from ilWin, the list for child
    // windows, not from the tool bar's pictures.
    EXPECT_EQ(window->windowIcon().cacheKey(), m_main->ilWin.icon(6).cacheKey());
    EXPECT_EQ(window->subWindow()->windowTitle(), QStringLiteral("SQL History"));

    // The frame follows caption changes of the window.
    QStringList changes;
    QObject::connect(
        window, &ChildWindow::captionChanged, window, [&](const QString &c) { changes.append(c); });
    window->setCaption(QStringLiteral("Done: 1 statements, 0 errors"));
    EXPECT_EQ(window->subWindow()->windowTitle(), QStringLiteral("Done: 1 statements, 0 errors"));
    // One change of caption gives exactly one signal, although the frame's title changes with it.
    EXPECT_EQ(changes, QStringList{QStringLiteral("Done: 1 statements, 0 errors")});
}

TEST_F(MainWindowTest, SQLEditorNumbersAreNeverReused)
{
    m_main->acSQLEditor->trigger();
    m_main->acSQLEditor->trigger();
    EXPECT_EQ(captions(),
              (QStringList{QStringLiteral("SQL Editor #2"), QStringLiteral("SQL Editor #1")}));
    auto *second = static_cast<FakeChild *>(
        m_main->FindChild(QStringLiteral("Twnd_welk_Query"), QStringLiteral("SQL Editor #2")));
    ASSERT_NE(second, nullptr);
    // The number reaches the window through openEditor as well as through its caption.
    EXPECT_EQ(second->editorNumbers, QList<int>{2});
    EXPECT_EQ(second->imageIndex(), 5);

    // With #2 closed, one editor is left, and counting open windows would give the number 2 again.
    // EditorCount goes on from the last number given out, so the next editor is #3.
    EXPECT_TRUE(second->subWindow()->close());
    m_main->acSQLEditor->trigger();
    EXPECT_EQ(m_main->EditorCount, 3);
    EXPECT_EQ(captions(),
              (QStringList{QStringLiteral("SQL Editor #3"), QStringLiteral("SQL Editor #1")}));
}

TEST_F(MainWindowTest, QueryHistoryOpensOnce)
{
    m_main->acHistory->trigger();
    // The second trigger finds the window by class and caption, so one window remains.
    m_main->acHistory->trigger();
    EXPECT_EQ(captions(), QStringList{QStringLiteral("SQL History")});
    EXPECT_EQ(m_main->childWindows().constFirst()->imageIndex(), 6);
}

TEST_F(MainWindowTest, OpenObjectReusesAWindowOnlyForTheVerySameObject)
{
    int propertiesShown = 0;
    // A database object has no child window; OpenObject passes it to this hook.
    Twnd_welk_Main::hooks().databaseProperties = [&](Twnd_welk_Main &) {
        ++propertiesShown;
    };
    const QString s = QStringLiteral("s");
    // Hides the fixture's open within this test. OpenObject leaves the window it found or made at
    // the front, so the first child window is the one just asked for.
    const auto open = [&](TObjectKind kind, const QString &schema, const char *name) {
        m_main->OpenObject({kind, schema, QString::fromUtf8(name)});
        return static_cast<FakeChild *>(m_main->childWindows().constFirst());
    };

    FakeChild *upper = open(okTable, s, "T1");
    EXPECT_EQ(upper->caption(), QStringLiteral("s.T1"));
    EXPECT_EQ(upper->imageIndex(), 7);
    // Captions that match without regard to case, or as text ("s.a" + "b" = "s" + "a.b"),
    // name other objects: each gets a window of its own.
    FakeChild *lower = open(okTable, s, "t1");
    FakeChild *proc = open(okProcedure, s, "T1");
    // Schema "s.a" with name "b" and schema "s" with name "a.b" both give the caption "s.a.b".
    // Reuse must therefore compare kind, schema and name apart, not the caption.
    FakeChild *dotted = open(okTable, QStringLiteral("s.a"), "b");
    FakeChild *other = open(okTable, s, "a.b");
    EXPECT_EQ(dotted->caption(), other->caption());
    EXPECT_EQ(m_main->childWindows().size(), 5);
    for (FakeChild *w : {lower, proc, dotted, other})
        EXPECT_NE(w, upper);
    EXPECT_NE(dotted, other);
    EXPECT_EQ(proc->imageIndex(), 9);

    // The same object again: the window comes to the front and loads again.
    EXPECT_EQ(open(okTable, s, "T1"), upper);
    EXPECT_EQ(m_main->childWindows().size(), 5);
    // Two entries for one window: reuse loads the object again instead of showing what was read
    // the first time.
    EXPECT_EQ(upper->loads, (QStringList{QStringLiteral("1:s:T1"), QStringLiteral("1:s:T1")}));
    EXPECT_EQ(lower->loads, QStringList{QStringLiteral("1:s:t1")});
    EXPECT_EQ(proc->loads, QStringList{QStringLiteral("3:s:T1")});
    EXPECT_EQ(dotted->loads, QStringList{QStringLiteral("1:s.a:b")});

    m_main->OpenObject(DbObject{okDatabase, QString(), QStringLiteral("ignored")});
    EXPECT_EQ(propertiesShown, 1);
    EXPECT_EQ(m_main->childWindows().size(), 5);

    // The second argument sets the caption. The view opens in the table window class but with
    // picture 8, where a table has 7.
    m_main->OpenObject({okView, QString(), QStringLiteral("V1")}, QStringLiteral("V1"));
    auto *view = m_main->FindChild(QStringLiteral("Twnd_welk_Table"), QStringLiteral("V1"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->imageIndex(), 8);
}

TEST_F(MainWindowTest, ArrangementCommandsNeedAChildWindow)
{
    m_main->idleUpdate();
    EXPECT_FALSE(m_main->WindowCascade1->isEnabled());

    FakeChild *a = open("Twnd_welk_Query", QStringLiteral("A"));
    FakeChild *b = open("Twnd_welk_Query", QStringLiteral("B"));
    m_main->idleUpdate();
    EXPECT_TRUE(m_main->WindowCascade1->isEnabled());
    EXPECT_TRUE(m_main->WindowTileHorizontal1->isEnabled());
    EXPECT_TRUE(m_main->WindowTileVertical1->isEnabled());

    // New windows open staggered like a cascade.
    EXPECT_EQ(a->subWindow()->pos(), QPoint(0, 0));
    EXPECT_GT(b->subWindow()->x(), 0);
    EXPECT_EQ(b->subWindow()->x(), b->subWindow()->y());

    // Child windows are placed in viewport coordinates, so the edges below are compared with this
    // rectangle.
    const QRect area = m_main->mdiArea()->viewport()->rect();
    m_main->WindowCascade1->trigger(); // staggered, the front window last and still in front
    const QRect back = a->subWindow()->geometry();
    const QRect front = b->subWindow()->geometry();
    EXPECT_EQ(back.topLeft(), QPoint(0, 0));
    EXPECT_GT(front.left(), 0);
    EXPECT_EQ(front.left(), front.top());
    EXPECT_EQ(front.size(), back.size());
    // The windows are as large as the stagger allows. With an area 800 wide and a step of 30, both
    // are 770 wide: the back one covers 0 to 769, the front one 30 to 799, the last column.
    EXPECT_EQ(front.right(), area.right());
    EXPECT_EQ(m_main->mdiArea()->activeSubWindow(), b->subWindow());

    m_main->WindowTileHorizontal1->trigger(); // one above the other
    EXPECT_EQ(b->subWindow()->geometry().width(), area.width());
    // The front window takes the upper place. The bottom of a QRect is its last row, not the one
    // after: a window of rows 0 to 299 has bottom 299, so its neighbour starts at 300 with no gap
    // or overlap.
    EXPECT_EQ(a->subWindow()->geometry().top(), b->subWindow()->geometry().bottom() + 1);
    m_main->WindowTileVertical1->trigger(); // side by side
    EXPECT_EQ(b->subWindow()->geometry().height(), area.height());
    // The same sum for columns: the front window is on the left and the other one starts right
    // after its last column.
    EXPECT_EQ(a->subWindow()->geometry().left(), b->subWindow()->geometry().right() + 1);

    a->subWindow()->close();
    b->close(); // closing the window itself takes its frame along
    EXPECT_TRUE(m_main->childWindows().isEmpty());
    // No explicit call: the update runs when the event loop waits.
    runEventLoopBriefly();
    EXPECT_FALSE(m_main->WindowCascade1->isEnabled());
    EXPECT_FALSE(m_main->WindowTileVertical1->isEnabled());
}

TEST_F(MainWindowTest, WindowsMenuListsTheOpenChildWindows)
{
    open("Twnd_welk_Query", QStringLiteral("A&B"));
    FakeChild *second = open("Twnd_welk_Table", QStringLiteral("Orders"));
    // The list of windows is filled when the menu is about to open, so the test sends the signal
    // instead of showing the menu.
    Q_EMIT m_main->windowsMenu()->aboutToShow();
    // Skips the four fixed entries at the top, the first three of which are the arrangement
    // commands.
    const QList<QAction *> actions = m_main->windowsMenu()->actions().mid(4);
    // The entries follow the order of opening, not of activity: Orders is in front but comes
    // second. The ampersand in "A&B" is doubled, since a single one would mark an Alt letter.
    ASSERT_EQ(actionTexts(actions),
              (QStringList{QStringLiteral("&1 A&&B"), QStringLiteral("&2 Orders")}));
    // The check mark shows the front window.
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());

    actions[0]->trigger();
    EXPECT_EQ(m_main->childWindows().constFirst()->caption(), QStringLiteral("A&B"));
    second->subWindow()->close();
    Q_EMIT m_main->windowsMenu()->aboutToShow();
    EXPECT_EQ(actionTexts(m_main->windowsMenu()->actions().mid(4)),
              QStringList{QStringLiteral("&1 A&&B")});
}

TEST_F(MainWindowTest, IdleUpdateRunsChildrenFromLastToFirstThenTheExplorer)
{
    // Registered before ShowExplorer, which is where the explorer is created.
    Twnd_welk_Main::registerExplorerFactory(
        [](QWidget *parent) { return new FakeExplorer(parent); });
    open("Twnd_welk_Query", QStringLiteral("A"));
    open("Twnd_welk_Query", QStringLiteral("B"));
    open("Twnd_welk_Query", QStringLiteral("C"));
    m_main->ShowExplorer();
    // Opening windows and showing the explorer may have written entries of their own; what counts
    // is the order within one idleUpdate.
    journal().clear();
    m_main->idleUpdate();
    // The child list starts with the front window, C, and the update walks it from the end, which
    // gives A, B, C.
    EXPECT_EQ(journal(),
              (QStringList{QStringLiteral("update A"),
                           QStringLiteral("update B"),
                           QStringLiteral("update C"),
                           QStringLiteral("explorer update")}));
}

TEST_F(MainWindowTest, ShowExplorerCreatesOnceThenRefreshes)
{
    Twnd_welk_Main::registerExplorerFactory(
        [](QWidget *parent) { return new FakeExplorer(parent); });
    m_main->acExplorer->trigger();
    ASSERT_NE(m_main->explorer(), nullptr);
    EXPECT_EQ(m_main->explorer()->parentWidget(), m_main->explorerPanel());
    EXPECT_FALSE(m_main->explorerPanel()->isHidden());
    EXPECT_EQ(m_main->explorerPanel()->width(), 225);
    ExplorerFrame *frame = m_main->explorer();
    // The same frame must survive the second call: it is refreshed, not created and initialised
    // again.
    m_main->acExplorer->trigger();
    EXPECT_EQ(m_main->explorer(), frame);
    EXPECT_EQ(
        journal(),
        (QStringList{QStringLiteral("explorer initialise"), QStringLiteral("explorer refresh")}));

    // Works with no database open, too; the explorer still rebuilds its tree.
    m_main->closeDatabaseDefault(); // rebuilds the explorer
    EXPECT_EQ(journal().constLast(), QStringLiteral("explorer rebuild"));
}

TEST_F(MainWindowTest, ShowExplorerWithoutExplorerPutsAnEmptyFrameInThePanel)
{
    // SetUp left the explorer factory empty, so this takes the path without a registered explorer
    // and must not fail.
    m_main->ShowExplorer();
    ASSERT_NE(m_main->explorer(), nullptr);
    EXPECT_FALSE(m_main->explorerPanel()->isHidden());
}

TEST_F(MainWindowTest, ClosingAsksEveryChildFirst)
{
    QStringList steps;
    Twnd_welk_Main::hooks().saveSettings = [&](Twnd_welk_Main &) {
        steps.append(QStringLiteral("save"));
    };
    Twnd_welk_Main::hooks().closeDatabase = [&](Twnd_welk_Main &) {
        steps.append(QStringLiteral("close database"));
    };
    Twnd_welk_Main::hooks().saveChildPlacement = [&](ChildWindow &window) {
        steps.append(QStringLiteral("placement ") + window.caption());
    };
    FakeChild *willing = open("Twnd_welk_Query", QStringLiteral("Willing"));
    FakeChild *refusing = open("Twnd_welk_Query", QStringLiteral("Busy"));
    Q_UNUSED(willing)
    refusing->allowClose = false;

    // The refusal holds for closing the window's own frame as well as for closing the main window.
    EXPECT_FALSE(refusing->subWindow()->close());
    EXPECT_FALSE(m_main->close());
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_EQ(m_main->childWindows().size(), 2);
    // No placement was saved, not even for the willing window: the questions come before the first
    // lasting step, so a refusal leaves everything as it was.
    EXPECT_TRUE(steps.isEmpty());

    refusing->allowClose = true;
    EXPECT_TRUE(m_main->close());
    // Placements are saved from the front window back, then the settings, and the database is
    // closed last.
    EXPECT_EQ(steps,
              (QStringList{QStringLiteral("placement Busy"),
                           QStringLiteral("placement Willing"),
                           QStringLiteral("save"),
                           QStringLiteral("close database")}));
}

TEST_F(MainWindowTest, ClosingWithoutHooksClosesTheDatabase)
{
    QString why;
    if (!openDatabase(&why)) {
        if (why.contains(QLatin1String("provider not available")))
            GTEST_SKIP() << "SQLite provider not built yet: " << why.toStdString();
        FAIL() << why.toStdString();
    }
    // SetUp cleared the hooks, so the window has to close the database by itself.
    EXPECT_TRUE(m_main->close());
    EXPECT_FALSE(m_data->Database.connected());
}

TEST_F(MainWindowTest, FailuresOfCommandsReachTheApplicationErrorBox)
{
    QList<ShownMessage> shown;
    ScopedMessageHandler capture([&](const ShownMessage &message) {
        shown.append(message);
        return true;
    });
    // One case for each way to fail: a database error, a standard exception, and a thrown value
    // that is neither. The last one carries no text, so a general message takes its place.
    const struct
    {
        std::function<void()> raise;
        const char *text;
    } cases[] = {
        {[] {
             throw ProviderError(QStringLiteral("no such table: x"), 1, QStringLiteral("SQLite"));
         },
         "no such table: x"},
        {[] { throw std::runtime_error("disk full"); }, "disk full"},
        {[] { throw 42; }, "Unknown error."},
    };
    for (const auto &c : cases) {
        // The hook refers to the current case and is triggered within the same turn of the loop,
        // while that case is in scope.
        Twnd_welk_Main::hooks().preferences = [&](Twnd_welk_Main &) {
            c.raise();
        };
        shown.clear();
        m_main->acPrefs->trigger();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].kind, MessageKind::ApplicationError);
        EXPECT_EQ(shown[0].text, QLatin1String(c.text));
        EXPECT_EQ(shown[0].caption, QStringLiteral("Error")); // not the database's caption
    }

    // A window class nobody registered yet.
    Twnd_welk_Main::unregisterChildFactory(QStringLiteral("Twnd_welk_History"));
    shown.clear();
    m_main->acHistory->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Cannot create a window of class Twnd_welk_History."));
    EXPECT_TRUE(m_main->childWindows().isEmpty());
}

TEST_F(MainWindowTest, RecentItemsFollowExitAndCallTheHook)
{
    QList<int> opened;
    Twnd_welk_Main::hooks().openRecent = [&](Twnd_welk_Main &, int slot) {
        opened.append(slot);
    };
    // The ampersand in the name is doubled in the menu text, so that it shows as a character and
    // does not mark an Alt letter.
    m_main->addRecentItem(0, QStringLiteral("\\\\SRV\\R&D"));
    m_main->addRecentItem(1, QStringLiteral("demo.db"));
    const QStringList texts = actionTexts(m_main->fileMenu()->actions());
    EXPECT_EQ(texts.mid(texts.indexOf(QStringLiteral("E&xit"))),
              (QStringList{QStringLiteral("E&xit"),
                           QStringLiteral("-"),
                           QStringLiteral("\\\\SRV\\R&&D"),
                           QStringLiteral("demo.db")}));
    // The hook receives the slot given to addRecentItem, here 1 for the second item.
    m_main->recentItems().at(1)->trigger();
    EXPECT_EQ(opened, QList<int>{1});

    m_main->clearRecentItems();
    EXPECT_TRUE(m_main->recentItems().isEmpty());
    // Clearing removes the items and leaves the separator after Exit, as in a fresh menu.
    EXPECT_EQ(actionTexts(m_main->fileMenu()->actions()).constLast(), QStringLiteral("-"));
}

TEST_F(MainWindowTest, WindowBarSlotSitsAboveTheChildWindows)
{
    auto *bar = new QWidget;
    bar->setFixedHeight(26);
    // Moves the bar, made without a parent, into the slot, which then owns it as its parent.
    m_main->setWindowBar(bar);
    // Lets the pending layout take place; before that the positions and the width would be out of
    // date.
    QApplication::processEvents();
    EXPECT_EQ(bar->parentWidget(), m_main->windowBarSlot());
    // Both points are brought into main window coordinates to be comparable. The height as y is
    // the line just below the bar, so equal values mean that the two touch.
    const QPoint barBottom = bar->mapTo(m_main.get(), QPoint(0, bar->height()));
    const QPoint areaTop = m_main->mdiArea()->mapTo(m_main.get(), QPoint(0, 0));
    EXPECT_LE(barBottom.y(), areaTop.y());
    EXPECT_EQ(bar->width(), m_main->centralWidget()->width());
}

TEST(MessageBoxes, CaptionsAndAnswers)
{
    QList<ShownMessage> shown;
    // The handler captures this by reference, so setting it to true changes the reply to the next
    // question.
    bool answer = false;
    ScopedMessageHandler capture([&](const ShownMessage &message) {
        shown.append(message);
        return answer;
    });
    EXPECT_FALSE(confirmationBox(nullptr, QStringLiteral("Empty table?")));
    answer = true;
    EXPECT_TRUE(confirmationBox(nullptr, QStringLiteral("Commit?"), QStringLiteral("Welkor")));
    warningBox(nullptr, QStringLiteral("w"));
    errorBox(nullptr, QStringLiteral("e"));
    ASSERT_EQ(shown.size(), 4);
    // In the order of the calls above. Without a caption argument the box takes one that fits its
    // kind.
    const struct
    {
        MessageKind kind;
        const char *caption;
        const char *text;
    } expected[] = {
        {MessageKind::Confirmation, "Confirmation", "Empty table?"},
        {MessageKind::Confirmation, "Welkor", "Commit?"},
        {MessageKind::Warning, "Warning", "w"},
        {MessageKind::Error, "Error", "e"},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(shown[i].kind, expected[i].kind) << i;
        EXPECT_EQ(shown[i].caption, QLatin1String(expected[i].caption)) << i;
        EXPECT_EQ(shown[i].text, QLatin1String(expected[i].text)) << i;
    }
}

TEST(MessageBoxes, TheCancelQuestionOffersThreeButtonsAndEscapeCancels)
{
    // The real box: Escape must not answer No.
    QStringList buttons;
    // The question blocks in its own event loop, so the key press is queued beforehand and runs
    // once the box is open.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text().remove(QLatin1Char('&')));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(confirmationCancelBox(nullptr, QStringLiteral("Commit?")), std::nullopt);
    // The order of buttons differs between platforms, so the names are compared sorted.
    buttons.sort();
    EXPECT_EQ(buttons,
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("No"), QStringLiteral("Yes")}));

    // From here on the handler answers and no real box opens. Cancel is a third answer beside true
    // and false, and it reaches the caller as an empty optional.
    ScopedMessageHandler capture([](const ShownMessage &message) {
        EXPECT_EQ(message.kind, MessageKind::ConfirmationCancel);
        return message.text == QLatin1String("c") ? MessageAnswer::cancel() : MessageAnswer(true);
    });
    EXPECT_EQ(confirmationCancelBox(nullptr, QStringLiteral("y")), std::optional<bool>(true));
    EXPECT_EQ(confirmationCancelBox(nullptr, QStringLiteral("c")), std::nullopt);
}

TEST(GuardedCall, ReportsWhetherTheCommandSucceeded)
{
    int boxes = 0;
    ScopedMessageHandler capture([&](const ShownMessage &) {
        ++boxes;
        return true;
    });
    int ran = 0;
    EXPECT_TRUE(guardedCall(nullptr, [&] { ++ran; }));
    // The exception stays inside the call: it becomes one message box and the result false. The
    // call that succeeded showed none, so the count of boxes is one.
    EXPECT_FALSE(guardedCall(nullptr, [] { throw LayerError(QStringLiteral("x")); }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(boxes, 1);
}

TEST(MainImages, EveryPictureIsDrawnAndDistinct)
{
    const struct
    {
        const char *name;
        ImageList list;
        int count;
    } lists[] = {
        {"ToolbarImages", makeToolbarImages(false), ToolbarImage::Count},
        {"ilWin", makeWindowImages(false), WindowImage::Count},
        {"ilObjects", makeObjectImages(false), ObjectImage::Count},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.name);
        ASSERT_EQ(l.list.count(), l.count);
        QList<QImage> images;
        for (int i = 0; i < l.count; ++i) {
            const QImage image = l.list.icon(i).pixmap(16, 16).toImage();
            ASSERT_FALSE(image.isNull()) << i;
            // Counts the pixels that are not fully transparent. More than 16 of them, out of 256
            // in a 16 by 16 picture, rules out an empty or nearly empty one.
            int painted = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    painted += qAlpha(image.pixel(x, y)) > 0;
            EXPECT_GT(painted, 16) << i;
            // Compares with the pictures already seen, so each pair of a list is compared once:
            // picture 3 with 0, 1 and 2. Pictures in different lists may look alike.
            for (int j = 0; j < images.size(); ++j)
                EXPECT_NE(image, images[j]) << "pictures " << j << " and " << i << " look alike";
            images.append(image);
        }
    }
    EXPECT_GE(makeToolbarImages().count(), 30);
    // An index outside the list gives an empty icon instead of an error. Count is one past the
    // last picture, so it is the first invalid index at the upper end.
    EXPECT_TRUE(makeToolbarImages().icon(-1).isNull());
    EXPECT_TRUE(makeToolbarImages().icon(ToolbarImage::Count).isNull());
}

TEST(AboutBox, ShowsVersionAndSystemAndNoMadeUpAddress)
{
    Tdlg_welk_About box;
    QStringList texts;
    const QList<QLabel *> labels = box.findChildren<QLabel *>();
    for (QLabel *label : labels)
        texts.append(label->text());
    // Joined into one text, so the checks do not depend on which label holds what.
    const QString all = texts.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("Welkor")));
    EXPECT_TRUE(all.contains(QLatin1String(WELKOR_VERSION)));
    EXPECT_TRUE(all.contains(QSysInfo::prettyProductName()));
    EXPECT_FALSE(all.contains(QStringLiteral("href=")));
    EXPECT_FALSE(all.contains(QStringLiteral(".example")));
    // The unit depends on the machine the test runs on, so either one is accepted.
    EXPECT_TRUE(all.contains(QStringLiteral(" MB")) || all.contains(QStringLiteral(" GB")));
    EXPECT_TRUE(box.isModal());
}

} // namespace

#include "test_main_window.moc"
