#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

struct TEventLogRecord
{
    QDateTime Time;
    std::uint8_t Kind = 0;
    QString Text;
    QString Detail;
    std::int32_t Level = 0;
};

// The import log: entries in the order added. A view (the wizard's list) may listen to adds.
class TEventLog
{
public:
    void Clear();
    // Stamps the entry with the current time and appends it; returns its index.
    int Add(std::uint8_t kind, const QString &text, std::int32_t level);
    // A copy of the entry; an index outside the entries gives an all-empty entry.
    TEventLogRecord Get(int index) const;
    int Count() const { return int(m_entries.size()); }

    bool AutoSelect = false;
    // Called after every Add with the new entry's index.
    std::function<void(int)> onAdded;

    // One line per entry: "%s: %s%s" (time, three blanks per level, text), CR LF line ends.
    // Written through a SafeFile: raises FileWriteError when the file cannot be written, and
    // an older file under the name then stays as it was.
    void SaveToFile(const QString &fileName) const;
    static QString timeText(const QDateTime &time);

private:
    QList<TEventLogRecord> m_entries;
};
