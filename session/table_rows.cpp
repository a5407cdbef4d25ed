/*
 * Turns cursor rows into in-memory records and works out which values find such a record again.
 * Key names come from the driver's index list and loadKeys() matches them to the fields;
 * identity() and hasIdentity() then use the matched columns, or all columns when there are none.
 * Names and columns are cached until clear(), and identityColumns() never loads them itself, so
 * loadKeys() has to run first. A value that fails to convert stays in its record as a CellError,
 * which is neither NULL nor equal to anything.
 */
#include "session/table_rows.h"

#include "session/db_error.h"
#include "session/field_value.h"
#include "session/sql_dialect.h"

bool isCellError(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<CellError>();
}

QVariant cellError(const QString &message)
{
    return QVariant::fromValue(CellError{message});
}

QString cellErrorMessage(const QVariant &v)
{
    return v.value<CellError>().message;
}

bool isNullCell(const QVariant &v)
{
    return !v.isValid() || (!isCellError(v) && v.isNull());
}

int columnOf(const FieldDefs &columns, const QString &name)
{
    // With both "id" and "ID" present, a lookup of "ID" must not stop at "id", so the exact pass
    // runs over all columns first.
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name)
            return i;
    }
    return findField(columns, name);
}

QVariant bindValue(const FieldDef &field, const QVariant &value)
{
    if (isMemoType(field.type) && value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value;
}

QString TableShape::qualifiedName(const DriverConnection &db) const
{
    return SqlDialect(db).qualifiedName(schema, name);
}

const QStringList &TableShape::keyNames(DriverConnection &db)
{
    if (m_keyNamesKnown)
        return m_keyNames;
    m_keyNames.clear();
    const QList<IndexDef> indexes = db.indexes(schema, name);
    for (const IndexDef &index : indexes) {
        if (index.primary) {
            m_keyNames = index.fieldNames;
            break;
        }
    }
    // Set only after the list was read: when indexes() throws, the next call asks again.
    m_keyNamesKnown = true;
    return m_keyNames;
}

void TableShape::loadKeys(DriverConnection &db)
{
    if (m_keysKnown)
        return;
    QList<int> columns;
    for (const QString &fieldName : keyNames(db)) {
        const int field = columnOf(fields, fieldName);
        // Part of a composite key could match several rows, so one missing column discards those
        // already found.
        if (field < 0) {
            // A key we cannot see in the result: find rows by their values instead.
            columns.clear();
            break;
        }
        columns.append(field);
    }
    m_keyColumns = columns;
    m_keysKnown = true;
}

QString TableShape::keyOrder(DriverConnection &db, const FieldDefs &columns)
{
    QStringList terms;
    try {
        for (const QString &key : keyNames(db)) {
            const int c = columnOf(columns, key);
            if (c < 0)
                return {};
            // Quotes the column's own spelling, which may differ in case from the name in the
            // index.
            terms.append(db.quoteIdentifier(columns[c].name));
        }
    } catch (const DbError &) {
        return {}; // no index list for this object: the database's order
    }
    return terms.isEmpty() ? QString()
                           : QLatin1String(" ORDER BY ") + terms.join(QLatin1String(", "));
}

QList<int> TableShape::identityColumns() const
{
    if (!m_keyColumns.isEmpty())
        return m_keyColumns;
    // Without a key, rows with equal values share one identity and cannot be told apart by it.
    QList<int> all;
    for (int c = 0; c < fields.size(); ++c)
        all.append(c);
    return all;
}

QVariantList TableShape::identity(const TableRecord &record) const
{
    QVariantList values;
    for (int c : identityColumns())
        values.append(record.values.at(c));
    return values;
}

bool TableShape::hasIdentity(const TableRecord &record, const QVariantList &id) const
{
    // The id must come from identity() while the same key columns were loaded, since values are
    // paired by position.
    const QList<int> columns = identityColumns();
    for (int i = 0; i < columns.size(); ++i) {
        const QVariant &a = record.values.at(columns[i]);
        const QVariant &b = id.at(i);
        // Two NULLs match here, unlike with SQL's "=", but an unreadable value matches nothing,
        // not even itself.
        if (isCellError(a) || isCellError(b) || isNullCell(a) != isNullCell(b))
            return false;
        if (!isNullCell(a) && compareFieldValues(fields[columns[i]].type, a, b) != 0)
            return false;
    }
    return true;
}

std::unique_ptr<TableRecord> TableShape::makeRecord(DriverCursor &cursor) const
{
    auto record = std::make_unique<TableRecord>();
    record->values.reserve(fields.size());
    for (int c = 0; c < fields.size(); ++c) {
        try {
            // Only ValueError is kept in the cell; any other exception ends the read and the
            // half-built record is freed.
            record->values.append(cursor.value(columnMap.at(c)));
        } catch (const ValueError &e) {
            record->values.append(cellError(e.message()));
            record->hasErrors = true;
        }
    }
    return record;
}

void TableShape::clear()
{
    fields.clear();
    columnMap.clear();
    m_keysKnown = false;
    m_keyColumns.clear();
    m_keyNamesKnown = false;
    m_keyNames.clear();
}
