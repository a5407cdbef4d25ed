/*
 * Puts export files on top of SafeFile and turns its FileWriteError into ExportError, so callers
 * handle one family of errors. exportToFile ties the steps together: open the target, let the
 * writer fill the device, commit only if it returned. Writers gather rows in an ExportBuffer,
 * which passes blocks to the device and raises when a write falls short.
 */
#include "exchange/export_target.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

SafeFileOptions exportOptions(const QString &path, const QStringList &databaseFiles)
{
    // A path ending in a slash has no file name. An existing folder passes here and is left to
    // SafeFile to refuse.
    if (QFileInfo(path).fileName().isEmpty() && !QFileInfo(path).isDir())
        throw ExportError(QStringLiteral("No file name is given for the export."));
    SafeFileOptions options;
    options.refusedTargets = databaseFiles;
    options.refusedReason = QStringLiteral(
        "Cannot export to the file %1: it is the open database or one of its journal files.");
    return options;
}

} // namespace

ExportFile::ExportFile(const QString &path, const QStringList &databaseFiles, bool holdInPlace)
{
    SafeFileOptions options = exportOptions(path, databaseFiles);
    options.holdInPlaceUntilCommit = holdInPlace;
    try {
        m_file = std::make_unique<SafeFile>(path, options);
    } catch (const FileWriteError &error) {
        throw ExportError(error.message());
    }
}

void ExportFile::checkTarget(const QString &path, const QStringList &databaseFiles)
{
    const SafeFileOptions options = exportOptions(path, databaseFiles);
    try {
        SafeFile::checkTarget(path, options);
    } catch (const FileWriteError &error) {
        throw ExportError(error.message());
    }
}

void ExportFile::commit()
{
    try {
        m_file->commit();
    } catch (const FileWriteError &error) {
        throw ExportError(error.message());
    }
}

qint64 exportToFile(const QString &path,
                    const std::function<qint64(QIODevice &device)> &write,
                    const QStringList &databaseFiles)
{
    ExportFile file(path, databaseFiles);
    qint64 rows = 0;
    try {
        // ExportCancelled is not an ExportError, so it passes the handler below unchanged and
        // skips the commit.
        rows = write(file.device());
    } catch (const ExportError &error) {
        throw ExportError(QStringLiteral("Cannot write the file %1: %2")
                              .arg(QDir::toNativeSeparators(path), error.message()));
    }
    file.commit();
    return rows;
}

void writeExportBytes(QIODevice &device, const QByteArray &bytes)
{
    // Cleared first, so that a code left by an earlier call is not reported as the reason for this
    // write.
    errno = 0;
    if (device.write(bytes) == bytes.size())
        return;
    // Qt's file devices report "Unknown error" for a full disk: the system's reason says more.
    const int code = errno;
    const QString reason = device.errorString();
    throw ExportError(code != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error"))
                          ? QString::fromLocal8Bit(std::strerror(code))
                          : reason);
}

ExportBuffer::ExportBuffer(QIODevice &device)
    : m_device(device)
{
    // 320 KiB: a row is appended before the size is checked, so the last one may run up to 64 KiB
    // past the block without a reallocation.
    m_bytes.reserve(BlockSize + 64 * 1024);
}

// The buffer has no destructor that writes, so a writer must call this after its last row, as
// WriteCSV does.
void ExportBuffer::flush()
{
    if (m_bytes.isEmpty())
        return;
    writeExportBytes(m_device, m_bytes);
    // resize(0) keeps the reserved memory for the next block, where clear() would free it.
    m_bytes.resize(0);
}
