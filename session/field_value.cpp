/*
 * Converts texts and variants into the typed values held for a field, and orders two such values.
 * textToFieldValue picks a parser by the field's type; the parsers return an empty optional for
 * text they cannot read, which the caller turns into a ValueError through notValid. toFieldValue
 * handles NULL first, hands strings to textToFieldValue and converts other variants itself, with
 * checkedInteger guarding the integer ranges on both paths. compareFieldValues expects values in
 * these typed forms and tries numbers, then equal types, then text. No state is shared, but
 * parsing depends on the default QLocale at the time of the call.
 */
#include "session/field_value.h"

#include "session/db_error.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The callers rely on [[noreturn]]: they dereference an optional right after the check, and cases
// in toFieldValue's switch end in this call and would otherwise run into the next case.
[[noreturn]] void notValid(const FieldDef &field, const QString &text, const char *what)
{
    throw ValueError(QStringLiteral("'%1' is not a valid %2 for field '%3'")
                         .arg(text, QLatin1String(what), field.name));
}

bool isIntegerType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

bool isFloatType(TFieldType type)
{
    return type == ftFloat || type == ftCurrency;
}

bool isBcdType(TFieldType type)
{
    return type == ftBCD || type == ftFMTBcd;
}

bool isDateTimeType(TFieldType type)
{
    return type == ftDateTime || type == ftTimeStamp || type == ftOraTimeStamp;
}

} // namespace

// A BLOB type counts as binary unless isMemoType claims it, so no type is in both groups.
bool isBinaryType(TFieldType type)
{
    return type == ftBytes || type == ftVarBytes || (isBlobType(type) && !isMemoType(type));
}

namespace {

// An empty string that is not null, which keeps an entered empty text apart from a null QString.
QString emptyString()
{
    return QString::fromLatin1("", 0);
}

// The result is held as qint64 whatever the field's width; the type just narrows the range. For
// ftWord 65535 passes, while 65536 and -1 raise ValueError.
QVariant checkedInteger(const FieldDef &field, qint64 value, const QString &text)
{
    qint64 low = std::numeric_limits<qint64>::min();
    qint64 high = std::numeric_limits<qint64>::max();
    switch (field.type) {
    case ftSmallint:
        low = -32768;
        high = 32767;
        break;
    case ftWord:
        low = 0;
        high = 65535;
        break;
    case ftInteger:
        low = std::numeric_limits<qint32>::min();
        high = std::numeric_limits<qint32>::max();
        break;
    // ftAutoInc and ftLargeint keep the full 64-bit range.
    default:
        break;
    }
    if (value < low || value > high)
        throw ValueError(
            QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                .arg(text, field.name)
                .arg(low)
                .arg(high));
    return value;
}

// The C locale is tried first, so "1.5" reads as one and a half even where the user's locale gives
// '.' another meaning. The default locale is asked when that fails.
std::optional<double> parseDouble(const QString &text)
{
    bool ok = false;
    double value = QLocale::c().toDouble(text, &ok);
    if (!ok)
        value = QLocale().toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The locale's own formats come first: a two-digit year must not read as a year of the
// first century through a four-digit format.
QStringList dateFormats(const QLocale &locale)
{
    QStringList formats{QStringLiteral("yyyy-MM-dd")};
    for (const auto kind : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QString format = locale.dateFormat(kind);
        formats.append(format);
        // A short format such as "dd/MM/yy" is followed by "dd/MM/yyyy", so both year lengths can
        // be entered. Formats that already hold "yyyy" are left alone: replacing the "yy" pairs in
        // them would stretch the year to eight letters.
        if (!format.contains(QLatin1String("yyyy")))
            formats.append(QString(format).replace(QLatin1String("yy"), QLatin1String("yyyy")));
    }
    formats.removeDuplicates();
    return formats;
}

bool hasTwoDigitYear(const QString &format)
{
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

// Two-digit years 00-49 are 2000-2049, 50-99 are 1950-1999.
QDate windowYear(const QDate &date)
{
    // Qt reads a two-digit year into 1900-1999: 49 arrives as 1949 and becomes 2049, 50 stays
    // 1950. Call this only for dates read through a two-digit format, or a typed 1920 would become
    // 2020.
    return date.year() < 1950 ? date.addYears(100) : date;
}

QStringList timeFormats(const QLocale &locale)
{
    QStringList formats{
        QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm")};
    for (const auto kind : {QLocale::LongFormat, QLocale::ShortFormat}) {
        QString format = locale.timeFormat(kind);
        formats.append(format);
        // 't' is the time zone in Qt's format letters. The format is added again without it, so
        // "HH:mm:ss t" also yields "HH:mm:ss"; the entry appended above is a copy and keeps its
        // 't'.
        formats.append(format.remove(QLatin1Char('t')).trimmed());
    }
    formats.removeDuplicates();
    return formats;
}

std::optional<QDate> parseDate(const QString &text)
{
    const QLocale locale;
    // The first format that fits wins, so the order from dateFormats decides ambiguous texts. The
    // format that matched also tells whether the year needs the window.
    for (const QString &format : dateFormats(locale)) {
        const QDate date = locale.toDate(text, format);
        if (date.isValid())
            return hasTwoDigitYear(format) ? windowYear(date) : date;
    }
    return std::nullopt;
}

std::optional<QTime> parseTime(const QString &text)
{
    const QTime iso = QTime::fromString(text, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso;
    const QLocale locale;
    for (const QString &format : timeFormats(locale)) {
        const QTime time = locale.toTime(text, format);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

std::optional<QDateTime> parseDateTime(const QString &text)
{
    // ISO with a blank or a 'T' between date and time; fractions of any length.
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})(?:[ T](\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?))?$)"));
    const QRegularExpressionMatch m = iso.match(text);
    if (m.hasMatch()) {
        const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
        QTime time(0, 0);
        if (m.hasCaptured(2)) {
            QString timeText = m.captured(2);
            const int dot = int(timeText.indexOf(QLatin1Char('.')));
            // Keeps the dot and three digits, since QTime holds milliseconds: in "12:30:15.123456"
            // the dot is at 8 and left(12) gives "12:30:15.123". Further digits are dropped, not
            // rounded.
            if (dot >= 0)
                timeText = timeText.left(dot + 4);
            // ISO parsing needs two hour digits: "9:05" becomes "09:05".
            if (timeText.indexOf(QLatin1Char(':')) == 1)
                timeText.prepend(QLatin1Char('0'));
            time = QTime::fromString(timeText, Qt::ISODateWithMs);
        }
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
        // Text in ISO shape with impossible numbers, such as 2024-02-30, is refused here instead
        // of being tried against the locale's formats.
        return std::nullopt;
    }
    const QLocale locale;
    const QStringList dates = dateFormats(locale);
    // Tries each date format with each time format, joined by one blank, until a pair fits. A date
    // alone is the last resort and means the start of that day.
    for (const QString &dateFormat : dates) {
        for (const QString &timeFormat : timeFormats(locale)) {
            const QDateTime dt
                = locale.toDateTime(text, dateFormat + QLatin1Char(' ') + timeFormat);
            if (dt.isValid())
                return hasTwoDigitYear(dateFormat) ? QDateTime(windowYear(dt.date()), dt.time())
                                                   : dt;
        }
    }
    if (const auto date = parseDate(text))
        return date->startOfDay();
    return std::nullopt;
}

std::optional<bool> parseBool(const QString &text)
{
    const QString t = text.toLower();
    for (const char *word : {"true", "t", "yes", "y", "1"}) {
        if (t == QLatin1String(word))
            return true;
    }
    for (const char *word : {"false", "f", "no", "n", "0"}) {
        if (t == QLatin1String(word))
            return false;
    }
    return std::nullopt;
}

// A decimal number as text with '.'; the locale's separator is accepted too.
std::optional<QString> parseBcd(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    QString t = text;
    const QString point = QLocale().decimalPoint();
    // The separator is swapped only when the text has no '.', so "1,5" becomes "1.5" under a comma
    // locale, while "1.234,5" keeps its comma and fails the pattern below.
    if (point != QLatin1String(".") && !t.contains(QLatin1Char('.')))
        t.replace(point, QLatin1String("."));
    if (!number.match(t).hasMatch())
        return std::nullopt;
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    // The value stays text and never passes through a double, so digits beyond a double's
    // precision survive.
    return t;
}

int sign(double v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Bool does not count as a number here; code that accepts it tests for it separately.
bool isNumeric(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isIntegral(const QVariant &v)
{
    return isNumeric(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
}

} // namespace

bool isTextType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

bool isMemoType(TFieldType type)
{
    return type == ftMemo || type == ftFmtMemo || type == ftWideMemo || type == ftOraClob;
}

QVariant textToFieldValue(const FieldDef &field, const QString &text)
{
    // Handled before any trimming, because blanks and line ends are part of the content. Empty
    // text gives an empty, non-null QByteArray, not NULL.
    if (isBinaryType(field.type) || isMemoType(field.type))
        return text.isEmpty() ? QByteArray("", 0) : text.toUtf8();
    if (isTextType(field.type) || field.type == ftUnknown || field.type == ftVariant)
        return text.isNull() ? emptyString() : text;
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    if (isIntegerType(field.type)) {
        bool ok = false;
        const qint64 value = t.toLongLong(&ok);
        if (!ok)
            notValid(field, text, "integer value");
        return checkedInteger(field, value, t);
    }
    if (isFloatType(field.type)) {
        const auto value = parseDouble(t);
        if (!value)
            notValid(field, text, "floating point value");
        return *value;
    }
    if (isBcdType(field.type)) {
        const auto value = parseBcd(t);
        if (!value)
            notValid(field, text, "BCD value");
        return *value;
    }
    switch (field.type) {
    case ftBoolean: {
        const auto value = parseBool(t);
        if (!value)
            notValid(field, text, "boolean value");
        return *value;
    }
    case ftDate: {
        const auto value = parseDate(t);
        if (!value)
            notValid(field, text, "date");
        return *value;
    }
    case ftTime: {
        const auto value = parseTime(t);
        if (!value)
            notValid(field, text, "time");
        return *value;
    }
    default:
        break;
    }
    if (isDateTimeType(field.type)) {
        const auto value = parseDateTime(t);
        if (!value)
            notValid(field, text, "date and time");
        return *value;
    }
    // Types without a rule above keep the text untrimmed.
    return text;
}

QVariant toFieldValue(const FieldDef &field, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QString)
        return textToFieldValue(field, value.toString());
    const QString shown = value.toString();
    if (isIntegerType(field.type)) {
        if (value.typeId() == QMetaType::Bool)
            return checkedInteger(field, value.toBool() ? 1 : 0, shown);
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            const double d = value.toDouble();
            // trunc(d) != d refuses fractions and also NaN, which is unequal to itself. The limit
            // lies below 2^63 (about 9.22e18), so infinities and values that would overflow the
            // cast below are refused too: 3.0 becomes 3, 3.5 raises ValueError.
            if (std::trunc(d) != d || std::fabs(d) > 9.2e18)
                notValid(field, shown, "integer value");
            return checkedInteger(field, qint64(d), shown);
        }
        if (!isNumeric(value))
            notValid(field, shown, "integer value");
        return checkedInteger(field, value.toLongLong(), shown);
    }
    if (isFloatType(field.type)) {
        if (!isNumeric(value))
            notValid(field, shown, "floating point value");
        return value.toDouble();
    }
    if (isBcdType(field.type)) {
        // Integers keep their digits exactly; going through double could round those above 2^53.
        if (isIntegral(value))
            return QString::number(value.toLongLong());
        if (!isNumeric(value))
            notValid(field, shown, "BCD value");
        // The shortest text that reads back as the same double: 0.1 gives "0.1". Large values can
        // come out with an exponent, a form parseBcd also accepts.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (isBinaryType(field.type) || isMemoType(field.type)) {
        if (value.typeId() == QMetaType::QByteArray)
            return value.toByteArray();
        return shown.toUtf8();
    }
    switch (field.type) {
    case ftBoolean:
        if (value.typeId() == QMetaType::Bool)
            return value.toBool();
        if (isIntegral(value))
            return value.toLongLong() != 0;
        notValid(field, shown, "boolean value");
    case ftDate:
        if (value.typeId() == QMetaType::QDate)
            return value.toDate();
        // A date and time given for a date field loses its time; the ftTime case below drops the
        // date likewise.
        if (value.typeId() == QMetaType::QDateTime)
            return value.toDateTime().date();
        notValid(field, shown, "date");
    case ftTime:
        if (value.typeId() == QMetaType::QTime)
            return value.toTime();
        if (value.typeId() == QMetaType::QDateTime)
            return value.toDateTime().time();
        notValid(field, shown, "time");
    default:
        break;
    }
    if (isDateTimeType(field.type)) {
        if (value.typeId() == QMetaType::QDateTime)
            return value.toDateTime();
        if (value.typeId() == QMetaType::QDate)
            return value.toDate().startOfDay();
        notValid(field, shown, "date and time");
    }
    if (isTextType(field.type)) {
        if (value.typeId() == QMetaType::QByteArray)
            return QString::fromUtf8(value.toByteArray());
        return shown.isNull() ? emptyString() : shown;
    }
    return value;
}

int compareFieldValues(TFieldType type, const QVariant &a, const QVariant &b)
{
    const bool nullA = !a.isValid() || a.isNull();
    const bool nullB = !b.isValid() || b.isNull();
    if (nullA || nullB)
        return nullA == nullB ? 0 : (nullA ? -1 : 1);
    // Compared as integers, because a double cannot tell 9007199254740993 from 9007199254740992.
    if (isIntegral(a) && isIntegral(b)) {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // "10" must sort after "9.5", which a text comparison would reverse. When one side cannot be
    // read as a number, the comparisons below decide.
    if (isNumeric(a) || isNumeric(b) || isBcdType(type)) {
        // BCD values are text with '.': compare them as numbers.
        bool okA = true;
        bool okB = true;
        const double x = isNumeric(a) ? a.toDouble() : QLocale::c().toDouble(a.toString(), &okA);
        const double y = isNumeric(b) ? b.toDouble() : QLocale::c().toDouble(b.toString(), &okB);
        // The sign is taken before narrowing to int: a difference of 0.5 cast to int would count
        // as equal.
        if (okA && okB)
            return sign(x - y);
    }
    if (a.typeId() == b.typeId()) {
        switch (a.typeId()) {
        case QMetaType::QDate:
            return a.toDate() < b.toDate() ? -1 : (b.toDate() < a.toDate() ? 1 : 0);
        case QMetaType::QTime:
            return a.toTime() < b.toTime() ? -1 : (b.toTime() < a.toTime() ? 1 : 0);
        case QMetaType::QDateTime:
            return a.toDateTime() < b.toDateTime() ? -1 : (b.toDateTime() < a.toDateTime() ? 1 : 0);
        case QMetaType::Bool:
            return int(a.toBool()) - int(b.toBool());
        case QMetaType::QByteArray:
            // Memo bytes are decoded to text below, so that they sort ignoring case; other bytes
            // compare byte by byte.
            if (!isMemoType(type)) {
                const QByteArray x = a.toByteArray();
                const QByteArray y = b.toByteArray();
                return x < y ? -1 : (y < x ? 1 : 0);
            }
            break;
        default:
            break;
        }
    }
    const auto asText = [](const QVariant &v) {
        return v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray())
                                                   : v.toString();
    };
    const QString x = asText(a);
    const QString y = asText(b);
    const int c = x.compare(y, Qt::CaseInsensitive);
    // The case-sensitive pass breaks ties, so "abc" and "ABC" sort next to one another without
    // counting as equal.
    return c != 0 ? c : x.compare(y, Qt::CaseSensitive);
}
