/*
 * Looks up fields by name and derives buffer sizes and content kinds from field types. With
 * duplicate names the lowest index wins.
 */
#include "session/field_def.h"

int findField(const FieldDefs &fields, const QString &name)
{
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int dataSizeFor(TFieldType type, int size)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
        // Caught before the arithmetic below, which would turn an unbounded -1 into 0 for narrow
        // and wide text alike.
        if (size < 0)
            return -1; // unbounded: no buffer size to state
        break;
    default:
        break;
    }
    switch (type) {
    case ftString:
    case ftFixedChar:
        // One byte is added for a terminator: 10 characters need 11, and 22 as wide text.
        return size + 1;
    case ftWideString:
    case ftFixedWideChar:
        return 2 * size + 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
        return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return 8;
    case ftBCD:
    case ftFMTBcd:
        return 34;
    case ftTimeStamp:
        return 16;
    case ftGuid:
        return 39;
    case ftBytes:
    case ftVarBytes:
        return size;
    default:
        return 0;
    }
}

bool isBlobType(TFieldType type)
{
    // The range test depends on the declaration order of the TFieldType enumerators.
    return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob
           || type == ftWideMemo;
}
