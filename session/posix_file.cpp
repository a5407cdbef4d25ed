#include "session/posix_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool preparePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // A link is followed, as QSaveFile does; O_NONBLOCK: never wait on a FIFO in its place.
    FileDescriptor fd(::open(name.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & 0777) == 0600)
        return true;
    return ::fchmod(fd.get(), 0600) == 0;
}
