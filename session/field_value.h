#pragma once

#include "session/field_def.h"

#include <QString>
#include <QVariant>

// Conversions between texts, variants and the typed values a dataset holds for a field
// (the forms DriverCursor::value() gives: qint64, double, QString for BCD with '.', texts,
// QDate/QTime/QDateTime, bool, QByteArray for binary and memo content; QVariant() is NULL).

// Character types compared and shown as they are.
bool isTextType(TFieldType type);
// Text held as content (bytes) rather than as a plain string.
bool isMemoType(TFieldType type);
// Bytes that are no text: fixed and variable bytes, and the BLOB types that are no memo.
bool isBinaryType(TFieldType type);

// Converts text to the field's type: integers, floats with '.' or the locale's decimal
// separator, booleans (True/False, Yes/No, 1/0), dates and times in ISO or the locale's
// formats, BCD text; binary and memo fields take the UTF-8 bytes. Blank text gives NULL for
// the types that cannot hold it. Raises ValueError naming the text and the field.
QVariant textToFieldValue(const FieldDef &field, const QString &text);

// Converts any variant to the field's typed form (text goes through textToFieldValue).
// Raises ValueError when it does not fit.
QVariant toFieldValue(const FieldDef &field, const QVariant &value);

// Orders two typed values of a field of the type: NULL first, numbers (BCD text too) by
// value, texts ignoring case first, dates and times in time order. Negative, 0 or positive.
int compareFieldValues(TFieldType type, const QVariant &a, const QVariant &b);
