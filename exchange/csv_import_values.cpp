#include "exchange/csv_import_values.h"

#include "session/field_value.h"

#include <QDateTime>

#include <optional>

namespace {

bool isDigit(QStringView t, qsizetype at)
{
    return at < t.size() && t[at].unicode() >= u'0' && t[at].unicode() <= u'9';
}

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
    if (t.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    if (t[10] != u' ' && t[10] != u'T')
        return std::nullopt;
    qsizetype at = 11;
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
            for (; isDigit(t, at); ++at) {
                msec += scale * (t[at].unicode() - u'0');
                scale /= 10;
            }
            if (at != t.size())
                return std::nullopt;
        }
    }
    if (!QTime::isValid(hour, minute, second, msec))
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
}

} // namespace

QVariant csvCellValue(const FieldDef &field, const QString &text)
{
    if (field.type == ftDateTime || field.type == ftTimeStamp || field.type == ftOraTimeStamp) {
        if (const std::optional<QDateTime> value = isoWallClock(QStringView(text).trimmed()))
            return *value;
    }
    return textToFieldValue(field, text);
}
