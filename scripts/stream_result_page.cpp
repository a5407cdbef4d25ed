#include "scripts/stream_result_page.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {
constexpr qsizetype BlockSize = 1 << 20;
}

StreamResultPage::StreamResultPage(int outFd, int errFd, bool crlf)
    : m_outFd(outFd)
    , m_errFd(errFd)
    , m_crlf(crlf)
    , m_encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless)
    , m_buffer(BlockSize)
{}

StreamResultPage::~StreamResultPage()
{
    flush();
}

void StreamResultPage::addLine(const QString &text)
{
    put(text, true);
}

void StreamResultPage::addText(const QString &text)
{
    if (text.isEmpty())
        return;
    QStringView view(text);
    if (view.endsWith(QLatin1String("\r\n")))
        view.chop(2);
    else if (view.endsWith(QLatin1Char('\n')) || view.endsWith(QLatin1Char('\r')))
        view.chop(1);
    put(view, true);
}

void StreamResultPage::addMessageEntry(int number,
                                       const ScriptSpan &span,
                                       const QString &message,
                                       const QString &statement)
{
    const QString where = span.line > 0 ? QStringLiteral("#%1 (line %2)").arg(number).arg(span.line)
                                        : QStringLiteral("#%1").arg(number);
    writeError(QStringLiteral("%1: %2 [%3]").arg(where, message, statement));
}

void StreamResultPage::writeError(const QString &line)
{
    flush();
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    writeAll(m_errFd, bytes.constData(), bytes.size());
}

bool StreamResultPage::flush()
{
    // After a failed write the rest is dropped: the output is incomplete either way.
    if (!m_failed && !writeAll(m_outFd, m_buffer.data(), m_used))
        m_failed = true;
    m_used = 0;
    return !m_failed;
}

bool StreamResultPage::writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void StreamResultPage::reserve(qsizetype bytes)
{
    if (m_used + bytes <= qsizetype(m_buffer.size()))
        return;
    flush();
    if (bytes > qsizetype(m_buffer.size()))
        m_buffer.resize(size_t(bytes));
}

void StreamResultPage::endLine()
{
    reserve(2);
    if (m_crlf)
        m_buffer[size_t(m_used++)] = '\r';
    m_buffer[size_t(m_used++)] = '\n';
    ++m_lines;
}

void StreamResultPage::addUtf8Line(QByteArrayView text)
{
    put(text, true);
}

void StreamResultPage::put(QStringView text, bool closeLine)
{
    // Room for the text, each of its characters turned into a line end, and one more.
    reserve(m_encoder.requiredSpace(text.size()) + text.size() + 2);
    char *start = m_buffer.data() + m_used;
    char *end = m_encoder.appendToBuffer(start, text);
    m_used = finishBreaks(start, end) - m_buffer.data();
    if (closeLine)
        endLine();
}

void StreamResultPage::put(QByteArrayView text, bool closeLine)
{
    // Room for the bytes, each of them turned into a line end, and one more.
    reserve(2 * text.size() + 2);
    char *start = m_buffer.data() + m_used;
    if (!text.isEmpty())
        std::memcpy(start, text.data(), size_t(text.size()));
    m_used = finishBreaks(start, start + text.size()) - m_buffer.data();
    if (closeLine)
        endLine();
}

char *StreamResultPage::finishBreaks(char *start, char *end)
{
    // Most lines hold no break: two vector searches settle it.
    if (!std::memchr(start, '\r', size_t(end - start))
        && !std::memchr(start, '\n', size_t(end - start)))
        return end;
    if (!m_crlf) {
        // CR LF and lone CR become LF; LFs stay as they are.
        if (std::memchr(start, '\r', size_t(end - start)))
            end = crToLf(start, end);
        m_lines += std::count(start, end, '\n');
    } else if (!std::memchr(start, '\r', size_t(end - start))) {
        const qsizetype lfs = std::count(start, end, '\n');
        m_lines += lfs;
        if (lfs > 0)
            end = normalizeBreaks(start, end, nullptr);
    } else {
        end = normalizeBreaks(start, end, &m_lines);
    }
    return end;
}

char *StreamResultPage::crToLf(char *start, char *end)
{
    // In place, a run at a time: the text only shrinks.
    char *out = start;
    const char *p = start;
    while (p < end) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        const char *stop = cr ? cr : end;
        if (out != p)
            std::memmove(out, p, size_t(stop - p));
        out += stop - p;
        if (!cr)
            break;
        *out++ = '\n';
        p = cr + 1;
        if (p < end && *p == '\n')
            ++p;
    }
    return out;
}

char *StreamResultPage::normalizeBreaks(char *start, char *end, qint64 *lines) const
{
    // Every CR LF, lone CR and lone LF becomes CR LF, counted into lines. The text is rewritten
    // in place: put() reserved one more byte per character after it.
    qint64 breaks = 0;
    qsizetype lone = 0;
    for (const char *p = start; p < end; ++p) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') {
            ++p;
            ++breaks;
        } else if (*p == '\r' || *p == '\n') {
            ++lone;
            ++breaks;
        }
    }
    if (lines)
        *lines += breaks;
    if (lone == 0)
        return end;
    // Backwards, so that nothing is overwritten before it is read.
    char *out = end + lone;
    const char *p = end;
    while (p > start) {
        --p;
        const bool lf = *p == '\n';
        if (lf || *p == '\r') {
            *--out = '\n';
            *--out = '\r';
            if (lf && p > start && p[-1] == '\r')
                --p;
        } else {
            *--out = *p;
        }
    }
    return end + lone;
}
