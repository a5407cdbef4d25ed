/*
 * Lays out a PrintTable on printed pages and shows it in a preview. runPrintPreview() hands the
 * caller's paint function to the preview dialog, or to a runner set beforehand, and the dialog
 * calls it with the printer to draw on. paintPrintTable() measures the texts for that printer,
 * sets the column widths and draws page after page, so each call lays the table out anew for the
 * page size in force.
 */
#include "exchange/ui/grid_printout.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <algorithm>
#include <numeric>

namespace {

PrintPreviewRunner &previewRunner()
{
    // A local static is built on first use, so the runner can be set from any start-up code.
    static PrintPreviewRunner runner;
    return runner;
}

QFont pageFont(qreal points, bool bold = false)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Narrows the widest columns until the sum fits the width.
void fitWidths(std::vector<qreal> &widths, qreal available)
{
    qreal total = std::accumulate(widths.begin(), widths.end(), qreal(0));
    // Each pass lowers all columns of the greatest width to the next smaller width, or by less if
    // that is enough. Take widths 50, 30, 20 and 70 available: the excess is 30, so 50 is cut by
    // 20 to 30; the remaining 10 is shared by two columns of 30, which become 25 each, and the sum
    // is 70.
    while (total > available && !widths.empty()) {
        std::vector<qreal> sorted = widths;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        const qreal widest = sorted.front();
        qsizetype count = 0;
        while (count < qsizetype(sorted.size()) && sorted[size_t(count)] == widest)
            ++count;
        // 0 when all columns are equally wide; then they share the whole excess.
        const qreal next = count < qsizetype(sorted.size()) ? sorted[size_t(count)] : 0;
        const qreal excess = total - available;
        const qreal cut = std::min(widest - next, excess / qreal(count));
        for (qreal &w : widths) {
            if (w == widest)
                w -= cut;
        }
        total -= cut * qreal(count);
        // Without a positive cut the sum would not shrink and the loop would not end.
        if (cut <= 0)
            break;
    }
}

} // namespace

int paintPrintTable(QPrinter &printer, const PrintTable &table)
{
    QPainter painter(&printer);
    // The painter's origin is the top left corner of the printable area, so the rectangle is moved
    // to 0, 0. With its offset left in, the margins would be applied twice.
    const QRectF page
        = printer.pageLayout()
              .paintRectPixels(printer.resolution())
              .translated(-printer.pageLayout().paintRectPixels(printer.resolution()).topLeft());

    const QFont headFont = pageFont(8);
    const QFont titleFont = pageFont(9, true);
    const QFont cellFont = pageFont(9);
    // The metrics are made for the printer, so text sizes come in the same device pixels as page.
    const QFontMetricsF headMetrics(headFont, &printer);
    const QFontMetricsF titleMetrics(titleFont, &printer);
    const QFontMetricsF cellMetrics(cellFont, &printer);
    const qreal pad = cellMetrics.averageCharWidth() * 0.6;
    const qreal rowHeight = cellMetrics.height() * 1.3;

    const int columns = int(table.headers.size());
    std::vector<qreal> widths(size_t(columns), 0);
    for (int c = 0; c < columns; ++c)
        widths[size_t(c)] = titleMetrics.horizontalAdvance(table.headers[c]) + 2 * pad;
    for (const QStringList &row : table.rows) {
        for (int c = 0; c < columns && c < row.size(); ++c)
            widths[size_t(c)]
                = std::max(widths[size_t(c)], cellMetrics.horizontalAdvance(row[c]) + 2 * pad);
    }
    fitWidths(widths, page.width());

    const qreal headerHeight = headMetrics.height() * 2;
    const qreal footerHeight = headMetrics.height() * 2;
    // The last rowHeight is for the row of column titles, which is repeated on each page.
    const qreal bodyHeight = page.height() - headerHeight - footerHeight - rowHeight;
    const int rowsPerPage = std::max(1, int(bodyHeight / rowHeight));
    // Rounds up: 101 rows at 50 per page give (101 + 49) / 50 = 3 pages. An empty table still gets
    // one page with its column titles.
    const int pages
        = std::max(1, int((qsizetype(table.rows.size()) + rowsPerPage - 1) / rowsPerPage));
    const QString printed = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);

    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            printer.newPage();
        painter.setFont(headFont);
        painter.setPen(Qt::black);
        const QRectF headerRect(page.left(), page.top(), page.width(), headMetrics.height());
        painter.drawText(headerRect, Qt::AlignLeft | Qt::AlignVCenter, table.title);
        painter.drawText(headerRect, Qt::AlignRight | Qt::AlignVCenter, printed);
        const QRectF footerRect(
            page.left(), page.bottom() - headMetrics.height(), page.width(), headMetrics.height());
        painter.drawText(footerRect,
                         Qt::AlignHCenter | Qt::AlignVCenter,
                         QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages));

        qreal y = page.top() + headerHeight;
        const auto drawRow = [&](const QStringList &texts,
                                 const QFont &font,
                                 const QFontMetricsF &metrics,
                                 bool title) {
            painter.setFont(font);
            qreal x = page.left();
            for (int c = 0; c < columns; ++c) {
                const QRectF cell(x, y, widths[size_t(c)], rowHeight);
                if (title)
                    painter.fillRect(cell, QColor(0xE0, 0xE0, 0xE0));
                painter.drawRect(cell);
                // value() gives an empty text where a row is shorter than the headers, so the grid
                // stays complete.
                const QString text
                    = metrics.elidedText(texts.value(c), Qt::ElideRight, cell.width() - 2 * pad);
                painter.drawText(
                    cell.adjusted(pad, 0, -pad, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
                x += widths[size_t(c)];
            }
            y += rowHeight;
        };
        drawRow(table.headers, titleFont, titleMetrics, true);
        const size_t first = size_t(p) * size_t(rowsPerPage);
        const size_t last = std::min(table.rows.size(), first + size_t(rowsPerPage));
        for (size_t r = first; r < last; ++r)
            drawRow(table.rows[r], cellFont, cellMetrics, false);
    }
    return pages;
}

void setPrintPreviewRunner(PrintPreviewRunner runner)
{
    previewRunner() = std::move(runner);
}

void runPrintPreview(QWidget *parent,
                     QPrinter &printer,
                     const std::function<void(QPrinter *printer)> &paint)
{
    if (const PrintPreviewRunner &runner = previewRunner()) {
        runner(parent, printer, paint);
        return;
    }
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Print Preview"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter *target) {
        paint(target);
    });
    dialog.exec();
}
