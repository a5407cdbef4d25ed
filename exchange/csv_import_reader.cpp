/*
 * Reads a device in 64 KiB chunks into m_buffer and finds the bounds of one record at a time on
 * the raw bytes, before decoding. next() scans from m_pos and calls fill() whenever it needs bytes
 * not yet loaded; the finished record is decoded from UTF-8 and handed to splitCsvRecord().
 * Scanning bytes works because in UTF-8 a quote or line end byte never occurs inside a longer
 * character. After BadLine, m_pos is past at least one line, so repeated calls reach End.
 */
#include "exchange/csv_import_reader.h"

#include "exchange/csv_import_splitter.h"

#include <QIODevice>

#include <stdexcept>

namespace {

constexpr qsizetype ChunkBytes = qsizetype(64) << 10;

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

CsvImportReader::CsvImportReader(QIODevice *device, QChar separator)
    : m_device(device)
    , m_separator(separator)
    , m_sep(separator.unicode() < 128 ? char(separator.unicode()) : ',')
    , m_decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless)
{}

// May drop bytes already read and lower m_pos, so a pointer or absolute index into m_buffer taken
// before the call can be stale after it.
bool CsvImportReader::fill(qsizetype want)
{
    while (m_buffer.size() - m_pos < want) {
        if (m_eof)
            return false;
        // Waiting until half the buffer is used up means a move never copies more bytes than it
        // frees.
        if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
        const qsizetype old = m_buffer.size();
        m_buffer.resize(old + ChunkBytes);
        const qint64 got = m_device->read(m_buffer.data() + old, ChunkBytes);
        if (got < 0) {
            m_buffer.resize(old);
            throw std::runtime_error(m_device->errorString().toStdString());
        }
        m_buffer.resize(old + qsizetype(got));
        // Zero bytes alone do not mean the end: a sequential device may have nothing yet, so this
        // waits for more without a time limit.
        if (got == 0 && (m_device->atEnd() || !m_device->waitForReadyRead(-1)))
            m_eof = true;
    }
    return true;
}

// A CR in the last loaded byte needs one more byte read; otherwise a CR LF split over two chunks
// would count as two line ends.
qsizetype CsvImportReader::lineEndLength(qsizetype at)
{
    // at is relative to m_pos and names a CR or LF already in the buffer.
    if (m_buffer.at(m_pos + at) == '\r' && fill(at + 2) && m_buffer.at(m_pos + at + 1) == '\n')
        return 2;
    return 1;
}

void CsvImportReader::skipLongLine()
{
    // Discards up to and including the next line end without holding the line.
    while (true) {
        const qsizetype size = m_buffer.size();
        for (qsizetype i = m_pos; i < size; ++i) {
            if (isLineEnd(m_buffer.at(i))) {
                // Made relative before lineEndLength(), whose fill() may shift the buffer and
                // leave i stale.
                const qsizetype at = i - m_pos;
                m_pos += at + lineEndLength(at);
                return;
            }
        }
        m_pos = m_buffer.size();
        if (!fill(1))
            return;
    }
}

CsvImportReader::Status CsvImportReader::next(QStringList &cells, qint64 &line, QString &problem)
{
    cells.clear();
    problem.clear();
    if (!m_started) {
        m_started = true;
        if (fill(3) || m_buffer.size() - m_pos > 0) {
            if (m_buffer.mid(m_pos, 3) == QByteArrayLiteral("\xEF\xBB\xBF"))
                m_pos += 3;
        }
    }
    if (!fill(1))
        return Status::End;

    line = m_line;
    // Offsets are relative to m_pos: fill() may move the buffer.
    qsizetype off = 0;
    qsizetype firstBreak = -1; // first line end inside quotes
    int extraLines = 0;
    bool atStart = true;
    bool inQuote = false;
    qsizetype recordEnd = -1;
    qsizetype endLength = 0;
    const auto badFirstLine = [&](const QString &why) {
        problem = why;
        if (firstBreak >= 0) {
            m_pos += firstBreak + lineEndLength(firstBreak);
        } else {
            m_pos += off;
            skipLongLine();
        }
        ++m_line;
        return Status::BadLine;
    };
    while (true) {
        if (off >= MaxRecordBytes) {
            return badFirstLine(inQuote
                                    ? QStringLiteral("a quoted cell does not close")
                                    : QStringLiteral("longer than %1 bytes").arg(MaxRecordBytes));
        }
        if (m_pos + off >= m_buffer.size() && !fill(off + 1)) {
            if (inQuote) {
                if (firstBreak < 0) {
                    m_pos = m_buffer.size();
                    ++m_line;
                    problem = QStringLiteral("a quoted cell does not close");
                    return Status::BadLine;
                }
                return badFirstLine(QStringLiteral("a quoted cell does not close"));
            }
            recordEnd = off;
            break;
        }
        const char c = m_buffer.at(m_pos + off);
        if (inQuote) {
            if (c == '"') {
                // The next byte is loaded before the test, as a doubled quote may straddle two
                // chunks. At the end of the device the quote counts as closing.
                if (fill(off + 2) && m_buffer.at(m_pos + off + 1) == '"') {
                    off += 2;
                    continue;
                }
                inQuote = false;
                atStart = false;
                ++off;
                continue;
            }
            if (isLineEnd(c)) {
                if (firstBreak < 0)
                    firstBreak = off;
                if (++extraLines > MaxQuotedLines)
                    return badFirstLine(QStringLiteral("a quoted cell does not close"));
                off += lineEndLength(off);
                continue;
            }
            ++off;
            continue;
        }
        if (isLineEnd(c)) {
            recordEnd = off;
            endLength = lineEndLength(off);
            break;
        }
        if (c == m_sep) {
            atStart = true;
        } else if (c == '"' && atStart) {
            // Quotes open a cell only as its first character; in 5" pipe the quote is plain text.
            inQuote = true;
            atStart = false;
        } else {
            atStart = false;
        }
        ++off;
    }

    const QByteArrayView bytes(m_buffer.constData() + m_pos, recordEnd);
    // Clears the error left by an earlier bad record, so hasError() speaks for this one alone.
    m_decoder.resetState();
    const QString text = m_decoder.decode(bytes);
    const bool invalid = m_decoder.hasError();
    m_pos += recordEnd + endLength;
    // A record with two line breaks inside quotes covers three lines, so the count rises by 3.
    m_line += 1 + extraLines;
    if (invalid) {
        problem = QStringLiteral("not valid UTF-8 text");
        return Status::BadLine;
    }
    // A blank line arrives here as empty text and becomes a Record without cells.
    cells = splitCsvRecord(text, m_separator);
    return Status::Record;
}

// Moves the device: a caller that reads the file afterwards must reposition it. Quotes are not
// looked at, so a line break inside a quoted cell ends the line too.
QString CsvImportReader::firstLine(QIODevice *device)
{
    QByteArray bytes;
    char c = 0;
    while (bytes.size() < MaxRecordBytes && device->getChar(&c) && !isLineEnd(c))
        bytes.append(c);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}
