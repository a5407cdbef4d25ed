#include "scripts/fd_input_device.h"

#include "session/posix_file.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

FdInputDevice::FdInputDevice(int fd)
    : m_fd(fd)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 FdInputDevice::bytesAvailable() const
{
    int pending = 0;
    // A descriptor that cannot say (a device such as /dev/zero) is taken to have more.
    if (::ioctl(m_fd, FIONREAD, &pending) != 0)
        pending = 1;
    return QIODevice::bytesAvailable() + pending;
}

qint64 FdInputDevice::readData(char *data, qint64 maxSize)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, data, size_t(maxSize));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            setErrorString(systemErrorText(errno));
            return -1;
        }
    }
}
