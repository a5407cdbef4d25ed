#include "scripts/script_stream.h"

#include <QIODevice>

#include <algorithm>

ScriptStream::ScriptStream(QIODevice &device, qint64 blockBytes, qsizetype maxStatementChars)
    : m_device(device)
    , m_blockBytes(std::max<qint64>(blockBytes, 1))
    , m_maxStatementChars(maxStatementChars)
    // A byte order mark stays a character, as for a script read whole.
    , m_decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom)
{}

void ScriptStream::appendNormalized(QStringView text)
{
    // Grown by half at least, so that a long statement is not copied once a block.
    const qsizetype needed = m_window.size() + text.size() + 2;
    if (m_window.capacity() < needed)
        m_window.reserve(std::max(needed, m_window.capacity() + m_window.capacity() / 2));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (m_pendingCr) {
            m_pendingCr = false;
            m_window.append(QLatin1String("\r\n"));
            if (c == u'\n')
                continue;
        }
        if (c == u'\r')
            m_pendingCr = true;
        else if (c == u'\n')
            m_window.append(QLatin1String("\r\n"));
        else
            m_window.append(c);
    }
}

void ScriptStream::readMore(qsizetype wanted)
{
    QByteArray block;
    const qsizetype before = m_window.size();
    while (!m_eof && m_window.size() - before < wanted) {
        if (m_device.isSequential() && m_device.bytesAvailable() == 0) {
            // What came so far is scanned before more is waited for: a script fed slowly
            // runs as it comes. A long statement still waits for as much again, so that it
            // is not scanned once a pipe's worth.
            if (m_window.size() > before && m_window.size() <= m_blockBytes)
                break;
            if (m_beforeWait)
                m_beforeWait();
        }
        block.resize(m_blockBytes);
        const qint64 got = m_device.read(block.data(), m_blockBytes);
        if (got < 0) {
            m_finished = true;
            throw SplitError(
                QStringLiteral("The script cannot be read: %1").arg(m_device.errorString()));
        }
        if (got == 0 && (m_device.atEnd() || !m_device.waitForReadyRead(-1))) {
            m_eof = true;
            appendNormalized(QString(m_decoder.decode(QByteArrayView())));
            if (m_pendingCr) {
                m_pendingCr = false;
                m_window.append(QLatin1String("\r\n"));
            }
            break;
        }
        appendNormalized(QString(m_decoder.decode(QByteArrayView(block.constData(), got))));
    }
}

void ScriptStream::throwTooLong()
{
    m_finished = true;
    m_window = QString();
    throw SplitError(QStringLiteral("A statement of more than %1 MiB characters was "
                                    "found; the script is not read further.")
                         .arg(double(m_maxStatementChars) / (1 << 20)));
}

std::optional<SqlStatement> ScriptStream::next()
{
    if (m_finished)
        return std::nullopt;
    for (;;) {
        if (!m_splitter) {
            if (m_window.isEmpty() && !m_eof)
                readMore(1);
            m_windowSize = m_window.size();
            m_splitter.emplace(std::move(m_window), false);
            m_window = QString();
        }
        try {
            std::optional<SqlStatement> statement = m_splitter->next();
            // Only a statement that ends at a ';' inside what was read is whole: anything else
            // may go on in the next block.
            const bool whole = statement && m_splitter->endedByDelimiter()
                               && m_splitter->position() <= m_windowSize;
            if (whole || m_eof) {
                if (!statement) {
                    m_finished = true;
                    return std::nullopt;
                }
                m_used = m_splitter->position();
                statement->number = ++m_count;
                statement->span = statement->span.within(m_origin);
                return statement;
            }
        } catch (const SplitError &) {
            if (m_eof) {
                m_finished = true;
                throw;
            }
        }
        // Scan again from the start of the unfinished statement, with more of the script.
        m_window = m_splitter->takeText();
        m_splitter.reset();
        m_window.truncate(m_windowSize);
        const qsizetype dropped = std::min(m_used, m_window.size());
        // The window's start moves on by the lines of what it drops (line breaks are CR LF).
        const QStringView gone(m_window.constData(), dropped);
        const qsizetype breaks = gone.count(u'\n');
        if (breaks > 0) {
            m_origin.line += int(breaks);
            m_origin.column = int(dropped - (gone.lastIndexOf(u'\n') + 1));
        } else {
            m_origin.column += int(dropped);
        }
        m_window.remove(0, dropped);
        m_used = 0;
        if (m_window.size() > m_maxStatementChars)
            throwTooLong();
        // As much again as is held, so that a long statement is scanned a few times, not once
        // a block. Text without a ';' cannot end the statement: it is not scanned again
        // until one arrives.
        for (;;) {
            const qsizetype scanned = m_window.size();
            readMore(std::max<qsizetype>(m_window.size(), qsizetype(m_blockBytes)));
            if (m_eof || QStringView(m_window).sliced(scanned).contains(u';'))
                break;
            if (m_window.size() > m_maxStatementChars)
                throwTooLong();
        }
    }
}
