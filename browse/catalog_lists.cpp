/*
 * Reads the connection's schema rowsets and hands them on as objects or as text lines. The list
 * functions all go through appendLines to appendCatalogObjects, which either takes every procedure
 * row or filters the table rows by the type that tableType names.
 */
#include "browse/catalog_lists.h"

#include "session/connection.h"

namespace {

// Procedures have no type in the tables rowset and give a null string; appendCatalogObjects
// returns before it would ask for one.
QString tableType(CatalogGroup group)
{
    switch (group) {
    case CatalogGroup::Tables:
        return QStringLiteral("TABLE");
    case CatalogGroup::Views:
        return QStringLiteral("VIEW");
    case CatalogGroup::SystemTables:
        return QStringLiteral("SYSTEM TABLE");
    case CatalogGroup::Procedures:
        break;
    }
    return QString();
}

void appendLines(Connection &connection, CatalogGroup group, QStringList &list)
{
    // Collected apart from `list`, so an error thrown during the read adds no partial lines to it.
    QList<CatalogObject> objects;
    appendCatalogObjects(connection, group, objects);
    for (const CatalogObject &object : std::as_const(objects))
        list.append(object.line());
}

void listTablesOfType(Connection &connection, CatalogGroup group, QStringList &list)
{
    // Cleared before the read: if the provider throws, the caller is left with an empty list and
    // not with outdated lines.
    list.clear();
    appendLines(connection, group, list);
}

} // namespace

void appendCatalogObjects(Connection &connection, CatalogGroup group, QList<CatalogObject> &out)
{
    if (group == CatalogGroup::Procedures) {
        for (const SchemaProcRow &row : connection.procedures())
            out.append({row.schema, row.name});
        return;
    }
    const QString type = tableType(group);
    for (const SchemaTableRow &row : connection.tables()) {
        if (row.type == type) // exact: "table" or "SYSTEM VIEW" are in no list
            out.append({row.schema, row.name});
    }
}

void ListTables(Connection &connection, QStringList &list)
{
    listTablesOfType(connection, CatalogGroup::Tables, list);
}

void ListViews(Connection &connection, QStringList &list)
{
    listTablesOfType(connection, CatalogGroup::Views, list);
}

void ListSystemTables(Connection &connection, QStringList &list)
{
    listTablesOfType(connection, CatalogGroup::SystemTables, list);
}

void ListProcedures(Connection &connection, QStringList &list)
{
    appendLines(connection, CatalogGroup::Procedures, list);
}
