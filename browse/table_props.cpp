#include "browse/table_props.h"

#include "session/field_type_names.h"
#include "session/field_value.h"
#include "session/sql_dialect.h"
#include "session/table.h"

namespace {

bool isKeyName(const QStringList &keys, const QString &name)
{
    return keys.contains(name, Qt::CaseInsensitive);
}

QString qualified(const DriverConnection &db, const TableName &table)
{
    return SqlDialect(db).qualifiedName(table.schema, table.name);
}

} // namespace

QList<FieldListRow> fieldListRows(const FieldDefs &fields, const QStringList &primaryKeyFields)
{
    QList<FieldListRow> rows;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef &f = fields[i];
        rows.append({QString::number(i),
                     isKeyName(primaryKeyFields, f.name),
                     f.name,
                     FieldTypeName(f, false),
                     QString::number(f.size),
                     f.required ? QStringLiteral("1") : QStringLiteral("0"),
                     f.constraintText,
                     f.defaultText});
    }
    return rows;
}

QList<IndexListRow> indexListRows(const QList<IndexDef> &indexes)
{
    QList<IndexListRow> rows;
    for (const IndexDef &index : indexes) {
        rows.append({index.primary,
                     index.name,
                     index.fields,
                     index.primary ? QStringLiteral("1") : QStringLiteral("0"),
                     index.unique ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return rows;
}

// With no index flagged primary the list is empty, and columnColour then never answers Key.
QStringList primaryKeyFieldsOf(const QList<IndexDef> &indexes)
{
    QStringList names;
    for (const IndexDef &index : indexes) {
        if (index.primary)
            names.append(index.fieldNames);
    }
    return names;
}

QString primaryKeyText(const QStringList &primaryKeyFields)
{
    QStringList parts;
    for (const QString &name : primaryKeyFields) {
        // A space (0x20) lies just below "!" (0x21), so the names id and order no give id,"order
        // no".
        const bool quote = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
            return c.unicode() < '!' || c == QLatin1Char(',') || c == QLatin1Char('"');
        });
        if (!quote) {
            parts.append(name);
            continue;
        }
        QString inner = name;
        inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
        parts.append(QLatin1Char('"') + inner + QLatin1Char('"'));
    }
    return parts.join(QLatin1Char(','));
}

ColumnColour columnColour(const FieldDef &field, const QStringList &primaryKeyFields)
{
    // The key test comes first: a required field that is also a key gets Key, not Required.
    if (isKeyName(primaryKeyFields, field.name))
        return ColumnColour::Key;
    return field.required ? ColumnColour::Required : ColumnColour::Plain;
}

bool isBlobEditorType(TFieldType type)
{
    // Both ranges rely on the declaration order of TFieldType; an enumerator added or moved there
    // can change the result here.
    return (type >= ftBlob && type <= ftCursor) || (type >= ftADT && type <= ftOraClob);
}

QString titleSortOrder(const QString &fieldName, bool up)
{
    // Both values go in through one arg call, so a "%2" within a field name is not taken for a
    // placeholder.
    return QStringLiteral("[%1] %2").arg(fieldName,
                                         up ? QLatin1String("DESC") : QLatin1String("ASC"));
}

QString emptyTableStatement(const DriverConnection &db, const TableName &table)
{
    return QLatin1String("delete from ") + qualified(db, table);
}

QString selectAllStatement(const DriverConnection &db, const TableName &table)
{
    return QLatin1String("select * from ") + qualified(db, table);
}

QList<RecordViewLine> recordViewLines(Table &table)
{
    QList<RecordViewLine> lines;
    const FieldDefs &fields = table.fields();
    const bool onRecord
        = table.active() && (table.recNo() > 0 || table.state() == DatasetState::Insert);
    for (int i = 0; i < fields.size(); ++i) {
        QString value;
        if (onRecord && isBinaryType(fields[i].type)) {
            // Raw bytes are no text to show or copy.
            try {
                const QVariant bytes = table.value(i);
                if (!bytes.isNull())
                    value = QStringLiteral("(BLOB, %1 bytes)").arg(bytes.toByteArray().size());
            } catch (const std::exception &) {
                value.clear();
            }
        } else if (onRecord) {
            try {
                value = table.text(i);
            } catch (const std::exception &) {
                value.clear(); // an unreadable value shows as empty
            }
        }
        lines.append({fields[i].name, FieldTypeName(fields[i], true), value});
    }
    return lines;
}

QString recordViewCaption(const Table &table)
{
    return QStringLiteral("Record View - [%1]").arg(table.recNo());
}

QString recordViewClipboardText(const QList<RecordViewLine> &lines)
{
    QString text;
    for (const RecordViewLine &line : lines)
        text += line.field + QLatin1String(" = ") + line.value + QLatin1String("\r\n");
    return text;
}
