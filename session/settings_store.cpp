#include "session/settings_store.h"

#include "session/data_module.h"
#include "session/db_error.h"
#include "session/posix_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

namespace {

const QLatin1String Root("Software/Brenk/Welkor/1.x");

QString groupOf(QLatin1String path)
{
    return Root + QLatin1Char('/') + path;
}

QString keyOf(QLatin1String path, const QString &name)
{
    return groupOf(path) + QLatin1Char('/') + name;
}

// QSettings takes '/' (and on some versions '\') as a group separator, so a value name such
// as "\\SRV\Sales" or "/home/u/a.db" is escaped before it becomes a key.
QString encodeValueName(const QString &name)
{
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
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    return out;
}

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

void SettingsStore::open()
{
    m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    m_settings->setAtomicSyncRequired(true);
    m_usable = m_settings->status() == QSettings::NoError;
    // Whatever was half-read from a damaged file is dropped, so a save writes a clean one.
    if (!m_usable)
        m_settings->clear();
}

void SettingsStore::sync()
{
    // Passwords are sealed, but descriptions and hosts are nobody else's business either.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    preparePrivateFile(m_filePath);
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return;
    // QSettings keeps the first error it met, also when the write then went through: read
    // the file again to learn whether it is sound now.
    if (status != QSettings::AccessError) {
        QSettings check(m_filePath, QSettings::IniFormat);
        if (check.status() == QSettings::NoError) {
            open();
            return;
        }
    }
    throw LayerError(QStringLiteral("Cannot write the settings file %1.").arg(m_filePath));
}

std::optional<WindowPlacement> SettingsStore::readPlacement(QLatin1String windowPath) const
{
    if (!m_usable)
        return std::nullopt;
    int numbers[4] = {};
    const char *names[4] = {"Left", "Top", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = m_settings->value(keyOf(windowPath, QLatin1String(names[i]))).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    WindowPlacement placement;
    placement.geometry = QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    placement.state
        = parseState(m_settings->value(keyOf(windowPath, QStringLiteral("State"))).toString());
    return placement;
}

void SettingsStore::setPlacement(QLatin1String windowPath, const WindowPlacement &placement)
{
    const QRect &g = placement.geometry;
    m_settings->setValue(keyOf(windowPath, QStringLiteral("State")), stateText(placement.state));
    m_settings->setValue(keyOf(windowPath, QStringLiteral("Left")), g.x());
    m_settings->setValue(keyOf(windowPath, QStringLiteral("Top")), g.y());
    m_settings->setValue(keyOf(windowPath, QStringLiteral("Width")), g.width());
    m_settings->setValue(keyOf(windowPath, QStringLiteral("Height")), g.height());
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
    const int width = m_settings->value(keyOf(SettingsPath::Main, ExplorerWidth)).toInt(&ok);
    return ok && width >= 0 ? width : DefaultExplorerWidth;
}

bool SettingsStore::readBool(QLatin1String path, const QString &name, bool defaultValue) const
{
    if (!m_usable)
        return defaultValue;
    const QVariant value = m_settings->value(keyOf(path, name));
    if (!value.isValid())
        return defaultValue;
    return parseBool(value.toString()).value_or(defaultValue);
}

void SettingsStore::setBool(QLatin1String path, const QString &name, bool value)
{
    m_settings->setValue(keyOf(path, name), boolText(value));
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
    options.ClearBuffer = flag(OptClearBuffer, true);
    options.FormatType = flag(OptFormatType, false);
    options.ExtendBLOB = flag(OptExtendBLOB, false);
    options.OpenSQLE = flag(OptOpenSQLE, true);
    options.CommandTimeout = readCommandTimeout();
    options.StandardKeys = flag(OptStandardKeys, false);
    options.BusyTimeout = readBusyTimeout();
}

int SettingsStore::readSeconds(QLatin1String name, int byDefault) const
{
    if (!m_usable)
        return byDefault;
    bool ok = false;
    const int seconds = m_settings->value(keyOf(SettingsPath::Main, name)).toInt(&ok);
    return ok && seconds >= 0 && seconds <= MaxCommandTimeout ? seconds : byDefault;
}

int SettingsStore::readCommandTimeout() const
{
    return readSeconds(OptCommandTimeout, TSessionOptions().CommandTimeout);
}

int SettingsStore::readBusyTimeout() const
{
    return readSeconds(OptBusyTimeout, TSessionOptions().BusyTimeout);
}

namespace {

std::atomic<int> busyTimeout = -1; // -1: not read yet

} // namespace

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
    busyTimeout = std::max(seconds, 0);
}

void SettingsStore::setOptions(const TSessionOptions &options)
{
    setBool(SettingsPath::Main, OptOnlyErrors, options.OnlyErrors != 0);
    setBool(SettingsPath::Main, OptStopOnError, options.StopOnError != 0);
    setBool(SettingsPath::Main, OptClearBuffer, options.ClearBuffer != 0);
    setBool(SettingsPath::Main, OptFormatType, options.FormatType == 1);
    setBool(SettingsPath::Main, OptExtendBLOB, options.ExtendBLOB != 0);
    setBool(SettingsPath::Main, OptOpenSQLE, options.OpenSQLE != 0);
    m_settings->setValue(keyOf(SettingsPath::Main, OptCommandTimeout), options.CommandTimeout);
    setBool(SettingsPath::Main, OptStandardKeys, options.StandardKeys != 0);
    m_settings->setValue(keyOf(SettingsPath::Main, OptBusyTimeout), options.BusyTimeout);
}

void SettingsStore::saveOptions(const TSessionOptions &options)
{
    setOptions(options);
    sync();
}

void SettingsStore::saveMainWindow(const WindowPlacement &placement,
                                   int explorerWidth,
                                   const TSessionOptions &options)
{
    setPlacement(SettingsPath::Main, placement);
    m_settings->setValue(keyOf(SettingsPath::Main, ExplorerWidth), explorerWidth);
    setOptions(options);
    sync();
}

QList<QPair<QString, QString>> SettingsStore::readMRUValues() const
{
    QList<QPair<QString, QString>> values;
    if (!m_usable)
        return values;
    m_settings->beginGroup(groupOf(SettingsPath::MRU));
    const QStringList keys = m_settings->childKeys();
    for (const QString &key : keys)
        values.append({decodeValueName(key), m_settings->value(key).toString()});
    m_settings->endGroup();
    return values;
}

void SettingsStore::writeMRUValues(const QList<QPair<QString, QString>> &values)
{
    for (const auto &[name, data] : values)
        m_settings->setValue(keyOf(SettingsPath::MRU, encodeValueName(name)), data);
    sync();
}
