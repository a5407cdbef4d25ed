#include "scripts/query_history.h"

#include "session/posix_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

namespace {

// The locale's long time format without its time zone: the zone would only add noise to
// every header line.
QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u't')
            continue;
        out += c;
    }
    return out.trimmed();
}

QString dateTimeText(const QLocale &locale, const QDateTime &stamp)
{
    const QDateTime when = stamp.toLocalTime();
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += QChar(u' ') + locale.toString(time, longTimeFormat(locale));
    return text;
}

// Milliseconds as seconds with one decimal, rounded half up, without group separators.
QString secondsText(const QLocale &locale, qint64 milliseconds)
{
    const bool negative = milliseconds < 0;
    const qint64 tenths = ((negative ? -milliseconds : milliseconds) + 50) / 100;
    QString text
        = QString::number(tenths / 10) + locale.decimalPoint() + QString::number(tenths % 10);
    return negative && tenths != 0 ? locale.negativeSign() + text : text;
}

// Split at CR LF, LF or CR; a break at the very end starts no further line.
void appendLines(QStringList &lines, const QString &text)
{
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(lineStart, i - lineStart));
        if (c == u'\r' && i + 1 < size && data[i + 1].unicode() == u'\n')
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < size)
        lines.append(text.mid(lineStart));
}

} // namespace

QueryHistory::QueryHistory(QStringList &lines, QString filePath)
    : m_lines(lines)
    , m_filePath(std::move(filePath))
{}

QueryHistory::~QueryHistory()
{
    flush();
}

QStringList QueryHistory::entryLines(const QString &statement,
                                     qint64 rows,
                                     qint64 milliseconds,
                                     const QString &database,
                                     const QDateTime &when)
{
    const QLocale locale;
    QStringList lines;
    lines.append(QStringLiteral("[%1 - %2 (%3 s / %4 rows)]")
                     .arg(dateTimeText(locale, when),
                          database,
                          secondsText(locale, milliseconds),
                          QString::number(rows)));
    appendLines(lines, statement);
    return lines;
}

void QueryHistory::add(const QString &statement,
                       qint64 rows,
                       qint64 milliseconds,
                       const QString &database,
                       const QDateTime &when)
{
    const QStringList entry = entryLines(statement, rows, milliseconds, database, when);
    for (qsizetype i = entry.size() - 1; i >= 0; --i)
        m_lines.prepend(entry.at(i));
    m_dirty = true;
    if (onAdded)
        onAdded(entry);
    if (!m_sinceWrite.isValid() || m_sinceWrite.elapsed() >= m_writeInterval)
        write();
}

void QueryHistory::flush()
{
    if (m_dirty)
        write();
}

void QueryHistory::write()
{
    m_sinceWrite.start(); // a failing disk is retried once per interval, not on every add

    // The user data folder does not exist before the program first stores something there.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Statements may hold passwords (CREATE USER ... PASSWORD): only the owner reads the file.
    preparePrivateFile(m_filePath);
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return;

    constexpr qsizetype ChunkSize = 256 * 1024;
    QByteArray chunk;
    chunk.reserve(ChunkSize + 4096);
    for (const QString &line : std::as_const(m_lines)) {
        chunk += line.toUtf8();
        chunk += "\r\n";
        if (chunk.size() >= ChunkSize) {
            if (file.write(chunk) != chunk.size())
                return; // not committed: the old file stays
            chunk.resize(0);
        }
    }
    if (file.write(chunk) != chunk.size())
        return;
    if (file.commit())
        m_dirty = false;
}
