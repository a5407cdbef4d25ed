#pragma once

#include "session/db_error.h"
#include "session/safe_file.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// An export file that could not be written: folder missing or not writable, disk full.
class ExportError : public DbError
{
public:
    using DbError::DbError;
};

// The user stopped an export; nothing was written under the chosen name.
class ExportCancelled : public DbError
{
public:
    ExportCancelled()
        : DbError(QStringLiteral("The export was cancelled."))
    {}
};

// Called by the writers after each row with the rows written so far; false stops the export
// (the writer raises ExportCancelled).
using ExportProgress = std::function<bool(qint64 rows)>;

// An export file written through a SafeFile: commit() puts it under its name at once,
// replacing an older file; without commit() (an error, a cancel) an older file under the name
// stays as it was. A FIFO, a device or standard output is written in place. databaseFiles (see
// Connection::databaseFiles) are refused as targets, as is a folder. Raises ExportError with
// the file's name and the system's reason. With holdInPlace, a target written in place gets
// the content only at commit() (see SafeFileOptions). Single thread.
class ExportFile
{
public:
    explicit ExportFile(const QString &path,
                        const QStringList &databaseFiles = {},
                        bool holdInPlace = false);
    ExportFile(const ExportFile &) = delete;
    ExportFile &operator=(const ExportFile &) = delete;

    QIODevice &device() { return m_file->device(); }
    void commit();

    // Raises the ExportError the constructor would for the target, without touching it.
    static void checkTarget(const QString &path, const QStringList &databaseFiles);

private:
    std::unique_ptr<SafeFile> m_file;
};

// Runs write on an ExportFile for path and commits it; returns what write returns. An
// ExportError raised while writing names the file.
qint64 exportToFile(const QString &path,
                    const std::function<qint64(QIODevice &device)> &write,
                    const QStringList &databaseFiles = {});

// Writes bytes to the device; raises ExportError when the device takes fewer.
void writeExportBytes(QIODevice &device, const QByteArray &bytes);

// Collects the bytes of the rows and hands them to the device in large blocks.
class ExportBuffer
{
public:
    explicit ExportBuffer(QIODevice &device);
    QByteArray &bytes() { return m_bytes; }
    // Writes the collected bytes once they pass the block size.
    void rowDone()
    {
        if (m_bytes.size() >= BlockSize)
            flush();
    }
    void flush();

private:
    static constexpr qsizetype BlockSize = 256 * 1024;
    QIODevice &m_device;
    QByteArray m_bytes;
};
