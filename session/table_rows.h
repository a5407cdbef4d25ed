#pragma once

#include "session/driver.h"
#include "session/field_def.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

// What the parts of a Table (its row store, its row writer and the facade) share: the shape
// of the open table and its records. Single-threaded, as the Table.

// Stands in a record for a value that could not be read; reading it raises again.
struct CellError
{
    QString message;
};

bool isCellError(const QVariant &v);
QVariant cellError(const QString &message);
QString cellErrorMessage(const QVariant &v);
// NULL, and not an unreadable value.
bool isNullCell(const QVariant &v);

// Position of a column by name: exact spelling first, then ignoring case; -1 when absent.
int columnOf(const FieldDefs &columns, const QString &name);
// A record's value as it is bound for its column (memo content is held as bytes but must
// reach a text column as text).
QVariant bindValue(const FieldDef &field, const QVariant &value);

// One row as read: its values in field order.
struct TableRecord
{
    quint64 bookmark = 0; // 0 until one is asked for (paged) or given at reading
    QVariantList values;
    bool hasErrors = false;
};

// The open table: its name, its fields and the columns they are read from, and its key.
struct TableShape
{
    QString schema;
    QString name;
    FieldDefs fields;
    QList<int> columnMap; // field -> column of "select *"

    // Quoted, with the schema when there is one.
    QString qualifiedName(const DriverConnection &db) const;

    // The names of the primary key's fields, read once while open; none for a view.
    const QStringList &keyNames(DriverConnection &db);
    // The fields of the key (keyColumns); empty when the table has none or the key is not
    // among the fields, and rows are then found by all their values.
    void loadKeys(DriverConnection &db);
    bool keysKnown() const { return m_keysKnown; }
    const QList<int> &keyColumns() const { return m_keyColumns; }
    // " ORDER BY" the key for a read of the whole table, "" without a key. Some databases
    // (PostgreSQL) return an updated row last when no order is asked for: rows read again
    // after a write must come back in their places.
    QString keyOrder(DriverConnection &db, const FieldDefs &columns);

    // The values that find a record again: its key, or all its values without one.
    QList<int> identityColumns() const;
    QVariantList identity(const TableRecord &record) const;
    bool hasIdentity(const TableRecord &record, const QVariantList &id) const;

    // One record from the cursor's current row; a value that cannot be read is kept as a
    // CellError.
    std::unique_ptr<TableRecord> makeRecord(DriverCursor &cursor) const;

    void clear();

private:
    bool m_keysKnown = false;
    QList<int> m_keyColumns;
    bool m_keyNamesKnown = false;
    QStringList m_keyNames;
};
