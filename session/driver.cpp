#include "session/driver.h"

#include "session/db_error.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

QLocale textLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

bool isCLocale(const QLocale &locale)
{
    return locale.language() == QLocale::C;
}

// The locale's short date, always with a four-digit year.
QString dateFormat(const QLocale &locale)
{
    if (isCLocale(locale))
        return QStringLiteral("yyyy-MM-dd");
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// The locale's long time without the time zone.
QString timeFormat(const QLocale &locale)
{
    if (isCLocale(locale))
        return QStringLiteral("HH:mm:ss");
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

QString floatText(const QLocale &locale, double value)
{
    if (std::isnan(value) || std::isinf(value))
        return QString::number(value);
    const double magnitude = std::fabs(value);
    if (magnitude != 0 && (magnitude >= 1e15 || magnitude < 1e-5))
        return locale.toString(value, 'g', QLocale::FloatingPointShortest);
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

} // namespace

QString valueToText(TFieldType type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    const QLocale locale = textLocale();
    switch (type) {
    case ftBoolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
    case ftCurrency:
        return floatText(locale, value.toDouble());
    case ftBCD:
    case ftFMTBcd: {
        QString text = value.toString();
        if (value.typeId() == QMetaType::Double)
            return floatText(locale, value.toDouble());
        text.replace(QLatin1Char('.'), locale.decimalPoint());
        return text;
    }
    case ftDate:
        return value.toDate().toString(dateFormat(locale));
    case ftTime:
        return value.toTime().toString(timeFormat(locale));
    case ftDateTime:
    case ftTimeStamp: {
        const QDateTime dt = value.toDateTime();
        return dt.date().toString(dateFormat(locale)) + QLatin1Char(' ')
               + dt.time().toString(timeFormat(locale));
    }
    default:
        break;
    }
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    if (value.typeId() == QMetaType::Double)
        return floatText(locale, value.toDouble());
    return value.toString();
}

QString DriverCursor::text(int col)
{
    return valueToText(fields().at(col).type, value(col));
}

QByteArray DriverCursor::bytes(int col)
{
    const QVariant v = value(col);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return text(col).toUtf8();
}

QString DriverConnection::quoteIdentifier(const QString &name) const
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
