/*
 * Turns a client width and a button count into rows, cells, hit tests, caption line positions and
 * colours, each result computed from its arguments alone. Placement and hit testing both take the
 * number of columns from buttonsPerRow, so for positive sizes the cell buttonCell gives is the one
 * buttonAt finds again. With autoSize, barHeight follows the same wrapping through buttonRows.
 */
#include "shell/window_bar_layout.h"

#include <QList>

#include <cmath>

int buttonsPerRow(const WindowBarMetrics &metrics, int clientWidth)
{
    // Also keeps a zero button width away from the division below.
    if (metrics.fullSize || metrics.buttonWidth <= 0)
        return 1;
    return std::max(1, clientWidth / metrics.buttonWidth);
}

int buttonRows(const WindowBarMetrics &metrics, int clientWidth, int buttonCount)
{
    if (buttonCount <= 0)
        return 0;
    const int perRow = buttonsPerRow(metrics, clientWidth);
    // Rounds up: 7 buttons at 3 per row give (7 + 2) / 3 = 3 rows.
    return (buttonCount + perRow - 1) / perRow;
}

int frameAllowance(const WindowBarMetrics &metrics)
{
    if (metrics.border == BarBorder::Single)
        return 6;
    if (metrics.bevelTop || metrics.bevelBottom)
        return 2 + (metrics.bevelTop ? 2 : 0) + (metrics.bevelBottom ? 2 : 0);
    return 2;
}

int barHeight(const WindowBarMetrics &metrics, int clientWidth, int buttonCount)
{
    const int rows = metrics.autoSize ? buttonRows(metrics, clientWidth, buttonCount) : 1;
    return frameAllowance(metrics) + metrics.buttonHeight * rows;
}

ButtonCell buttonCell(const WindowBarMetrics &metrics, int clientWidth, int index)
{
    const int perRow = buttonsPerRow(metrics, clientWidth);
    const int width = metrics.fullSize ? std::max(clientWidth, 0) : metrics.buttonWidth;
    return {(index % perRow) * width,
            (index / perRow) * metrics.buttonHeight,
            width,
            metrics.buttonHeight};
}

int buttonAt(const WindowBarMetrics &metrics, int clientWidth, int buttonCount, int x, int y)
{
    if (x < 0 || y < 0 || metrics.buttonHeight <= 0)
        return -1;
    const int perRow = buttonsPerRow(metrics, clientWidth);
    const int width = metrics.fullSize ? clientWidth : metrics.buttonWidth;
    if (width <= 0)
        return -1;
    const int column = x / width;
    // The strip right of the last whole column belongs to no button: at width 250 with 100-pixel
    // buttons, x = 230 gives column 2, but perRow is 2.
    if (column >= perRow)
        return -1;
    const int index = (y / metrics.buttonHeight) * perRow + column;
    return index < buttonCount ? index : -1;
}

QStringList buttonCaptionLines(const QString &caption)
{
    QStringList lines = caption.split(QLatin1Char('\t'));
    // Folds from the end, which keeps the order: with five parts the fifth joins the fourth, then
    // both join the third.
    while (lines.size() > 3) {
        const QString last = lines.takeLast();
        lines.last() += QLatin1Char('\t') + last;
    }
    return lines;
}

QList<int> captionLineTops(int rectHeight, int lineCount, int lineHeight)
{
    QList<int> tops;
    if (lineCount <= 0)
        return tops;
    // Two lines of 12 in a height of 40 start at (40 - 24) / 2 = 8 and 8 + 15 = 23.
    int top = std::max(0, (rectHeight - lineCount * lineHeight) / 2);
    tops.append(top);
    if (lineCount > 1) {
        top += lineHeight + 3;
        tops.append(top);
    }
    if (lineCount > 2)
        tops.append(top + lineHeight);
    return tops;
}

std::uint32_t blendColours(std::uint32_t first, std::uint32_t second, int weight)
{
    const std::uint32_t w = std::uint32_t(std::clamp(weight, 0, 255));
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t a = (first >> shift) & 0xFF;
        const std::uint32_t b = (second >> shift) & 0xFF;
        // Weight 128 over 255 and 0 gives 128 * 255 / 256 = 127.
        out |= ((w * a + (255 - w) * b) / 256) << shift;
    }
    return out;
}

std::uint32_t
glassRowColour(std::uint32_t fill, std::uint32_t glass, int row, int rows, int barHeight)
{
    // Row 5 of 20 gives 63.75, rounded to 64.
    const int toGlass = rows > 0 ? int(std::lround(double(row) / rows * 255)) : 0;
    std::uint32_t colour = blendColours(fill, glass, toGlass);
    if (barHeight > 0 && row < barHeight / 2.0) {
        const int toWhite = int(std::lround(double(row) / barHeight * 255));
        colour = blendColours(colour, 0xFFFFFF, toWhite);
    }
    return colour;
}
