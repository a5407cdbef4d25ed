#pragma once

#include <QString>

#include <functional>

class QWidget;
class Table;

// What other windows plug into the table window's Data tab. Each hook runs modally and
// returns when its window has closed; an unset hook makes its command do nothing.
struct TableWindowHooks
{
    // BLOB Editor: the window's open table, on its current record, and the field index. The
    // table window refreshes and goes back to the record afterwards.
    std::function<void(Table &table, int field, QWidget *parent)> openBlobEditor;
    // Import data into schema.table ("" = default schema); primaryKeys is the key names
    // joined by "," (see primaryKeyText). The table window refreshes afterwards.
    std::function<void(
        const QString &schema, const QString &table, const QString &primaryKeys, QWidget *parent)>
        openImport;
    // Export data: defaultFileName is the window's object name, statement the "select * from"
    // of the quoted table name.
    std::function<void(const QString &schema,
                       const QString &table,
                       const QString &defaultFileName,
                       const QString &statement,
                       QWidget *parent)>
        openExport;
};

// The one set of hooks, for every table window.
TableWindowHooks &tableWindowHooks();
