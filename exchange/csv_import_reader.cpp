/*
 * Finds the CSV records in a byte stream by scanning raw UTF-8, then decodes and splits each one
 * only when its end is known. fill() appends chunks to one buffer, converting them first if a
 * transcoder is set; read() scans from m_pos for the record's end, and finish() decodes that
 * stretch, moves m_pos and m_line past it and hands the text to splitCsvRecord. next() and peek()
 * share one pending record on top of read(). Since fill() may move the buffer's contents and
 * change m_pos, positions are kept relative to m_pos across calls to it.
 */
#include "exchange/csv_import_reader.h"

#include "exchange/csv_import_splitter.h"
#include "exchange/csv_sniffer.h"
#include "session/posix_file.h"

#include <QFileDevice>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

// Both the size of one read and the least that read() drops at once from an over-long record.
constexpr qsizetype ChunkBytes = qsizetype(64) << 10;
// A record's text longer than this is not held on to once it is split.
constexpr qsizetype MaxKeptTextUnits = qsizetype(1) << 20;

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

QString boundText()
{
    return QStringLiteral("%1 MiB").arg(CsvImportReader::MaxRecordBytes >> 20);
}

CsvReadError lineTooLong(qint64 line)
{
    return CsvReadError(
        QStringLiteral("line %1 is longer than %2").arg(line).arg(boundText()).toStdString());
}

} // namespace

// Checks each sequence's lead byte, its continuation bytes and the decoded code point. E2 82 AC
// gives 2, then 130, then 0x20AC, which is at least 0x800 and passes. C0 80 decodes to 0, below
// the 0x80 a two-byte form must reach, so the offset of its C0 is returned.
qsizetype firstInvalidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
            least = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the bytes is invalid from its lead byte on.
        if (i + length > n)
            return i;
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and UTF-16 surrogates, though
        // their bit patterns are well formed.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}

CsvImportReader::CsvImportReader(QIODevice *device, QChar separator)
    : m_device(device)
    , m_decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless)
{
    setSeparator(separator);
}

CsvImportReader::~CsvImportReader() = default;

void CsvImportReader::setEncoding(CsvEncoding encoding)
{
    if (encoding == CsvEncoding::Utf8) {
        m_transcoder.reset();
        return;
    }
    // Bytes before m_pos are consumed and stay as they are; those after it came in before the
    // transcoder existed, so they are converted here, ahead of anything fill() appends later.
    m_transcoder = std::make_unique<CsvTranscoder>(encoding);
    // What was read ahead already.
    const QByteArray read = m_buffer.mid(m_pos);
    m_buffer.truncate(m_pos);
    m_buffer.append(m_transcoder->toUtf8(read));
}

QByteArray CsvImportReader::peekBytes(qsizetype max, bool &atEnd)
{
    atEnd = false;
    const auto *file = qobject_cast<const QFileDevice *>(m_device);
    // Stays -1 for anything but a sequential file, which turns the early stop below off.
    const int pipe = file && file->isSequential() ? file->handle() : -1;
    while (m_buffer.size() - m_pos < max) {
        // A pipe whose writer pauses after a line: what came so far is the sample, so that the
        // lines it sent are not held back.
        if (pipe >= 0 && m_buffer.indexOf('\n', m_pos) >= 0) {
            // A zero timeout only asks whether bytes are waiting. A closed writer also makes poll
            // return nonzero, so fill() runs, meets the end and atEnd becomes true.
            pollfd ready{pipe, POLLIN, 0};
            if (::poll(&ready, 1, 0) == 0)
                break;
        }
        // Asking for one byte more than is held makes fill() read again, without demanding the
        // full max from a source that may be shorter.
        if (!fill(m_buffer.size() - m_pos + 1)) {
            atEnd = true;
            break;
        }
    }
    return m_buffer.mid(m_pos, max);
}

void CsvImportReader::setSeparator(QChar separator)
{
    m_separator = separator;
    // read() compares single bytes, and in UTF-8 an ASCII byte never occurs inside a longer
    // character. The split works on decoded text and takes m_separator instead.
    m_sep = separator.unicode() < 128 ? char(separator.unicode()) : ',';
}

bool CsvImportReader::fill(qsizetype want)
{
    while (m_buffer.size() - m_pos < want) {
        if (m_eof)
            return false;
        // Waiting until half the buffer is consumed keeps the moved part no larger than the part
        // given up. With 128 KiB held and m_pos at 70 KiB, 58 KiB move down and m_bufferStart
        // grows by 70 KiB, so offsetOf() gives the same result as before.
        if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
            // Moved down within the buffer's own room: a new one each time would cost an
            // allocation of its size.
            const qsizetype kept = m_buffer.size() - m_pos;
            char *data = m_buffer.data();
            std::memmove(data, data + m_pos, size_t(kept));
            m_buffer.truncate(kept);
            m_bufferStart += m_pos;
            m_pos = 0;
        }
        const qsizetype old = m_buffer.size();
        m_buffer.resize(old + ChunkBytes);
        const auto *file = qobject_cast<const QFileDevice *>(m_device);
        // Reading the descriptor directly is right only for an unbuffered device: otherwise bytes
        // held in QIODevice's own buffer would be passed over.
        if (file && file->isSequential() && (file->openMode() & QIODevice::Unbuffered)
            && file->handle() >= 0) {
            // A pipe gives what it holds: waiting for a whole chunk would hold back the lines
            // of a slow writer.
            if (m_cancel) {
                // Waits for the writer without holding up a cancel.
                pollfd ready{file->handle(), POLLIN, 0};
                while (true) {
                    if (m_cancel->load()) {
                        m_buffer.resize(old);
                        m_eof = true;
                        return false;
                    }
                    // The 100 ms timeout bounds how long a cancel goes unnoticed. An interrupted
                    // poll is simply repeated; any other failure leaves the loop and shows up in
                    // the read.
                    const int n = ::poll(&ready, 1, 100);
                    if (n > 0 || (n < 0 && errno != EINTR))
                        break;
                }
            }
            ssize_t got = 0;
            do {
                got = ::read(file->handle(), m_buffer.data() + old, size_t(ChunkBytes));
            } while (got < 0 && errno == EINTR);
            // Kept before the resize, which could change errno.
            const int error = errno;
            m_buffer.resize(old + std::max<qsizetype>(got, 0));
            if (got < 0)
                throw CsvReadError(systemErrorText(error).toStdString());
            if (got == 0)
                m_eof = true;
            transcodeFrom(old);
            continue;
        }
        const qint64 got = m_device->read(m_buffer.data() + old, ChunkBytes);
        if (got < 0) {
            m_buffer.resize(old);
            throw CsvReadError(m_device->errorString().toStdString());
        }
        m_buffer.resize(old + qsizetype(got));
        // Zero bytes alone do not mean the end: it counts as such only if the device says so or
        // waiting for more fails. Otherwise the loop reads again.
        if (got == 0 && (m_device->atEnd() || !m_device->waitForReadyRead(-1)))
            m_eof = true;
        transcodeFrom(old);
    }
    return true;
}

// Converts only the newly read tail; what lies before at is UTF-8 already and must not be
// converted twice.
void CsvImportReader::transcodeFrom(qsizetype at)
{
    if (!m_transcoder || at >= m_buffer.size())
        return;
    const QByteArray read = m_buffer.mid(at);
    m_buffer.truncate(at);
    m_buffer.append(m_transcoder->toUtf8(read));
}

// A CR that is the last byte held needs one more byte to tell CR from CR LF, so this may read on,
// and on a pipe wait. At the end of the source a lone CR counts as 1.
qsizetype CsvImportReader::lineEndLength(qsizetype at)
{
    // at is relative to m_pos and names a CR or LF already in the buffer.
    if (m_buffer.at(m_pos + at) == '\r' && fill(at + 2) && m_buffer.at(m_pos + at + 1) == '\n')
        return 2;
    return 1;
}

void CsvImportReader::skipByteOrderMark()
{
    if (m_started)
        return;
    m_started = true;
    // The result is not needed: a source shorter than three bytes just has no mark, and the size
    // is checked next.
    fill(3);
    if (m_buffer.size() - m_pos >= 3
        && std::memcmp(m_buffer.constData() + m_pos, "\xEF\xBB\xBF", 3) == 0)
        m_pos += 3;
}

// m_line is left alone, so callers that go back or forward must keep it right themselves. m_eof is
// cleared because the scan may have reached the end before coming back.
void CsvImportReader::seekTo(qint64 offset)
{
    if (!m_device->seek(offset))
        throw CsvReadError(m_device->errorString().toStdString());
    m_buffer.clear();
    m_bufferStart = offset;
    m_pos = 0;
    m_eof = false;
}

// Both outcomes consume the record and its line end, so reading can go on after a bad line. The
// view points into m_buffer, so nothing may call fill() before the decoding is over. The decoder
// is reset for each record, and a character cut off at the record's end is an error, not carried
// into the next.
CsvImportReader::Status CsvImportReader::finish(
    qsizetype length, qsizetype endLength, qint64 extraLines, QStringList &cells, QString &problem)
{
    const QByteArrayView bytes(m_buffer.constData() + m_pos, length);
    m_decoder.resetState();
    // Decoded into the reader's own string, whose room serves every record.
    if (m_text.capacity() > MaxKeptTextUnits)
        m_text = QString();
    // requiredSpace() is an upper bound; the string is cut to what was really decoded.
    m_text.resize(m_decoder.requiredSpace(bytes.size()));
    const QChar *end = m_decoder.appendToBuffer(m_text.data(), bytes);
    m_text.truncate(end - m_text.constData());
    if (m_decoder.hasError()) {
        // Must come before m_pos moves, since offsetOf() counts from it.
        const qsizetype invalid = firstInvalidUtf8(bytes);
        problem
            = invalid < 0
                  ? QStringLiteral("not valid UTF-8 text")
                  : QStringLiteral("not valid UTF-8 text at byte offset %1").arg(offsetOf(invalid));
        m_pos += length + endLength;
        m_line += 1 + extraLines;
        return Status::BadLine;
    }
    m_pos += length + endLength;
    m_line += 1 + extraLines;
    splitCsvRecord(m_text, m_separator, cells);
    return Status::Record;
}

CsvImportReader::Status CsvImportReader::next(QStringList &cells, qint64 &line, QString &problem)
{
    if (m_pending) {
        Pending p = std::move(*m_pending);
        m_pending.reset();
        cells = std::move(p.cells);
        line = p.line;
        problem = std::move(p.problem);
        return p.status;
    }
    // The strings of cells are written over: their room serves the next record.
    problem.clear();
    const Status status = read(cells, line, problem);
    if (status != Status::Record)
        cells.clear();
    return status;
}

CsvImportReader::Status CsvImportReader::peek(QStringList &cells, qint64 &line, QString &problem)
{
    if (!m_pending) {
        Pending p{Status::End, {}, 0, {}};
        // If this throws, nothing is left pending.
        p.status = read(p.cells, p.line, p.problem);
        m_pending = std::move(p);
    }
    cells = m_pending->cells;
    line = m_pending->line;
    problem = m_pending->problem;
    return m_pending->status;
}

// Leaves m_pos at the start of the line, so the next read() scans the same bytes again from the
// buffer.
QString CsvImportReader::peekFirstLine()
{
    skipByteOrderMark();
    qsizetype off = 0;
    while (m_pos + off < m_buffer.size() || fill(off + 1)) {
        if (isLineEnd(m_buffer.at(m_pos + off)))
            break;
        if (++off > MaxRecordBytes)
            throw lineTooLong(m_line);
    }
    return QString::fromUtf8(m_buffer.constData() + m_pos, off);
}

CsvImportReader::Status CsvImportReader::read(QStringList &cells, qint64 &line, QString &problem)
{
    skipByteOrderMark();
    if (!fill(1))
        return Status::End;
    line = m_line;

    // Second pass after firstLineOnly() went back: the length is known, so no scan is made. It is
    // cleared first so that it applies to this record alone.
    if (m_knownLength >= 0) {
        const qsizetype length = qsizetype(m_knownLength);
        const qint64 lines = m_knownLines;
        m_knownLength = -1;
        if (!fill(length))
            throw CsvReadError("the file changed while it was read");
        const qsizetype end = fill(length + 1) && isLineEnd(m_buffer.at(m_pos + length))
                                  ? lineEndLength(length)
                                  : 0;
        return finish(length, end, lines, cells, problem);
    }

    const qint64 recordOffset = offsetOf(0);
    // Offsets from m_pos; "at" values count from the record's start, which stays fixed while
    // the bytes of an over-long record are dropped (dropped of them so far).
    qsizetype off = 0;
    qint64 dropped = 0;
    qint64 lineStartAt = 0;
    qint64 extraLines = 0;    // line ends inside quoted cells so far
    qint64 linesAtQuote = 0;  // extraLines when the quoted cell now open began
    qint64 quoteBreakAt = -1; // first line end inside the quoted cell now open
    bool atStart = true;
    bool inQuote = false;
    // Ends a record that is too long although none of its lines is. Three lines of 30 MiB in one
    // quoted cell make 90 MiB: a bad line, after which m_line has grown by 3. Only a last line
    // that itself passes the bound throws.
    const auto oversize = [&](qsizetype endLength) {
        if (dropped + off - lineStartAt > MaxRecordBytes)
            throw lineTooLong(m_line + extraLines);
        m_pos += off + endLength;
        m_line += 1 + extraLines;
        problem = QStringLiteral("the record is longer than %1").arg(boundText());
        return Status::BadLine;
    };
    // A quoted cell that spans lines without closing properly: the record is the line it
    // began on.
    const auto firstLineOnly = [&]() {
        if (dropped == 0)
            return finish(qsizetype(quoteBreakAt),
                          lineEndLength(qsizetype(quoteBreakAt)),
                          linesAtQuote,
                          cells,
                          problem);
        // The start of the record is gone from the buffer and must be read again. A pipe cannot go
        // back, and after transcoding the offsets count converted bytes, not the source's.
        if (m_device->isSequential() || m_transcoder)
            throw CsvReadError(QStringLiteral("line %1: a quoted cell runs on for more than %2 "
                                              "without closing, and the input cannot be read "
                                              "again")
                                   .arg(line)
                                   .arg(boundText())
                                   .toStdString());
        // Even the part up to the break is too long to return, so reading resumes just after that
        // line end.
        if (quoteBreakAt >= MaxRecordBytes) {
            seekTo(recordOffset + quoteBreakAt);
            fill(2);
            m_pos += lineEndLength(0);
            m_line += 1 + linesAtQuote;
            problem = QStringLiteral("the record is longer than %1").arg(boundText());
            return Status::BadLine;
        }
        seekTo(recordOffset);
        m_knownLength = quoteBreakAt;
        m_knownLines = linesAtQuote;
        return read(cells, line, problem);
    };
    // The bounds are looked at every CheckBytes bytes, not at every byte.
    constexpr qsizetype CheckBytes = 4096;
    qsizetype nextCheck = 0;
    while (true) {
        if (off >= nextCheck) {
            const qint64 at = dropped + off;
            if (at - lineStartAt > MaxRecordBytes)
                throw lineTooLong(m_line + extraLines);
            // Dropping starts once the record is past the bound, when its cells can no longer be
            // returned. From then on dropped + off still counts from the record's start while off
            // restarts at 0.
            if (at > MaxRecordBytes && off >= ChunkBytes) {
                // Too long to keep: read on to its end without holding it.
                m_pos += off;
                dropped += off;
                off = 0;
            }
            nextCheck = off + CheckBytes;
        }
        if (m_pos + off >= m_buffer.size() && !fill(off + 1)) {
            // The source ended inside a quoted cell that spans lines. Without a line break in the
            // cell, the text is finished as an ordinary record and the split deals with the
            // missing quote.
            if (inQuote && quoteBreakAt >= 0)
                return firstLineOnly();
            if (dropped + off > MaxRecordBytes)
                return oversize(0);
            return finish(off, 0, extraLines, cells, problem);
        }
        const char c = m_buffer.at(m_pos + off);
        if (inQuote) {
            if (c == '"') {
                const bool more = fill(off + 2);
                const char after = more ? m_buffer.at(m_pos + off + 1) : '\0';
                if (more && after == '"') {
                    off += 2;
                    continue;
                }
                // Text after a closing quote matters only once the cell has crossed a line end.
                // Within one line the record's end is not in doubt, and splitCsvRecord makes that
                // text a further cell.
                if (quoteBreakAt >= 0 && more && after != m_sep && !isLineEnd(after))
                    return firstLineOnly();
                inQuote = false;
                atStart = false;
                ++off;
                continue;
            }
            if (isLineEnd(c)) {
                if (quoteBreakAt < 0)
                    quoteBreakAt = dropped + off;
                ++extraLines;
                off += lineEndLength(off);
                lineStartAt = dropped + off;
                continue;
            }
            ++off;
            continue;
        }
        if (isLineEnd(c)) {
            if (dropped + off > MaxRecordBytes)
                return oversize(lineEndLength(off));
            return finish(off, lineEndLength(off), extraLines, cells, problem);
        }
        if (c == m_sep) {
            atStart = true;
        } else if (c == '"' && atStart) {
            // A quote opens a cell only directly at its start; in ab"c it is an ordinary character
            // and a following line end still ends the record.
            inQuote = true;
            atStart = false;
            quoteBreakAt = -1;
            linesAtQuote = extraLines;
        } else {
            atStart = false;
        }
        ++off;
    }
}

// Stops after the first CR or LF it takes, so the LF of a CR LF pair stays unread in the device.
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
