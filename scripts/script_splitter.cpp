#include "scripts/script_splitter.h"

namespace {

constexpr char16_t Cr = u'\r';
constexpr char16_t Lf = u'\n';

// Every line ends with CR LF afterwards, the last one included; an empty script stays empty.
QString normalizeLineBreaks(const QString &script)
{
    const QChar *in = script.constData();
    const qsizetype size = script.size();
    qsizetype extra = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i].unicode();
        if (c == Cr) {
            if (i + 1 < size && in[i + 1].unicode() == Lf)
                ++i;
            else
                ++extra;
        } else if (c == Lf) {
            ++extra;
        }
    }
    const bool openLastLine
        = size > 0 && in[size - 1].unicode() != Cr && in[size - 1].unicode() != Lf;
    if (openLastLine)
        extra += 2;
    if (extra == 0)
        return script; // already normal: share the text instead of copying it

    QString out(size + extra, Qt::Uninitialized);
    QChar *w = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i].unicode();
        if (c == Cr || c == Lf) {
            if (c == Cr && i + 1 < size && in[i + 1].unicode() == Lf)
                ++i;
            *w++ = QChar(Cr);
            *w++ = QChar(Lf);
        } else {
            *w++ = in[i];
        }
    }
    if (openLastLine) {
        *w++ = QChar(Cr);
        *w++ = QChar(Lf);
    }
    Q_ASSERT(w == out.constData() + out.size());
    return out;
}

qsizetype findChar(const QChar *data, qsizetype from, qsizetype size, char16_t wanted)
{
    for (qsizetype i = from; i < size; ++i) {
        if (data[i].unicode() == wanted)
            return i;
    }
    return -1;
}

} // namespace

ScriptSplitter::ScriptSplitter(const QString &script)
    : m_text(normalizeLineBreaks(script))
{}

std::optional<SqlStatement> ScriptSplitter::next()
{
    if (m_finished)
        return std::nullopt;

    const QChar *data = m_text.constData();
    const qsizetype size = m_text.size();
    const qsizetype start = m_pos;
    qsizetype pos = start;
    qsizetype runStart = start; // first character not yet copied into `collected`
    QString collected;          // only used once a comment has been dropped
    bool droppedComment = false;

    const auto dropComment = [&](qsizetype commentStart, qsizetype commentEnd) {
        collected.append(QStringView(data + runStart, commentStart - runStart));
        runStart = commentEnd;
        droppedComment = true;
    };

    while (pos < size) {
        const char16_t c = data[pos].unicode();
        if (c == u';') {
            ++pos;
            break;
        }
        if (c == u'\'' || c == u'"' || c == u'[') {
            const char16_t close = c == u'[' ? u']' : c;
            const qsizetype end = findChar(data, pos + 1, size, close);
            if (end < 0) {
                // The run ends here. The statement collected so far is not handed out, so
                // nothing of it is executed.
                m_finished = true;
                m_pos = size;
                throw SplitError(QStringLiteral("No end quote (%1) found in SQL text for start "
                                                "quote (%2)")
                                     .arg(QString(QChar(close)), QString(QChar(c))),
                                 pos == start);
            }
            pos = end + 1;
            continue;
        }
        if ((c == u'-' || c == u'/') && pos + 1 < size && data[pos + 1].unicode() == c) {
            // Line comment: up to, not including, the line break.
            qsizetype end = pos + 2;
            while (end < size && data[end].unicode() != Cr && data[end].unicode() != Lf)
                ++end;
            dropComment(pos, end);
            pos = end;
            continue;
        }
        if (c == u'/' && pos + 1 < size && data[pos + 1].unicode() == u'*') {
            // Block comment: through the next "*/"; an unclosed one runs to the end.
            qsizetype end = pos + 2;
            while (end < size
                   && !(data[end].unicode() == u'*' && end + 1 < size
                        && data[end + 1].unicode() == u'/'))
                ++end;
            end = end < size ? end + 2 : size;
            dropComment(pos, end);
            pos = end;
            continue;
        }
        ++pos;
    }
    m_pos = pos;

    QStringView text;
    if (droppedComment) {
        collected.append(QStringView(data + runStart, pos - runStart));
        text = trimControl(QStringView(collected));
    } else {
        text = trimControl(QStringView(data + start, pos - start));
    }
    if (text.isEmpty()) {
        // Only blanks and comments were left: the script is done.
        m_finished = true;
        return std::nullopt;
    }
    ++m_count;
    if (text.endsWith(u';'))
        text.chop(1);
    return SqlStatement{m_count, text.toString()};
}

QString chooseScript(const QString &selectedText, const QString &wholeText)
{
    return isBlank(selectedText) ? wholeText : selectedText;
}
