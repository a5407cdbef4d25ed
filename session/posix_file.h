#pragma once

#include <QString>

#include <utility>

// Owns a POSIX file descriptor and closes it on every path.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The text of an errno value.
QString systemErrorText(int error);

// Makes `path` a file only its owner can read and write (mode 0600) before it is written:
// a missing file is created empty with that mode, an existing one loses the rights of group
// and others. QSaveFile and QSettings keep the mode of the file they replace, so the new
// contents are never readable by others, whatever the umask. Returns false when the file
// can be neither made nor changed (the write that follows reports its own error).
bool preparePrivateFile(const QString &path);
