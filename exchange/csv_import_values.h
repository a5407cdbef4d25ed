#pragma once

#include "session/field_def.h"

#include <QString>
#include <QStringView>
#include <QVariant>

// The value a CSV cell gives a field: textToFieldValue's value and errors, except that a
// date and time in ISO form (yyyy-MM-dd, then ' ' or 'T' and H:mm, HH:mm:ss or HH:mm:ss.fff)
// keeps the wall-clock time exactly as written, free of the local time zone: no local-time
// lookup per value, and a time inside a daylight-saving gap is not moved. A date and time
// with more than three fraction digits or a zone after its seconds (any date form) is given as
// the text "yyyy-MM-dd HH:mm:ss" plus those: the database reads it with every digit and the zone.
// Plain integers, decimals and ISO date-times are read here without the general reading's locale
// work.
QVariant csvCellValue(const FieldDef &field, const QString &text);

// True for exactly "yyyy-MM-dd HH:mm:ss" in ASCII digits naming a valid date (year 1 on) and
// time: the text a date and time field's csvCellValue gives is stored as by a database that
// keeps such values as ISO text.
bool isStoredDateTimeText(QStringView text);

// The order of day, month and year in a date written with '.', '/' or '-' between them.
enum class CsvDateOrder { Unknown, DayMonthYear, MonthDayYear, YearMonthDay };

// How the cells of one column are written, as sniffed or chosen; unset parts leave the cell
// to csvCellValue.
struct CsvCellFormat
{
    QChar decimalMark; // '.' or ',': the other one groups thousands
    CsvDateOrder dateOrder = CsvDateOrder::Unknown;
    bool operator==(const CsvCellFormat &) const = default;
};

// csvCellValue of the cell written as format says: a number with the decimal mark (and
// thousands grouped with the other mark) or a date in the order (a four-digit year, then an
// optional time as csvCellValue reads it). A cell in neither form reads as csvCellValue reads it.
QVariant csvCellValueIn(const FieldDef &field, const QString &text, const CsvCellFormat &format);
