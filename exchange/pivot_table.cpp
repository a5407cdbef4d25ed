/*
 * Turns the rows of a source dataset into an in-memory cross table and then serves that table
 * through the Dataset interface. BuildPivotTable hands over to PivotBuilder, which as a friend
 * fills the fields and rows directly; the methods that read a value go through cell(), which
 * checks the cursor and stands in for cells a row never reached. The build ends by rewinding that
 * cursor, so a reader starts on the first row.
 */
#include "exchange/pivot_table.h"

#include "exchange/export_target.h"
#include "session/driver.h"

namespace {

// cell() returns a reference, so a missing cell needs an object that outlives the call.
const QVariant nullCell;

int requireField(Dataset &source, const QString &name)
{
    const int index = source.fieldIndex(name);
    if (index < 0)
        throw LayerError(QStringLiteral("Field '%1' not found.").arg(name));
    return index;
}

} // namespace

PivotTable::PivotTable()
    : Dataset(nullptr)
{}

void PivotTable::clear()
{
    m_fields.clear();
    m_rows.clear();
    m_row = 0;
}

qint64 PivotTable::cellCount() const
{
    // Rows are counted as stored, key included: a row that reached only column 1 adds 2, however
    // many columns the table has.
    qint64 cells = 0;
    for (const QList<QVariant> &row : m_rows)
        cells += row.size();
    return cells;
}

void PivotTable::next()
{
    if (!eof())
        ++m_row;
}

const QVariant &PivotTable::cell(int field) const
{
    if (eof())
        throw LayerError(QStringLiteral("Either BOF or EOF is True: no current record."));
    const QList<QVariant> &row = m_rows[size_t(m_row)];
    // Rows differ in length: with 5 fields and a row of 3 values, field 4 reads as NULL instead of
    // running past the list.
    return field < row.size() ? row[field] : nullCell;
}

bool PivotTable::isNull(int field)
{
    return cell(field).isNull();
}

QVariant PivotTable::value(int field)
{
    return cell(field);
}

QString PivotTable::text(int field)
{
    return valueToText(m_fields.at(field).type, cell(field));
}

QByteArray PivotTable::bytes(int field)
{
    const QVariant &value = cell(field);
    // Binary values pass unchanged; everything else becomes the UTF-8 form of its text.
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return text(field).toUtf8();
}

class PivotBuilder
{
public:
    static void build(const QString &verticalField,
                      const QString &horizontalField,
                      const QString &valueField,
                      PivotTable &target,
                      Dataset &source,
                      const PivotProgress &progress)
    {
        // All three names are resolved before clear(), so an unknown field leaves the target's
        // former content in place.
        const int vertical = requireField(source, verticalField);
        const int horizontal = requireField(source, horizontalField);
        const int value = requireField(source, valueField);
        target.clear();
        FieldDef first = source.fields().at(vertical);
        first.name = QStringLiteral("%1/%2").arg(verticalField, horizontalField);
        first.required = false;
        first.readOnly = false;
        target.m_fields.append(first);
        const FieldDef valueDef = source.fields().at(value);

        // One pass: a column or row is made where its key first occurs, which is the order
        // two passes would give.
        QHash<QString, int> columns;
        QHash<QString, size_t> rows;
        qint64 read = 0;
        for (; !source.eof(); source.next()) {
            const QString columnName = source.text(horizontal);
            // The folded text serves only for lookup; "North" followed by "NORTH" shares one
            // column, which keeps the name "North".
            const QString columnKey = columnName.toCaseFolded();
            auto column = columns.find(columnKey);
            if (column == columns.end()) {
                FieldDef def = valueDef;
                def.name = columnName;
                def.required = false;
                def.readOnly = false;
                target.m_fields.append(def);
                // The stored number is the index in m_fields; column 0 holds the row keys, so the
                // first column made here gets 1.
                column = columns.insert(columnKey, int(target.m_fields.size() - 1));
            }
            const QString rowKey = source.text(vertical).toCaseFolded();
            auto row = rows.find(rowKey);
            if (row == rows.end()) {
                target.m_rows.push_back(QList<QVariant>{source.value(vertical)});
                row = rows.insert(rowKey, target.m_rows.size() - 1);
            }
            // Taken only after the push_back above, which may move the rows and would invalidate
            // an earlier reference.
            QList<QVariant> &cells = target.m_rows[*row];
            // A row holding just its key that gets a value for column 3 grows from 1 to 4 cells;
            // cells 1 and 2 stay invalid variants, which read as NULL.
            if (cells.size() <= *column)
                cells.resize(*column + 1);
            cells[*column] = source.value(value);
            ++read;
            // Stopping here leaves the rows built so far in the target.
            if (progress && !progress(read))
                throw ExportCancelled();
        }
        target.first();
    }
};

void BuildPivotTable(const QString &verticalField,
                     const QString &horizontalField,
                     const QString &valueField,
                     PivotTable &target,
                     Dataset &source,
                     const PivotProgress &progress)
{
    PivotBuilder::build(verticalField, horizontalField, valueField, target, source, progress);
}
