#pragma once

#include <QIODevice>

// Reads a file descriptor that is not a regular file (a pipe, standard input, a terminal, a
// device) as it comes: each read returns what one read(2) gives instead of waiting for the
// whole request, and bytesAvailable() counts what the descriptor holds already, so that a
// reader can tell whether the next read would wait. The descriptor is not closed.
class FdInputDevice : public QIODevice
{
public:
    explicit FdInputDevice(int fd);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int m_fd;
};
