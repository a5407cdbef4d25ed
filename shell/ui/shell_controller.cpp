/*
 * Connects the main window to the session data: it opens and closes the database, keeps the recent
 * list in step with the menu, runs the dialogs and stores placements and options. registerShell
 * installs hooks that find the controller through ShellController::of, which creates it on first
 * use, and pass the command on. Opening goes through OpenConnection whether the request comes from
 * the dialog, a recent item or a start request, with CloseConnection run first. The data module is
 * a shared global, and dataModule() raises if it is absent. Failures are not caught here; they
 * travel to whoever called the hook or method.
 */
#include "shell/ui/shell_controller.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/child_window.h"
#include "common/ui/message_boxes.h"
#include "common/ui/text_control.h"
#include "scripts/ui/sql_editor_window.h"
#include "session/connection_description.h"
#include "session/data_module.h"
#include "session/settings_store.h"
#include "shell/main_window_rules.h"
#include "shell/ui/db_props_dialog.h"
#include "shell/ui/main_window.h"
#include "shell/ui/open_dialog.h"
#include "shell/ui/prefs_dialog.h"
#include "shell/ui/window_bar.h"

#include <QAction>
#include <QFont>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QScreen>

#include <stdexcept>

namespace {

// Set once a frame's placement is written: it is written once per window.
const char PlacementSavedProperty[] = "welkorPlacementSaved";
// A stored minimised or maximised state, applied once the new frame is shown.
const char PendingStateProperty[] = "welkorPendingState";

// Turns a missing data module into an exception instead of a null dereference. The constructor
// tests the pointer itself, so a controller can be built without the module, but its database
// commands and settings then raise.
Tdm_welk_Main &dataModule()
{
    if (!dm_welk_Main)
        throw std::runtime_error("The session data module does not exist.");
    return *dm_welk_Main;
}

// Minimised is tested first because Qt's state is a set of flags: a window minimised from the
// maximised state can carry both, and is then stored as minimised.
WindowShowState showStateOf(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return WindowShowState::Minimised;
    if (state & Qt::WindowMaximized)
        return WindowShowState::Maximised;
    return WindowShowState::Normal;
}

Qt::WindowState qtStateOf(WindowShowState state)
{
    switch (state) {
    case WindowShowState::Minimised:
        return Qt::WindowMinimized;
    case WindowShowState::Maximised:
        return Qt::WindowMaximized;
    case WindowShowState::Normal:
        break;
    }
    return Qt::WindowNoState;
}

WindowBarAppearance mainWindowBarAppearance()
{
    WindowBarAppearance a;
    a.ButtonWidth = 150;
    a.ButtonHeight = 22;
    a.RegularButtonColor = QColor(226, 225, 219);
    a.AutoSize = true;
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setBold(true);
    a.Font = font;
    a.FontColor = Qt::black;
    return a;
}

} // namespace

// Being a child of the main window gives the controller its lifetime and lets of() find it again.
// Without a data module the recent list gets a null store and is not loaded.
ShellController::ShellController(Twnd_welk_Main &main)
    : QObject(&main)
    , m_main(main)
    , m_mru(dm_welk_Main ? &dm_welk_Main->AppRegistryStorage : nullptr)
{
    setObjectName(QStringLiteral("ShellController"));
    if (dm_welk_Main) {
        m_mru.LoadMRU(dm_welk_Main->AppRegistryStorage);
        refreshRecentItems();
    }

    // The bar's constructor checks the form and raises if it has no MDI area or already holds a
    // bar. Appearance and images are set before the main window receives the bar.
    m_windowBar = new TMDIButtonGroup(&main);
    m_windowBar->setAppearance(mainWindowBarAppearance());
    m_windowBar->setImages(&main.ilWin);
    main.setWindowBar(m_windowBar);
    connect(
        &main, &Twnd_welk_Main::childOpened, m_windowBar, [this](ChildWindow *window, int image) {
            m_windowBar->addWindow(window, image, window->caption());
        });
    connect(&main, &Twnd_welk_Main::childOpened, this, [](ChildWindow *window) {
        QMdiSubWindow *frame = window->subWindow();
        if (!frame)
            return;
        // The value is taken and cleared before it is used, so a stored state is applied once and
        // later changes by the user are not overridden. An invalid variant means
        // restoreChildPlacement left nothing to apply.
        const QVariant state = frame->property(PendingStateProperty);
        frame->setProperty(PendingStateProperty, QVariant());
        if (!state.isValid())
            return;
        if (state.toInt() == int(WindowShowState::Maximised))
            frame->showMaximized();
        else if (state.toInt() == int(WindowShowState::Minimised))
            frame->showMinimized();
    });
}

ShellController::~ShellController() = default;

ShellController &ShellController::of(Twnd_welk_Main &main)
{
    // The empty name matches any direct child of this type. A new controller is parented to the
    // main window, so the next call finds it here.
    if (auto *existing = main.findChild<ShellController *>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new ShellController(main);
}

SettingsStore &ShellController::store() const
{
    return dataModule().AppRegistryStorage;
}

// ---- opening and closing ---------------------------------------------------------------------

void ShellController::OpenConnection(const QString &connectionString)
{
    Tdm_welk_Main &dm = dataModule();
    dm.Database.close();
    dm.Database.setConnectionString(connectionString);
    // The string is read back from the database object, not taken from the argument. The
    // description and properties are prepared before open(), since the caption and the user text
    // below depend on them.
    m_describedSource = describedConnectionString(dm.Database.connectionString());
    dm.ConnectionDescription = DescribeConnection(m_describedSource, dm.ConnectionProperties);
    {
        // The inner block limits the busy cursor to the open itself: it ends before the window is
        // updated, and also when open() throws.
        const BusyCursor busy;
        dm.Database.open();
    }
    if (!dm.Database.connected())
        return;
    m_main.setConnectedCaption(dm.ConnectionDescription);
    m_main.setStatusText(0, userStatusText(dm.ConnectionProperties));
    m_main.ShowExplorer();
    // The lookup keeps a second editor from appearing when one survived from the previous
    // connection, as CloseConnection leaves editors alone.
    if (Options.OpenSQLE && !m_main.FindChild(QLatin1String(QueryWindowClass), QString()))
        m_main.acSQLEditor->trigger();
}

void ShellController::CloseConnection()
{
    // The loop walks its own copy of the list, so windows leaving the main window's list as they
    // close do not disturb it. With windows A, B and C the order is C, B, A.
    const QList<ChildWindow *> windows = m_main.childWindows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        ChildWindow *window = *it;
        const QString kind = window->className();
        if (kind != QLatin1String(TableWindowClass) && kind != QLatin1String(ProcWindowClass))
            continue;
        // A framed child is closed through its frame, so the frame goes with it; a window without
        // one is closed directly.
        if (QMdiSubWindow *frame = window->subWindow())
            frame->close();
        else
            window->close();
    }
    m_main.closeDatabaseDefault();
}

void ShellController::AddMRU(const QString &description,
                             const QString &connectionString,
                             bool write)
{
    // The menu is rebuilt only when the list reports a change.
    if (m_mru.AddMRU(description, connectionString, write))
        refreshRecentItems();
}

void ShellController::refreshRecentItems()
{
    m_main.clearRecentItems();
    const TMRUs &entries = m_mru.entries();
    for (int slot = 0; slot < int(entries.size()); ++slot) {
        // The list is filled from slot 0 without gaps, so the first empty description ends it.
        // With three entries the menu gets slots 0, 1 and 2, the same numbers cmMRUClick uses as
        // indexes.
        if (entries[std::size_t(slot)].Description.isEmpty())
            break;
        m_main.addRecentItem(slot, entries[std::size_t(slot)].Description);
    }
}

void ShellController::acOpenDBExecute()
{
    // The database is closed before the question is asked, so Cancel leaves no database open. The
    // old connection string is still read afterwards as the dialog's starting text.
    CloseConnection();
    Tdm_welk_Main &dm = dataModule();
    QString source = dm.Database.connectionString();
    if (!EditConnectionSource(&m_main, source))
        return;
    if (!source.isEmpty())
        OpenConnection(source);
    // Reached only if OpenConnection did not throw. The connected test also covers an empty
    // source, where nothing was opened, so the list receives only connections that worked.
    if (dm.Database.connected())
        AddMRU(dm.ConnectionDescription, dm.Database.connectionString(), true);
}

void ShellController::openStartRequest(const StartRequest &request)
{
    if (!request.connectionString.isEmpty()) {
        // A refusal concerns the database alone; the scripts below are still opened. An exception
        // while opening the database leaves the method before them.
        if (!databaseCommandsAllowed(m_main.connectionUsers())) {
            informationBox(&m_main, QLatin1String(RunningScriptsRefusal));
        } else {
            CloseConnection();
            OpenConnection(request.connectionString);
            Tdm_welk_Main &dm = dataModule();
            if (dm.Database.connected())
                AddMRU(dm.ConnectionDescription, dm.Database.connectionString(), true);
        }
    }
    for (const QString &script : request.scripts) {
        // The empty editor that opening the database brought takes the first script.
        auto *editor = qobject_cast<Twnd_welk_Query *>(
            m_main.FindChild(QLatin1String(QueryWindowClass), QString()));
        // An editor that already holds text or a name is never reused. With one empty editor and
        // two scripts, the first script goes into it and the second gets a new window.
        if (!editor || !editor->isEmptyAndUnnamed()) {
            m_main.openSqlEditor();
            // The new editor is found by its name, built from EditorCount after the opening: a
            // count of 2 looks for "SQL Editor #2". Searching without a name could return an older
            // editor.
            editor = qobject_cast<Twnd_welk_Query *>(
                m_main.FindChild(QLatin1String(QueryWindowClass),
                                 QStringLiteral("SQL Editor #%1").arg(m_main.EditorCount)));
        }
        if (editor)
            editor->openFile(script);
    }
    m_main.activateWindow();
    m_main.raise();
}

void ShellController::cmMRUClick(int slot)
{
    if (m_main.connectionUsers() > 0)
        return;
    const TMRUs &entries = m_mru.entries();
    // The range is tested before the entry is read, and the whole check precedes CloseConnection,
    // so a bad or empty slot leaves the current database open.
    if (slot < 0 || slot >= int(entries.size()) || entries[std::size_t(slot)].Description.isEmpty())
        return;
    CloseConnection();
    // Raises, like a failed open, when the entry's stored password could not be unsealed.
    OpenConnection(m_mru.connectionToOpen(slot));
}

// ---- dialogs ---------------------------------------------------------------------------------

void ShellController::acPrefsExecute()
{
    if (!EditPreferences(&m_main, Options))
        return;
    // Saved right away and not just at exit. The editing keys take effect at once, while the
    // command timeout waits if a script is running.
    store().saveOptions(Options);
    TextControl::setStandardEditingKeys(Options.StandardKeys != 0);
    // A run using the connection takes it at the next Execute instead.
    if (m_main.RunningScripts == 0)
        dataModule().Database.setCommandTimeout(Options.CommandTimeout);
}

void ShellController::showDatabaseProperties()
{
    Tdm_welk_Main &dm = dataModule();
    ShowDatabaseProperties(&m_main, m_describedSource, dm.Database.connectionString());
}

// ---- settings --------------------------------------------------------------------------------

void ShellController::restoreSettings()
{
    SettingsStore &settings = store();
    if (const std::optional<WindowPlacement> placement
        = settings.readPlacement(SettingsPath::Main)) {
        // The screen the placement stands on, else the main one; its frame is not counted.
        const QRect saved = placement->geometry;
        // The centre decides the screen: a window at 100,100 sized 800 by 600 is looked up at
        // 499,399. If that point lies on no present screen, the main screen is used, and
        // clampToScreen fits the rectangle to it.
        QScreen *screen = QGuiApplication::screenAt(saved.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        m_main.setGeometry(screen ? clampToScreen(saved, screen->availableGeometry()) : saved);
        // Set after the geometry, so a maximised window has the stored rectangle to return to.
        if (placement->state != WindowShowState::Normal)
            m_main.setWindowState(qtStateOf(placement->state));
    }
    m_main.setExplorerPanelWidth(settings.readExplorerWidth());
    settings.loadOptions(Options);
    // These calls pass on values just read by loadOptions and so must follow it; before it they
    // would apply the old ones.
    TextControl::setStandardEditingKeys(Options.StandardKeys != 0);
    setSqliteBusyTimeout(Options.BusyTimeout);
    dataModule().Database.setCommandTimeout(Options.CommandTimeout);
}

void ShellController::saveSettings()
{
    WindowPlacement placement;
    placement.state = showStateOf(m_main.windowState());
    // For a maximised or minimised window this stores the rectangle it returns to, not the one it
    // fills now. An invalid normal geometry falls back to the current one.
    placement.geometry
        = m_main.normalGeometry().isValid() ? m_main.normalGeometry() : m_main.geometry();
    store().saveMainWindow(placement, m_main.explorerPanelWidth(), Options);
}

void ShellController::restoreChildPlacement(ChildWindow &window)
{
    QMdiSubWindow *frame = window.subWindow();
    if (!frame)
        return;
    // The bytes are kept in a named variable because QLatin1String only points at them; a
    // temporary would be gone before the store reads the path.
    const QByteArray path = window.placementPath().toLatin1();
    if (path.isEmpty())
        return;
    const std::optional<WindowPlacement> placement
        = store().readPlacement(QLatin1String(path.constData(), path.size()));
    if (!placement)
        return;
    frame->setGeometry(placement->geometry);
    // The state is only noted here and applied by the childOpened handler in the constructor. A
    // normal state needs no note.
    if (placement->state != WindowShowState::Normal)
        frame->setProperty(PendingStateProperty, int(placement->state));
}

void ShellController::saveChildPlacement(ChildWindow &window)
{
    QMdiSubWindow *frame = window.subWindow();
    const QByteArray path = window.placementPath().toLatin1();
    if (!frame || path.isEmpty() || frame->property(PlacementSavedProperty).toBool())
        return;
    // Marked before showNormal() and the write, so a further call for this frame returns early and
    // cannot replace the stored state with the normal one.
    frame->setProperty(PlacementSavedProperty, true);
    WindowPlacement placement;
    // Read before showNormal() below, which would otherwise turn every state into a normal one.
    placement.state = showStateOf(frame->windowState());
    // Only the frame knows where it goes back to; the window is closing, so it may go there.
    if (placement.state != WindowShowState::Normal)
        frame->showNormal();
    placement.geometry = frame->geometry();
    store().writePlacement(QLatin1String(path.constData(), path.size()), placement);
}

// ---- hooks -----------------------------------------------------------------------------------

void registerShell()
{
    // The lambdas capture nothing and look the controller up at each call, so they can be
    // installed before any main window exists.
    MainWindowHooks &hooks = Twnd_welk_Main::hooks();
    hooks.loadRecent = [](Twnd_welk_Main &main) {
        // The call itself is the work: creating the controller loads the recent list and adds the
        // window bar.
        ShellController::of(main);
    };
    hooks.openDatabase = [](Twnd_welk_Main &main) {
        ShellController::of(main).acOpenDBExecute();
    };
    hooks.closeDatabase = [](Twnd_welk_Main &main) {
        ShellController::of(main).CloseConnection();
    };
    hooks.databaseProperties = [](Twnd_welk_Main &main) {
        ShellController::of(main).showDatabaseProperties();
    };
    hooks.preferences = [](Twnd_welk_Main &main) {
        ShellController::of(main).acPrefsExecute();
    };
    hooks.openRecent = [](Twnd_welk_Main &main, int slot) {
        ShellController::of(main).cmMRUClick(slot);
    };
    hooks.restoreSettings = [](Twnd_welk_Main &main) {
        ShellController::of(main).restoreSettings();
    };
    hooks.saveSettings = [](Twnd_welk_Main &main) {
        ShellController::of(main).saveSettings();
    };
    hooks.restoreChildPlacement = [](ChildWindow &window) {
        // These two hooks receive only the child, so the main window comes from the global
        // pointer. While that is null, placements are neither read nor written.
        if (wnd_welk_Main)
            ShellController::of(*wnd_welk_Main).restoreChildPlacement(window);
    };
    hooks.saveChildPlacement = [](ChildWindow &window) {
        if (wnd_welk_Main)
            ShellController::of(*wnd_welk_Main).saveChildPlacement(window);
    };
}
