#pragma once

#include "exchange/export_target.h"
#include "session/dataset.h"

#include <QChar>
#include <QIODevice>
#include <QString>

// How CSV cells are written. The defaults write what the wizard writes with its first
// separator and no box ticked.
struct CsvOptions
{
    QChar separator = QLatin1Char(',');
    // Character fields always in double quotes, other fields when they hold the separator or
    // a double quote. Without it a cell is still quoted when it holds the separator, a double
    // quote, a CR or an LF, its inner quotes doubled: else the file could not be read back.
    bool quoteStrings = false;
    // Inner double quotes of a quoted cell doubled (RFC 4180) instead of left single.
    bool doubleQuotes = false;
    // The file starts with the UTF-8 byte order mark (for spreadsheet programs).
    bool byteOrderMark = false;
};

// The fields written to CSV: every field but the large objects.
bool isCsvField(const FieldDef &field);

// The text of one cell of the current record: the field's text with every CR LF pair
// removed, quoted as the options say; an unreadable value gives an empty cell.
QString CSVValue(Dataset &dataset, int field, const CsvOptions &options);

// Writes a header line of the field names and one line per row from the dataset's current
// row to its end, CR LF after each, UTF-8, one row held at a time. Returns the data lines.
// progress may stop it (ExportCancelled); reading and device errors propagate.
qint64 WriteCSV(Dataset &dataset,
                QIODevice &device,
                const CsvOptions &options,
                const ExportProgress &progress = {});
