/*
 * Keeps log entries in memory and writes them out as indented text. Add stores an entry before it
 * calls onAdded, so the listener can already fetch it with Get.
 */
#include "common/event_log.h"

#include <QLocale>
#include <QSaveFile>

#include <stdexcept>

void TEventLog::Clear()
{
    m_entries.clear();
}

int TEventLog::Add(std::uint8_t kind, const QString &text, std::int32_t level)
{
    m_entries.append({QDateTime::currentDateTime(), kind, text, QString(), level});
    const int index = int(m_entries.size()) - 1;
    if (onAdded)
        onAdded(index);
    return index;
}

TEventLogRecord TEventLog::Get(int index) const
{
    if (index < 0 || index >= m_entries.size())
        return {};
    return m_entries[index];
}

QString TEventLog::timeText(const QDateTime &time)
{
    return QLocale().toString(time, QLocale::ShortFormat);
}

void TEventLog::SaveToFile(const QString &fileName) const
{
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed save
    // leaves the earlier file intact.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    for (const TEventLogRecord &e : m_entries) {
        const QString line = timeText(e.Time) + QStringLiteral(": ")
                             + QString(3 * e.Level, QLatin1Char(' ')) + e.Text
                             + QStringLiteral("\r\n");
        file.write(line.toUtf8());
    }
    // An error in one of the writes above also makes commit fail, so they are covered here.
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}
