#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class Connection;

// The four groups of database objects the explorer shows.
enum class CatalogGroup { Tables, Views, Procedures, SystemTables };

// One object of a schema rowset, schema and name kept apart (either may hold a point).
struct CatalogObject
{
    QString schema;
    QString name;

    // The list line: "schema.name", also ".name" when the schema is empty.
    QString line() const { return schema + QLatin1Char('.') + name; }
};

// Appends the group's objects in the order the provider returns them. Tables, views and
// system tables are the rows of the tables rowset whose type is exactly "TABLE", "VIEW" or
// "SYSTEM TABLE"; procedures are every row of the procedures rowset. The connection must be
// open; provider errors propagate (the list then holds what it held).
void appendCatalogObjects(Connection &connection, CatalogGroup group, QList<CatalogObject> &out);

// The catalog lists: one "schema.name" line per object, unsorted, duplicates kept. The first
// three clear the list first; ListProcedures only appends.
void ListTables(Connection &connection, QStringList &list);
void ListViews(Connection &connection, QStringList &list);
void ListSystemTables(Connection &connection, QStringList &list);
void ListProcedures(Connection &connection, QStringList &list);
