#include "exchange/csv_import_values.h"

#include "session/db_error.h"
#include "session/field_value.h"

#include <QDateTime>
#include <QRegularExpression>

#include <charconv>

#include <optional>

namespace {

bool isDigit(QStringView t, qsizetype at)
{
    return at >= 0 && at < t.size() && t[at].unicode() >= u'0' && t[at].unicode() <= u'9';
}

// The caller has checked that these are digits and that there are at most nine, so the int cannot
// overflow.
int digits(QStringView t, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = 0; i < count; ++i)
        value = value * 10 + (t[at + i].unicode() - u'0');
    return value;
}

// yyyy-MM-dd[( |T)H[H]:mm[:ss[.f...]]] in ASCII digits; anything else is left to the general
// reading.
std::optional<QDateTime> isoWallClock(QStringView t)
{
    if (t.size() < 10 || t[4] != u'-' || t[7] != u'-')
        return std::nullopt;
    for (const qsizetype at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!isDigit(t, at))
            return std::nullopt;
    }
    const QDate date(digits(t, 0, 4), digits(t, 5, 2), digits(t, 8, 2));
    if (!date.isValid())
        return std::nullopt;
    // UTC serves as a carrier for the wall-clock time: it has no daylight-saving gaps, so 02:30
    // stays 02:30 on any day.
    if (t.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    if (t[10] != u' ' && t[10] != u'T')
        return std::nullopt;
    qsizetype at = 11;
    // In 2024-03-31 2:30 index 12 holds the colon, so the hour has one digit and the minutes start
    // at 11 + 1 + 1 = 13.
    const qsizetype hourDigits = isDigit(t, at + 1) ? 2 : 1;
    if (!isDigit(t, at) || at + hourDigits >= t.size() || t[at + hourDigits] != u':')
        return std::nullopt;
    const int hour = digits(t, at, hourDigits);
    at += hourDigits + 1;
    if (!isDigit(t, at) || !isDigit(t, at + 1))
        return std::nullopt;
    const int minute = digits(t, at, 2);
    at += 2;
    int second = 0;
    int msec = 0;
    if (at < t.size()) {
        if (t[at] != u':' || !isDigit(t, at + 1) || !isDigit(t, at + 2))
            return std::nullopt;
        second = digits(t, at + 1, 2);
        at += 3;
        if (at < t.size()) {
            if (t[at] != u'.' || !isDigit(t, at + 1))
                return std::nullopt;
            ++at;
            // Milliseconds: the first three digits, the rest dropped.
            int scale = 100;
            // For .1239 this adds 100, 20 and 3, giving 123; scale is then 0, so further digits
            // add nothing however many follow. A lone .5 gives 500.
            for (; isDigit(t, at); ++at) {
                msec += scale * (t[at].unicode() - u'0');
                scale /= 10;
            }
            if (at != t.size())
                return std::nullopt;
        }
    }
    // Refuses values such as hour 24 or second 60, which the digit checks let through.
    if (!QTime::isValid(hour, minute, second, msec))
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
}

// Plain ASCII digits (sign '-' allowed), at most nine of them, inside the field's range.
std::optional<qint64> plainInteger(QStringView t, TFieldType type)
{
    const qsizetype start = !t.isEmpty() && t[0] == u'-' ? 1 : 0;
    const qsizetype count = t.size() - start;
    // Nine digits reach 999999999, which fits an int; longer numbers go to the general reading,
    // even for ftLargeint.
    if (count < 1 || count > 9)
        return std::nullopt;
    for (qsizetype i = start; i < t.size(); ++i) {
        if (!isDigit(t, i))
            return std::nullopt;
    }
    const qint64 value = start ? -qint64(digits(t, 1, count)) : qint64(digits(t, 0, count));
    switch (type) {
    case ftSmallint:
        return value >= -32768 && value <= 32767 ? std::optional(value) : std::nullopt;
    case ftWord:
        return value >= 0 && value <= 65535 ? std::optional(value) : std::nullopt;
    default:
        return value; // nine digits fit every other integer type
    }
}

// [-]digits[.digits] in ASCII, read exactly as the C locale reads it (both round correctly).
std::optional<double> plainDecimal(QStringView t)
{
    if (t.isEmpty() || t.size() > 40)
        return std::nullopt;
    // One more than the 40 characters accepted above.
    char ascii[41];
    bool point = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        // A point needs a digit on both sides, so .5, 5. and -.5 are declined; isDigit() answers
        // false for index -1. Exponents, inf and nan, which from_chars would take, fail the
        // character test below.
        if (c == u'.' && !point && isDigit(t, i - 1) && isDigit(t, i + 1)) {
            point = true;
        } else if (!(c >= u'0' && c <= u'9') && !(c == u'-' && i == 0 && t.size() > 1)) {
            return std::nullopt;
        }
        ascii[i] = char(c);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(ascii, ascii + t.size(), value);
    if (error != std::errc() || end != ascii + t.size())
        return std::nullopt;
    return value;
}

// A cheap look for what preciseDateTime takes: a zone, or four digits after a point at the end.
bool mayBePrecise(QStringView t)
{
    if (t.size() < 12)
        return false;
    if (t.endsWith(u'Z') || t.indexOf(u'+', 8) >= 0 || t.indexOf(u'-', 8) >= 0)
        return true;
    qsizetype digitsAtEnd = 0;
    for (qsizetype i = t.size() - 1; i >= 0 && isDigit(t, i); --i)
        ++digitsAtEnd;
    return digitsAtEnd > 3 && t.size() > digitsAtEnd && t[t.size() - digitsAtEnd - 1] == u'.';
}

// A date and time whose seconds are followed by more fraction digits than milliseconds hold,
// or by a zone ("+00", "-05:30", "Z"), as the export writes PostgreSQL's values: its date and
// time read as any other, the rest kept. The value becomes the text
// "yyyy-MM-dd HH:mm:ss.ffffff+zz", which the database reads itself, every digit and the zone
// included. std::nullopt for any other text.
std::optional<QString> preciseDateTime(const FieldDef &field, QStringView text)
{
    static const QRegularExpression suffix(
        QStringLiteral(R"(^(.*\d:\d\d:\d\d)(\.\d+)?(Z|[+-]\d\d(?::?\d\d)?)?$)"));
    const QRegularExpressionMatch m = suffix.match(text);
    if (!m.hasMatch() || (m.capturedLength(2) <= 4 && m.capturedLength(3) == 0))
        return std::nullopt;
    const QString head = m.captured(1);
    std::optional<QDateTime> start = isoWallClock(head);
    if (!start)
        start = textToFieldValue(field, head).toDateTime(); // raises for what is no date
    if (!start->isValid())
        return std::nullopt;
    return start->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + m.captured(2) + m.captured(3);
}

} // namespace

bool isStoredDateTimeText(QStringView t)
{
    if (t.size() != 19 || t[4] != u'-' || t[7] != u'-' || t[10] != u' ' || t[13] != u':'
        || t[16] != u':')
        return false;
    for (const qsizetype at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!isDigit(t, at))
            return false;
    }
    const int year = digits(t, 0, 4);
    return year >= 1 && QDate::isValid(year, digits(t, 5, 2), digits(t, 8, 2))
           && QTime::isValid(digits(t, 11, 2), digits(t, 14, 2), digits(t, 17, 2));
}

QVariant csvCellValue(const FieldDef &field, const QString &text)
{
    switch (field.type) {
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: {
        const QStringView trimmed = QStringView(text).trimmed();
        if (mayBePrecise(trimmed)) {
            if (const std::optional<QString> value = preciseDateTime(field, trimmed))
                return *value;
        }
        if (const std::optional<QDateTime> value = isoWallClock(trimmed))
            return *value;
        break;
    }
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        if (const std::optional<qint64> value = plainInteger(text, field.type))
            return *value;
        break;
    case ftFloat:
    case ftCurrency:
        if (const std::optional<double> value = plainDecimal(text))
            return *value;
        break;
    default:
        break;
    }
    return textToFieldValue(field, text);
}

namespace {

bool isNumericType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return true;
    default:
        return false;
    }
}

bool isDateType(TFieldType type)
{
    return type == ftDate || type == ftDateTime || type == ftTimeStamp || type == ftOraTimeStamp;
}

// [-]digits with optional groups of three after the group mark, then optionally the decimal
// mark and digits, as plain "[-]digits[.digits]"; std::nullopt for any other text.
std::optional<QString> plainNumberText(QStringView t, QChar mark)
{
    const QChar group = mark == u',' ? QChar(u'.') : QChar(u',');
    QString out;
    out.reserve(t.size());
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        if (t[i] == u'-')
            out.append(u'-');
        ++i;
    }
    qsizetype run = 0;     // digits since the start or the last group mark
    bool grouped = false;  // a group mark was seen
    bool fraction = false; // after the decimal mark
    qsizetype digitsSeen = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c.unicode() >= u'0' && c.unicode() <= u'9') {
            out.append(c);
            ++run;
            ++digitsSeen;
        } else if (c == group && !fraction) {
            if (run == 0 || (grouped ? run != 3 : run > 3))
                return std::nullopt;
            grouped = true;
            run = 0;
        } else if (c == mark && !fraction) {
            if (run == 0 || (grouped && run != 3))
                return std::nullopt;
            out.append(u'.');
            fraction = true;
            run = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digitsSeen == 0 || run == 0 || (grouped && !fraction && run != 3))
        return std::nullopt;
    return out;
}

// d.m.yyyy, m/d/yyyy, yyyy-m-d and the like, with '.', '/' or '-' between the parts, as
// "yyyy-MM-dd" followed by the rest of the text (a time); std::nullopt for any other text.
std::optional<QString> isoDateText(QStringView t, CsvDateOrder order)
{
    qsizetype i = 0;
    int parts[3] = {0, 0, 0};
    int widths[3] = {0, 0, 0};
    QChar sep;
    for (int p = 0; p < 3; ++p) {
        while (i < t.size() && t[i].unicode() >= u'0' && t[i].unicode() <= u'9' && widths[p] < 4) {
            parts[p] = parts[p] * 10 + (t[i].unicode() - u'0');
            ++widths[p];
            ++i;
        }
        if (widths[p] == 0)
            return std::nullopt;
        if (p < 2) {
            if (i >= t.size() || (t[i] != u'.' && t[i] != u'/' && t[i] != u'-'))
                return std::nullopt;
            if (p == 0)
                sep = t[i];
            else if (t[i] != sep)
                return std::nullopt;
            ++i;
        }
    }
    if (i < t.size() && t[i] != u' ' && t[i] != u'T')
        return std::nullopt;
    int year = 0;
    int month = 0;
    int day = 0;
    switch (order) {
    case CsvDateOrder::DayMonthYear:
        day = parts[0], month = parts[1], year = parts[2];
        if (widths[2] != 4 || widths[0] > 2 || widths[1] > 2)
            return std::nullopt;
        break;
    case CsvDateOrder::MonthDayYear:
        month = parts[0], day = parts[1], year = parts[2];
        if (widths[2] != 4 || widths[0] > 2 || widths[1] > 2)
            return std::nullopt;
        break;
    case CsvDateOrder::YearMonthDay:
        year = parts[0], month = parts[1], day = parts[2];
        if (widths[0] != 4 || widths[1] > 2 || widths[2] > 2)
            return std::nullopt;
        break;
    case CsvDateOrder::Unknown:
        return std::nullopt;
    }
    if (!QDate::isValid(year, month, day))
        return std::nullopt;
    return QStringLiteral("%1-%2-%3")
               .arg(year, 4, 10, QLatin1Char('0'))
               .arg(month, 2, 10, QLatin1Char('0'))
               .arg(day, 2, 10, QLatin1Char('0'))
           + t.mid(i).toString();
}

} // namespace

QVariant csvCellValueIn(const FieldDef &field, const QString &text, const CsvCellFormat &format)
{
    // The forms csvCellValue reads quickly itself are given to it as they are.
    const QStringView t(text);
    const bool plainNumber
        = format.decimalMark == u'.' ? !t.contains(u',') : !t.contains(u',') && !t.contains(u'.');
    const bool plainDate = format.dateOrder == CsvDateOrder::Unknown
                           || (format.dateOrder == CsvDateOrder::YearMonthDay && t.size() >= 10
                               && t[4] == u'-' && t[7] == u'-');
    if (plainNumber && plainDate)
        return csvCellValue(field, text);
    std::optional<QString> rewritten;
    if (!format.decimalMark.isNull() && isNumericType(field.type))
        rewritten = plainNumberText(QStringView(text).trimmed(), format.decimalMark);
    else if (format.dateOrder != CsvDateOrder::Unknown && isDateType(field.type))
        rewritten = isoDateText(QStringView(text).trimmed(), format.dateOrder);
    if (rewritten) {
        try {
            return csvCellValue(field, *rewritten);
        } catch (const ValueError &) {
            // The message names the cell as written.
        }
    }
    return csvCellValue(field, text);
}
