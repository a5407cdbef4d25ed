/*
 * Shows how the first records of a CSV file would come out after conversion, without writing
 * anything. The target fields are first matched to their source cells, which settles the preview's
 * columns, and then every record is run through that mapping. A cell that fails to convert puts
 * its message into the preview instead of ending the run.
 */
#include "exchange/csv_preview.h"

#include "session/db_error.h"
#include "session/field_type_names.h"

#include <QDateTime>

namespace {

QString storedText(const QVariant &value)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime t = value.toDateTime();
        // A time of exactly midnight is dropped, so 2024-05-01 00:00 shows as "2024-05-01".
        return t.time() == QTime(0, 0) ? t.toString(QStringLiteral("yyyy-MM-dd"))
                                       : t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Double:
        // Fifteen significant digits hide binary rounding noise: 0.30000000000000004 shows as
        // "0.3".
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

} // namespace

CsvPreview
csvPreview(const FieldDefs &fields, const CsvImportSetup &setup, const QList<QStringList> &records)
{
    CsvPreview preview;
    // fieldOf and cellOf grow in step with preview.columns, so one index c serves all three.
    QList<int> fieldOf;
    QList<int> cellOf;
    for (qsizetype j = 0; j < setup.targetFields.size(); ++j) {
        const std::optional<QString> source = setup.sourceColumns.value(j);
        const int field = findField(fields, setup.targetFields[j]);
        if (!source || field < 0)
            continue;
        int cell = -1;
        // The first matching header wins when names repeat. Without a match cell stays -1, and
        // each row then shows the error for that column.
        for (qsizetype h = 0; h < setup.header.size() && cell < 0; ++h) {
            if (setup.header[h].compare(*source, Qt::CaseInsensitive) == 0)
                cell = int(h);
        }
        preview.columns.append({fields[field].name, FieldTypeName(fields[field], true), *source});
        fieldOf.append(field);
        cellOf.append(cell);
    }
    for (const QStringList &record : records) {
        QList<CsvPreview::Cell> row;
        for (qsizetype c = 0; c < fieldOf.size(); ++c) {
            const FieldDef &field = fields[fieldOf[c]];
            const int cell = cellOf[c];
            CsvPreview::Cell out;
            if (cell < 0 || cell >= record.size()) {
                out.error = QStringLiteral("the line has no cell for %1").arg(field.name);
            } else {
                try {
                    const QVariant value
                        = cell < setup.cellFormats.size()
                              ? csvCellValueIn(field, record[cell], setup.cellFormats[cell])
                              : csvCellValue(field, record[cell]);
                    out.text = storedText(value);
                } catch (const DbError &e) {
                    // The raw text stays visible beside the reason it was refused.
                    out.text = record[cell];
                    out.error = e.message();
                }
            }
            row.append(out);
        }
        preview.rows.append(row);
    }
    return preview;
}
