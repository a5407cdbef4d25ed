#pragma once

#include "session/db_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

// A file that could not be written; the text names the file and the system's reason.
class FileWriteError : public DbError
{
public:
    explicit FileWriteError(QString message, QString reason = QString())
        : DbError(std::move(message))
        , m_reason(std::move(reason))
    {}
    // The reason alone ("No space left on device"), for callers that name the file their way.
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

struct SafeFileOptions
{
    // Mode 0600 whatever the file had before (history: statements may hold passwords).
    bool privateFile = false;
    // Files the target must not be: the same file (device and inode, also through another
    // name or link) or the same path. Used to keep an export off the database it reads.
    QStringList refusedTargets;
    // The text of the refusal; "%1" is the target.
    QString refusedReason;
    // A target written in place gets nothing before commit(): the content waits in an unnamed
    // file of the temporary folder. For a writer that may still discard what it wrote.
    bool holdInPlaceUntilCommit = false;
};

// Writes one file so that a failure never costs the file it replaces. A regular file (or a
// new one) is written as a temporary file in the same folder: every write and the final
// flush, fdatasync and close are checked, and only then does the new file take the name
// (rename), so the name holds the old file or the complete new one, never a cut or empty one.
// A link is followed; a replaced file keeps its mode. A target that is no regular file (a
// FIFO, a device, standard output through /dev/stdout or /dev/fd/N) is written in place and
// never replaced. A folder is refused. Every failure raises FileWriteError. Without commit()
// (an error, a cancel) nothing of the new content stays under the name. One thread at a time.
class SafeFile
{
public:
    explicit SafeFile(const QString &path, const SafeFileOptions &options = {});
    ~SafeFile();
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    void write(QByteArrayView bytes);
    // The same writes as a device (unbuffered, write-only): a failed write returns -1 with the
    // reason as errorString(); commit() then raises it.
    QIODevice &device();
    void commit();

    // Raises what the constructor would for the target (a folder, a missing folder, a refused
    // file), without opening or creating anything.
    static void checkTarget(const QString &path, const SafeFileOptions &options = {});

    // False when the target is written in place (no regular file).
    bool replacesFile() const;
    const QString &path() const { return m_path; }

    class Impl;

private:
    QString m_path;
    std::unique_ptr<Impl> m_impl;
};

// Writes bytes as the whole content of path through a SafeFile.
void writeFileSafely(const QString &path,
                     QByteArrayView bytes,
                     const SafeFileOptions &options = {});
