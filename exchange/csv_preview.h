#pragma once

#include "exchange/import_engine.h"
#include "session/field_def.h"

#include <QList>
#include <QString>
#include <QStringList>

// The first records of a CSV file as an import would store them: one column per target field
// that has a source column, each cell the value as converted for the field, or why it cannot be.
struct CsvPreview
{
    struct Column
    {
        QString field;
        QString type; // the field's type as the field lists show it
        QString source;
    };
    struct Cell
    {
        QString text;  // the stored value, "" for NULL
        QString error; // set when the cell cannot be converted
    };
    QList<Column> columns;
    QList<QList<Cell>> rows;
};

// records: the data records (the header excluded); the setup's target fields, source columns,
// header and cell formats say which cell feeds which field and how it reads.
CsvPreview
csvPreview(const FieldDefs &fields, const CsvImportSetup &setup, const QList<QStringList> &records);
