#pragma once

#include "session/db_error.h"

#include <QSaveFile>
#include <QString>

#include <functional>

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

// A file written through a temporary file in the same folder: commit() puts it under its name
// at once, replacing an older file; without commit() (an error, a cancel) the temporary file
// is removed and an older file under the name stays as it was. Raises ExportError with the
// file's name and the system's reason. Single thread.
class ExportFile
{
public:
    explicit ExportFile(const QString &path);
    ExportFile(const ExportFile &) = delete;
    ExportFile &operator=(const ExportFile &) = delete;

    QIODevice &device() { return m_file; }
    void commit();

private:
    [[noreturn]] void fail();

    QString m_path;
    QSaveFile m_file;
};

// Runs write on an ExportFile for path and commits it; returns what write returns. An
// ExportError raised while writing names the file.
qint64 exportToFile(const QString &path, const std::function<qint64(QIODevice &device)> &write);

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
