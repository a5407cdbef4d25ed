#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Sets the process umask for a scope: files the code makes must be private whatever it is.
class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(::umask(mask))
    {}
    ~UmaskGuard() { ::umask(m_old); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_old;
};

// The permission bits of a file (0 when it cannot be read).
inline mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The inode of a file (0 when there is none): tells a file replaced from one written into.
inline ino_t inodeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A file's bytes, "<missing>" when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes a file as another program would (plain, in place), with its folder; false on failure.
inline bool writePlainFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A FIFO at path with a reader on a thread of its own that takes everything written into it.
class FifoReader
{
public:
    explicit FifoReader(const QString &path)
        : m_path(path)
        , m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
    {
        if (m_made)
            m_thread = std::thread([this] {
                QFile in(m_path);
                if (in.open(QIODevice::ReadOnly))
                    m_received = in.readAll();
            });
    }
    ~FifoReader() { received(); }
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;

    bool made() const { return m_made; }
    // What the reader got, once the writer has closed the FIFO. A writer that never opened it
    // does not leave the reader waiting.
    QByteArray received()
    {
        if (m_thread.joinable()) {
            const int unblock
                = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                ::close(unblock);
            m_thread.join();
        }
        return m_received;
    }

private:
    QString m_path;
    bool m_made;
    QByteArray m_received;
    std::thread m_thread;
};
