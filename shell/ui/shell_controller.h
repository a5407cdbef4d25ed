#pragma once

#include "shell/command_line.h"
#include "shell/mru.h"

#include <QObject>
#include <QString>

class ChildWindow;
class SettingsStore;
class TMDIButtonGroup;
class Twnd_welk_Main;

// The shell's part of the main window: opening and closing the database, the recent
// connections, the preferences and database properties dialogs, the settings that outlive
// the program and the window bar. One per main window, owned by it.
class ShellController : public QObject
{
    Q_OBJECT

public:
    // Reads the recent-connection list and puts the window bar on the main window.
    explicit ShellController(Twnd_welk_Main &main);
    ~ShellController() override;

    // The main window's controller, made on first use.
    static ShellController &of(Twnd_welk_Main &main);

    // Closes, sets and opens the connection; on success sets caption and user text, shows the
    // explorer and opens an SQL editor when OpenSQLE asks for one and none is open. A failure
    // propagates with the provider's error; the database then stays closed.
    void OpenConnection(const QString &connectionString);
    // Closes the table and procedure windows (last to first), then the connection; caption,
    // status panels and explorer show that no database is open.
    void CloseConnection();
    // Adds the entry (see RecentConnections::AddMRU) and refreshes the File menu items.
    void AddMRU(const QString &description, const QString &connectionString, bool write);

    // The database and scripts named on a command line (this program's, or a later start's):
    // the database opens as File, Open does it (refused while scripts run), each script in a new
    // SQL editor. Failures raise, for the caller's error box.
    void openStartRequest(const StartRequest &request);

    // File, Open: close, ask for the source, open, remember.
    void acOpenDBExecute();
    // A recent-connection item (slot from 0); refused while scripts run.
    void cmMRUClick(int slot);
    void acPrefsExecute();
    void showDatabaseProperties();

    // Main window placement, explorer width and options: read at first show, written at close.
    void restoreSettings();
    void saveSettings();
    // A child window's placement under its placementPath().
    void restoreChildPlacement(ChildWindow &window);
    void saveChildPlacement(ChildWindow &window);

    const RecentConnections &MRU() const { return m_mru; }
    TMDIButtonGroup *MDIBG() const { return m_windowBar; }

private:
    SettingsStore &store() const;
    void refreshRecentItems();

    Twnd_welk_Main &m_main;
    RecentConnections m_mru;
    // The text the properties of the last connection opened were split from.
    QString m_describedSource;
    TMDIButtonGroup *m_windowBar = nullptr;
};

// Plugs the shell into the main window (Twnd_welk_Main::hooks()). Call before the main window
// is created.
void registerShell();
