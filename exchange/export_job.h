#pragma once

#include "exchange/csv_writer.h"
#include "exchange/export_target.h"

#include <QString>
#include <QStringList>

#include <functional>

class Dataset;

// The export types of the wizard, in the order of its choices.
enum class ExportKind { None = -1, Csv = 0, Xml = 1, Printer = 2 };

// What the wizard's first page says.
struct ExportSettings
{
    ExportKind kind = ExportKind::None;
    QString fileName;
    CsvOptions csv;
    bool pivot = false;
    QString horizontalField;
    QString verticalField;
    QString valueField;
};

// The caption of a kind ("CSV", "XML", "Printer").
QString exportKindCaption(ExportKind kind);

// The file name with the kind's extension: ".csv", ".xml", none for the printer. Whatever
// follows the last dot of the last path part is replaced; a name without one gets it added.
QString withExportExtension(const QString &fileName, ExportKind kind);

// Next may go on: a statement and a file name that are not blank, and a kind.
bool exportMayStart(const QString &statement, ExportKind kind, const QString &fileName);

// The three pivot fields are chosen and differ from each other.
bool pivotFieldsValid(const ExportSettings &settings);
constexpr const char *PivotConditionsMessage
    = "Pivot table export conditions are not properly defined.";

// The names of the fields offered for the pivot (all but the large objects), in field order.
QStringList pivotFieldNames(const Dataset &dataset);

// Writes the CSV, pivot or XML file of the settings from the rows of an open dataset (from
// its current row) through a temporary file (see ExportFile). Returns the data lines (pivot:
// its rows; XML: the records). status gets the progress texts beyond the first; progress may
// stop it (ExportCancelled). Database and file errors propagate. The pivot fields must be
// valid. A target that is one of databaseFiles (the open database's own) is refused.
qint64 runFileExport(Dataset &rows,
                     const ExportSettings &settings,
                     const QStringList &databaseFiles,
                     const ExportProgress &progress,
                     const std::function<void(const QString &text)> &status);
