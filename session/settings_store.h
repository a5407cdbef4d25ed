#pragma once

#include "session/secret_box.h"

#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRect>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;
struct TSessionOptions;

// Paths below the root, one per window kind (all windows of a kind share theirs).
namespace SettingsPath {
inline constexpr QLatin1String Main("wnd_welk_Main");
inline constexpr QLatin1String Query("wnd_welk_Query");
inline constexpr QLatin1String History("wnd_welk_History");
inline constexpr QLatin1String Table("wnd_welk_Table");
inline constexpr QLatin1String Proc("wnd_welk_Proc");
inline constexpr QLatin1String BLOBEdit("wnd_welk_BLOBEdit");
inline constexpr QLatin1String MRU("MRU");
} // namespace SettingsPath

enum class WindowShowState { Normal, Minimised, Maximised };

// Where a window was: its state and its normal (not maximised) frame geometry.
struct WindowPlacement
{
    WindowShowState state = WindowShowState::Normal;
    QRect geometry;

    bool operator==(const WindowPlacement &) const = default;
};

// The per-user settings store: an INI file in the user's config folder
// ("<config>/Brenk/Welkor.ini"), every key below the group "Software/Brenk/Welkor/1.x".
// Reading never fails: a missing value, a value that does not parse, and a file that cannot
// be read or parsed at all all give the defaults, silently; a damaged file is replaced by the
// next save. Every write is synced at once: the new contents are checked on disk before they
// replace the file through a SafeFile, so a failed write (a full disk) leaves the old file and
// raises LayerError; the changes stay in memory for the next save. The file is mode 0600. Passwords
// are sealed by secrets() before they are stored. Not thread-safe: use from the user-interface
// thread.
class SettingsStore
{
public:
    static constexpr int DefaultExplorerWidth = 225;

    // The user's store and key file.
    SettingsStore();
    // A store in the given file, sealing with the given key file (tests, other profiles).
    SettingsStore(const QString &filePath, const QString &keyPath);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static QString defaultFilePath();
    QString filePath() const;
    // False while the file found at start could not be read or parsed (all reads give
    // defaults); true again once a save has replaced it.
    bool storedValuesUsable() const { return m_usable; }

    // A window's placement; nullopt when none (complete) is stored.
    std::optional<WindowPlacement> readPlacement(QLatin1String windowPath) const;
    void writePlacement(QLatin1String windowPath, const WindowPlacement &placement);

    // "OEPanel.Width" of the main window; DefaultExplorerWidth when not stored.
    int readExplorerWidth() const;

    // The option values of the main window into `options`, each missing one at its default;
    // "FormatType" true gives 1 (column format).
    void loadOptions(TSessionOptions &options) const;
    // "CommandTimeout" (seconds, 0: none); the default when missing or not a sane number.
    int readCommandTimeout() const;
    // "BusyTimeout" (seconds an SQLite connection waits for a lock, 0: none), likewise.
    int readBusyTimeout() const;
    // Writes the six option values at once; "FormatType" is true exactly when it is 1.
    void saveOptions(const TSessionOptions &options);

    // Everything the main window keeps, written with one sync when it closes.
    void saveMainWindow(const WindowPlacement &placement,
                        int explorerWidth,
                        const TSessionOptions &options);

    // A boolean text value: "TRUE", "YES", "Y" read as true, "FALSE", "NO", "N" as false
    // (any case); anything else is the default. Written as "TRUE" or "FALSE".
    bool readBool(QLatin1String path, const QString &name, bool defaultValue) const;
    void writeBool(QLatin1String path, const QString &name, bool value);

    // The "MRU" values as (name, data), in the order the store lists them. Names may hold
    // any character ("\\SRV\Sales", "/home/u/a.db"); they are escaped in the file.
    QList<QPair<QString, QString>> readMRUValues() const;
    // Writes (or overwrites) the given values; values not named are kept.
    void writeMRUValues(const QList<QPair<QString, QString>> &values);

    SecretBox &secrets() { return m_secrets; }

private:
    // A whole number of seconds under the main path; byDefault when missing or not sane.
    int readSeconds(QLatin1String name, int byDefault) const;
    void open();
    void sync();
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    QStringList childKeys(const QString &group) const;
    void setBool(QLatin1String path, const QString &name, bool value);
    void setOptions(const TSessionOptions &options);
    void setPlacement(QLatin1String windowPath, const WindowPlacement &placement);

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings; // the file as read; never written through
    QMap<QString, QVariant> m_changes;     // values set since the last save
    SecretBox m_secrets;
    bool m_usable = true;
};

// Seconds every SQLite connection opened from now on waits for a lock another connection
// holds, natively and through the SQLite ODBC driver: the stored "BusyTimeout" (read once)
// until set. Any thread.
int sqliteBusyTimeout();
void setSqliteBusyTimeout(int seconds);
