#pragma once

#include "session/connection.h"
#include "session/event_log.h"
#include "session/query.h"
#include "session/settings_store.h"
#include "session/statement_kind.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class Table;

// The six options that steer script runs. All bytes are 0 until the main window restores them.
struct TSessionOptions
{
    std::uint8_t FormatType = 0; // 0 table layout, 1 column format
    std::uint8_t ClearBuffer = 0;
    std::uint8_t OnlyErrors = 0;
    std::uint8_t ExtendBLOB = 0;
    std::uint8_t StopOnError = 0;
    std::uint8_t OpenSQLE = 0;
    // Seconds a statement may run before it is cancelled; 0: no limit.
    std::int32_t CommandTimeout = 15;
    // Ctrl+Z undoes in the text controls (off: Ctrl+Z redoes, Alt+Backspace undoes).
    std::uint8_t StandardKeys = 0;
    // Seconds an SQLite connection waits for a lock another connection holds; 0: none.
    std::int32_t BusyTimeout = 5;
};

// The program-wide options record.
extern TSessionOptions Options;

// Everything shared by the windows of the one session: the connection, a shared query and
// table, the query history lines, the properties and description of the open connection and
// the import log. One instance, created before the main window, alive until the program ends.
class Tdm_welk_Main
{
public:
    // Loads the history lines from historyPath; any failure leaves them empty, silently.
    explicit Tdm_welk_Main(const QString &historyPath);
    // The same with the settings store in the given files (tests, other profiles).
    Tdm_welk_Main(const QString &historyPath, const QString &settingsPath, const QString &keyPath);
    ~Tdm_welk_Main();

    Connection Database;
    ::Query Query;
    std::unique_ptr<::Table> Table;
    QStringList HistoryList;
    QStringList ConnectionProperties; // name=value lines of the last connection string opened
    QString ConnectionDescription;
    TEventLog EventLog;
    // The per-user settings store (options, placements, recent connections).
    SettingsStore AppRegistryStorage;

    const QString &historyPath() const { return m_historyPath; }

private:
    QString m_historyPath;
};

// The one instance (set while it exists).
extern Tdm_welk_Main *dm_welk_Main;

// Where the history file lives: "<user data folder>/welkor.shf".
QString defaultHistoryPath();
// Where editor #1 keeps its script: "<user data folder>/welkor.sql".
QString defaultAutosavePath();
