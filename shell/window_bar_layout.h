#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Geometry and colour rules of the window bar, apart from the widget so they can be tested
// headless. All sizes are in pixels.

enum class BarBorder { None, Single };

struct WindowBarMetrics
{
    int buttonWidth = 100;
    int buttonHeight = 22;
    bool fullSize = false; // one button per row
    bool autoSize = false; // the height follows the number of rows
    BarBorder border = BarBorder::None;
    bool bevelTop = false;
    bool bevelBottom = false;
};

// Buttons per row: the client width divided by the button width, at least 1 (exactly 1 with
// fullSize).
int buttonsPerRow(const WindowBarMetrics &metrics, int clientWidth);
// Rows needed for the buttons (0 without buttons).
int buttonRows(const WindowBarMetrics &metrics, int clientWidth, int buttonCount);
// What the frame takes of the height: 6 with a single border; else, with a bevel, 2 plus 2
// for each bevelled edge; else 2.
int frameAllowance(const WindowBarMetrics &metrics);
// The bar's height: with autoSize the allowance plus a button height per row, else the
// allowance plus one button height.
int barHeight(const WindowBarMetrics &metrics, int clientWidth, int buttonCount);

// Where a button sits (row-major, from the top left of the button area).
struct ButtonCell
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
ButtonCell buttonCell(const WindowBarMetrics &metrics, int clientWidth, int index);
// The button at a point of the button area, -1 for none.
int buttonAt(const WindowBarMetrics &metrics, int clientWidth, int buttonCount, int x, int y);

// A caption holds up to three lines separated by tabs; text after a third tab belongs to
// the third line.
QStringList buttonCaptionLines(const QString &caption);
// Top of each line relative to the button's rectangle: the block of n lines of height t is
// centred (never above the top); the second line starts t + 3 below the first, the third t
// below the second.
QList<int> captionLineTops(int rectHeight, int lineCount, int lineHeight);

// Colour blend with weight w (0..255): each channel is (w * first + (255 - w) * second) / 256,
// rounded down. Colours are 0xRRGGBB.
std::uint32_t blendColours(std::uint32_t first, std::uint32_t second, int weight);
// The colour of row r of h rows of a glass button inside a bar of height H: the fill blended
// into the glass colour with weight r/h*255 (rounded), then, for rows above half the bar,
// blended with white with weight r/H*255 (rounded).
std::uint32_t
glassRowColour(std::uint32_t fill, std::uint32_t glass, int row, int rows, int barHeight);
