/*
 * Turns rows that PostgreSQL sends as text into variants, strings and bytes, from two sources:
 * query results taken off the connection one by one, or the lines of a COPY to the client.
 * describe() gives each column a kind once, and the readers pick their conversion by it. fetch()
 * moves to the next row, and the readers go through isNull(), which checks the row and the column,
 * before they touch raw(). While rows remain on the connection the cursor is registered with the
 * session, and it takes itself off when the stream is read out, dropped or moved into memory by
 * settle(). Stored rows are handed out first, then a stored error.
 */
#include "session/pg_cursor.h"

#include "common/append_utf8.h"
#include "session/odbc_support.h"

#include <QDateTime>

#include <charconv>
#include <cstring>

namespace {

// Types that the field type alone does not tell apart: a money column may be an ftFloat whose text
// is no plain number, and timestamptz must be kept out of plainDateTimeText().
enum : unsigned { MoneyOid = 790, TimestamptzOid = 1184 };

// The view points into the result and copies nothing, so it ends with the PGresult, at the latest
// when fetch() moves on.
QByteArrayView valueView(const PGresult *result, int row, int col)
{
    return QByteArrayView(PQgetvalue(result, row, col), PQgetlength(result, row, col));
}

// The whole text must be a number: "1.5x" stops before the end and raises ValueError, as does a
// value out of double's range, which from_chars reports in ec.
double parseDouble(QByteArrayView text)
{
    double value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    // from_chars knows "inf", "infinity" and "nan" but no sign before them.
    bool negative = false;
    // "-Infinity" is read as "Infinity" and negated at the end; "-1.5" does not match here and
    // keeps its sign for from_chars.
    if (begin < end && *begin == '-' && end - begin > 1 && (begin[1] == 'I' || begin[1] == 'i')) {
        negative = true;
        ++begin;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        throw ValueError(QStringLiteral("'%1' is not a floating-point value.")
                             .arg(QString::fromUtf8(text.data(), text.size())));
    return negative ? -value : value;
}

// The digits of a money text ("$1,234.56", "-$5.00", "($5.00)") as a number.
double parseMoney(QByteArrayView text)
{
    QByteArray digits;
    bool negative = false;
    // Currency signs, group separators and spaces are dropped. "($5.00)" leaves "5.00" with
    // negative set, so the result is -5.
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || c == '.')
            digits.append(c);
        else if (c == '-' || c == '(')
            negative = true;
    }
    if (digits.isEmpty())
        throw ValueError(QStringLiteral("'%1' is not a money value.")
                             .arg(QString::fromUtf8(text.data(), text.size())));
    const double value = parseDouble(digits);
    return negative ? -value : value;
}

} // namespace

// m_row stays at -1, so the first fetch() lands on row 0 of the result given here. The cursor
// registers last: if describe() threw after that, no destructor would run to take its pointer off
// the session.
PgCursor::PgCursor(std::shared_ptr<PgSession> session, PgResultPtr first, bool streaming)
    : m_session(std::move(session))
    , m_result(std::move(first))
    , m_streaming(streaming)
    , m_format(ValueTextFormat::currentShared())
{
    m_rows = PQntuples(m_result.get());
    describe(m_result.get());
    if (m_streaming)
        m_session->setStreaming(this);
}

// The description is only read here, not kept. The value and null lists get one slot a column,
// which each COPY line then overwrites.
PgCursor::PgCursor(std::shared_ptr<PgSession> session, const PGresult *description, Copy)
    : m_session(std::move(session))
    , m_streaming(true)
    , m_copy(true)
    , m_format(ValueTextFormat::currentShared())
{
    describe(description);
    m_copyValues.resize(m_kinds.size());
    m_copyNulls.resize(m_kinds.size());
    m_session->setStreaming(this);
}

// Fills m_fields, m_kinds and m_oids in step, so that one column number indexes all three.
void PgCursor::describe(const PGresult *r)
{
    const int count = PQnfields(r);
    for (int i = 0; i < count; ++i) {
        const unsigned oid = PQftype(r, i);
        const PgType type = pgFieldType(oid, PQfmod(r, i));
        FieldDef field;
        field.name = QString::fromUtf8(PQfname(r, i));
        field.type = type.type;
        field.size = type.size;
        field.dataSize = dataSizeFor(type.type, type.size);
        m_fields.append(field);
        // A type without a case below keeps this kind and is passed on as the server's own text.
        Kind kind = Kind::Text;
        switch (type.type) {
        case ftSmallint:
        case ftInteger:
        case ftLargeint:
            kind = Kind::Integer;
            break;
        case ftFloat:
            kind = oid == MoneyOid ? Kind::Money : Kind::Float;
            break;
        case ftBoolean:
            kind = Kind::Bool;
            break;
        case ftBCD:
            kind = Kind::Numeric;
            break;
        case ftDate:
            kind = Kind::Date;
            break;
        case ftTime:
            kind = Kind::Time;
            break;
        case ftDateTime:
            kind = Kind::DateTime;
            break;
        case ftBlob:
            kind = Kind::Bytea;
            break;
        case ftGuid:
            kind = Kind::Guid;
            break;
        default:
            break;
        }
        m_kinds.push_back(kind);
        m_oids.push_back(oid);
    }
}

// Destroying a cursor that is not at its end reads the remaining rows off the connection, so it
// can block while the server still sends.
PgCursor::~PgCursor()
{
    finishStream();
}

// Does nothing once the stream is over, so nextResult() can call it and the destructor again.
// Errors among the dropped results go unreported.
void PgCursor::finishStream()
{
    if (!m_streaming)
        return;
    if (m_copy) {
        finishCopy();
        return;
    }
    // The rest of the rows is read and dropped: the connection must be free for the next
    // statement.
    while (PGresult *r = PQgetResult(m_session->conn()))
        PQclear(r);
    m_streaming = false;
    m_session->endStreaming(this);
}

// Frees the connection for another statement while this cursor stays usable. The current row is
// not touched, so its values can still be read; nextResult() or fetchCopyRow() later serves what
// is stored here.
void PgCursor::settle()
{
    if (!m_streaming)
        return;
    if (m_copy) {
        settleCopy();
        return;
    }
    m_streaming = false;
    m_session->endStreaming(this);
    bool ended = false;
    // Reads on to the null result even after the end was seen, because libpq takes no new command
    // before that.
    while (PGresult *r = PQgetResult(m_session->conn())) {
        PgResultPtr result(r);
        if (ended)
            continue; // a later statement of the same text: not part of this result
        switch (PQresultStatus(r)) {
        case PGRES_SINGLE_TUPLE:
            m_settled.push_back(std::move(result));
            break;
        case PGRES_TUPLES_OK:
            ended = true;
            // In single-row mode the closing result carries no rows and is not worth a place in
            // the queue; a result that came whole does have rows and is kept.
            if (PQntuples(r) > 0)
                m_settled.push_back(std::move(result));
            break;
        default:
            // Kept, not thrown: the caller here is waiting for another statement. nextResult()
            // raises it after the rows that came before it.
            if (!m_settledError)
                m_settledError = m_session->error(r);
            ended = true;
            break;
        }
    }
}

// The order matters: stored rows came before the stored error, and both came before anything that
// could still be asked of the connection.
PgResultPtr PgCursor::nextResult()
{
    if (!m_settled.empty()) {
        PgResultPtr r = std::move(m_settled.front());
        m_settled.pop_front();
        return r;
    }
    if (m_settledError) {
        // Copied out and cleared before the throw, so that it is raised once.
        const ProviderError e = *m_settledError;
        m_settledError.reset();
        throw e;
    }
    if (!m_streaming)
        return nullptr;
    PGresult *r = nullptr;
    {
        // The inner scope ends the Wait as soon as the call returns, before the result is examined
        // or an error is built.
        const PgSession::Wait wait(*m_session);
        r = PQgetResult(m_session->conn());
    }
    if (!r) {
        m_streaming = false;
        m_session->endStreaming(this);
        return nullptr;
    }
    PgResultPtr result(r);
    switch (PQresultStatus(r)) {
    case PGRES_SINGLE_TUPLE:
        return result;
    case PGRES_TUPLES_OK:
        // Drops the results of later statements in the same text, as settle() does. An empty
        // closing result then becomes nullptr, which fetch() takes as the end.
        finishStream();
        return PQntuples(r) > 0 ? std::move(result) : nullptr;
    default: {
        // The error must be built before reset(), which frees the r it reads.
        const ProviderError e = m_session->error(r);
        result.reset();
        finishStream();
        throw e;
    }
    }
}

void PgCursor::finishCopy()
{
    // A COPY cannot be stopped without a cancel: the rest is read and dropped.
    PGconn *conn = m_session->conn();
    char *buffer = nullptr;
    // PQgetCopyData() allocates each line and returns a negative number at the end or on failure.
    // PQgetResult() must still be read to null before the connection is idle.
    while (PQgetCopyData(conn, &buffer, 0) > 0)
        PQfreemem(buffer);
    while (PGresult *r = PQgetResult(conn))
        PQclear(r);
    m_streaming = false;
    m_session->endStreaming(this);
}

// The COPY side of settle(): lines are stored still escaped, with their line feed, and
// fetchCopyRow() splits them later just like lines fresh from the connection.
void PgCursor::settleCopy()
{
    PGconn *conn = m_session->conn();
    char *buffer = nullptr;
    int length = 0;
    while ((length = PQgetCopyData(conn, &buffer, 0)) > 0) {
        // The bytes are copied, since the buffer is libpq's and is freed right away.
        m_copyLines.emplace_back(buffer, length);
        PQfreemem(buffer);
    }
    while (PGresult *r = PQgetResult(conn)) {
        const PgResultPtr result(r);
        // The first failure is the one kept; it is raised when the stored lines are used up.
        if (PQresultStatus(r) != PGRES_COMMAND_OK && !m_settledError)
            m_settledError = m_session->error(r);
    }
    m_streaming = false;
    m_session->endStreaming(this);
}

namespace {

// Undoes the COPY text format's backslash escapes in place; returns the new end.
char *unescapeCopyValue(char *begin, char *end)
{
    // Works in place because an escape never grows: out cannot overtake in. The four bytes x,
    // backslash, t, y become three, with a real tab in the middle.
    char *out = begin;
    for (char *in = begin; in < end; ++in) {
        // A backslash with nothing after it is copied as it is, so the read never goes past end.
        if (*in != '\\' || in + 1 == end) {
            *out++ = *in;
            continue;
        }
        const char c = *++in;
        switch (c) {
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'v':
            *out++ = '\v';
            break;
        default:
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                // Up to two more octal digits follow the first: \101 goes 1, then 1 * 8 + 0 = 8,
                // then 8 * 8 + 1 = 65, the letter A.
                for (int i = 0; i < 2 && in + 1 < end && in[1] >= '0' && in[1] <= '7'; ++i)
                    value = value * 8 + (*++in - '0');
                *out++ = char(value);
            } else {
                *out++ = c; // "\\" and any other character stand for themselves
            }
            break;
        }
    }
    return out;
}

} // namespace

// Takes a line from the stored ones or the connection and cuts it into views that point into
// m_line. The next call replaces m_line, so no view may be kept across it.
bool PgCursor::fetchCopyRow()
{
    // Cleared first, so that after the end or an exception check() refuses to read the previous
    // line's values.
    m_onCopyRow = false;
    if (!m_copyLines.empty()) {
        m_line = std::move(m_copyLines.front());
        m_copyLines.pop_front();
    } else if (m_settledError) {
        const ProviderError e = *m_settledError;
        m_settledError.reset();
        throw e;
    } else if (!m_streaming) {
        return false;
    } else {
        char *buffer = nullptr;
        int length = 0;
        {
            const PgSession::Wait wait(*m_session);
            // The last argument 0 makes the call wait for a whole line, which is why it runs under
            // a Wait.
            length = PQgetCopyData(m_session->conn(), &buffer, 0);
        }
        if (length <= 0) {
            // The end: the COPY's own result tells whether all went well.
            std::optional<ProviderError> failure;
            while (PGresult *r = PQgetResult(m_session->conn())) {
                const PgResultPtr result(r);
                if (PQresultStatus(r) != PGRES_COMMAND_OK && !failure)
                    failure = m_session->error(r);
            }
            // The stream is closed before the failure is raised, so the session no longer points
            // to a cursor that has nothing left to read.
            m_streaming = false;
            m_session->endStreaming(this);
            if (failure)
                throw *failure;
            return false;
        }
        m_line = QByteArray(buffer, length);
        PQfreemem(buffer);
    }
    // This line feed ends the row and is not part of the last value; one inside a value arrives
    // escaped.
    if (m_line.endsWith('\n'))
        m_line.chop(1);
    // Values are split at tabs (an escaped tab is "\\t"), then unescaped in place.
    char *p = m_line.data();
    char *const end = p + m_line.size();
    const size_t count = m_kinds.size();
    for (size_t col = 0; col < count; ++col) {
        char *stop = static_cast<char *>(std::memchr(p, '\t', size_t(end - p)));
        if (!stop)
            stop = end;
        // NULL is recognised before unescaping. A text of backslash and N arrives as three bytes,
        // with the backslash doubled, and would look the same as NULL afterwards.
        if (stop - p == 2 && p[0] == '\\' && p[1] == 'N') {
            m_copyNulls[col] = 1;
            m_copyValues[col] = {};
        } else {
            m_copyNulls[col] = 0;
            // The common value without a backslash is used where it stands. Unescaping writes only
            // up to stop, so the next field is not disturbed.
            char *valueEnd
                = std::memchr(p, '\\', size_t(stop - p)) ? unescapeCopyValue(p, stop) : stop;
            m_copyValues[col] = QByteArrayView(p, valueEnd - p);
        }
        // After the last field p stays at end, so a column the line does not reach is empty, not
        // NULL.
        p = stop < end ? stop + 1 : end;
    }
    m_onCopyRow = true;
    return true;
}

// Once it has returned false or thrown, m_done makes later calls return false without touching the
// connection.
bool PgCursor::fetch()
{
    if (m_done)
        return false;
    if (m_copy) {
        try {
            if (fetchCopyRow())
                return true;
        } catch (...) {
            m_done = true;
            throw;
        }
        m_done = true;
        return false;
    }
    // With a one-row result m_row goes from -1 to 0 and the row is there; the next call makes it
    // 1, which is not below m_rows, and the next result is asked for.
    if (++m_row < m_rows)
        return true;
    // The old row is given up before the next is requested, so if nextResult() throws, check()
    // finds no current row.
    m_result.reset();
    m_rows = 0;
    m_row = -1;
    try {
        m_result = nextResult();
    } catch (...) {
        m_done = true;
        throw;
    }
    if (!m_result) {
        m_done = true;
        return false;
    }
    m_rows = PQntuples(m_result.get());
    m_row = 0;
    return m_rows > 0;
}

// Before the first fetch() m_row is -1 and m_onCopyRow false, so reading then fails here as it
// does after the end.
void PgCursor::check(int col) const
{
    if (col < 0 || col >= int(m_kinds.size()))
        throw LayerError(QStringLiteral("Field index %1 out of range.").arg(col));
    if (m_copy ? !m_onCopyRow : (!m_result || m_row < 0 || m_row >= m_rows))
        throw LayerError(QStringLiteral("Either BOF or EOF is True: no current record."));
}

// Checks nothing itself: callers must have passed isNull() first. The view lives until the next
// fetch().
QByteArrayView PgCursor::raw(int col) const
{
    if (m_copy)
        return m_copyValues[size_t(col)];
    return valueView(m_result.get(), m_row, col);
}

// Also the guard of the other readers: they begin with this call, and through check() it throws
// for a bad column or a missing row.
bool PgCursor::isNull(int col)
{
    check(col);
    if (m_copy)
        return m_copyNulls[size_t(col)] != 0;
    return PQgetisnull(m_result.get(), m_row, col) != 0;
}

double PgCursor::floatValue(int col) const
{
    return m_kinds[size_t(col)] == Kind::Money ? parseMoney(raw(col)) : parseDouble(raw(col));
}

PgDateTimeParts PgCursor::dateTime(int col) const
{
    const QByteArrayView text = raw(col);
    const Kind kind = m_kinds[size_t(col)];
    const TFieldType type = kind == Kind::Date ? ftDate : kind == Kind::Time ? ftTime : ftDateTime;
    return pgDateTimeParts(text.data(), text.size(), type, false);
}

// Reads both of bytea's text forms. The result is an array of its own, not a view into the row.
QByteArray PgCursor::byteaValue(int col) const
{
    const QByteArrayView text = raw(col);
    if (text.startsWith("\\x"))
        return QByteArray::fromHex(QByteArray::fromRawData(text.data() + 2, text.size() - 2));
    size_t length = 0;
    // PQunescapeBytea() needs a terminating zero, which a COPY field lacks: a tab or the next
    // value may follow it directly.
    const QByteArray terminated = text.toByteArray();
    unsigned char *decoded
        = PQunescapeBytea(reinterpret_cast<const unsigned char *>(terminated.constData()), &length);
    if (!decoded)
        throw ValueError(QStringLiteral("Invalid binary value."));
    // Copied because the decoded buffer is libpq's and has to go back through PQfreemem().
    QByteArray out(reinterpret_cast<const char *>(decoded), qsizetype(length));
    PQfreemem(decoded);
    return out;
}

// NULL gives an invalid variant. Text that does not fit the column's kind raises ValueError
// instead of a default value.
QVariant PgCursor::value(int col)
{
    if (isNull(col))
        return {};
    const QByteArrayView text = raw(col);
    switch (m_kinds[size_t(col)]) {
    // A numeric stays a string, since a double would lose digits of long values.
    case Kind::Text:
    case Kind::Numeric:
        return QString::fromUtf8(text.data(), text.size());
    case Kind::Guid:
        return QString::fromLatin1(text.data(), text.size()).toUpper();
    case Kind::Integer: {
        qint64 v = 0;
        // The text must be used up and fit 64 bits; otherwise the variant would hold a truncated
        // number.
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || ptr != text.data() + text.size())
            throw ValueError(QStringLiteral("'%1' is not an integer value.")
                                 .arg(QString::fromLatin1(text.data(), text.size())));
        return v;
    }
    case Kind::Float:
    case Kind::Money:
        return floatValue(col);
    case Kind::Bool:
        return text == "t";
    case Kind::Bytea:
        return byteaValue(col);
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        const PgDateTimeParts v = dateTime(col);
        // A non-empty shown marks a value the date types here do not hold. Only the variant
        // refuses it; text() and appendUtf8Text() write shown itself.
        if (!v.shown.isEmpty())
            throw ValueError(
                QStringLiteral("'%1' is beyond the dates this layer holds.").arg(v.shown));
        const Kind kind = m_kinds[size_t(col)];
        if (kind == Kind::Date)
            return v.date;
        if (kind == Kind::Time)
            return v.time;
        return QDateTime(v.date, v.time);
    }
    }
    return {};
}

// NULL gives a null string. Decimal, float and date forms follow m_format, which was taken once
// when the cursor was built.
QString PgCursor::text(int col)
{
    if (isNull(col))
        return {};
    const QByteArrayView t = raw(col);
    switch (m_kinds[size_t(col)]) {
    case Kind::Text:
    case Kind::Integer:
        return QString::fromUtf8(t.data(), t.size());
    case Kind::Guid:
        return QString::fromLatin1(t.data(), t.size()).toUpper();
    case Kind::Numeric:
        return m_format->decimalText(QString::fromLatin1(t.data(), t.size()));
    case Kind::Float:
    case Kind::Money:
        return m_format->floatText(floatValue(col));
    case Kind::Bool:
        return t == "t" ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Bytea:
        // Binary is shown as its decoded bytes read as UTF-8, not as hex; sequences that are not
        // valid UTF-8 become replacement characters.
        return QString::fromUtf8(byteaValue(col));
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        const PgDateTimeParts v = dateTime(col);
        if (!v.shown.isEmpty())
            return v.shown;
        const Kind kind = m_kinds[size_t(col)];
        QString out = kind == Kind::Date   ? m_format->dateText(v.date)
                      : kind == Kind::Time ? m_format->timeText(v.textTime())
                                           : m_format->dateTimeText(v.date, v.textTime());
        out += v.suffix;
        return out;
    }
    }
    return {};
}

// False means NULL and leaves out untouched, so a caller can tell it from an empty text, which
// returns true.
bool PgCursor::appendText(int col, QString &out)
{
    if (isNull(col))
        return false;
    const Kind kind = m_kinds[size_t(col)];
    if (kind == Kind::Text || kind == Kind::Integer) {
        const QByteArrayView t = raw(col);
        out.append(QString::fromUtf8(t.data(), t.size()));
        return true;
    }
    out.append(text(col));
    return true;
}

// Follows appendText() in its result, but text and integers are copied as the server's bytes, with
// no detour over UTF-16.
bool PgCursor::appendUtf8Text(int col, QByteArray &out)
{
    if (isNull(col))
        return false;
    switch (m_kinds[size_t(col)]) {
    case Kind::Text:
    case Kind::Integer:
        out.append(raw(col));
        return true;
    case Kind::Float:
    case Kind::Money:
        m_format->appendFloatUtf8(out, floatValue(col));
        return true;
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        const PgDateTimeParts v = dateTime(col);
        if (!v.shown.isEmpty()) {
            out.append(v.shown.toLatin1());
            return true;
        }
        const Kind kind = m_kinds[size_t(col)];
        if (kind == Kind::Date)
            m_format->appendDateUtf8(out, v.date);
        else if (kind == Kind::Time)
            m_format->appendTimeUtf8(out, v.textTime());
        else
            m_format->appendDateTimeUtf8(out, v.date, v.textTime());
        if (!v.suffix.isEmpty())
            out.append(v.suffix.toLatin1());
        return true;
    }
    // Numeric, boolean, binary and GUID values take the form text() gives them, so both paths
    // agree.
    default:
        appendUtf16AsUtf8(out, text(col));
        return true;
    }
}

QByteArray PgCursor::bytes(int col)
{
    if (isNull(col))
        return {};
    switch (m_kinds[size_t(col)]) {
    case Kind::Bytea:
        return byteaValue(col);
    case Kind::Text: {
        QByteArray out = raw(col).toByteArray();
        // NULL is reported as a null array, so an empty text must come back empty but not null.
        if (out.isNull())
            out = QByteArray("");
        return out;
    }
    default:
        return text(col).toUtf8();
    }
}

// The view has one of two owners: a text column's points into the current row and ends with the
// next fetch(), any other points into scratch and holds while the caller leaves that unchanged.
QByteArrayView PgCursor::bytesView(int col, QByteArray &scratch)
{
    if (!isNull(col) && m_kinds[size_t(col)] == Kind::Text)
        return raw(col);
    scratch = bytes(col);
    return scratch;
}

// Lets a caller take the server's text directly when it has exactly the form 2024-01-31 12:34:56,
// which is 19 characters. A fraction of a second, a longer year, infinity or NULL gives an empty
// view, and another reader has to be used.
QByteArrayView PgCursor::plainDateTimeText(int col)
{
    if (isNull(col) || m_kinds[size_t(col)] != Kind::DateTime
        || m_oids[size_t(col)] == TimestamptzOid)
        return {};
    const QByteArrayView t = raw(col);
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':'
        || t[16] != ':')
        return {};
    return t;
}
