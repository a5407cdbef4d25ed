#pragma once

#include "common/object_kind.h"
#include "common/ui/explorer_frame.h"
#include "common/ui/image_list.h"
#include "common/ui/window_host.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class ChildWindow;
class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSplitter;
class QToolBar;
class Twnd_welk_Main;

// What later parts of the program plug into the main window. Set the members before the main
// window is created (construction runs loadRecent); an empty member keeps the default.
struct MainWindowHooks
{
    // At construction, after the counters are set: read the recent-connection list.
    std::function<void(Twnd_welk_Main &)> loadRecent;
    // File, Open (acOpenDB).
    std::function<void(Twnd_welk_Main &)> openDatabase;
    // File, Close (acCloseDB) and the last step of closing the main window. Default: close
    // the connection, caption "Welkor", empty status panels, rebuild the explorer.
    std::function<void(Twnd_welk_Main &)> closeDatabase;
    // OpenObject(okDatabase, ...): the database properties dialog.
    std::function<void(Twnd_welk_Main &)> databaseProperties;
    // File, Preferences (acPrefs).
    std::function<void(Twnd_welk_Main &)> preferences;
    // A recent-connection item of the File menu was chosen (slot from 0).
    std::function<void(Twnd_welk_Main &, int slot)> openRecent;
    // First showing: placement, explorer panel width, options. Closing: the same, saved.
    std::function<void(Twnd_welk_Main &)> restoreSettings;
    std::function<void(Twnd_welk_Main &)> saveSettings;
    // A child window's placement: restored before it is first shown, saved when it closes.
    std::function<void(ChildWindow &)> restoreChildPlacement;
    std::function<void(ChildWindow &)> saveChildPlacement;
};

// The program's main window: menus, tool bar, window bar slot, object explorer panel, MDI area
// and status bar. Creates, finds and arranges the child windows, keeps the commands' enabled
// state current whenever the program is idle, and closes the database when it closes.
class Twnd_welk_Main : public QMainWindow, public WindowHost
{
    Q_OBJECT

public:
    // Scripts running, and windows reading, on the connection: while any, the connection is
    // neither closed nor replaced.
    qint32 connectionUsers() const;
    explicit Twnd_welk_Main(QWidget *parent = nullptr);
    ~Twnd_welk_Main() override;

    static MainWindowHooks &hooks();

    QAction *acOpenDB = nullptr;
    QAction *acCloseDB = nullptr;
    QAction *acProps = nullptr;
    QAction *acPrefs = nullptr;
    QAction *acExit = nullptr;
    QAction *acExplorer = nullptr;
    QAction *acSQLEditor = nullptr;
    QAction *acHistory = nullptr;
    QAction *acAbout = nullptr;
    QAction *WindowCascade1 = nullptr;
    QAction *WindowTileHorizontal1 = nullptr;
    QAction *WindowTileVertical1 = nullptr;

    ChildWindow *FindChild(const QString &className, const QString &caption) const override;
    // Also announces a new window with childOpened.
    ChildWindow *OpenChild(const QString &className,
                           const QString &caption,
                           bool alwaysNew,
                           int imageIndex) override;
    void OpenObject(const DbObject &object, const QString &caption = QString()) override;
    void bringToFront(ChildWindow *window) override;
    void openSqlEditor() override;
    QWidget *hostWidget() override { return this; }
    // Creates (first time) or refreshes the explorer and shows its panel.
    void ShowExplorer();
    ExplorerFrame *explorer() const { return m_explorer; }

    // Open child windows from front to back (the most recently active first).
    QList<ChildWindow *> childWindows() const;

    // Enables the commands: the main window's, then every child's from the last to the first,
    // then the explorer's. Runs whenever the event loop is about to wait; a script run calls
    // it once at its start.
    void idleUpdate() override;

    // Caption and application title for the connection states.
    void setConnectedCaption(const QString &description);
    void setClosedCaption();

    // The two status panels: 0 (150 wide, centred: the connection's user) and 1 (50 wide).
    void setStatusText(int panel, const QString &text);
    QString statusText(int panel) const;

    // Recent-connection items at the end of the File menu (after Exit and a separator).
    void addRecentItem(int slot, const QString &caption);
    void clearRecentItems();
    QList<QAction *> recentItems() const { return m_recentItems; }

    // Container below the tool bar, across the whole width, that takes the window bar.
    QWidget *windowBarSlot() const { return m_windowBarSlot; }
    // Puts the window bar into its slot (the slot takes ownership).
    void setWindowBar(QWidget *bar);

    QMdiArea *mdiArea() const { return m_mdiArea; }
    QWidget *explorerPanel() const { return OEPanel; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *windowsMenu() const { return m_windowsMenu; }

    // Width of the explorer panel (kept while the panel is hidden).
    int explorerPanelWidth() const;
    void setExplorerPanelWidth(int width);

    // The default close: connection closed, "Welkor" caption, status panels emptied,
    // explorer rebuilt (failures there ignored).
    void closeDatabaseDefault();

Q_SIGNALS:
    // A new child window was created by OpenChild (the window bar adds its button).
    void childOpened(ChildWindow *window, int imageIndex);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createCentralArea();

    void acSQLEditorExecute();
    void acHistoryExecute();
    void acAboutExecute();
    void acCloseDBExecute();
    // Open, Close and the recent connections wait while scripts run; says so when refusing.
    bool refusedWhileRunning();
    int cascadeStep() const;
    void placeNewFrame(QMdiSubWindow *frame);
    void cascadeChildren();
    void tileChildren(Qt::Orientation orientation);
    void fillWindowsMenu();
    void setCaption(const QString &caption);
    void onChildClosing(ChildWindow *window);

    QMdiSubWindow *frameOf(const ChildWindow *window) const;

    QMdiArea *m_mdiArea = nullptr;
    QWidget *m_windowBarSlot = nullptr;
    QWidget *OEPanel = nullptr;
    QSplitter *m_splitter = nullptr;
    QPointer<ExplorerFrame> m_explorer;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_windowsMenu = nullptr;
    QAction *m_windowsListSeparator = nullptr;
    QList<QAction *> m_windowListActions;
    QList<QAction *> m_recentItems;
    QToolBar *m_toolBar = nullptr;
    QLabel *m_statusPanels[2] = {nullptr, nullptr};
    int m_panelWidth = 225;
    bool m_shownOnce = false;
    bool m_inIdleUpdate = false;
    QMetaObject::Connection m_idleConnection;
};

// The one main window (set while it exists).
extern Twnd_welk_Main *wnd_welk_Main;
