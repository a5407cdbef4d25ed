/*
 * Turns the three ways a SQLite value can hold a date or time (text, a julian day number, seconds
 * since 1970) into separate date and time parts, and tells whether a text already has the plain
 * written form. Text first meets a fixed-width fast path and, when that does not match, a scanner
 * that moves forward over it piece by piece. Malformed or out-of-range input gives an empty
 * optional. A zone offset is applied last, once the date and time parts are known. The plain-form
 * tests return no parsed value; they just check characters and ranges.
 */
#include "session/sqlite_datetime.h"

#include <cmath>

namespace {

// Julian days begin at noon, so midnight falls on a half: this is 1970-01-01 00:00 UTC.
constexpr double UnixEpochJulianDay = 2440587.5;
constexpr qint64 MsecsPerDay = 86400000;

// A forward cursor over a text it does not own, so the text must outlive it. A failed read may
// leave the position part way; the callers then give up on the whole text.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text)
        : m_text(text)
    {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The '\0' at the end matches no digit, sign or separator, so reads at the end of the text
    // simply fail.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool accept(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    void skipBlanks()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'))
            ++m_pos;
    }
    // Exactly count digits.
    bool digits(int count, int *value)
    {
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
            ++m_pos;
        }
        *value = v;
        return true;
    }
    // Digits of a fraction: milliseconds from the first three, the rest ignored.
    bool fraction(int *msecs)
    {
        int value = 0;
        int count = 0;
        while (peek() >= '0' && peek() <= '9') {
            // Digits past the third are counted but not added, so a long fraction cannot overflow:
            // .123987 gives 123, cut and not rounded.
            if (count < 3)
                value = value * 10 + (peek() - '0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            return false;
        // Scales a short fraction up: .5 is read as 5 and becomes 500.
        for (int i = count; i < 3; ++i)
            value *= 10;
        *msecs = value;
        return true;
    }
    bool lookingAtTime() const
    {
        // "HH:" where a date would have "YYYY-".
        return m_text.size() - m_pos >= 3 && m_text[m_pos + 2] == ':';
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// Reads HH:MM with optional seconds and fraction, and writes *time only on success. QTime::isValid
// refuses 24:00 and a second of 60.
bool parseTime(Scanner &s, QTime *time)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    if (!s.digits(2, &hour) || !s.accept(':') || !s.digits(2, &minute))
        return false;
    if (s.accept(':')) {
        if (!s.digits(2, &second))
            return false;
        if (s.accept('.') && !s.fraction(&msec))
            return false;
    }
    if (!QTime::isValid(hour, minute, second, msec))
        return false;
    *time = QTime(hour, minute, second, msec);
    return true;
}

// 'Z' or [+-]HH:MM; offset in minutes east of UTC.
bool parseZone(Scanner &s, int *offsetMinutes, bool *present)
{
    *present = false;
    *offsetMinutes = 0;
    if (s.accept('Z') || s.accept('z')) {
        *present = true;
        return true;
    }
    // Without a sign there is no zone: that is success with *present left false, and the caller
    // refuses whatever text remains.
    int sign = 0;
    if (s.accept('+'))
        sign = 1;
    else if (s.accept('-'))
        sign = -1;
    else
        return true;
    // For '-05:30' the offset is -(5 * 60 + 30) = -330.
    int hours = 0;
    int minutes = 0;
    if (!s.digits(2, &hours) || !s.accept(':') || !s.digits(2, &minutes) || hours > 14
        || minutes > 59)
        return false;
    *present = true;
    *offsetMinutes = sign * (hours * 60 + minutes);
    return true;
}

} // namespace

QDateTime SqliteDateTime::toDateTime() const
{
    // A time alone needs some date to make a valid QDateTime, so 2000-01-01 fills in.
    return QDateTime(
        date.isValid() ? date : QDate(2000, 1, 1), time.isValid() ? time : QTime(0, 0), Qt::UTC);
}

std::optional<SqliteDateTime> parseSqliteDateTimeText(QByteArrayView text)
{
    // The form SQLite's datetime() writes, read without the scanner: listings read it a lot.
    if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':'
        && text[16] == ':') {
        // Reads six numbers, the first of four digits and the others of two, stepping over the
        // separators checked above. A non-digit just clears the flag, and the text then goes on to
        // the scanner.
        int v[6];
        bool digits = true;
        for (int i = 0, at = 0; i < 6; ++i) {
            const int width = i == 0 ? 4 : 2;
            int value = 0;
            for (int k = 0; k < width; ++k, ++at) {
                const char c = text[at];
                digits = digits && c >= '0' && c <= '9';
                value = value * 10 + (c - '0');
            }
            v[i] = value;
            ++at; // the separator
        }
        if (digits && QDate::isValid(v[0], v[1], v[2]) && QTime::isValid(v[3], v[4], v[5]))
            return SqliteDateTime{QDate(v[0], v[1], v[2]), QTime(v[3], v[4], v[5])};
    }
    Scanner s(text);
    s.skipBlanks();
    SqliteDateTime result;
    if (s.lookingAtTime()) {
        if (!parseTime(s, &result.time))
            return std::nullopt;
    } else {
        int year = 0;
        int month = 0;
        int day = 0;
        if (!s.digits(4, &year) || !s.accept('-') || !s.digits(2, &month) || !s.accept('-')
            || !s.digits(2, &day) || !QDate::isValid(year, month, day))
            return std::nullopt;
        result.date = QDate(year, month, day);
        // After a 'T' a time is required. Otherwise it is optional: '2024-01-01' is complete, and
        // '2024-01-01Z' goes straight on to the zone.
        if (s.accept('T')) {
            if (!parseTime(s, &result.time))
                return std::nullopt;
        } else {
            s.skipBlanks();
            if (s.lookingAtTime() && !parseTime(s, &result.time))
                return std::nullopt;
        }
    }
    s.skipBlanks();
    int offset = 0;
    bool zoned = false;
    if (!parseZone(s, &offset, &zoned))
        return std::nullopt;
    s.skipBlanks();
    // Leftover characters refuse the whole text instead of letting its valid start pass.
    if (!s.atEnd())
        return std::nullopt;
    if (zoned && offset != 0) {
        if (result.date.isValid()) {
            // Subtracting the offset gives UTC and may move the date: '2024-01-01+02:00' counts as
            // midnight and becomes 2023-12-31 22:00, so a date alone gains a time here.
            const QDateTime utc = result.toDateTime().addSecs(-qint64(offset) * 60);
            result.date = utc.date();
            result.time = utc.time();
        } else {
            // With no date to carry into, QTime wraps at midnight: '01:00+02:00' becomes 23:00.
            result.time = result.time.addSecs(-offset * 60);
        }
    }
    return result;
}

std::optional<SqliteDateTime> sqliteDateTimeFromJulianDay(double julianDay)
{
    // 0000-01-01 .. 9999-12-31, the range SQLite's date functions accept.
    if (!std::isfinite(julianDay) || julianDay < 1721059.5 || julianDay >= 5373484.5)
        return std::nullopt;
    // 2440588.0 lies 0.5 days after the epoch, so it gives 43200000 ms, 1970-01-01 12:00. Rounding
    // absorbs the small error of a double that cannot hold most milliseconds exactly; truncating
    // could lose one.
    const qint64 msecs = std::llround((julianDay - UnixEpochJulianDay) * double(MsecsPerDay));
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    return SqliteDateTime{dt.date(), dt.time()};
}

std::optional<SqliteDateTime> sqliteDateTimeFromUnixTime(qint64 seconds)
{
    // Same range as the julian day form.
    constexpr qint64 first = -62167219200LL; // 0000-01-01
    constexpr qint64 last = 253402300799LL;  // 9999-12-31 23:59:59
    if (seconds < first || seconds > last)
        return std::nullopt;
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return SqliteDateTime{dt.date(), dt.time()};
}

namespace {

// Two or four digits at text[at..]; -1 when any is not a digit.
int fixedDigits(QByteArrayView text, qsizetype at, int count)
{
    // There is no bounds check here: the caller must know that at + count stays inside the text.
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char c = text[at + k];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Needs ten characters from at onwards.
bool plainDateAt(QByteArrayView text, qsizetype at)
{
    if (text[at + 4] != '-' || text[at + 7] != '-')
        return false;
    const int year = fixedDigits(text, at, 4);
    const int month = fixedDigits(text, at + 5, 2);
    const int day = fixedDigits(text, at + 8, 2);
    // The lower bound on year matters: a non-digit gives -1, which QDate would accept as a year
    // before the common era.
    return year >= 1 && month >= 0 && day >= 0 && QDate::isValid(year, month, day);
}

// Needs eight characters from at onwards.
bool plainTimeAt(QByteArrayView text, qsizetype at)
{
    if (text[at + 2] != ':' || text[at + 5] != ':')
        return false;
    const int hour = fixedDigits(text, at, 2);
    const int minute = fixedDigits(text, at + 3, 2);
    const int second = fixedDigits(text, at + 6, 2);
    return hour >= 0 && minute >= 0 && second >= 0 && QTime::isValid(hour, minute, second);
}

} // namespace

bool isPlainSqliteDateTimeText(QByteArrayView text)
{
    // The size test must come first, since the later ones index the text directly. The date takes
    // characters 0 to 9 and the time 11 to 18; '2024-02-30 10:00:00' fails on its date.
    return text.size() == 19 && text[10] == ' ' && plainDateAt(text, 0) && plainTimeAt(text, 11);
}

bool isPlainSqliteDateText(QByteArrayView text)
{
    return text.size() == 10 && plainDateAt(text, 0);
}

bool isPlainSqliteTimeText(QByteArrayView text)
{
    return text.size() == 8 && plainTimeAt(text, 0);
}
