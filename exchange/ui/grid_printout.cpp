/*
 * Lays a result out as a grid on a printer's pages and shows it in a preview. paintPrintTable
 * first measures the column widths and narrows them to the page, then works out the row heights
 * from those widths and splits the rows into pages, and only then draws. The page count is
 * therefore known when the first footer is written. Measuring and drawing share fonts, padding and
 * wrap flags, which have to be changed together. runPrintPreview knows nothing of the table and
 * works with whatever paint function it gets.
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

// Holds the one runner for the whole program: setPrintPreviewRunner assigns through the returned
// reference and runPrintPreview reads it. It starts empty, which selects the dialog.
PrintPreviewRunner &previewRunner()
{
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
    // Each pass levels the widest columns down to the next width, or stops on the way once the sum
    // fits. With 100, 60 and 40 for 150, the first pass cuts the 100 by 40, giving 60, 60, 40; the
    // second takes 5 from each 60, giving 55, 55, 40.
    qreal total = std::accumulate(widths.begin(), widths.end(), qreal(0));
    while (total > available && !widths.empty()) {
        std::vector<qreal> sorted = widths;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        const qreal widest = sorted.front();
        qsizetype count = 0;
        while (count < qsizetype(sorted.size()) && sorted[size_t(count)] == widest)
            ++count;
        // When all columns are equally wide there is no next width; 0 then lets them share the
        // excess evenly.
        const qreal next = count < qsizetype(sorted.size()) ? sorted[size_t(count)] : 0;
        const qreal excess = total - available;
        const qreal cut = std::min(widest - next, excess / qreal(count));
        for (qreal &w : widths) {
            if (w == widest)
                w -= cut;
        }
        total -= cut * qreal(count);
        if (cut <= 0)
            break;
    }
}

// The width of the longest line of a text.
qreal longestLine(const QFontMetricsF &metrics, const QString &text)
{
    if (!text.contains(QLatin1Char('\n')))
        return metrics.horizontalAdvance(text);
    qreal widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// Where a text goes when wrapped to width at its words (a longer word is clipped to its
// cell).
QRectF wrappedRect(const QFontMetricsF &metrics, qreal width, const QString &text)
{
    // The height of 1e9 leaves the width as the only limit. The flags are those drawRow passes to
    // drawText, so that a row gets the height its text takes.
    return metrics.boundingRect(
        QRectF(0, 0, width, 1e9), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

} // namespace

int paintPrintTable(QPrinter &printer, const PrintTable &table)
{
    QPainter painter(&printer);
    // The paint area is moved to start at 0,0 because the painter's origin, unless full page is
    // set, already lies inside the margins; keeping the offset would apply them twice.
    const QRectF page
        = printer.pageLayout()
              .paintRectPixels(printer.resolution())
              .translated(-printer.pageLayout().paintRectPixels(printer.resolution()).topLeft());

    const QFont headFont = pageFont(8);
    const QFont titleFont = pageFont(9, true);
    const QFont cellFont = pageFont(9);
    const QFontMetricsF headMetrics(headFont, &printer);
    const QFontMetricsF titleMetrics(titleFont, &printer);
    const QFontMetricsF cellMetrics(cellFont, &printer);
    const qreal pad = cellMetrics.averageCharWidth() * 0.6;
    const qreal lineHeight = cellMetrics.lineSpacing();
    const qreal rowPad = cellMetrics.height() * 0.3;

    // Optimal widths: each column as wide as its longest line, its title counted by its
    // longest word (titles wrap); when they do not fit, the widest give way.
    const int columns = int(table.headers.size());
    std::vector<qreal> widths(size_t(columns), 0);
    for (int c = 0; c < columns; ++c) {
        for (const QString &word : table.headers[c].split(QLatin1Char(' ')))
            widths[size_t(c)] = std::max(widths[size_t(c)], titleMetrics.horizontalAdvance(word));
    }
    for (const QStringList &row : table.rows) {
        for (int c = 0; c < columns && c < row.size(); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], longestLine(cellMetrics, row[c]));
    }
    // A little room beyond the text: the painter must not wrap a line that just fits.
    for (qreal &width : widths)
        width += 2 * pad + pad / 2;
    fitWidths(widths, page.width());

    const qreal headerHeight = headMetrics.height() * 2;
    const qreal footerHeight = headMetrics.height() * 2;
    const qreal bodyHeight = page.height() - headerHeight - footerHeight;
    // Rows grow to show every line of their values, wrapped to the column; one taller than
    // a page is cut at the page's end.
    const auto heightOf = [&](const QStringList &texts, const QFontMetricsF &metrics) {
        qreal height = lineHeight;
        for (int c = 0; c < columns; ++c) {
            const QString text = texts.value(c);
            if (text.isEmpty())
                continue;
            // This is the width of the cell's text area in drawRow, kept at 1 or more for a column
            // narrowed below its padding.
            const qreal inner = std::max<qreal>(1, widths[size_t(c)] - 2 * pad);
            if (!text.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(text) <= inner)
                continue;
            height = std::max(height, wrappedRect(metrics, inner, text).height());
        }
        // The title row and each data row take at most half the body, so the titles and one row
        // fit together on a page. Text beyond that height is clipped by drawRow.
        return std::min(height + rowPad, bodyHeight / 2);
    };
    const qreal titleHeight = heightOf(table.headers, titleMetrics);
    std::vector<qreal> heights;
    heights.reserve(table.rows.size());
    for (const QStringList &row : table.rows)
        heights.push_back(heightOf(row, cellMetrics));
    // The first row of each page.
    std::vector<size_t> pageStarts{0};
    qreal used = titleHeight;
    for (size_t r = 0; r < heights.size(); ++r) {
        // The second condition keeps a page from being closed before it has a row. A table without
        // rows keeps the single start at 0 and prints one page with just the column titles.
        if (used + heights[r] > bodyHeight && r > pageStarts.back()) {
            pageStarts.push_back(r);
            used = titleHeight;
        }
        used += heights[r];
    }
    const int pages = int(pageStarts.size());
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
        // Draws one row at y and moves y down by its height, so the calls have to follow the order
        // on the page. A row shorter than the headers gets empty texts from value() and keeps its
        // grid lines.
        const auto drawRow
            = [&](const QStringList &texts, const QFont &font, qreal height, bool title) {
                  painter.setFont(font);
                  qreal x = page.left();
                  for (int c = 0; c < columns; ++c) {
                      const QRectF cell(x, y, widths[size_t(c)], height);
                      if (title)
                          painter.fillRect(cell, QColor(0xE0, 0xE0, 0xE0));
                      painter.drawRect(cell);
                      painter.save();
                      painter.setClipRect(cell);
                      painter.drawText(cell.adjusted(pad, rowPad / 2, -pad, 0),
                                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                       texts.value(c));
                      painter.restore();
                      x += widths[size_t(c)];
                  }
                  y += height;
              };
        drawRow(table.headers, titleFont, titleHeight, true);
        const size_t first = pageStarts[size_t(p)];
        const size_t last = p + 1 < pages ? pageStarts[size_t(p) + 1] : table.rows.size();
        for (size_t r = first; r < last; ++r)
            drawRow(table.rows[r], cellFont, heights[r], false);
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
    // The dialog may ask for the pages more than once, for instance after a change of the page
    // layout, so paint has to be repeatable.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter *target) {
        paint(target);
    });
    dialog.exec();
}
