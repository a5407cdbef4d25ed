#pragma once

#include "session/dataset.h"
#include "session/field_type.h"

#include <QString>

// Short English description of a field type; with withSize, ftString and ftWideString carry
// the size in parentheses. Codes without a text (36 to 41, out of range) give "".
QString DataTypeName(int type, int size, bool withSize);
// DataTypeName with the field's type code and data size.
QString FieldTypeName(const FieldDef &field, bool withSize);
