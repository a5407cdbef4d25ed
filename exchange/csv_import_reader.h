#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

class CsvTranscoder;
class QIODevice;
enum class CsvEncoding;

// Reads the records of a CSV file one at a time from a device positioned where reading
// starts (a UTF-8 byte order mark there is skipped), in one pass: a pipe or a device works as
// well as a file. Lines end with CR LF, LF or CR. A quoted cell may hold line breaks only when
// it closes properly, its closing quote followed by the separator, a line end or the end of the
// file; otherwise the record is the cell's first line alone, split as any line (the open cell
// runs to the end of that line, less its last character). A record is bounded by
// MaxRecordBytes: a longer one is reported as a bad line and skipped whole; a single line
// longer than that raises CsvReadError. Records are split with splitCsvRecord. Memory stays
// bounded whatever the device holds. Not thread-safe; the device must outlive the reader.
class CsvImportReader
{
public:
    static constexpr qsizetype MaxRecordBytes = qsizetype(64) << 20;

    enum class Status {
        Record,  // cells hold the next record
        BadLine, // a record that cannot be read: problem says why; reading goes on after it
        End,
    };

    explicit CsvImportReader(QIODevice *device, QChar separator = QLatin1Char(','));
    ~CsvImportReader();

    // Only before the first record is read.
    void setSeparator(QChar separator);
    // Only before the first record is read: the source's bytes are text of this encoding
    // (UTF-8 unless set). Its byte order mark is dropped. A source in another encoding cannot
    // be read again: a quoted cell that runs on past the bound raises, as on a pipe.
    void setEncoding(CsvEncoding encoding);
    // Only before the first record is read: the source's first bytes, at most max of them, left
    // unread and as they are in the file, for sniffing. atEnd says they are all it holds. From
    // a pipe, fewer once a line has come and nothing more is there yet.
    QByteArray peekBytes(qsizetype max, bool &atEnd);
    // Once set, a wait for a pipe's next bytes ends as the end of the source.
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }
    QChar separator() const { return m_separator; }

    // The next record. line is the 1-based number of the record's first line in the file.
    // The strings cells holds are reused for the record's cells (empty unless a record).
    // A read error of the device or a line past the bound raises CsvReadError.
    Status next(QStringList &cells, qint64 &line, QString &problem);
    // The next record, left unread: the following next() returns it again.
    Status peek(QStringList &cells, qint64 &line, QString &problem);
    // The first line as text (BOM and line end dropped, bytes that are not UTF-8 replaced),
    // left unread, for separator detection and previews. Raises as next() does.
    QString peekFirstLine();

    // The first line of a device as text (BOM and line end dropped); at most MaxRecordBytes
    // bytes are read. Consumes what it reads.
    static QString firstLine(QIODevice *device);

private:
    struct Pending
    {
        Status status;
        QStringList cells;
        qint64 line;
        QString problem;
    };

    Status read(QStringList &cells, qint64 &line, QString &problem);
    // Makes at least want bytes available from m_pos; false when the device ends first.
    bool fill(qsizetype want);
    // Turns the bytes read from at on into UTF-8 for a source in another encoding.
    void transcodeFrom(qsizetype at);
    qsizetype lineEndLength(qsizetype at);
    void skipByteOrderMark();
    // The record of length bytes from m_pos, then endLength bytes of line end.
    Status finish(qsizetype length,
                  qsizetype endLength,
                  qint64 extraLines,
                  QStringList &cells,
                  QString &problem);
    // Drops the buffer and goes on reading at a file offset.
    void seekTo(qint64 offset);
    qint64 offsetOf(qsizetype at) const { return m_bufferStart + m_pos + at; }

    QIODevice *m_device;
    QChar m_separator;
    char m_sep;
    QStringDecoder m_decoder;
    QString m_text; // the record being split
    QByteArray m_buffer;
    qint64 m_bufferStart = 0; // file offset of m_buffer[0]
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_started = false;
    qint64 m_line = 1;
    // A record whose end was found by reading ahead and coming back: its length and the line
    // ends inside it.
    qint64 m_knownLength = -1;
    qint64 m_knownLines = 0;
    std::optional<Pending> m_pending;
    const std::atomic<bool> *m_cancel = nullptr;
    std::unique_ptr<CsvTranscoder> m_transcoder; // set for a source in another encoding
};

// Reading the source failed, or a line runs past the bound: the import cannot go on.
class CsvReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The 0-based offset of the first byte that does not belong to valid UTF-8 text, or -1.
qsizetype firstInvalidUtf8(QByteArrayView bytes);
