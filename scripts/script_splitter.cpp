#include "scripts/script_splitter.h"

namespace {

constexpr char16_t Cr = u'\r';
constexpr char16_t Lf = u'\n';

// Every line ends with CR LF afterwards, the last one included; an empty script stays empty.
// Works in place: when the caller handed the text over, a large script is grown (usually
// without a copy) rather than held twice.
void normalizeLineBreaks(QString &text)
{
    const qsizetype size = text.size();
    const QChar *in = text.constData();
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
        return;

    text.resize(size + extra);
    QChar *d = text.data();
    // From the back, so nothing is overwritten before it has been read.
    qsizetype w = size + extra;
    if (openLastLine) {
        d[--w] = QChar(Lf);
        d[--w] = QChar(Cr);
    }
    for (qsizetype i = size; i-- > 0;) {
        const char16_t c = d[i].unicode();
        if (c == Cr || c == Lf) {
            const bool pair = c == Lf && i > 0 && d[i - 1].unicode() == Cr;
            d[--w] = QChar(Lf);
            d[--w] = QChar(Cr);
            if (pair)
                --i;
        } else {
            d[--w] = d[i];
        }
    }
    Q_ASSERT(w == 0);
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// PostgreSQL's identifier rules: any non-ASCII character counts as a letter.
bool isWordStart(char16_t c)
{
    return isAsciiLetter(c) || c == u'_' || c >= 0x80;
}

bool isTagChar(char16_t c)
{
    return isWordStart(c) || (c >= u'0' && c <= u'9');
}

bool isWordChar(char16_t c)
{
    return isTagChar(c) || c == u'$';
}

// Length of the dollar-quote delimiter ("$$" or "$tag$") at pos, 0 when there is none. A tag
// never starts with a digit, so "$1" is a parameter.
qsizetype dollarDelimiterLength(const QChar *data, qsizetype pos, qsizetype size)
{
    qsizetype i = pos + 1;
    if (i < size && isWordStart(data[i].unicode()) && data[i].unicode() != u'$') {
        ++i;
        while (i < size && isTagChar(data[i].unicode()))
            ++i;
    }
    return i < size && data[i].unicode() == u'$' ? i + 1 - pos : 0;
}

bool isKeyword(QStringView word, QLatin1String keyword)
{
    return word.compare(keyword, Qt::CaseInsensitive) == 0;
}

// Follows the leading words of a statement and, for a trigger or a routine with a body of
// statements, where that body ends, so that its inner ';' do not end the statement. A
// CREATE [TEMP|TEMPORARY] TRIGGER body runs from BEGIN to an END that directly follows a ';'
// (SQLite's rule: the END of a CASE never follows a ';'); a trigger without BEGIN ends at
// its first ';'. A CREATE [OR REPLACE] FUNCTION|PROCEDURE body does the same from BEGIN
// ATOMIC on.
class StatementShape
{
public:
    // A word outside literals and comments.
    void word(QStringView word, qsizetype pos)
    {
        const bool afterDot = m_afterDot;
        m_afterDot = false;
        if (m_lead != Lead::Done) {
            lead(word);
            return;
        }
        switch (m_body) {
        case Body::None:
            if (m_kind != Kind::Plain && !afterDot && isKeyword(word, QLatin1String("BEGIN"))) {
                m_body = m_kind == Kind::Trigger ? Body::AfterSemicolon : Body::AwaitAtomic;
                m_bodyStart = pos;
            }
            break;
        case Body::AwaitAtomic:
            m_body = isKeyword(word, QLatin1String("ATOMIC")) ? Body::AfterSemicolon : Body::None;
            break;
        case Body::AfterSemicolon:
            m_body = isKeyword(word, QLatin1String("END")) ? Body::EndSeen : Body::Open;
            break;
        case Body::Open:
            break;
        case Body::EndSeen:
            m_body = Body::Open;
            break;
        }
    }

    // Any other token outside comments: a literal, a quoted name, an operator or a sign.
    void other(char16_t c)
    {
        m_lead = Lead::Done;
        m_afterDot = c == u'.';
        if (m_body == Body::AwaitAtomic)
            m_body = Body::None;
        else if (m_body == Body::AfterSemicolon || m_body == Body::EndSeen)
            m_body = Body::Open;
    }

    // Whether a ';' here ends the statement.
    bool semicolonEnds()
    {
        m_lead = Lead::Done;
        m_afterDot = false;
        if (m_body == Body::Open || m_body == Body::AfterSemicolon) {
            m_body = Body::AfterSemicolon;
            return false;
        }
        return true;
    }

    bool inOpenBody() const { return m_body == Body::Open || m_body == Body::AfterSemicolon; }
    qsizetype bodyStart() const { return m_bodyStart; }
    bool atomicBody() const { return m_kind == Kind::Routine; }

private:
    enum class Lead { Start, Explain, Create, CreateTemp, CreateOr, CreateOrReplace, Done };
    enum class Kind { Plain, Trigger, Routine };
    enum class Body { None, AwaitAtomic, AfterSemicolon, Open, EndSeen };

    void lead(QStringView word)
    {
        const auto is = [&](const char *keyword) {
            return isKeyword(word, QLatin1String(keyword));
        };
        const auto routine = [&] {
            return is("FUNCTION") || is("PROCEDURE");
        };
        Lead next = Lead::Done;
        switch (m_lead) {
        case Lead::Start:
        case Lead::Explain:
            if (is("CREATE"))
                next = Lead::Create;
            else if (is("EXPLAIN") || (m_lead == Lead::Explain && (is("QUERY") || is("PLAN"))))
                next = Lead::Explain;
            break;
        case Lead::Create:
            if (is("TEMP") || is("TEMPORARY"))
                next = Lead::CreateTemp;
            else if (is("OR"))
                next = Lead::CreateOr;
            else if (is("TRIGGER"))
                m_kind = Kind::Trigger;
            else if (routine())
                m_kind = Kind::Routine;
            break;
        case Lead::CreateTemp:
            if (is("TRIGGER"))
                m_kind = Kind::Trigger;
            break;
        case Lead::CreateOr:
            if (is("REPLACE"))
                next = Lead::CreateOrReplace;
            break;
        case Lead::CreateOrReplace:
            if (routine())
                m_kind = Kind::Routine;
            break;
        case Lead::Done:
            break;
        }
        m_lead = next;
    }

    Lead m_lead = Lead::Start;
    Kind m_kind = Kind::Plain;
    Body m_body = Body::None;
    bool m_afterDot = false;
    qsizetype m_bodyStart = 0;
};

// True when nothing but characters with codes 0 to 32 follow pos.
bool onlyBlanksFrom(const QChar *data, qsizetype pos, qsizetype size)
{
    for (; pos < size; ++pos) {
        if (data[pos].unicode() > 32)
            return false;
    }
    return true;
}

qsizetype lineNumberAt(const QChar *data, qsizetype pos)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < pos; ++i) {
        if (data[i].unicode() == Lf)
            ++line;
    }
    return line;
}

// The position of the first line break from pos on, or size.
qsizetype lineEndFrom(const QChar *data, qsizetype pos, qsizetype size)
{
    while (pos < size && data[pos].unicode() != Cr && data[pos].unicode() != Lf)
        ++pos;
    return pos;
}

// Moves (line, lineStart) from `from` on to `to`, counting the line breaks between.
void advanceLines(const QChar *data, qsizetype from, qsizetype to, int &line, qsizetype &lineStart)
{
    for (qsizetype i = from; i < to; ++i) {
        if (data[i].unicode() == Lf) {
            ++line;
            lineStart = i + 1;
        }
    }
}

} // namespace

ScriptSplitter::ScriptSplitter(QString script, bool handOverLast, LineBreaks breaks)
    : m_text(std::move(script))
    , m_handOverLast(handOverLast)
{
    if (breaks == LineBreaks::Any)
        normalizeLineBreaks(m_text);
    else if (!m_text.isEmpty() && !m_text.endsWith(QChar(Lf)))
        m_text.append(QLatin1String("\r\n"));
}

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
    StatementShape shape;
    m_endedByDelimiter = false;
    qsizetype first = -1;   // the statement's first character outside comments and blanks
    qsizetype last = start; // just after its last one, the delimiter left out
    const auto significant = [&](qsizetype at, qsizetype end) {
        if (first < 0)
            first = at;
        last = end;
    };

    const auto fail = [&](const QString &message, bool atStatementStart) {
        // The run ends here. The statement collected so far is not handed out, so nothing of
        // it is executed.
        m_finished = true;
        m_pos = size;
        throw SplitError(message, atStatementStart);
    };
    const auto dropComment = [&](qsizetype commentStart, qsizetype commentEnd) {
        collected.append(QStringView(data + runStart, commentStart - runStart));
        runStart = commentEnd;
        droppedComment = true;
    };

    while (pos < size) {
        const char16_t c = data[pos].unicode();
        if (c == u'\\' && first < 0) {
            // A meta-command line: its line end ends it.
            const qsizetype end = lineEndFrom(data, pos + 1, size);
            significant(pos, end);
            pos = end;
            break;
        }
        if (c == u';') {
            if (first < 0)
                first = last = pos;
            ++pos;
            if (shape.semicolonEnds()) {
                m_endedByDelimiter = true;
                break;
            }
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'[') {
            const char16_t close = c == u'[' ? u']' : c;
            qsizetype end = QStringView(data, size).indexOf(QChar(close), pos + 1);
            if (end < 0)
                end = size;
            if (end == size) {
                fail(QStringLiteral("No end quote (%1) found in SQL text for start quote (%2)")
                         .arg(QString(QChar(close)), QString(QChar(c))),
                     pos == start);
            }
            shape.other(c);
            significant(pos, end + 1);
            pos = end + 1;
            continue;
        }
        if (c == u'$') {
            // A '$' inside a word never gets here: words are consumed whole below.
            if (const qsizetype length = dollarDelimiterLength(data, pos, size)) {
                const QStringView delimiter(data + pos, length);
                const qsizetype end = QStringView(data, size).indexOf(delimiter, pos + length);
                if (end < 0) {
                    const QString quote = delimiter.toString();
                    fail(QStringLiteral("No end quote (%1) found in SQL text for start quote (%2)")
                             .arg(quote, quote),
                         pos == start);
                }
                shape.other(c);
                significant(pos, end + length);
                pos = end + length;
                continue;
            }
        }
        if ((c == u'-' || c == u'/') && pos + 1 < size && data[pos + 1].unicode() == c) {
            // Line comment: up to, not including, the line break.
            const qsizetype end = lineEndFrom(data, pos + 2, size);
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
        if (isTagChar(c)) {
            // Words and numbers, '$' included after the first character ("a$b", "x$$").
            qsizetype end = pos + 1;
            while (end < size && isWordChar(data[end].unicode()))
                ++end;
            shape.word(QStringView(data + pos, end - pos), pos);
            significant(pos, end);
            pos = end;
            continue;
        }
        if (c > 32) {
            shape.other(c);
            significant(pos, pos + 1);
        }
        ++pos;
    }
    if (shape.inOpenBody()) {
        fail(QStringLiteral("No END found in SQL text for the body that starts with %1 at line %2")
                 .arg(shape.atomicBody() ? QStringLiteral("BEGIN ATOMIC") : QStringLiteral("BEGIN"))
                 .arg(lineNumberAt(data, shape.bodyStart())),
             false);
    }
    m_pos = pos;

    // Lines are counted once over the whole script, statement by statement.
    ScriptSpan span;
    if (first >= 0) {
        advanceLines(data, start, first, m_line, m_lineStart);
        span.line = m_line;
        span.column = int(first - m_lineStart);
        advanceLines(data, first, last, m_line, m_lineStart);
        span.endLine = m_line;
        span.endColumn = int(last - m_lineStart);
        advanceLines(data, last, pos, m_line, m_lineStart);
    }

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
    if (m_handOverLast && !droppedComment && m_text.isDetached()
        && onlyBlanksFrom(data, pos, size)) {
        // The last statement of a script the splitter owns alone: hand over the script's own
        // text instead of copying it (cutting it does not move the characters).
        m_finished = true;
        const qsizetype offset = text.constData() - data;
        const qsizetype length = text.size();
        QString whole = std::move(m_text);
        m_text = QString();
        whole.truncate(offset + length);
        whole.remove(0, offset);
        return SqlStatement{m_count, std::move(whole), span};
    }
    return SqlStatement{m_count, text.toString(), span};
}

QString chooseScript(const QString &selectedText, const QString &wholeText)
{
    return isBlank(selectedText) ? wholeText : selectedText;
}
