#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPrinter;
class QWidget;

// A result laid out as a printed table: a page header with the title and the date, the column
// titles on every page, rows with grid lines, "Page N of M" in the footer. Column widths fit
// their longest line (a title wraps at its words); when the columns are wider than the page,
// the widest are narrowed. A row is as tall as its values need: line breaks are kept and a
// text wider than its column wraps.
struct PrintTable
{
    QString title;
    QStringList headers;
    std::vector<QStringList> rows;
};

// Paints every page onto the printer (which must not be painted on yet). Returns the pages.
int paintPrintTable(QPrinter &printer, const PrintTable &table);

// Shows the print preview of what paint draws, from which the user prints. Tests replace it
// (setPrintPreviewRunner) to print to a PDF file instead; an empty runner brings the preview
// dialog back.
using PrintPreviewRunner = std::function<void(
    QWidget *parent, QPrinter &printer, const std::function<void(QPrinter *printer)> &paint)>;
void setPrintPreviewRunner(PrintPreviewRunner runner);
void runPrintPreview(QWidget *parent,
                     QPrinter &printer,
                     const std::function<void(QPrinter *printer)> &paint);
