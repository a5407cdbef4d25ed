#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A tmpfs of its own size, mounted for the life of the object (mounting needs root: tests
// skip with a message where mounted() is false).
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
        : m_path(m_dir.filePath(QStringLiteral("disk")))
    {
        QDir().mkpath(m_path);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m_mounted = ::mount("tmpfs", point().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(point().constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // Fills the disk with a file of its own until at most `leave` bytes are free (a whole page
    // is the least the disk hands out). Returns false when it cannot.
    bool fill(qint64 leave = 0) const
    {
        const QByteArray name = QFile::encodeName(filePath(QStringLiteral("filler")));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        bool ok = true;
        while (free() > leave) {
            const qint64 step = std::min<qint64>(block.size(), free() - leave);
            if (::write(fd, block.constData(), size_t(step)) <= 0) {
                ok = errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return ok;
    }
    qint64 free() const
    {
        struct statvfs info = {};
        if (::statvfs(point().constData(), &info) != 0)
            return 0;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }
    // Every name in the disk's folder, hidden ones too.
    QStringList entries() const
    {
        return QDir(m_path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private:
    QByteArray point() const { return QFile::encodeName(m_path); }

    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
};
