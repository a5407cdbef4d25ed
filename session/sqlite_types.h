#pragma once

#include "session/field_type.h"

#include <QByteArrayView>

#include <optional>

// Field type and declared size of a SQLite column.
struct SqliteFieldType
{
    TFieldType type = ftUnknown;
    int size = 0;
};

// Maps a declared column type (as written in CREATE TABLE, any case) to a field type.
// Integer types, text types with a length, unbounded text (TEXT, CLOB, CHAR types without a
// length: ftWideString of size -1), BLOB, floating point, NUMERIC/DECIMAL
// (size = scale), BOOL*, DATE, TIME, DATETIME/TIMESTAMP. Returns nothing for an empty or
// unknown declared type: SQLite then stores whatever it is given.
std::optional<SqliteFieldType> sqliteDeclaredType(QByteArrayView declared);

// Field type of a column without a usable declared type, from a value's storage class
// (SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_BLOB; text and NULL give unbounded text).
SqliteFieldType sqliteStorageType(int storageClass);
