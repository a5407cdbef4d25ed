/*
 * Keeps the state that the windows of one session share and gives the default paths of its history
 * and script files. The short constructor delegates to the full one, which reads the history and
 * then publishes the object through the global pointer.
 */
#include "session/data_module.h"

#include "common/eight_bit_text.h"
#include "session/table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

TSessionOptions Options;
Tdm_welk_Main *dm_welk_Main = nullptr;

namespace {

QString dataFile(const QString &suffix)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(dir).filePath(QStringLiteral("welkor") + suffix);
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = decodeEightBitText(file.readAll());
    // The CR LF pair is tried first so that it counts as one break, not two. A final line end
    // leaves an empty piece, which is dropped: "a\nb\n" gives two lines.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QString defaultHistoryPath()
{
    return dataFile(QStringLiteral(".shf"));
}

QString defaultAutosavePath()
{
    return dataFile(QStringLiteral(".sql"));
}

Tdm_welk_Main::Tdm_welk_Main(const QString &historyPath)
    : Tdm_welk_Main(historyPath, SettingsStore::defaultFilePath(), SecretBox::defaultKeyPath())
{}

Tdm_welk_Main::Tdm_welk_Main(const QString &historyPath,
                             const QString &settingsPath,
                             const QString &keyPath)
    : Query(&Database)
    , Table(std::make_unique<::Table>(&Database))
    , AppRegistryStorage(settingsPath, keyPath)
    , m_historyPath(historyPath)
{
    EventLog.Clear();
    Database.setConnectionString(QString());
    HistoryList = readLines(historyPath);
    dm_welk_Main = this;
}

Tdm_welk_Main::~Tdm_welk_Main()
{
    // If a later instance has taken the pointer over, it stays set.
    if (dm_welk_Main == this)
        dm_welk_Main = nullptr;
}
