#include "scripts/query_history.h"

#include "session/posix_file.h"
#include "session/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>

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

// Held while the history file is read and replaced: two programs that write at once (two
// runs, two editors of two instances) each keep the other's entries. flock is released by
// the system when a holder dies, so a crash leaves no stale lock.
class HistoryLock
{
public:
    explicit HistoryLock(const QString &historyPath)
        : m_fd(::open(QFile::encodeName(historyPath + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC,
                      0600))
    {
        if (m_fd.get() < 0)
            fail(historyPath, systemErrorText(errno));
        // A holder that never lets go (a hung program) must not stop this one for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                fail(historyPath, systemErrorText(errno));
            if (std::chrono::steady_clock::now() >= deadline)
                fail(historyPath, QStringLiteral("another program holds its lock."));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    [[noreturn]] static void fail(const QString &path, const QString &reason)
    {
        throw FileWriteError(QStringLiteral("Cannot write the file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), reason));
    }

    FileDescriptor m_fd;
};

// Appends one line of the file as UTF-8 and CR LF; a line that is no valid UTF-8 was written as
// Latin-1 (as the data module reads it).
void appendFileLine(QByteArray &out, QByteArrayView line)
{
    if (line.isValidUtf8())
        out += line;
    else
        out += QString::fromLatin1(line).toUtf8();
    out += "\r\n";
}

FileWriteError unreadableHistory(const QString &path, int error)
{
    return FileWriteError(
        QStringLiteral("Cannot write the file %1: its entries cannot be read to keep them: %2")
            .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
}

// Copies the lines of the history file open on fd into file, without holding them all.
void copyHistoryLines(int fd, const QString &path, SafeFile &file)
{
    constexpr qsizetype BlockSize = 256 * 1024;
    QByteArray pending; // bytes after the last complete line
    QByteArray out;
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (bool end = false; !end;) {
        const ssize_t got = ::read(fd, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw unreadableHistory(path, errno);
        end = got == 0;
        pending.append(block.constData(), got);
        const QByteArrayView data(pending);
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c != '\r' && c != '\n')
                continue;
            // A CR at the end of the block may be the first half of CR LF.
            if (c == '\r' && i + 1 == data.size() && !end)
                break;
            appendFileLine(out, data.sliced(lineStart, i - lineStart));
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
            lineStart = i + 1;
        }
        if (end && lineStart < data.size())
            appendFileLine(out, data.sliced(lineStart));
        pending.remove(0, end ? pending.size() : lineStart);
        file.write(out);
        out.resize(0);
    }
}

void appendHistoryLines(SafeFile &file, const QStringList &lines)
{
    constexpr qsizetype ChunkSize = 256 * 1024;
    QByteArray chunk;
    chunk.reserve(ChunkSize + 4096);
    for (const QString &line : lines) {
        chunk += line.toUtf8();
        chunk += "\r\n";
        if (chunk.size() >= ChunkSize) {
            file.write(chunk);
            chunk.resize(0);
        }
    }
    file.write(chunk);
}

// Puts the new lines above what the file holds now; a missing file gets the whole list.
// Raises FileWriteError; the old file then stays.
void writeHistoryFile(const QString &path, const QStringList &newLines, const QStringList &all)
{
    // The user data folder does not exist before the program first stores something there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const HistoryLock lock(path);
    const FileDescriptor old(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (old.get() < 0 && errno != ENOENT)
        throw unreadableHistory(path, errno);
    // Statements may hold passwords (CREATE USER ... PASSWORD): only the owner reads the file.
    SafeFileOptions options;
    options.privateFile = true;
    SafeFile file(path, options);
    if (old.get() >= 0) {
        appendHistoryLines(file, newLines);
        copyHistoryLines(old.get(), path, file);
    } else {
        appendHistoryLines(file, all); // no file yet, or deleted meanwhile
    }
    file.commit();
}

} // namespace

// Writes the entries not yet on disk, one write at a time, in order.
class QueryHistory::Writer
{
public:
    Writer(QString path, std::function<void(const QString &)> onFailure)
        : m_path(std::move(path))
        , m_onFailure(std::move(onFailure))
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

    // The lines added since the last submit (newest first), the whole list as it is at the
    // given version.
    void submit(const QStringList &newLines, QStringList all, quint64 version)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending = newLines + m_pending;
            m_all = std::move(all);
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
    QString error() const
    {
        const std::lock_guard lock(m_mutex);
        return m_error;
    }
    void setFailureHandler(std::function<void(const QString &)> handler)
    {
        const std::lock_guard lock(m_mutex);
        m_onFailure = std::move(handler);
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_waiting || m_closing; });
            if (!m_waiting)
                return;
            const QStringList lines = m_pending;
            const QStringList all = std::exchange(m_all, QStringList());
            const quint64 version = m_nextVersion;
            m_waiting = false;
            m_busy = true;
            lock.unlock();
            QString error;
            try {
                writeHistoryFile(m_path, lines, all);
            } catch (const DbError &failure) {
                error = failure.message();
            } catch (const std::exception &failure) {
                error = QString::fromLocal8Bit(failure.what());
            }
            lock.lock();
            std::function<void(const QString &)> report;
            if (error.isEmpty()) {
                // Lines submitted meanwhile stand above the ones just written.
                m_pending.remove(m_pending.size() - lines.size(), lines.size());
                m_written = version;
                m_reported = false;
            } else if (!m_reported) {
                // Once per run of failures: the user learns of it without a message per statement.
                m_reported = true;
                report = m_onFailure;
            }
            m_error = error;
            if (report) {
                lock.unlock();
                report(error);
                lock.lock();
            }
            m_busy = false;
            m_done.notify_all();
        }
    }

    const QString m_path;
    std::function<void(const QString &)> m_onFailure;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    QStringList m_pending; // lines the file does not have yet, newest first
    QStringList m_all;
    quint64 m_nextVersion = 0;
    quint64 m_written = 0; // the version the file holds
    QString m_error;       // why the last write failed, "" after a success
    bool m_reported = false;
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
    for (qsizetype i = entry.size() - 1; i >= 0; --i) {
        m_lines.prepend(entry.at(i));
        m_unsubmitted.prepend(entry.at(i));
    }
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
        m_writer = std::make_unique<Writer>(m_filePath, m_onWriteFailed);
    // The copy shares the lines: the next add copies the list, not the statements.
    m_writer->submit(std::exchange(m_unsubmitted, QStringList()), m_lines, m_version);
}

QString QueryHistory::writeError() const
{
    return m_writer ? m_writer->error() : QString();
}

void QueryHistory::setWriteFailureHandler(std::function<void(const QString &message)> handler)
{
    m_onWriteFailed = handler;
    if (m_writer)
        m_writer->setFailureHandler(std::move(handler));
}
