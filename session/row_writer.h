#pragma once

#include "session/table_rows.h"

#include <QList>
#include <QVariantList>

// Writes one record's change to its table: the statements are built with bound values and
// quoted names, and the row is found by its key (by all its original values, BLOBs apart,
// when the table has none). An UPDATE or DELETE that would change other than exactly one row
// is undone and raises LayerError; it runs under the dialect's transaction policy
// (WriteScope), so a transaction the user holds stays open and keeps the user's own work.
// Raises what the database raises; the record itself is left to the caller.
class RowWriter
{
public:
    // Both must outlive the writer; the shape's key is read when first needed.
    RowWriter(DriverConnection &db, TableShape &shape);

    // Writes the fields marked changed; false when none is.
    bool update(const TableRecord &record, const QVariantList &values, const QList<bool> &changed);
    void remove(const TableRecord &record);
    // Inserts the fields marked changed that are not NULL; returns the new row as the
    // database holds it (defaults, generated keys), or values when it cannot be read back.
    QVariantList insert(const QVariantList &values, const QList<bool> &changed);

private:
    // " WHERE ..." that finds the record's row by its original values.
    QString whereClause(const TableRecord &record, QVariantList &params) const;
    void writeOneRow(const QString &sql, const QVariantList &params);
    // Reads one row back into values; false when the cursor's shape does not fit.
    bool readBack(DriverCursor &cursor, QVariantList &values) const;
    bool rereadInserted(const QVariantList &inserted, QVariantList &values);

    DriverConnection &m_db;
    TableShape &m_shape;
};
