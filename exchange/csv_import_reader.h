#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

class QIODevice;

// Reads the records of a CSV file one at a time from a device positioned where reading
// starts (a UTF-8 byte order mark there is skipped). Lines end with CR LF, LF or CR. A quoted
// cell may hold line breaks: its record then spans lines, up to MaxQuotedLines lines.
// Records are split with splitCsvRecord. Memory stays bounded by MaxRecordBytes whatever the
// file holds. Not thread-safe; the device must outlive the reader.
class CsvImportReader
{
public:
    static constexpr qsizetype MaxRecordBytes = qsizetype(16) << 20;
    static constexpr int MaxQuotedLines = 1000;

    enum class Status {
        Record,  // cells hold the next record
        BadLine, // a line that cannot be read: problem says why; reading goes on after it
        End,
    };

    CsvImportReader(QIODevice *device, QChar separator);

    // The next record. line is the 1-based number of the record's first line in the file.
    // A read error of the device raises std::runtime_error.
    Status next(QStringList &cells, qint64 &line, QString &problem);

    QChar separator() const { return m_separator; }

    // The first line of a file as text (BOM and line end dropped), for separator detection
    // and previews; at most MaxRecordBytes bytes are read.
    static QString firstLine(QIODevice *device);

private:
    // Makes at least want bytes available from m_pos; false when the device ends first.
    bool fill(qsizetype want);
    // Skips the rest of an over-long line; returns false at the end of the file.
    void skipLongLine();
    qsizetype lineEndLength(qsizetype at);

    QIODevice *m_device;
    QChar m_separator;
    char m_sep;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_started = false;
    qint64 m_line = 1;
    QStringDecoder m_decoder;
};
