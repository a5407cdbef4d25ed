#include "session/pg_copy_in.h"

#include "session/pg_connection.h"

namespace {

// Rows are sent in blocks of about this size: the server parses one while the next is made.
constexpr qsizetype SendSize = 64 * 1024;

// The escapes of COPY's text format, for the bytes that need one.
char escapeOf(char c)
{
    switch (c) {
    case '\\':
        return '\\';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

void appendEscaped(QByteArray &out, const char *data, qsizetype size)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char escape = escapeOf(data[i]);
        if (!escape)
            continue;
        out.append(data + from, i - from);
        out.append('\\');
        out.append(escape);
        from = i + 1;
    }
    out.append(data + from, size - from);
}

// UTF-8 of the text, escaped, straight into out.
void appendEscapedText(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    // At most three bytes a UTF-16 unit, escapes two for one.
    out.resize(at + 3 * text.size());
    char *p = out.data() + at;
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            const char escape = escapeOf(char(c));
            if (escape) {
                *p++ = '\\';
                *p++ = escape;
            } else {
                *p++ = char(c);
            }
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t u = QChar::surrogateToUcs4(c, s[++i]);
            *p++ = char(0xF0 | (u >> 18));
            *p++ = char(0x80 | ((u >> 12) & 0x3F));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate becomes U+FFFD, as QString::toUtf8() makes it.
            const char16_t u = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    out.resize(p - out.constData());
}

} // namespace

void appendPgCopyRow(QByteArray &out, const QVariantList &values)
{
    static const char hex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i)
            out.append('\t');
        const QVariant &v = values[i];
        switch (v.typeId()) {
        case QMetaType::UnknownType:
            out.append("\\N", 2);
            continue;
        case QMetaType::QByteArray: {
            if (v.isNull()) {
                out.append("\\N", 2);
                continue;
            }
            // \x then two hex digits a byte; the backslash itself escaped for COPY.
            const QByteArray bytes = v.toByteArray();
            const qsizetype at = out.size();
            out.resize(at + 3 + 2 * bytes.size());
            char *p = out.data() + at;
            *p++ = '\\';
            *p++ = '\\';
            *p++ = 'x';
            for (const char c : bytes) {
                *p++ = hex[(uchar(c) >> 4) & 0xF];
                *p++ = hex[uchar(c) & 0xF];
            }
            continue;
        }
        case QMetaType::QString:
            if (v.isNull())
                out.append("\\N", 2);
            else
                appendEscapedText(out, *static_cast<const QString *>(v.constData()));
            continue;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QDate:
        case QMetaType::QTime:
        case QMetaType::QDateTime: {
            if (v.isNull()) {
                out.append("\\N", 2);
                continue;
            }
            // Digits, signs, dashes and colons: nothing to escape.
            unsigned type = 0;
            appendPgValueText(out, v, &type);
            continue;
        }
        default: {
            if (v.isNull()) {
                out.append("\\N", 2);
                continue;
            }
            unsigned type = 0;
            const QByteArray text = pgValueText(v, &type);
            appendEscaped(out, text.constData(), text.size());
            continue;
        }
        }
    }
    out.append('\n');
}

PgCopyIn::PgCopyIn(PgConnection &connection, const QString &table, const QStringList &columns)
    : m_connection(connection)
    , m_session(connection.session())
{
    m_connection.beforeStatement();
    const QByteArray sql = "COPY " + table.toUtf8() + " ("
                           + columns.join(QLatin1String(", ")).toUtf8() + ") FROM STDIN";
    if (!PQsendQuery(m_session->conn(), sql.constData()))
        throw m_session->error(nullptr);
    bool copying = false;
    m_connection.collect(nullptr, nullptr, &copying);
    if (!copying)
        throw m_session->makeError(
            QStringLiteral("The server did not start the COPY of %1.").arg(table), 0, false);
    m_open = true;
    setRunning(true);
    m_buffer.reserve(SendSize + 4096);
}

PgCopyIn::~PgCopyIn()
{
    if (!m_open)
        return;
    // Abandoned: the server drops what it took and the statement fails.
    setRunning(false);
    m_open = false;
    if (PQputCopyEnd(m_session->conn(), "the rows were abandoned") != 1)
        return;
    try {
        m_connection.collect(nullptr);
    } catch (const DbError &) {
        // The failure asked for.
    }
}

void PgCopyIn::setRunning(bool running)
{
    const std::lock_guard lock(m_connection.m_runningMutex);
    m_connection.m_running = running;
}

void PgCopyIn::addRow(const QVariantList &values)
{
    appendPgCopyRow(m_buffer, values);
    if (m_buffer.size() >= SendSize)
        send();
}

void PgCopyIn::send()
{
    if (m_buffer.isEmpty())
        return;
    // Watched while it may block: a server that reads nothing more fills the socket. The
    // rows are made at the program's pace in between, which no watch counts.
    m_watch = m_connection.watch(m_connection.m_timeoutSeconds);
    const int sent = PQputCopyData(m_session->conn(), m_buffer.constData(), int(m_buffer.size()));
    if (sent != 1)
        fail();
    m_watch = {};
    m_buffer.resize(0);
}

void PgCopyIn::fail()
{
    setRunning(false);
    m_open = false;
    const StatementWatchdog::Watch watch = std::move(m_watch);
    const ProviderError lost = m_session->error(nullptr);
    if (watch.cancelled())
        throw m_connection.timeoutError(m_connection.m_timeoutSeconds, watch, lost);
    if (m_session->alive())
        m_connection.collect(nullptr); // raises the server's error, if it sent one
    throw lost;
}

qint64 PgCopyIn::finish()
{
    send();
    m_watch = m_connection.watch(m_connection.m_timeoutSeconds);
    if (PQputCopyEnd(m_session->conn(), nullptr) != 1)
        fail();
    m_watch = {};
    setRunning(false);
    m_open = false;
    qint64 rows = 0;
    m_connection.collect(&rows);
    return rows;
}
