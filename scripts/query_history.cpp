#include "scripts/query_history.h"

#include "session/posix_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The locale's long time format without its time zone: the zone would only add noise to
// every header line.
QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u't')
            continue;
        out += c;
    }
    return out.trimmed();
}

QString dateTimeText(const QLocale &locale, const QDateTime &stamp)
{
    const QDateTime when = stamp.toLocalTime();
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QChar(u' ') + locale.toString(time, longTimeFormat(locale));
    return text;
}

// Milliseconds as seconds with one decimal, rounded half up, without group separators.
QString secondsText(const QLocale &locale, qint64 milliseconds)
{
    const bool negative = milliseconds < 0;
    const qint64 tenths = ((negative ? -milliseconds : milliseconds) + 50) / 100;
    QString text
        = QString::number(tenths / 10) + locale.decimalPoint() + QString::number(tenths % 10);
    return negative && tenths != 0 ? locale.negativeSign() + text : text;
}

// Split at CR LF, LF or CR; a break at the very end starts no further line.
void appendLines(QStringList &lines, const QString &text)
{
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(lineStart, i - lineStart));
        if (c == u'\r' && i + 1 < size && data[i + 1].unicode() == u'\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < size)
        lines.append(text.mid(lineStart));
}

// Replaces the file with the lines, CR LF after each; false when it could not be written
// (the old file then stays).
bool writeHistoryFile(const QString &path, const QStringList &lines)
{
    // The user data folder does not exist before the program first stores something there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Statements may hold passwords (CREATE USER ... PASSWORD): only the owner reads the file.
    preparePrivateFile(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;

    constexpr qsizetype ChunkSize = 256 * 1024;
    QByteArray chunk;
    chunk.reserve(ChunkSize + 4096);
    for (const QString &line : lines) {
        chunk += line.toUtf8();
        chunk += "\r\n";
        if (chunk.size() >= ChunkSize) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.resize(0);
        }
    }
    return file.write(chunk) == chunk.size() && file.commit();
}

} // namespace

// Writes the newest copy of the list it was given, one write at a time, in order.
class QueryHistory::Writer
{
public:
    explicit Writer(QString path)
        : m_path(std::move(path))
        , m_thread([this] { work(); })
    {}
    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // A copy of the list as it is at the given version; a copy still waiting is replaced.
    void submit(QStringList lines, quint64 version)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_next = std::move(lines);
            m_nextVersion = version;
            m_waiting = true;
        }
        m_wake.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_waiting && !m_busy; });
    }
    quint64 written() const
    {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_waiting || m_closing; });
            if (!m_waiting)
                return;
            const QStringList lines = std::exchange(m_next, QStringList());
            const quint64 version = m_nextVersion;
            m_waiting = false;
            m_busy = true;
            lock.unlock();
            const bool written = writeHistoryFile(m_path, lines);
            lock.lock();
            m_busy = false;
            if (written)
                m_written = version;
            m_done.notify_all();
        }
    }

    const QString m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    QStringList m_next;
    quint64 m_nextVersion = 0;
    quint64 m_written = 0; // the version the file holds
    bool m_waiting = false;
    bool m_busy = false;
    bool m_closing = false;
    std::thread m_thread;
};

QueryHistory::QueryHistory(QStringList &lines, QString filePath)
    : m_lines(lines)
    , m_filePath(std::move(filePath))
{}

QueryHistory::~QueryHistory()
{
    flush();
}

QStringList QueryHistory::entryLines(const QString &statement,
                                     qint64 rows,
                                     qint64 milliseconds,
                                     const QString &database,
                                     const QDateTime &when)
{
    const QLocale locale;
    QStringList lines;
    lines.append(QStringLiteral("[%1 - %2 (%3 s / %4 rows)]")
                     .arg(dateTimeText(locale, when),
                          database,
                          secondsText(locale, milliseconds),
                          QString::number(rows)));
    appendLines(lines, statement);
    return lines;
}

void QueryHistory::add(const QString &statement,
                       qint64 rows,
                       qint64 milliseconds,
                       const QString &database,
                       const QDateTime &when)
{
    const QStringList entry = entryLines(statement, rows, milliseconds, database, when);
    for (qsizetype i = entry.size() - 1; i >= 0; --i)
        m_lines.prepend(entry.at(i));
    ++m_version;
    if (onAdded)
        onAdded(entry);
    if (!m_sinceWrite.isValid() || m_sinceWrite.elapsed() >= m_writeInterval)
        write();
}

bool QueryHistory::hasPendingWrite() const
{
    return m_version != (m_writer ? m_writer->written() : 0);
}

void QueryHistory::flush()
{
    startFlush();
    waitForWrites();
}

void QueryHistory::startFlush()
{
    if (hasPendingWrite())
        write();
}

void QueryHistory::waitForWrites()
{
    if (m_writer)
        m_writer->wait();
}

void QueryHistory::write()
{
    m_sinceWrite.start(); // a failing disk is retried once per interval, not on every add
    if (!m_writer)
        m_writer = std::make_unique<Writer>(m_filePath);
    // The copy shares the lines: the next add copies the list, not the statements.
    m_writer->submit(m_lines, m_version);
}
