#pragma once

#include "session/field_type.h"

#include <QList>
#include <QString>

// Description of one field of a dataset.
// size: declared size (characters of a text field, bytes of a binary field, decimals of a
//       BCD field; 0 for memo/BLOB columns without a declared length; -1 for unbounded
//       text and when unknown).
// dataSize: size of the value buffer in bytes: characters + 1 for ftString/ftFixedChar,
//       2 * characters + 2 for ftWideString, the binary size of fixed types; -1 for
//       unbounded text.
struct FieldDef
{
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;
    int dataSize = 0;
    bool required = false;
    bool readOnly = false;
    QString constraintText; // check constraint, "" when none
    QString defaultText;    // default expression as the database states it, "" when none
};

using FieldDefs = QList<FieldDef>;

// Index of a field by name, ignoring case; -1 when absent.
int findField(const FieldDefs &fields, const QString &name);

// Buffer size for a declared size, as FieldDef::dataSize documents.
int dataSizeFor(TFieldType type, int size);

// True for the types whose value is read as content (memo and binary large objects).
bool isBlobType(TFieldType type);
