/*
 * Turns dates, times and doubles into display text for one locale. The constructor reads the
 * locale's formats and compiles them into tokens; the write functions fill a stack buffer from
 * those tokens and return the end of the text, or nullptr when the format or value is beyond them.
 * The text, append and UTF-8 methods try that buffer first and leave the rest to Qt's formatting,
 * so each buffer must hold what its writer's size limit allows. Doubles go through writeFloat(),
 * which knows no locale; the locale's point, sign and digits are put in afterwards.
 */
#include "session/value_text_format.h"

#include "common/append_utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A quoted piece of a format, as Qt reads it: "''" outside quotes is one quote, "''" inside
// quotes too, an unclosed quote runs to the end. i is on the opening quote and ends after it.
QString quotedText(QStringView format, qsizetype &i)
{
    ++i;
    // A lone quote at the end of the format gives no text.
    if (i == format.size())
        return {};
    if (format[i] == u'\'') {
        ++i;
        return QStringLiteral("'");
    }
    QString text;
    while (i < format.size()) {
        if (format[i] == u'\'') {
            // The doubled quote has to be tested before the closing one, or 'o''clock' would end
            // after the o.
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                text.append(QLatin1Char('\''));
                i += 2;
            } else {
                break;
            }
        } else {
            text.append(format[i++]);
        }
    }
    // i is on the closing quote unless the format ended first. Skipping it keeps compile() from
    // taking it for a new opening quote.
    if (i < format.size())
        ++i;
    return text;
}

// Needs 0 to 99: 7 gives "07", but 100 would put a character beyond '9' in the first place. Years
// are therefore written in two halves.
char16_t *twoDigits(char16_t *out, int value)
{
    *out++ = char16_t(u'0' + value / 10);
    *out++ = char16_t(u'0' + value % 10);
    return out;
}

// The form without a leading zero, for one-letter fields; the range is again 0 to 99.
char16_t *number(char16_t *out, int value)
{
    if (value >= 10)
        return twoDigits(out, value);
    *out++ = char16_t(u'0' + value);
    return out;
}

} // namespace

ValueTextFormat::ValueTextFormat(const QLocale &locale)
    : m_source(locale)
    , m_locale(locale)
{
    m_locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (m_locale.language() == QLocale::C) {
        m_dateFormat = QStringLiteral("yyyy-MM-dd");
        m_timeFormat = QStringLiteral("HH:mm:ss");
    } else {
        // The short date, always with a four-digit year; the long time without the zone.
        m_dateFormat = m_locale.dateFormat(QLocale::ShortFormat);
        // Without this test an existing "yyyy" would grow to eight letters. "dd.MM.yy" becomes
        // "dd.MM.yyyy".
        if (!m_dateFormat.contains(QLatin1String("yyyy")))
            m_dateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        m_timeFormat = m_locale.timeFormat(QLocale::LongFormat);
        // 't' is the zone field. Removing it from "HH:mm:ss t" leaves a blank at the end, which
        // trimmed() takes off.
        m_timeFormat.remove(QLatin1Char('t'));
        m_timeFormat = m_timeFormat.trimmed();
    }
    // Decided by the formats, not the language, so another locale with exactly these two also
    // takes the short path in writeDateTime().
    m_iso
        = m_dateFormat == QLatin1String("yyyy-MM-dd") && m_timeFormat == QLatin1String("HH:mm:ss");
    // The same strings serve the fallback through Qt, so any change to them has to come before
    // they are compiled, or the two paths would give different texts.
    m_date = compile(m_dateFormat, true);
    m_time = compile(m_timeFormat, false);
    m_decimalPoint = m_locale.decimalPoint();
    // All three must hold before the ASCII text of writeFloat() can be shown unchanged; otherwise
    // appendFloatText() replaces it character by character.
    m_plainNumbers = m_decimalPoint == QLatin1String(".")
                     && m_locale.negativeSign() == QLatin1String("-")
                     && m_locale.zeroDigit() == QLatin1String("0");
}

// The thread's own pointer keeps the object alive, so the reference holds until a later call on
// the same thread finds another default locale. Code that needs it longer takes currentShared().
const ValueTextFormat &ValueTextFormat::current()
{
    return *currentShared();
}

std::shared_ptr<const ValueTextFormat> ValueTextFormat::currentShared()
{
    // One per thread, so no lock: QLocale::setDefault() may be called at any time, and a
    // default QLocale costs far less than reading its formats again. Holders keep theirs.
    thread_local std::shared_ptr<const ValueTextFormat> format;
    const QLocale locale;
    // The comparison needs m_source: QLocale's equality includes the number options, and the
    // constructor changes those of m_locale.
    if (!format || format->m_source != locale)
        format = std::make_shared<const ValueTextFormat>(locale);
    return format;
}

// Reads the format once from left to right. Quoted text and separators become literal tokens, runs
// of one letter become fields, and one unknown field makes the whole format unusable rather than
// half written. Both formats collect their literals in m_literals; tokens hold offsets, which stay
// right when that string grows. "dd.MM.yyyy" gives five tokens and a maxSize of 2 + 1 + 2 + 1 + 4
// = 10.
ValueTextFormat::CompiledFormat ValueTextFormat::compile(const QString &format, bool forDate)
{
    CompiledFormat compiled;
    const auto literal = [&](QStringView text) {
        if (text.isEmpty())
            return;
        // Neighbouring literals extend the last token. Its range stays unbroken because nothing
        // else appends to m_literals in between.
        if (compiled.tokens.empty() || compiled.tokens.back().part != Part::Literal)
            compiled.tokens.push_back({Part::Literal, m_literals.size(), 0});
        m_literals.append(text);
        compiled.tokens.back().size += text.size();
        compiled.maxSize += text.size();
    };
    bool amPm = false;
    const QStringView view(format);
    qsizetype i = 0;
    while (i < view.size()) {
        const char16_t c = view[i].unicode();
        if (c == u'\'') {
            literal(quotedText(view, i));
            continue;
        }
        if (!isAsciiLetter(c)) {
            literal(view.sliced(i, 1));
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < view.size() && view[i + run] == c)
            ++run;
        Part part = Part::Literal;
        // The most a field can take, so 2 even for a one-letter field: day 31 needs both.
        qsizetype width = 2;
        if (forDate) {
            // Longer runs are names ("ddd", "MMMM"); they match nothing here, keep Literal and end
            // the compilation below.
            if (c == u'd' && run <= 2)
                part = run == 1 ? Part::Day : Part::Day2;
            else if (c == u'M' && run <= 2)
                part = run == 1 ? Part::Month : Part::Month2;
            else if (c == u'y' && run == 4)
                part = Part::Year4, width = 4;
        } else if ((c == u'A' || c == u'a') && run == 1 && i + 1 < view.size()
                   && view[i + 1] == (c == u'A' ? u'P' : u'p')) {
            // "AP" is two different letters, so the count above saw a run of one; 2 steps over
            // both. Mixed case does not match and leaves the format to Qt.
            part = c == u'A' ? Part::AmPm : Part::AmPmLower;
            run = 2;
            amPm = true;
        } else if (run <= 2) {
            if (c == u'h' || c == u'H')
                part = run == 1 ? Part::Hour : Part::Hour2;
            else if (c == u'm')
                part = run == 1 ? Part::Minute : Part::Minute2;
            else if (c == u's')
                part = run == 1 ? Part::Second : Part::Second2;
        }
        // Real literals were dealt with above, so Literal here means that no field matched.
        if (part == Part::Literal)
            return {}; // names, fractions, zones: QLocale's work
        // 'h' counts 1..12 when the format shows AM/PM, 'H' always 0..23.
        if (c == u'h')
            part = run == 1 ? Part::Hour12 : Part::Hour12x2;
        compiled.tokens.push_back({part, 0, 0});
        compiled.maxSize += width;
        i += run;
    }
    // Without a mark 'h' counts like 'H': 15:00 shows 15, not an ambiguous 3.
    if (!amPm) {
        for (Token &token : compiled.tokens) {
            if (token.part == Part::Hour12)
                token.part = Part::Hour;
            else if (token.part == Part::Hour12x2)
                token.part = Part::Hour2;
        }
    }
    // Set only at the end, so an early return leaves a format that the writers refuse.
    compiled.usable = true;
    return compiled;
}

// Checks no bounds: callers compare maxSize with their buffer first. An invalid date or time
// leaves its numbers at 0, which does not show, because a date format compiles to no time fields
// and a time format to no date fields.
char16_t *
ValueTextFormat::write(const CompiledFormat &format, char16_t *out, QDate date, QTime time) const
{
    int year = 0;
    int month = 0;
    int day = 0;
    if (date.isValid()) {
        date.getDate(&year, &month, &day);
        // Qt pads other years differently (a sign, more digits).
        if (year < 1 || year > 9999)
            return nullptr;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (time.isValid()) {
        // Milliseconds are cut off here and added by writeMilliseconds(). 47109 seconds give 47109
        // / 3600 = 13, 785 % 60 = 5 and 47109 % 60 = 9, so 13:05:09.
        const int seconds = time.msecsSinceStartOfDay() / 1000;
        hour = seconds / 3600;
        minute = seconds / 60 % 60;
        second = seconds % 60;
    }
    const auto *literals = reinterpret_cast<const char16_t *>(m_literals.utf16());
    for (const Token &token : format.tokens) {
        switch (token.part) {
        case Part::Literal:
            for (qsizetype k = 0; k < token.size; ++k)
                *out++ = literals[token.start + k];
            break;
        case Part::Day:
            out = number(out, day);
            break;
        case Part::Day2:
            out = twoDigits(out, day);
            break;
        case Part::Month:
            out = number(out, month);
            break;
        case Part::Month2:
            out = twoDigits(out, month);
            break;
        case Part::Year4:
            // 2024 is written as 20 and 24, year 7 as 00 and 07.
            out = twoDigits(twoDigits(out, year / 100), year % 100);
            break;
        case Part::Hour:
            out = number(out, hour);
            break;
        case Part::Hour2:
            out = twoDigits(out, hour);
            break;
        case Part::Hour12:
        case Part::Hour12x2: {
            // Hours 0 and 12 both show as 12, and 13 as 1.
            const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
            out = token.part == Part::Hour12 ? number(out, hour12) : twoDigits(out, hour12);
            break;
        }
        case Part::Minute:
            out = number(out, minute);
            break;
        case Part::Minute2:
            out = twoDigits(out, minute);
            break;
        case Part::Second:
            out = number(out, second);
            break;
        case Part::Second2:
            out = twoDigits(out, second);
            break;
        case Part::AmPm:
        case Part::AmPmLower: {
            const bool lower = token.part == Part::AmPmLower;
            *out++ = hour < 12 ? (lower ? u'a' : u'A') : (lower ? u'p' : u'P');
            *out++ = lower ? u'm' : u'M';
            break;
        }
        }
    }
    return out;
}

namespace {

// ".5", ".25", ".125": the milliseconds of a time, when it has any, without trailing zeros.
char16_t *writeMilliseconds(char16_t *out, QTime time)
{
    // QTime::msec() is -1 for an invalid time, which would get past the test for 0;
    // qlocaleTimeText() can pass such a time.
    int ms = time.isValid() ? time.msec() : 0;
    if (ms == 0)
        return out;
    *out++ = u'.';
    // Stopping when the rest is 0 drops trailing zeros but keeps leading ones: 50 writes '0', then
    // '5', giving ".05". With the point that is four characters at most, which the size limits
    // below allow for.
    for (int unit = 100; ms != 0; unit /= 10) {
        *out++ = char16_t(u'0' + ms / unit);
        ms %= unit;
    }
    return out;
}

} // namespace

char16_t *ValueTextFormat::writeDate(char16_t *buffer, QDate date) const
{
    if (!m_date.usable || !date.isValid() || m_date.maxSize > 64)
        return nullptr;
    return write(m_date, buffer, date, QTime());
}

char16_t *ValueTextFormat::writeTime(char16_t *buffer, QTime time) const
{
    // 60 leaves room for the four characters of a fraction in the callers' 64.
    if (!m_time.usable || !time.isValid() || m_time.maxSize > 60)
        return nullptr;
    // write() returns nullptr only for a valid date with a year out of range, so with QDate() its
    // result can be passed straight on.
    return writeMilliseconds(write(m_time, buffer, QDate(), time), time);
}

// The formats may take 120 characters, the blank one and the fraction four, 125 in all; callers
// therefore pass a buffer of 128, not 64.
char16_t *ValueTextFormat::writeDateTime(char16_t *buffer, QDate date, QTime time) const
{
    // Writes the ISO form without walking the tokens. A year outside 1 to 9999 falls through to
    // the general path, where write() turns it down.
    if (m_iso && date.isValid() && time.isValid()) {
        int year = 0;
        int month = 0;
        int day = 0;
        date.getDate(&year, &month, &day);
        if (year >= 1 && year <= 9999) {
            const int seconds = time.msecsSinceStartOfDay() / 1000;
            char16_t *out = twoDigits(twoDigits(buffer, year / 100), year % 100);
            *out++ = u'-';
            out = twoDigits(out, month);
            *out++ = u'-';
            out = twoDigits(out, day);
            *out++ = u' ';
            out = twoDigits(out, seconds / 3600);
            *out++ = u':';
            out = twoDigits(out, seconds / 60 % 60);
            *out++ = u':';
            return writeMilliseconds(twoDigits(out, seconds % 60), time);
        }
    }
    if (!m_date.usable || !m_time.usable || !date.isValid() || !time.isValid()
        || m_date.maxSize + m_time.maxSize > 120)
        return nullptr;
    char16_t *end = write(m_date, buffer, date, time);
    if (!end)
        return nullptr;
    *end++ = u' ';
    // The first write() has accepted the year, so this one cannot return nullptr.
    return writeMilliseconds(write(m_time, end, date, time), time);
}

namespace {

QString bufferText(const char16_t *buffer, const char16_t *end)
{
    return QString(reinterpret_cast<const QChar *>(buffer), end - buffer);
}

void appendBuffer(QString &out, const char16_t *buffer, const char16_t *end)
{
    out.append(reinterpret_cast<const QChar *>(buffer), end - buffer);
}

void appendLatin1(QString &out, const char *buffer, const char *end)
{
    // The offset is taken before resize() and data() is called after it, because growing may move
    // the text.
    const qsizetype at = out.size();
    out.resize(at + (end - buffer));
    QChar *to = out.data() + at;
    while (buffer < end)
        *to++ = QLatin1Char(*buffer++);
}

// Indexed by the number of decimals. These powers are exact as doubles, so a division by one of
// them in writeFloat() rounds only once.
constexpr double Powers10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

} // namespace

QString ValueTextFormat::dateText(QDate date) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeDate(buffer, date))
        return bufferText(buffer, end);
    return date.toString(m_dateFormat);
}

void ValueTextFormat::appendDateText(QString &out, QDate date) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeDate(buffer, date))
        appendBuffer(out, buffer, end);
    else
        out.append(date.toString(m_dateFormat));
}

QString ValueTextFormat::timeText(QTime time) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeTime(buffer, time))
        return bufferText(buffer, end);
    return qlocaleTimeText(time);
}

void ValueTextFormat::appendTimeText(QString &out, QTime time) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeTime(buffer, time))
        appendBuffer(out, buffer, end);
    else
        out.append(qlocaleTimeText(time));
}

// Takes the fraction from the same function as writeTime(), so a time has the same fraction on
// either path. An invalid time stays empty.
QString ValueTextFormat::qlocaleTimeText(QTime time) const
{
    QString text = time.toString(m_timeFormat);
    char16_t fraction[8];
    appendBuffer(text, fraction, writeMilliseconds(fraction, time));
    return text;
}

QString ValueTextFormat::dateTimeText(QDate date, QTime time) const
{
    char16_t buffer[128];
    if (const char16_t *end = writeDateTime(buffer, date, time))
        return bufferText(buffer, end);
    return date.toString(m_dateFormat) + QLatin1Char(' ') + qlocaleTimeText(time);
}

void ValueTextFormat::appendDateTimeText(QString &out, QDate date, QTime time) const
{
    char16_t buffer[128];
    if (const char16_t *end = writeDateTime(buffer, date, time))
        appendBuffer(out, buffer, end);
    else
        out.append(dateTimeText(date, time));
}

// Tries few decimals first, then 15 digits from std::to_chars. 12.5 fails at k = 0, as 12 / 1 is
// not 12.5, and succeeds at k = 1 with 125 / 10. 0.1 + 0.2 matches at no k, as 3 / 10 is a
// different double, and goes on to the second way.
char *ValueTextFormat::writeFloat(char *buffer, double value)
{
    // Fixed form below 1e15 and from 1e-5 on (and zero), exponent form outside.
    if (!std::isfinite(value))
        return nullptr;
    const double magnitude = std::fabs(value);
    if (magnitude < 1e15 && (magnitude >= 1e-5 || magnitude == 0)) {
        // A value with few decimals (amounts, measures) is n / 10^k for a whole n below
        // 10^15: decimals of up to 15 digits read back to distinct doubles, so n's digits are
        // the shortest ones and also the value rounded to 15 significant digits.
        for (int k = 0; k <= 8; ++k) {
            const double scaled = value * Powers10[k];
            // Scaled values only grow with k, so no later k could pass either.
            if (!(std::fabs(scaled) < 1e15))
                break;
            const double whole = std::nearbyint(scaled);
            // The division decides, not whether scaled looks whole: the multiplication rounds too
            // and can hide a small difference.
            if (whole / Powers10[k] != value)
                continue;
            auto n = static_cast<long long>(std::fabs(whole));
            char digits[24];
            char *d = digits + sizeof digits;
            int count = 0;
            // Digits come out last first, so the array fills from its end. The body runs once even
            // for 0, which gives it its one digit.
            do {
                *--d = char('0' + n % 10);
                n /= 10;
                ++count;
            } while (n > 0);
            char *out = buffer;
            // Negative zero is not below 0 and so prints as "0".
            if (value < 0)
                *out++ = '-';
            // No digit is left for before the point: 0.05 is n = 5 with k = 2, so "0." is followed
            // by one zero and the 5.
            if (count <= k) {
                *out++ = '0';
                *out++ = '.';
                for (int z = count; z < k; ++z)
                    *out++ = '0';
                for (; d < digits + sizeof digits; ++d)
                    *out++ = *d;
            } else {
                // The point goes before the last k digits; with k = 0 the loop ends before that
                // place and writes none.
                for (int i = 0; i < count; ++i) {
                    if (i == count - k)
                        *out++ = '.';
                    *out++ = d[i];
                }
            }
            // n / 10^k with n ending in zeros is the same number with fewer decimals.
            if (k > 0) {
                // With k = 0 this would turn 100 into 1. For k > 0 a point has been written, and
                // it stops the loop.
                while (out[-1] == '0')
                    --out;
                if (out[-1] == '.')
                    --out;
            }
            return out;
        }
    }
    // 15 significant digits, as the reference clients print a double: 0.1 + 0.2 is 0.3.
    char scientific[40];
    // One digit before the point and 14 after it make the 15 that digits[] has room for.
    const std::to_chars_result result = std::to_chars(
        scientific, scientific + sizeof scientific, value, std::chars_format::scientific, 14);
    if (result.ec != std::errc())
        return nullptr;
    const char *p = scientific;
    char *out = buffer;
    if (*p == '-')
        *out++ = *p++;
    char digits[15];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    int exponent = 0;
    // std::from_chars takes a minus sign but no plus sign, so a '+' is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
    while (count > 1 && digits[count - 1] == '0')
        --count;
    // The exponent is that of the rounded digits: 999999999999999.875 is below 1e15 but rounds to
    // 1.00000000000000e+15 and takes the exponent form. At the lower end the unrounded magnitude
    // decides, so a value just below 1e-5 keeps the exponent form even if it rounds up to it.
    if (magnitude >= 1e-5 && exponent < 15) {
        // Fixed form: the digits around the point, zeros where needed.
        if (exponent < 0) {
            *out++ = '0';
            *out++ = '.';
            // Exponent -3 puts two zeros between the point and the first digit.
            for (int z = -1; z > exponent; --z)
                *out++ = '0';
            for (int i = 0; i < count; ++i)
                *out++ = digits[i];
        } else {
            // Zeros stand in for digits stripped above: digits "12" with exponent 3 give "1200".
            for (int i = 0; i <= exponent; ++i)
                *out++ = i < count ? digits[i] : '0';
            if (count > exponent + 1) {
                *out++ = '.';
                for (int i = exponent + 1; i < count; ++i)
                    *out++ = digits[i];
            }
        }
        return out;
    }
    *out++ = digits[0];
    if (count > 1) {
        *out++ = '.';
        for (int i = 1; i < count; ++i)
            *out++ = digits[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int absolute = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in "1e-07", and at most three for a double, so four
    // places are enough below.
    if (absolute < 10)
        *out++ = '0';
    return std::to_chars(out, out + 4, absolute).ptr;
}

QString ValueTextFormat::floatText(double value) const
{
    QString text;
    appendFloatText(text, value);
    return text;
}

void ValueTextFormat::appendFloatText(QString &out, double value) const
{
    char buffer[64];
    const char *end = writeFloat(buffer, value);
    if (!end) {
        out.append(QString::number(value)); // NaN and infinities
        return;
    }
    if (std::find(static_cast<const char *>(buffer), end, 'e') != end) {
        // The exponent form as the locale writes it, with the same (rounded) digits.
        double rounded = value;
        // Parsing the rounded text back makes the shortest form show those digits and not the
        // value's own 17. The largest double, 1.7976931348623157e308, rounds to
        // 1.79769313486232e+308, which is out of range and fails here.
        if (std::from_chars(buffer, end, rounded).ec != std::errc())
            out.append(m_locale.toString(value, 'e', 14)); // rounds past the largest double
        else
            out.append(m_locale.toString(rounded, 'e', QLocale::FloatingPointShortest));
        return;
    }
    if (m_plainNumbers) {
        appendLatin1(out, buffer, end);
        return;
    }
    // The fixed form with the locale's own point, sign and digits.
    const QString zero = m_locale.zeroDigit();
    // A locale that differs only in point or sign keeps the ASCII digits and needs no call per
    // digit.
    const bool plainDigits = zero == QLatin1String("0");
    for (const char *p = buffer; p < end; ++p) {
        const char c = *p;
        if (c == '.')
            out.append(m_decimalPoint);
        else if (c == '-')
            out.append(m_locale.negativeSign());
        else if (c >= '0' && c <= '9' && !plainDigits)
            out.append(m_locale.toString(c - '0'));
        else
            out.append(QLatin1Char(c));
    }
}

namespace {

// The whole range is checked first because the short way reserves one byte per character, and a
// character beyond ASCII needs more.
void appendBufferUtf8(QByteArray &out, const char16_t *buffer, const char16_t *end)
{
    // The hand-written forms are ASCII but for a locale's literals.
    if (std::all_of(buffer, end, [](char16_t c) { return c < 0x80; })) {
        const qsizetype at = out.size();
        out.resize(at + (end - buffer));
        char *to = out.data() + at;
        while (buffer < end)
            *to++ = char(*buffer++);
        return;
    }
    appendUtf16AsUtf8(out, QStringView(buffer, end - buffer));
}

} // namespace

void ValueTextFormat::appendDateUtf8(QByteArray &out, QDate date) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeDate(buffer, date))
        appendBufferUtf8(out, buffer, end);
    else
        appendUtf16AsUtf8(out, date.toString(m_dateFormat));
}

void ValueTextFormat::appendTimeUtf8(QByteArray &out, QTime time) const
{
    char16_t buffer[64];
    if (const char16_t *end = writeTime(buffer, time))
        appendBufferUtf8(out, buffer, end);
    else
        appendUtf16AsUtf8(out, qlocaleTimeText(time));
}

void ValueTextFormat::appendDateTimeUtf8(QByteArray &out, QDate date, QTime time) const
{
    char16_t buffer[128];
    if (const char16_t *end = writeDateTime(buffer, date, time))
        appendBufferUtf8(out, buffer, end);
    else
        appendUtf16AsUtf8(out, dateTimeText(date, time));
}

void ValueTextFormat::appendFloatUtf8(QByteArray &out, double value) const
{
    char buffer[64];
    // nullptr stands for a locale with its own signs as well as for NaN and infinities. Both go on
    // to floatText(), as does the exponent form, which the locale has to write.
    const char *end = m_plainNumbers ? writeFloat(buffer, value) : nullptr;
    if (end && std::find(static_cast<const char *>(buffer), end, 'e') == end) {
        out.append(buffer, end - buffer);
        return;
    }
    appendUtf16AsUtf8(out, floatText(value));
}

// An exponent form stays as writeFloat() made it, such as "1e+15".
QString ValueTextFormat::plainFloatText(double value)
{
    char buffer[64];
    if (const char *end = writeFloat(buffer, value))
        return QString::fromLatin1(buffer, end - buffer);
    return QString::number(value);
}

// Changes its own copy of the text. Only the point is replaced; sign and digits stay as they came.
QString ValueTextFormat::decimalText(QString text) const
{
    if (m_decimalPoint != QLatin1String("."))
        text.replace(QLatin1Char('.'), m_decimalPoint);
    return text;
}
