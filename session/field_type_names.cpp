/*
 * Turns a numeric field type code into a short description for display, by using the code as an
 * index into a constant table; no state is kept.
 */
#include "session/field_type_names.h"

namespace {

// The position is the type code, so an entry inserted or moved in the middle would shift the
// descriptions of the codes after it.
const char *const typeTexts[] = {
    "Nezn\u00e1m\u00fd",
    "String",
    "16-bit integer",
    "32-bit integer",
    "16-bit unsigned integer",
    "Boolean",
    "Floating-point numeric",
    "Money",
    "Binary-Coded Decimal",
    "Date",
    "Time",
    "Date and time",
    "Fixed number of bytes (binary storage)",
    "Variable number of bytes (binary storage)",
    "Auto-incrementing 32-bit integer counter",
    "Binary Large OBject",
    "Text memo",
    "Bitmap",
    "Formatted text memo",
    "Paradox OLE",
    "dBASE OLE",
    "Typed binary",
    "Output cursor from an Oracle stored procedure",
    "Fixed character",
    "Wide string",
    "Large integer",
    "Abstract Data Type",
    "Array",
    "REF",
    "DataSet",
    "BLOB fields in Oracle 8 tables",
    "CLOB fields in Oracle 8 tables",
    "Data of unknown or undetermined type",
    "References to interfaces (IUnknown)",
    "References to IDispatch interfaces",
    "Globally unique identifier (GUID) values",
};

} // namespace

QString DataTypeName(int type, int size, bool withSize)
{
    if (type < 0 || type >= int(std::size(typeTexts)))
        return {};
    const QString text = QString::fromUtf8(typeTexts[type]);
    if (withSize && (type == ftString || type == ftWideString))
        return text + QLatin1Char('(') + QString::number(size) + QLatin1Char(')');
    return text;
}

QString FieldTypeName(const FieldDef &field, bool withSize)
{
    // dataSize is passed, not the declared size: an ftString field of 20 characters has a buffer
    // of 21 and shows as "String(21)".
    return DataTypeName(field.type, field.dataSize, withSize);
}
