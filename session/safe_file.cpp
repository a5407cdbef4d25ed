/*
 * Replaces a file by way of a temporary one beside it, or writes into a pipe, device or open
 * descriptor in place. The path is first resolved to the file that is really meant and checked
 * against the refused ones; the kind found there decides which way is taken. Data passes through a
 * 64 KiB buffer to the one descriptor in use, and a write error is kept, so later writes and the
 * commit fail with it. Only the commit moves a temporary file under the final name or copies a
 * held spool to its destination.
 */
#include "session/safe_file.h"

#include "session/posix_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype BufferSize = 64 * 1024;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void failWith(const QString &path, const QString &reason)
{
    // Both texts go into one arg() call, so a path that itself holds "%2" is not taken for a
    // placeholder.
    throw FileWriteError(QStringLiteral("Cannot write the file %1: %2").arg(shown(path), reason),
                         reason);
}

[[noreturn]] void failErrno(const QString &path, int error)
{
    failWith(path, systemErrorText(error));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Expects an absolute path. A slash at position 0 is the root itself: "/a" gives "/", while "/a/b"
// gives "/a".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The root must not double its slash: "/" and "a" give "/a", not "//a", because resolved paths are
// later compared as text.
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The folder with every link and "..", or a null string when it cannot be resolved.
QString realFolder(const QString &folder, int &error)
{
    // With a null buffer realpath() allocates the result itself, so it has to be released with
    // free().
    char *real = ::realpath(encoded(folder).constData(), nullptr);
    if (!real) {
        error = errno;
        return QString();
    }
    const QString text = QFile::decodeName(real);
    std::free(real);
    return text;
}

// Stricter than toInt(), which would also take a sign as in "+1"; an empty text counts as no
// number.
bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The descriptor of this process that a resolved path names ("/proc/<own pid>/fd/N",
// "/proc/<own pid>/task/<tid>/fd/N", where /dev/stdout and /dev/fd/N lead); -1 otherwise.
int aliasedDescriptor(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // "", "proc", pid, ["task", tid,] "fd", N
    if (parts.size() < 5 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("proc"))
        return -1;
    if (parts.at(2) != QString::number(::getpid()) && parts.at(2) != QLatin1String("self"))
        return -1;
    // Index of "fd". "/proc/4242/fd/1" splits into 5 parts with "fd" at 3,
    // "/proc/4242/task/4243/fd/1" into 7 with "fd" at 5. The number must be the last part, so at +
    // 2 has to equal the part count.
    qsizetype at = 3;
    if (parts.size() == 7 && parts.at(3) == QLatin1String("task") && allDigits(parts.at(4)))
        at = 5;
    if (parts.size() != at + 2 || parts.at(at) != QLatin1String("fd")
        || !allDigits(parts.at(at + 1)))
        return -1;
    bool ok = false;
    const int fd = parts.at(at + 1).toInt(&ok);
    // Digits too large for an int leave ok false and name no descriptor.
    return ok ? fd : -1;
}

enum class TargetKind { New, Regular, Special, Descriptor };

struct Target
{
    TargetKind kind = TargetKind::New;
    QString path; // resolved: the file that is written or replaced
    // Describes a file only for Regular and Special.
    struct stat info = {};
    // Set only for Descriptor. It belongs to the process: it is duplicated for writing and never
    // closed here.
    int descriptor = -1;
};

// Follows links to the file that is meant; a folder or a missing folder is refused.
Target resolveTarget(const QString &given)
{
    if (given.isEmpty())
        throw FileWriteError(QStringLiteral("No file name is given."));
    QString current = QDir::isAbsolutePath(given) ? given : QDir::current().absoluteFilePath(given);
    // Each round resolves the folder with realpath() but looks at the last name by hand, so a link
    // to one of the process's descriptors is recognised before it is followed. If "/dev/stdout"
    // points to "/proc/self/fd/1", that folder resolves to "/proc/4242/fd" and the second round
    // ends with descriptor 1. A chain still unresolved after 40 rounds is reported as a loop.
    for (int hops = 0; hops < 40; ++hops) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        const QString name = current.mid(slash + 1);
        // A trailing slash leaves an empty name, so "/tmp/" is refused here before the disk is
        // looked at.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            failWith(given, QStringLiteral("it is a folder."));
        int error = 0;
        const QString folder
            = realFolder(slash <= 0 ? QStringLiteral("/") : current.left(slash), error);
        if (folder.isNull()) {
            if (error == ENOENT || error == ENOTDIR)
                failWith(
                    given,
                    QStringLiteral("the folder %1 does not exist.").arg(shown(folderOf(current))));
            failErrno(given, error);
        }
        current = joined(folder, name);
        Target target;
        target.path = current;
        target.descriptor = aliasedDescriptor(current);
        if (target.descriptor >= 0) {
            target.kind = TargetKind::Descriptor;
            return target;
        }
        if (::lstat(encoded(current).constData(), &target.info) != 0) {
            // Nothing has this name, so the kind stays New. At the end of a dangling link this is
            // the path the link points to, and the commit creates the file there.
            if (errno == ENOENT)
                return target;
            failErrno(given, errno);
        }
        if (S_ISLNK(target.info.st_mode)) {
            QByteArray link(PATH_MAX, Qt::Uninitialized);
            const ssize_t size = ::readlink(encoded(current).constData(), link.data(), link.size());
            if (size < 0)
                failErrno(given, errno);
            // readlink() adds no terminating null and returns the length, so the rest of the
            // buffer is cut off.
            link.truncate(size);
            const QString pointed = QFile::decodeName(link);
            // A relative link counts from the folder that holds it, not from the working
            // directory: "../b" found in "/x/y" goes on as "/x/y/../b", which the next round
            // resolves to "/x/b".
            current = pointed.startsWith(QLatin1Char('/')) ? pointed : joined(folder, pointed);
            continue;
        }
        if (S_ISDIR(target.info.st_mode))
            failWith(given, QStringLiteral("it is a folder."));
        target.kind = S_ISREG(target.info.st_mode) ? TargetKind::Regular : TargetKind::Special;
        return target;
    }
    failErrno(given, ELOOP);
}

bool sameFile(const Target &target, const QString &other)
{
    struct stat info = {};
    const QByteArray name = encoded(other);
    // The info of a descriptor target was never filled, so the file it has open is asked for
    // directly.
    if (target.kind == TargetKind::Descriptor) {
        struct stat own = {};
        return ::fstat(target.descriptor, &own) == 0 && ::stat(name.constData(), &info) == 0
               && own.st_dev == info.st_dev && own.st_ino == info.st_ino;
    }
    if (target.kind != TargetKind::New && ::stat(name.constData(), &info) == 0)
        return info.st_dev == target.info.st_dev && info.st_ino == target.info.st_ino;
    // A file that does not exist (yet): the same name in the same folder.
    const QString absolute
        = QDir::isAbsolutePath(other) ? other : QDir::current().absoluteFilePath(other);
    // The other name gets the same folder resolution as the target, so the texts can be compared:
    // "../tmp/out.csv" seen from "/home" becomes "/tmp/out.csv".
    int error = 0;
    const QString folder = realFolder(folderOf(absolute), error);
    return !folder.isNull()
           && joined(folder, absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1))
                  == target.path;
}

// The process's file creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "0022" read in base 8 is 18, which is 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    // Used when the mask cannot be read; a new file then gets 0666 & ~022 = 0644.
    return 022;
}

bool ignorableSyncError(int error)
{
    // Pipes, terminals and some devices cannot be synced; that is no failed write.
    return error == EINVAL || error == EROFS || error == ENOTSUP || error == EOPNOTSUPP
           || error == ENOTTY;
}

// Shared by the constructor and checkTarget(), so both refuse the same targets. Empty entries in
// the list are skipped.
Target checkedTarget(const QString &given, const SafeFileOptions &options)
{
    Target target = resolveTarget(given);
    for (const QString &refused : options.refusedTargets) {
        if (!refused.isEmpty() && sameFile(target, refused))
            throw FileWriteError(options.refusedReason.isEmpty()
                                     ? QStringLiteral("Cannot write the file %1.").arg(shown(given))
                                     : options.refusedReason.arg(shown(given)));
    }
    return target;
}

// Holds SIGPIPE back on this thread while it lives; one raised meanwhile is taken back.
class PipeSignalGuard
{
public:
    PipeSignalGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        // A SIGPIPE already pending was not raised by the guarded write. The destructor then
        // leaves it pending, as it could not tell the two apart.
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        // SIGPIPE from write() goes to the writing thread, so blocking it on this thread is
        // enough.
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~PipeSignalGuard()
    {
        // The signal is collected while it is still blocked; restoring the mask first would
        // deliver it. The zero timeout makes the call return at once when nothing is pending.
        if (!m_wasPending) {
            const timespec zero = {};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PipeSignalGuard(const PipeSignalGuard &) = delete;
    PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

} // namespace

class SafeFile::Impl
{
public:
    Impl(const QString &given, const SafeFileOptions &options);
    ~Impl();

    bool write(const char *data, qsizetype size);
    void commit();
    [[noreturn]] void fail() const { failErrno(m_given, m_error); }
    QString errorText() const { return systemErrorText(m_error); }

    QString m_given;
    Target m_target;
    // Where writes go at the moment: the temporary file, the spool or the destination. A commit
    // sets it to -1 before calling close(), so the destructor cannot close the same number twice.
    int m_fd = -1;
    bool m_anonymous = false; // O_TMPFILE: no name until commit
    QByteArray m_tempName;    // a named temporary file, removed unless committed
    QByteArray m_buffer;
    // The errno of a failed write; once it is nonzero, write() and flushBuffer() refuse to go on.
    int m_error = 0;
    bool m_committed = false;
    // Held as a QIODevice because SafeFileDevice is defined only further down. It refers back to
    // this object and dies with it.
    std::unique_ptr<QIODevice> m_device;

private:
    bool flushBuffer();
    bool writeRaw(const char *data, qsizetype size);
    void openTemporary(const SafeFileOptions &options);
    void nameTemporary();
    void commitInPlace();
    int openInPlace() const;
    void openSpool();
    void copySpool(int spool);

    bool m_spooled = false; // in place, held in a temporary file until commit
};

namespace {

class SafeFileDevice : public QIODevice
{
public:
    explicit SafeFileDevice(SafeFile::Impl &file)
        : m_file(file)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_file.write(data, qsizetype(size)))
            return size;
        setErrorString(m_file.errorText());
        return -1;
    }

private:
    SafeFile::Impl &m_file;
};

} // namespace

// A refused target raises in the initialiser list, before any file is created.
// holdInPlaceUntilCommit matters only for Special and Descriptor, as a temporary file is held back
// anyway.
SafeFile::Impl::Impl(const QString &given, const SafeFileOptions &options)
    : m_given(given)
    , m_target(checkedTarget(given, options))
{
    if (m_target.kind == TargetKind::New || m_target.kind == TargetKind::Regular)
        openTemporary(options);
    else if (options.holdInPlaceUntilCommit)
        openSpool();
    else
        m_fd = openInPlace();
    m_buffer.reserve(BufferSize);
}

int SafeFile::Impl::openInPlace() const
{
    // The descriptor is duplicated, so closing m_fd later leaves the process's own one open.
    const int fd
        = m_target.kind == TargetKind::Descriptor
              ? ::fcntl(m_target.descriptor, F_DUPFD_CLOEXEC, 0)
              // A FIFO waits here for its reader, as any writer into it does.
              : ::open(encoded(m_target.path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        failErrno(m_given, errno);
    return fd;
}

void SafeFile::Impl::openSpool()
{
    const QByteArray folder = encoded(QDir::tempPath());
    // Opened for reading too, because copySpool() reads the content back through this descriptor.
    m_fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        QByteArray name = folder + "/welkor-spool.XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        // The name goes at once; the data lives on until the descriptor is closed.
        if (m_fd >= 0)
            ::unlink(name.constData());
    }
    if (m_fd < 0)
        failErrno(m_given, errno);
    m_spooled = true;
}

// Rewinds first, since the offset stands at the end after writing. The blocks go through
// writeRaw(), so m_fd must already be the destination.
void SafeFile::Impl::copySpool(int spool)
{
    if (::lseek(spool, 0, SEEK_SET) != 0)
        failErrno(m_given, errno);
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(spool, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failErrno(m_given, errno);
        if (got == 0)
            return;
        if (!writeRaw(block.constData(), got))
            fail();
    }
}

SafeFile::Impl::~Impl()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // An unnamed file needs no unlink(), as it vanishes with its descriptor; m_tempName is empty
    // until it gets a name.
    if (!m_committed && !m_tempName.isEmpty())
        ::unlink(m_tempName.constData());
}

void SafeFile::Impl::openTemporary(const SafeFileOptions &options)
{
    const QByteArray folder = encoded(folderOf(m_target.path));
    const bool replacing = m_target.kind == TargetKind::Regular;
    // A file its owner made read-only is not replaced behind the owner's back.
    if (replacing && ::access(encoded(m_target.path).constData(), W_OK) != 0)
        failErrno(m_given, errno);
    const mode_t mode = options.privateFile ? 0600
                        : replacing         ? (m_target.info.st_mode & 07777)
                                            : (0666 & ~currentUmask());
    // An unnamed file first: a crash then leaves nothing behind.
    m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    m_anonymous = m_fd >= 0;
    // Where unnamed files are not supported, a named one from mkostemp() takes over. The errors
    // listed, such as a missing permission or a full disk, are reported without this second
    // attempt.
    if (m_fd < 0 && errno != EACCES && errno != EPERM && errno != ENOSPC && errno != EROFS
        && errno != EDQUOT) {
        m_tempName = encoded(
            joined(folderOf(m_target.path),
                   QStringLiteral(".%1.XXXXXX")
                       .arg(m_target.path.mid(m_target.path.lastIndexOf(QLatin1Char('/')) + 1))));
        m_fd = ::mkostemp(m_tempName.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_tempName.clear();
    }
    if (m_fd < 0)
        failErrno(m_given, errno);
    if (replacing && !options.privateFile
        && (m_target.info.st_uid != ::geteuid() || m_target.info.st_gid != ::getegid())) {
        // Keep the owner where the system lets us (as root); otherwise the file becomes ours.
        if (::fchown(m_fd, m_target.info.st_uid, m_target.info.st_gid) != 0)
            (void)::fchown(m_fd, uid_t(-1), m_target.info.st_gid);
    }
    // Comes after fchown(), which may clear the setuid and setgid bits. It also replaces the 0600
    // the file was created with.
    if (::fchmod(m_fd, mode) != 0)
        failErrno(m_given, errno);
}

bool SafeFile::Impl::writeRaw(const char *data, qsizetype size)
{
    // A pipe whose reader has gone gives EPIPE, reported as any failed write, and does not end
    // the program (as SIGPIPE would).
    std::optional<PipeSignalGuard> guard;
    if (m_target.kind == TargetKind::Special || m_target.kind == TargetKind::Descriptor)
        guard.emplace();
    // write() may take only part of the data, so the loop goes on with the rest. A result of 0
    // would make no progress and ends as EIO.
    while (size > 0) {
        const ssize_t done = ::write(m_fd, data, size_t(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // errno is kept before the guard's destructor makes calls of its own that could change
            // it.
            m_error = done < 0 ? errno : EIO;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

bool SafeFile::Impl::flushBuffer()
{
    if (m_error != 0)
        return false;
    const bool written = writeRaw(m_buffer.constData(), m_buffer.size());
    // Emptied after a failed write as well, since m_error then blocks what follows.
    m_buffer.resize(0);
    return written;
}

bool SafeFile::Impl::write(const char *data, qsizetype size)
{
    // After a commit m_fd is -1, so a late write fails with EBADF instead of vanishing in the
    // buffer.
    if (m_error != 0 || m_fd < 0) {
        if (m_error == 0)
            m_error = EBADF;
        return false;
    }
    // With 60000 bytes buffered, 10000 more would make 70000, above 65536, so the 60000 are
    // written first and the 10000 start the buffer anew.
    if (m_buffer.size() + size > BufferSize && !flushBuffer())
        return false;
    // The buffer is empty by now: a single byte in it plus 65536 exceeds the limit and was flushed
    // above. So a large block can go out directly without overtaking earlier data.
    if (size >= BufferSize)
        return writeRaw(data, size);
    m_buffer.append(data, size);
    return true;
}

// Gives the unnamed file a name that rename() can move over the target, as linkat() cannot replace
// an existing one. The link is made through m_fd, which must still be open. Once m_tempName is
// set, the destructor removes the file if the commit fails later.
void SafeFile::Impl::nameTemporary()
{
    const QString folder = folderOf(m_target.path);
    const QString stem = m_target.path.mid(m_target.path.lastIndexOf(QLatin1Char('/')) + 1);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 48 random bits make at most 10 characters in base 36. A name already taken gives EEXIST
        // and another try.
        const QByteArray name = encoded(
            joined(folder,
                   QStringLiteral(".%1.%2").arg(stem).arg(
                       QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 0, 36)));
        int linked
            = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        // Without /proc, a privileged process can still link the descriptor itself.
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(m_fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
        if (linked == 0) {
            m_tempName = name;
            return;
        }
        if (errno != EEXIST)
            failErrno(m_given, errno);
    }
    failErrno(m_given, EEXIST);
}

void SafeFile::Impl::commitInPlace()
{
    if (!flushBuffer())
        fail();
    if (m_spooled) {
        // m_fd changes from the spool to the destination before the copy. The destination is
        // opened only now, so a FIFO waits for its reader here and not in the constructor.
        const FileDescriptor spool(std::exchange(m_fd, -1));
        m_fd = openInPlace();
        copySpool(spool.get());
    }
    if (::fdatasync(m_fd) != 0 && !ignorableSyncError(errno))
        failErrno(m_given, errno);
    const int fd = std::exchange(m_fd, -1);
    // On Linux the descriptor is released even when close() reports EINTR, so that is no failure.
    if (::close(fd) != 0 && errno != EINTR)
        failErrno(m_given, errno);
    m_committed = true;
}

void SafeFile::Impl::commit()
{
    if (m_committed)
        return;
    if (m_target.kind == TargetKind::Descriptor || m_target.kind == TargetKind::Special) {
        commitInPlace();
        return;
    }
    if (!flushBuffer())
        fail();
    // The data must reach the disk before the rename, or a power failure could leave the final
    // name on incomplete content. Unlike in commitInPlace(), no sync error is ignored.
    if (::fdatasync(m_fd) != 0)
        failErrno(m_given, errno);
    if (m_anonymous)
        nameTemporary();
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        failErrno(m_given, errno);
    if (::rename(m_tempName.constData(), encoded(m_target.path).constData()) != 0)
        failErrno(m_given, errno);
    m_committed = true;
    // The new name outlives a power failure too; a folder that cannot be synced changes nothing.
    FileDescriptor folder(
        ::open(encoded(folderOf(m_target.path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
}

SafeFile::SafeFile(const QString &path, const SafeFileOptions &options)
    : m_path(path)
    , m_impl(std::make_unique<Impl>(path, options))
{}

// Defined here, where Impl is complete, as the unique_ptr needs for deleting it.
SafeFile::~SafeFile() = default;

void SafeFile::write(QByteArrayView bytes)
{
    if (!m_impl->write(bytes.data(), bytes.size()))
        m_impl->fail();
}

QIODevice &SafeFile::device()
{
    // Made on first request and then reused. It writes through the same buffer as write(), so
    // mixed calls keep their order.
    if (!m_impl->m_device)
        m_impl->m_device = std::make_unique<SafeFileDevice>(*m_impl);
    return *m_impl->m_device;
}

void SafeFile::commit()
{
    m_impl->commit();
}

void SafeFile::checkTarget(const QString &path, const SafeFileOptions &options)
{
    checkedTarget(path, options);
}

bool SafeFile::replacesFile() const
{
    return m_impl->m_target.kind == TargetKind::New || m_impl->m_target.kind == TargetKind::Regular;
}

void writeFileSafely(const QString &path, QByteArrayView bytes, const SafeFileOptions &options)
{
    // When write() or commit() raises, the destructor of file clears away a temporary file that
    // has a name.
    SafeFile file(path, options);
    file.write(bytes);
    file.commit();
}
