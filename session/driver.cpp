/*
 * Turns typed values into display text and supplies the default behaviour that drivers may
 * override. The cursor defaults build on each other: bytes() falls back to text(), which formats
 * value() through valueToText.
 */
#include "session/driver.h"

#include "session/value_text_format.h"

#include <QDateTime>

QString valueToText(TFieldType type, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    const ValueTextFormat &format = ValueTextFormat::current();
    switch (type) {
    case ftBoolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
    case ftCurrency:
        return format.floatText(value.toDouble());
    case ftBCD:
    case ftFMTBcd:
        // A BCD value normally arrives as text and stays text here, as a double could lose digits;
        // only one already held as a double is formatted as such.
        if (value.typeId() == QMetaType::Double)
            return format.floatText(value.toDouble());
        return format.decimalText(value.toString());
    case ftDate:
        return format.dateText(value.toDate());
    case ftTime:
        return format.timeText(value.toTime());
    case ftDateTime:
    case ftTimeStamp: {
        const QDateTime dt = value.toDateTime();
        return format.dateTimeText(dt.date(), dt.time());
    }
    default:
        break;
    }
    // From here the stored type decides, not the field type: bytes are read as UTF-8.
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    if (value.typeId() == QMetaType::Double)
        return format.floatText(value.toDouble());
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

QString commandTimeoutMessage(int seconds)
{
    return QStringLiteral("The statement ran longer than the command timeout of %1 s and was "
                          "cancelled.")
        .arg(seconds);
}

QString DriverConnection::quoteIdentifier(const QString &name) const
{
    QString quoted = name;
    // Doubling keeps an embedded quote from ending the identifier: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void DriverConnection::beginTransaction()
{
    // execute() takes a place for the row count; BEGIN has none worth keeping.
    qint64 rows = 0;
    execute(QStringLiteral("BEGIN"), {}, &rows);
}
