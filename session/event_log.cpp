/*
 * Keeps log entries in memory in the order they were added and writes them out as indented text
 * lines on request.
 */
#include "session/event_log.h"

#include "session/safe_file.h"

#include <QLocale>

void TEventLog::Clear()
{
    m_entries.clear();
}

int TEventLog::Add(std::uint8_t kind, const QString &text, std::int32_t level)
{
    m_entries.append({QDateTime::currentDateTime(), kind, text, QString(), level});
    const int index = int(m_entries.size()) - 1;
    // Runs after the append, so the callback can already read the entry with Get(index).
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
    // Follows the default QLocale, so saved lines change with it.
    return QLocale().toString(time, QLocale::ShortFormat);
}

void TEventLog::SaveToFile(const QString &fileName) const
{
    SafeFile file(fileName);
    for (const TEventLogRecord &e : m_entries) {
        // Three blanks per level: level 2 indents the text by six, zero or less by none.
        const QString line = timeText(e.Time) + QStringLiteral(": ")
                             + QString(3 * e.Level, QLatin1Char(' ')) + e.Text
                             + QStringLiteral("\r\n");
        file.write(line.toUtf8());
    }
    file.commit();
}
