/*
 * Checks the input of an export and carries it out as a file. One query, opened in bulk mode,
 * feeds one of three routes: the XML writer, the CSV writer row by row, or a pivot table that is
 * filled in memory first and then handed to the same CSV writer as a dataset. Each route writes
 * through exportToFile, so a cancel or an error leaves before the file is committed. The checks
 * for blank input and for pivot fields are not repeated by runFileExport; its caller has to make
 * them first.
 */
#include "exchange/export_job.h"

#include "common/text_rules.h"
#include "exchange/pivot_table.h"
#include "exchange/xml_packet.h"
#include "session/query.h"

QString exportKindCaption(ExportKind kind)
{
    switch (kind) {
    case ExportKind::Csv:
        return QStringLiteral("CSV");
    case ExportKind::Xml:
        return QStringLiteral("XML");
    case ExportKind::Printer:
        return QStringLiteral("Printer");
    case ExportKind::None:
        break;
    }
    return QString();
}

QString withExportExtension(const QString &fileName, ExportKind kind)
{
    // Stays empty for the printer, so the name loses its ending there: "a.csv" gives "a".
    QString extension;
    if (kind == ExportKind::Csv)
        extension = QStringLiteral(".csv");
    else if (kind == ExportKind::Xml)
        extension = QStringLiteral(".xml");
    else if (kind != ExportKind::Printer)
        return fileName;
    const qsizetype partStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    // A dot counts only in the last path part. In "out.d/report" the dot is at 3 and the part
    // starts at 6, so the result is "out.d/report.csv"; "data.tar.gz" loses just ".gz" and gives
    // "data.tar.csv".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= partStart ? fileName.left(dot) : fileName;
    return stem + extension;
}

bool exportMayStart(const QString &statement, ExportKind kind, const QString &fileName)
{
    return !isBlank(statement) && kind != ExportKind::None && !isBlank(fileName);
}

bool pivotFieldsValid(const ExportSettings &settings)
{
    const QString &h = settings.horizontalField;
    const QString &v = settings.verticalField;
    const QString &c = settings.valueField;
    return !h.isEmpty() && !v.isEmpty() && !c.isEmpty() && h != v && c != v && h != c;
}

QStringList pivotFieldNames(const Dataset &dataset)
{
    QStringList names;
    for (const FieldDef &field : dataset.fields()) {
        if (isCsvField(field))
            names.append(field.name);
    }
    return names;
}

qint64 runFileExport(Connection &connection,
                     const QString &statement,
                     const ExportSettings &settings,
                     const ExportProgress &progress,
                     const std::function<void(const QString &text)> &status)
{
    Query query(&connection);
    query.setSql(statement);
    query.setBulk(true);
    query.open();
    if (settings.kind == ExportKind::Xml) {
        return exportToFile(settings.fileName, [&](QIODevice &device) {
            return ExportDataSetToXML(query, device, progress);
        });
    }
    if (!settings.pivot) {
        return exportToFile(settings.fileName, [&](QIODevice &device) {
            return WriteCSV(query, device, settings.csv, progress);
        });
    }
    // The pivot is the one export that holds its data: only the cells that occur.
    PivotTable pivot;
    const QString building = QStringLiteral("Building the pivot table in memory: %1 rows read...");
    if (status)
        status(building.arg(0));
    BuildPivotTable(settings.verticalField,
                    settings.horizontalField,
                    settings.valueField,
                    pivot,
                    query,
                    [&](qint64 rows) {
                        if (status && rows % 1000 == 0)
                            status(building.arg(rows));
                        // Reports 0 because no data line has been written yet; the call still lets
                        // the caller cancel during the long read.
                        return !progress || progress(0);
                    });
    // The cells are in memory by now, so the query is closed before the file is opened.
    query.close();
    if (status)
        status(QStringLiteral("Writing the pivot table (%1 rows, %2 cells in memory)...")
                   .arg(pivot.rowCount())
                   .arg(pivot.cellCount()));
    return exportToFile(settings.fileName, [&](QIODevice &device) {
        return WriteCSV(pivot, device, settings.csv, progress);
    });
}
