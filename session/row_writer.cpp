/*
 * Turns edited records into parameterised UPDATE, DELETE and INSERT statements for one table.
 * update() and remove() find the row by its values as last read, through whereClause(), and go
 * through writeOneRow(), which keeps the change only if exactly one row was hit. insert() returns
 * the row as the database stored it, from the statement's own result or through rereadInserted(),
 * so that defaults and generated keys reach the caller.
 */
#include "session/row_writer.h"

#include "session/db_error.h"
#include "session/field_value.h"
#include "session/sql_dialect.h"

#include <QStringList>
#include <algorithm>

namespace {

const QString rowNotFound = QStringLiteral(
    "Row cannot be located for updating. Some values may have been changed since it was last "
    "read.");

} // namespace

RowWriter::RowWriter(DriverConnection &db, TableShape &shape)
    : m_db(db)
    , m_shape(shape)
{}

bool RowWriter::update(const TableRecord &record,
                       const QVariantList &values,
                       const QList<bool> &changed)
{
    const FieldDefs &fields = m_shape.fields;
    QStringList assignments;
    QVariantList params;
    for (int c = 0; c < fields.size(); ++c) {
        if (!changed.at(c))
            continue;
        assignments.append(m_db.quoteIdentifier(fields[c].name) + QLatin1String(" = ?"));
        params.append(bindValue(fields[c], values.at(c)));
    }
    // False means there was nothing to write and the database was not asked.
    if (assignments.isEmpty())
        return false;
    // whereClause() reads the key columns, so they have to be loaded before it is called.
    m_shape.loadKeys(m_db);
    QVariantList whereParams;
    const QString where = whereClause(record, whereParams);
    // Marks are filled by position, so the SET values come before those of the WHERE: "SET A = ?,
    // B = ? WHERE ID = ?" takes a, b, id.
    params.append(whereParams);
    writeOneRow(QLatin1String("UPDATE ") + m_shape.qualifiedName(m_db) + QLatin1String(" SET ")
                    + assignments.join(QLatin1String(", ")) + where,
                params);
    return true;
}

void RowWriter::remove(const TableRecord &record)
{
    m_shape.loadKeys(m_db);
    QVariantList params;
    const QString where = whereClause(record, params);
    writeOneRow(QLatin1String("DELETE FROM ") + m_shape.qualifiedName(m_db) + where, params);
}

QVariantList RowWriter::insert(const QVariantList &values, const QList<bool> &changed)
{
    const FieldDefs &fields = m_shape.fields;
    m_shape.loadKeys(m_db);
    QStringList columns;
    QStringList marks;
    QVariantList params;
    for (int c = 0; c < fields.size(); ++c) {
        // Columns that are unchanged or NULL are not named in the INSERT, which leaves them to the
        // database's default.
        if (!changed.at(c) || isNullCell(values.at(c)))
            continue;
        columns.append(m_db.quoteIdentifier(fields[c].name));
        marks.append(QStringLiteral("?"));
        params.append(bindValue(fields[c], values.at(c)));
    }
    QString sql = QLatin1String("INSERT INTO ") + m_shape.qualifiedName(m_db);
    if (columns.isEmpty())
        sql += QLatin1String(" DEFAULT VALUES");
    else
        sql += QLatin1String(" (") + columns.join(QLatin1String(", ")) + QLatin1String(") VALUES (")
               + marks.join(QLatin1String(", ")) + QLatin1Char(')');
    if (SqlDialect(m_db).insertReturnsRow())
        sql += QLatin1String(" RETURNING *");

    QVariantList stored;
    bool reread = false;
    qint64 rows = 0;
    auto cursor = m_db.execute(sql, params, &rows);
    if (cursor) {
        reread = readBack(*cursor, stored);
        // The cursor is released before rereadInserted() runs another statement on the connection.
        cursor.reset();
    }
    if (!reread)
        reread = rereadInserted(values, stored);
    // When the row cannot be read back, the caller gets its own values; defaults and generated
    // keys are missing from them.
    return reread ? stored : values;
}

QString RowWriter::whereClause(const TableRecord &record, QVariantList &params) const
{
    const FieldDefs &fields = m_shape.fields;
    QStringList terms;
    // A key value that is NULL tells the row from none: some drivers report a UNIQUE index as
    // the primary key, and SQLite lets a primary key other than INTEGER hold NULL.
    const QList<int> &keys = m_shape.keyColumns();
    const bool byKey = !keys.isEmpty() && std::none_of(keys.begin(), keys.end(), [&](int c) {
        return isNullCell(record.values.at(c));
    });
    QList<int> columns = byKey ? keys : QList<int>();
    // Without a usable key the row is told by its other values, BLOB fields left out. Several
    // equal rows may then match, which the count in writeOneRow() catches.
    if (!byKey) {
        for (int c = 0; c < fields.size(); ++c) {
            if (!isBlobType(fields[c].type))
                columns.append(c);
        }
    }
    for (int c : columns) {
        const QVariant &original = record.values.at(c);
        if (isCellError(original)) {
            // A key that cannot be read cannot pick out the row, and dropping one part of it could
            // match others.
            if (byKey)
                throw LayerError(rowNotFound);
            continue; // unreadable: cannot be compared
        }
        const QString column = m_db.quoteIdentifier(fields[c].name);
        // In SQL "= NULL" is true for no row, so NULL needs its own test and adds no parameter.
        if (isNullCell(original)) {
            terms.append(column + QLatin1String(" IS NULL"));
        } else {
            terms.append(column + QLatin1String(" = ?"));
            params.append(bindValue(fields[c], original));
        }
    }
    if (terms.isEmpty())
        return {};
    return QLatin1String(" WHERE ") + terms.join(QLatin1String(" AND "));
}

// An UPDATE or DELETE meant for one row; any other count is undone and raised.
void RowWriter::writeOneRow(const QString &sql, const QVariantList &params)
{
    // Opened before the statement, because the number of rows is known only after it has run and
    // must still be reversible then. A count of 1 is kept; 0 and 3 are both undone, with different
    // messages.
    WriteScope scope(m_db, QStringLiteral("welkor_write"));
    qint64 rows = 0;
    m_db.execute(sql, params, &rows);
    if (rows == 1) {
        scope.keep();
        return;
    }
    scope.undo();
    if (rows == 0)
        throw LayerError(rowNotFound);
    throw LayerError(QStringLiteral("Row cannot be located for updating: %1 rows would have "
                                    "been changed where one was expected. Nothing was changed.")
                         .arg(rows));
}

bool RowWriter::readBack(DriverCursor &cursor, QVariantList &values) const
{
    const FieldDefs &fields = m_shape.fields;
    QList<int> map;
    for (const FieldDef &field : fields) {
        // Columns are matched by name, so their order in the result does not matter. A missing
        // field ends the attempt before values is touched.
        const int column = columnOf(cursor.fields(), field.name);
        if (column < 0)
            return false;
        map.append(column);
    }
    if (!cursor.fetch())
        return false;
    values.clear();
    for (int c = 0; c < fields.size(); ++c) {
        try {
            values.append(cursor.value(map.at(c)));
        } catch (const ValueError &e) {
            // An unreadable value becomes an error cell in its place, so the other fields of the
            // row are still returned.
            values.append(cellError(e.message()));
        }
    }
    return true;
}

// After an insert: the new row as the database holds it, found by the database's last row id
// or by the key values inserted.
bool RowWriter::rereadInserted(const QVariantList &inserted, QVariantList &values)
{
    const FieldDefs &fields = m_shape.fields;
    const QString table = m_shape.qualifiedName(m_db);
    const QString lastRowId = SqlDialect(m_db).lastInsertRowIdExpression();
    if (!lastRowId.isEmpty()) {
        for (const QString &alias :
             {QStringLiteral("_rowid_"), QStringLiteral("rowid"), QStringLiteral("oid")}) {
            // A column of the table with this name hides the row id, so the next alias is tried.
            if (findField(fields, alias) >= 0)
                continue;
            try {
                qint64 rows = 0;
                auto cursor = m_db.execute(QLatin1String("SELECT * FROM ") + table
                                               + QLatin1String(" WHERE ") + alias
                                               + QLatin1String(" = ") + lastRowId,
                                           {},
                                           &rows);
                if (cursor && readBack(*cursor, values))
                    return true;
            } catch (const DbError &) {
                // WITHOUT ROWID table or a view: try the key below.
            }
            // One alias is enough: they all name the same row id, and another would fail the same
            // way.
            break;
        }
    }
    const QList<int> &keys = m_shape.keyColumns();
    if (keys.isEmpty())
        return false;
    QStringList terms;
    QVariantList params;
    for (int c : keys) {
        // A key part the caller did not supply, such as a generated number, leaves nothing to
        // search by.
        if (!inserted.at(c).isValid() || isNullCell(inserted.at(c)))
            return false;
        terms.append(m_db.quoteIdentifier(fields[c].name) + QLatin1String(" = ?"));
        params.append(bindValue(fields[c], inserted.at(c)));
    }
    try {
        qint64 rows = 0;
        auto cursor
            = m_db.execute(QLatin1String("SELECT * FROM ") + table + QLatin1String(" WHERE ")
                               + terms.join(QLatin1String(" AND ")),
                           params,
                           &rows);
        return cursor && readBack(*cursor, values);
    } catch (const DbError &) {
        // The insert itself has succeeded by now, so a failed reread is reported as not found and
        // not raised.
        return false;
    }
}
