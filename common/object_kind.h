#pragma once

#include <QString>

#include <cstdint>

// The kind of a database object, as the object explorer passes it to the main window's
// OpenObject. System tables are okTable.
enum TObjectKind : std::uint8_t {
    okDatabase = 0,
    okTable = 1,
    okView = 2,
    okProcedure = 3,
};

// A database object as the catalog names it, schema and name apart: either may hold any
// character (a point, '=', '*'), so neither is ever read back out of a display text. Two
// objects are the same only when kind, schema and name are equal exactly (case counts).
struct DbObject
{
    TObjectKind kind = okDatabase;
    QString schema; // empty when the database reports none
    QString name;

    // The catalog list line: "schema.name", also ".name" without a schema. For display only.
    QString caption() const { return schema + QLatin1Char('.') + name; }

    friend bool operator==(const DbObject &, const DbObject &) = default;
};
