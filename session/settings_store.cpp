/*
 * Keeps the program's settings in an INI file that is only ever replaced as a whole. Setters put
 * values into a map of pending changes; reads of a usable store look there first and then in the
 * opened QSettings object. Saving merges both into a staging file, compares what arrived there and
 * replaces the store with it, and only then drops the pending changes and opens the file again.
 * Typed readers turn the stored text into placements, flags and timeouts, with a fallback for what
 * is absent or malformed. The SQLite busy timeout is also cached for the whole process, apart from
 * any store object.
 */
#include "session/settings_store.h"

#include "session/data_module.h"
#include "session/db_error.h"
#include "session/posix_file.h"
#include "session/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

namespace {

// Every key starts with this. Changing it, or one of the option names below, leaves values saved
// under the old key unread.
const QLatin1String Root("Software/Brenk/Welkor/1.x");

QString groupOf(QLatin1String path)
{
    return Root + QLatin1Char('/') + path;
}

// The name goes in as it is, so one that may hold a slash has to pass encodeValueName() first.
QString keyOf(QLatin1String path, const QString &name)
{
    return groupOf(path) + QLatin1Char('/') + name;
}

// QSettings takes '/' (and on some versions '\') as a group separator, so a value name such
// as "\\SRV\Sales" or "/home/u/a.db" is escaped before it becomes a key.
QString encodeValueName(const QString &name)
{
    // '%' is escaped as well, so text that already looks like a code survives: "a%2Fb" becomes
    // "a%252Fb" and decodes to "a%2Fb" again. "/home/u/a.db" becomes "%2Fhome%2Fu%2Fa.db".
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            out += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

// Undoes just the three codes encodeValueName() makes, in upper or lower case. Any other '%' is
// kept, so "50%" and "%41" come back unchanged.
QString decodeValueName(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == QLatin1Char('%') && i + 2 < key.size()) {
            const QString code = key.mid(i + 1, 2).toUpper();
            const QChar c = code == QLatin1String("25")   ? QLatin1Char('%')
                            : code == QLatin1String("2F") ? QLatin1Char('/')
                            : code == QLatin1String("5C") ? QLatin1Char('\\')
                                                          : QChar();
            if (!c.isNull()) {
                out += c;
                // Skips the two characters of the code, while the loop's own step passes the '%'.
                // A decoded '%' is therefore never read again as the start of a code.
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    return out;
}

// Text that is neither, such as "1" or an empty one, gives no value, and readBool() then uses its
// default.
std::optional<bool> parseBool(const QString &text)
{
    for (const char *t : {"TRUE", "YES", "Y"}) {
        if (text.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const char *f : {"FALSE", "NO", "N"}) {
        if (text.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

// Writes the words that parseState() looks for, so a change to one must be made in both.
QString stateText(WindowShowState state)
{
    switch (state) {
    case WindowShowState::Minimised:
        return QStringLiteral("Minimised");
    case WindowShowState::Maximised:
        return QStringLiteral("Maximised");
    case WindowShowState::Normal:
        break;
    }
    return QStringLiteral("Normal");
}

// Unknown or empty text means Normal, so a placement stored without a state can still be used.
WindowShowState parseState(const QString &text)
{
    if (text.compare(QLatin1String("Minimised"), Qt::CaseInsensitive) == 0)
        return WindowShowState::Minimised;
    if (text.compare(QLatin1String("Maximised"), Qt::CaseInsensitive) == 0)
        return WindowShowState::Maximised;
    return WindowShowState::Normal;
}

const QLatin1String OptOnlyErrors("OnlyErrors");
const QLatin1String OptStopOnError("StopOnError");
const QLatin1String OptClearBuffer("ClearBuffer");
const QLatin1String OptFormatType("FormatType");
const QLatin1String OptExtendBLOB("ExtendBLOB");
const QLatin1String OptOpenSQLE("OpenSQLE");
const QLatin1String OptCommandTimeout("CommandTimeout");
const QLatin1String OptStandardKeys("StandardKeys");
const QLatin1String OptBusyTimeout("BusyTimeout");
// Longer timeouts are taken for a mistake in the stored value.
constexpr int MaxCommandTimeout = 7 * 24 * 3600;
const QLatin1String ExplorerWidth("OEPanel.Width");

} // namespace

SettingsStore::SettingsStore()
    : SettingsStore(defaultFilePath(), SecretBox::defaultKeyPath())
{}

SettingsStore::SettingsStore(const QString &filePath, const QString &keyPath)
    : m_filePath(filePath)
    , m_secrets(keyPath)
{
    open();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultFilePath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Brenk/Welkor.ini"));
}

QString SettingsStore::filePath() const
{
    return m_filePath;
}

// Runs in the constructor and again after each successful save, so reads then come from the file
// just written and a store that was damaged can become usable.
void SettingsStore::open()
{
    m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    // A damaged file is never read from (all reads give defaults) nor written through this
    // object: the next save replaces it whole.
    m_usable = m_settings->status() == QSettings::NoError;
}

// A pending change wins, so a value just set is found before sync() has written it. An invalid
// QVariant means there is no value.
QVariant SettingsStore::value(const QString &key) const
{
    const auto changed = m_changes.constFind(key);
    if (changed != m_changes.cend())
        return *changed;
    return m_usable ? m_settings->value(key) : QVariant();
}

// Only notes the change; the file stays as it is until sync(). A second call for the same key
// replaces the first.
void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    m_changes.insert(key, value);
}

QStringList SettingsStore::childKeys(const QString &group) const
{
    QStringList keys;
    if (m_usable) {
        // Without the matching endGroup(), m_settings would put this group before every later key.
        m_settings->beginGroup(group);
        keys = m_settings->childKeys();
        m_settings->endGroup();
    }
    // The closing slash keeps similar groups apart. For the group "A/B", the pending key "A/B/x"
    // gives "x", "A/BC/x" does not match, and "A/B/C/x" is left out because it lies a level
    // deeper.
    const QString prefix = group + QLatin1Char('/');
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const QString key = it.key().mid(prefix.size());
        if (!key.contains(QLatin1Char('/')) && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

// QSettings writes through QSaveFile, which does not see a write that fails while the file
// is flushed at its end: on a full disk it reports success and puts an empty file in place
// of the old one. So QSettings writes a staging file only, which is read back and compared,
// and the checked bytes replace the store through a SafeFile.
void SettingsStore::sync()
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    QDir().mkpath(folder);
    const auto failed = [this](const QString &reason) {
        return LayerError(
            QStringLiteral("Cannot write the settings file %1: %2").arg(m_filePath, reason));
    };

    // Saved values go in first and pending ones over them. A damaged store adds nothing, so the
    // new file then holds the pending changes alone.
    QMap<QString, QVariant> all;
    if (m_usable) {
        for (const QString &key : m_settings->allKeys())
            all.insert(key, m_settings->value(key));
    }
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        all.insert(it.key(), it.value());

    const QString staging
        = QDir(folder).filePath(QStringLiteral(".%1.%2.new")
                                    .arg(QFileInfo(m_filePath).fileName())
                                    .arg(QRandomGenerator::global()->generate64(), 0, 36));
    // Removes the staging file on every way out, after success as well as on an exception.
    const auto removeStaging = qScopeGuard([&staging] { QFile::remove(staging); });
    // Passwords are sealed, but descriptions and hosts are nobody else's business either:
    // QSaveFile keeps the mode of the file it replaces.
    preparePrivateFile(staging);
    {
        QSettings writer(staging, QSettings::IniFormat);
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            writer.setValue(it.key(), it.value());
        writer.sync();
        if (writer.status() != QSettings::NoError)
            throw failed(QStringLiteral("its new contents cannot be written."));
    }
    {
        const QSettings check(staging, QSettings::IniFormat);
        // Values are compared as text because an INI file gives strings back: the number 240
        // returns as "240". The key count catches extra keys, which the loop over the expected
        // ones would not notice.
        bool same = check.status() == QSettings::NoError && check.allKeys().size() == all.size();
        for (auto it = all.cbegin(); same && it != all.cend(); ++it)
            same = check.value(it.key()).toString() == it.value().toString();
        if (!same)
            throw failed(QStringLiteral("its new contents did not reach the disk whole."));
    }
    QFile file(staging);
    if (!file.open(QIODevice::ReadOnly))
        throw failed(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw failed(file.errorString());
    SafeFileOptions options;
    // The store gets mode 0600 even when the file it replaces was readable by others.
    options.privateFile = true;
    try {
        writeFileSafely(m_filePath, bytes, options);
    } catch (const FileWriteError &error) {
        // failed() names the file already, so the bare reason is preferred; an error that carries
        // none gives its whole message.
        throw failed(error.reason().isEmpty() ? error.message() : error.reason());
    }
    // Reached only once the store has been replaced. A failed save keeps the pending changes, and
    // the next sync() includes them again.
    m_changes.clear();
    open();
}

std::optional<WindowPlacement> SettingsStore::readPlacement(QLatin1String windowPath) const
{
    if (!m_usable)
        return std::nullopt;
    int numbers[4] = {};
    const char *names[4] = {"Left", "Top", "Width", "Height"};
    // All four numbers are needed; if one is absent or malformed there is no placement at all.
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = value(keyOf(windowPath, QLatin1String(names[i]))).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size must be positive. Left and Top may be negative, as on a screen to the left of
    // the main one.
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    WindowPlacement placement;
    placement.geometry = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    placement.state = parseState(value(keyOf(windowPath, QStringLiteral("State"))).toString());
    return placement;
}

// Queues the values without saving, so saveMainWindow() can add more before a single sync().
void SettingsStore::setPlacement(QLatin1String windowPath, const WindowPlacement &placement)
{
    const QRect &g = placement.geometry;
    setValue(keyOf(windowPath, QStringLiteral("State")), stateText(placement.state));
    setValue(keyOf(windowPath, QStringLiteral("Left")), g.x());
    setValue(keyOf(windowPath, QStringLiteral("Top")), g.y());
    setValue(keyOf(windowPath, QStringLiteral("Width")), g.width());
    setValue(keyOf(windowPath, QStringLiteral("Height")), g.height());
}

void SettingsStore::writePlacement(QLatin1String windowPath, const WindowPlacement &placement)
{
    setPlacement(windowPath, placement);
    sync();
}

int SettingsStore::readExplorerWidth() const
{
    if (!m_usable)
        return DefaultExplorerWidth;
    bool ok = false;
    const int width = value(keyOf(SettingsPath::Main, ExplorerWidth)).toInt(&ok);
    // Zero is accepted as a width; a negative or unreadable one gives the default.
    return ok && width >= 0 ? width : DefaultExplorerWidth;
}

bool SettingsStore::readBool(QLatin1String path, const QString &name, bool defaultValue) const
{
    if (!m_usable)
        return defaultValue;
    const QVariant stored = value(keyOf(path, name));
    // An invalid value means the key is absent; text that parseBool() cannot read ends with the
    // same default.
    if (!stored.isValid())
        return defaultValue;
    return parseBool(stored.toString()).value_or(defaultValue);
}

void SettingsStore::setBool(QLatin1String path, const QString &name, bool value)
{
    setValue(keyOf(path, name), boolText(value));
}

void SettingsStore::writeBool(QLatin1String path, const QString &name, bool value)
{
    setBool(path, name, value);
    sync();
}

void SettingsStore::loadOptions(TSessionOptions &options) const
{
    const auto flag = [this](QLatin1String name, bool defaultValue) -> std::uint8_t {
        return readBool(SettingsPath::Main, name, defaultValue) ? 1 : 0;
    };
    options.OnlyErrors = flag(OptOnlyErrors, false);
    options.StopOnError = flag(OptStopOnError, false);
    // This flag and OpenSQLE are the two that are on when nothing is stored.
    options.ClearBuffer = flag(OptClearBuffer, true);
    options.FormatType = flag(OptFormatType, false);
    options.ExtendBLOB = flag(OptExtendBLOB, false);
    options.OpenSQLE = flag(OptOpenSQLE, true);
    options.CommandTimeout = readCommandTimeout();
    options.StandardKeys = flag(OptStandardKeys, false);
    options.BusyTimeout = readBusyTimeout();
}

// Accepts 0 to 604800 seconds (7 * 24 * 3600), both ends included. 604801, -1 or "abc" gives
// byDefault.
int SettingsStore::readSeconds(QLatin1String name, int byDefault) const
{
    if (!m_usable)
        return byDefault;
    bool ok = false;
    const int seconds = value(keyOf(SettingsPath::Main, name)).toInt(&ok);
    return ok && seconds >= 0 && seconds <= MaxCommandTimeout ? seconds : byDefault;
}

int SettingsStore::readCommandTimeout() const
{
    // The default comes from a fresh TSessionOptions, so it is not repeated here.
    return readSeconds(OptCommandTimeout, TSessionOptions().CommandTimeout);
}

int SettingsStore::readBusyTimeout() const
{
    return readSeconds(OptBusyTimeout, TSessionOptions().BusyTimeout);
}

namespace {

std::atomic<int> busyTimeout = -1; // -1: not read yet

} // namespace

// Reads the settings file at its default path while the cache is unset and then keeps the number.
// Saving options does not touch the cache; a new timeout takes effect here through
// setSqliteBusyTimeout().
int sqliteBusyTimeout()
{
    int seconds = busyTimeout;
    if (seconds < 0) {
        seconds = SettingsStore().readBusyTimeout();
        busyTimeout = seconds;
    }
    return seconds;
}

void setSqliteBusyTimeout(int seconds)
{
    // A negative number would mark the cache as unread, so -5 is kept as 0.
    busyTimeout = std::max(seconds, 0);
}

void SettingsStore::setOptions(const TSessionOptions &options)
{
    setBool(SettingsPath::Main, OptOnlyErrors, options.OnlyErrors != 0);
    setBool(SettingsPath::Main, OptStopOnError, options.StopOnError != 0);
    setBool(SettingsPath::Main, OptClearBuffer, options.ClearBuffer != 0);
    // Only the value 1 is stored as TRUE; a 2 would be stored as FALSE and loaded as 0.
    setBool(SettingsPath::Main, OptFormatType, options.FormatType == 1);
    setBool(SettingsPath::Main, OptExtendBLOB, options.ExtendBLOB != 0);
    setBool(SettingsPath::Main, OptOpenSQLE, options.OpenSQLE != 0);
    setValue(keyOf(SettingsPath::Main, OptCommandTimeout), options.CommandTimeout);
    setBool(SettingsPath::Main, OptStandardKeys, options.StandardKeys != 0);
    setValue(keyOf(SettingsPath::Main, OptBusyTimeout), options.BusyTimeout);
}

void SettingsStore::saveOptions(const TSessionOptions &options)
{
    setOptions(options);
    sync();
}

// Queues placement, width and options and then syncs once, so they reach the file together or not
// at all.
void SettingsStore::saveMainWindow(const WindowPlacement &placement,
                                   int explorerWidth,
                                   const TSessionOptions &options)
{
    setPlacement(SettingsPath::Main, placement);
    setValue(keyOf(SettingsPath::Main, ExplorerWidth), explorerWidth);
    setOptions(options);
    sync();
}

QList<QPair<QString, QString>> SettingsStore::readMRUValues() const
{
    QList<QPair<QString, QString>> values;
    if (!m_usable)
        return values;
    const QString group = groupOf(SettingsPath::MRU);
    // The value is looked up by the key in its escaped form; only the name handed out is decoded.
    // The data comes back as stored, with nothing unsealed.
    for (const QString &key : childKeys(group))
        values.append({decodeValueName(key), value(group + QLatin1Char('/') + key).toString()});
    return values;
}

void SettingsStore::writeMRUValues(const QList<QPair<QString, QString>> &values)
{
    // Names missing from the list keep what is stored for them, since nothing is removed here.
    for (const auto &[name, data] : values)
        setValue(keyOf(SettingsPath::MRU, encodeValueName(name)), data);
    sync();
}
