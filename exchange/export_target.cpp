/*
 * Writes export files so that the chosen name holds either the complete new file or what was there
 * before. exportToFile opens an ExportFile, lets the writer fill its device and commits only when
 * the writer returns normally. Failures become an ExportError with a reason taken from the device
 * or, where that says too little, from errno.
 */
#include "exchange/export_target.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

ExportFile::ExportFile(const QString &path)
    : m_path(path)
    , m_file(path)
{
    const QFileInfo info(path);
    if (info.fileName().isEmpty())
        throw ExportError(QStringLiteral("No file name is given for the export."));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        throw ExportError(
            QStringLiteral("Cannot write the file %1: the folder %2 does not exist.")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder.path())));
    if (info.isDir())
        throw ExportError(QStringLiteral("Cannot write the file %1: it is a folder.")
                              .arg(QDir::toNativeSeparators(path)));
    errno = 0;
    if (!m_file.open(QIODevice::WriteOnly))
        fail();
}

void ExportFile::fail()
{
    // Saved before another call can change errno. The callers set errno to 0 first, so that an
    // older code is not reported as the reason.
    const int code = errno;
    QString reason = m_file.errorString();
    if (code != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
        reason = QString::fromLocal8Bit(std::strerror(code));
    m_file.cancelWriting();
    throw ExportError(QStringLiteral("Cannot write the file %1: %2")
                          .arg(QDir::toNativeSeparators(m_path), reason));
}

void ExportFile::commit()
{
    errno = 0;
    if (!m_file.commit())
        fail();
}

qint64 exportToFile(const QString &path, const std::function<qint64(QIODevice &device)> &write)
{
    ExportFile file(path);
    qint64 rows = 0;
    try {
        // Only an ExportError gets the path added. A cancel or a database error passes through
        // unchanged, and the file is dropped without a commit.
        rows = write(file.device());
    } catch (const ExportError &error) {
        throw ExportError(QStringLiteral("Cannot write the file %1: %2")
                              .arg(QDir::toNativeSeparators(path), error.message()));
    }
    // Stays outside the try block: an error from commit() names the file already.
    file.commit();
    return rows;
}

void writeExportBytes(QIODevice &device, const QByteArray &bytes)
{
    errno = 0;
    if (device.write(bytes) == bytes.size())
        return;
    // The file device reports "Unknown error" for a full disk: the system's reason says more.
    const int code = errno;
    throw ExportError(code != 0 ? QString::fromLocal8Bit(std::strerror(code))
                                : device.errorString());
}

ExportBuffer::ExportBuffer(QIODevice &device)
    : m_device(device)
{
    m_bytes.reserve(BlockSize + 64 * 1024);
}

// rowDone() leaves anything below the block size in the buffer, so a writer must call this once
// more after its last row.
void ExportBuffer::flush()
{
    if (m_bytes.isEmpty())
        return;
    writeExportBytes(m_device, m_bytes);
    // resize(0) keeps the reserved memory for the next block; clear() would release it.
    m_bytes.resize(0);
}
