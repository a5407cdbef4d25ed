#pragma once

#include "session/driver.h"
#include "session/field_def.h"

#include <QList>
#include <QString>
#include <QStringList>

class Table;

// What the table window shows of a table's structure and rows, apart from the widgets.

// One row of the field list.
struct FieldListRow
{
    QString position; // from 0
    bool key = false; // the name is one of the primary key fields (case ignored)
    QString name;
    QString type;
    QString length;
    QString required; // "1" or "0"
    QString constraintText;
    QString defaultText;
};
QList<FieldListRow> fieldListRows(const FieldDefs &fields, const QStringList &primaryKeyFields);

// One row of the index list.
struct IndexListRow
{
    bool primary = false;
    QString name;
    QString fields;
    QString primaryText; // "1" or "0"
    QString uniqueText;
};
QList<IndexListRow> indexListRows(const QList<IndexDef> &indexes);
// The field names of the primary index (the first one flagged primary).
QStringList primaryKeyFieldsOf(const QList<IndexDef> &indexes);

// The key names joined by ",", a name holding a character below "!", a comma or a double
// quote in double quotes (inner ones doubled).
QString primaryKeyText(const QStringList &primaryKeyFields);

// The colour class of a grid column.
enum class ColumnColour { Plain, Key, Required };
ColumnColour columnColour(const FieldDef &field, const QStringList &primaryKeyFields);

// The field types the BLOB editor is offered for.
bool isBlobEditorType(TFieldType type);

// The sort order for a column title: the mark "up" sorts descending.
QString titleSortOrder(const QString &fieldName, bool up);

// A table or view by schema (empty: the default one) and name, as the catalog gives them.
struct TableName
{
    QString schema;
    QString name;
};

// "delete from " with the quoted (schema-qualified) table name.
QString emptyTableStatement(const DriverConnection &db, const TableName &table);
// "select * from " with the quoted table name, for the export.
QString selectAllStatement(const DriverConnection &db, const TableName &table);

// The record view of the current record: one line per field.
struct RecordViewLine
{
    QString field;
    QString type;
    QString value; // "" for NULL
};
QList<RecordViewLine> recordViewLines(Table &table);
// "Record View - [%d]" with the record number (-1 when none or while appending).
QString recordViewCaption(const Table &table);
// "name = value" lines, each ended by CR LF.
QString recordViewClipboardText(const QList<RecordViewLine> &lines);
