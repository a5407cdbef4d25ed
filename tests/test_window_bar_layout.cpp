#include "shell/window_bar_layout.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// The main window's bar: 150 x 22 buttons, bevelled bottom edge, height follows the rows.
WindowBarMetrics mainWindowBar()
{
    WindowBarMetrics m;
    m.buttonWidth = 150;
    m.buttonHeight = 22;
    m.autoSize = true;
    m.bevelBottom = true;
    return m;
}

} // namespace

TEST(WindowBarLayoutTest, HeightGrowsByRowsOfButtons)
{
    const WindowBarMetrics m = mainWindowBar();
    struct Case
    {
        int width;
        int buttons;
        int height;
    };
    const Case cases[] = {
        {757, 0, 4},
        {757, 1, 26},
        {757, 5, 26},
        {757, 6, 48},
        {757, 11, 70},
        {150, 2, 48},
        {149, 2, 48},
        {0, 3, 70},
        {300, 4, 48},
        {1000, 6, 26},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(barHeight(m, c.width, c.buttons), c.height)
            << "width " << c.width << ", buttons " << c.buttons;
    }
    EXPECT_EQ(buttonsPerRow(m, 757), 5);
    EXPECT_EQ(buttonsPerRow(m, 10), 1);
}

TEST(WindowBarLayoutTest, FrameAllowanceAndFixedHeight)
{
    WindowBarMetrics m;
    EXPECT_EQ(frameAllowance(m), 2);
    m.bevelBottom = true;
    EXPECT_EQ(frameAllowance(m), 4);
    m.bevelTop = true;
    EXPECT_EQ(frameAllowance(m), 6);
    m.border = BarBorder::Single;
    m.bevelTop = m.bevelBottom = false;
    EXPECT_EQ(frameAllowance(m), 6);

    // Without autoSize the bar keeps one row, however many buttons there are.
    m.autoSize = false;
    EXPECT_EQ(barHeight(m, 100, 0), 28);
    EXPECT_EQ(barHeight(m, 100, 9), 28);

    // Full size: one button per row, as wide as the bar.
    WindowBarMetrics full = mainWindowBar();
    full.fullSize = true;
    EXPECT_EQ(buttonsPerRow(full, 757), 1);
    EXPECT_EQ(barHeight(full, 757, 3), 4 + 3 * 22);
    EXPECT_EQ(buttonCell(full, 757, 2).width, 757);
    EXPECT_EQ(buttonCell(full, 757, 2).y, 44);
}

TEST(WindowBarLayoutTest, CellsAndHitTestAgree)
{
    const WindowBarMetrics m = mainWindowBar();
    const ButtonCell sixth = buttonCell(m, 757, 5);
    EXPECT_EQ(sixth.x, 0);
    EXPECT_EQ(sixth.y, 22);
    EXPECT_EQ(buttonCell(m, 757, 4).x, 600);

    EXPECT_EQ(buttonAt(m, 757, 6, 0, 0), 0);
    EXPECT_EQ(buttonAt(m, 757, 6, 749, 21), 4);
    EXPECT_EQ(buttonAt(m, 757, 6, 10, 30), 5);
    // Beyond the last button, beyond the last full column, left of the bar.
    EXPECT_EQ(buttonAt(m, 757, 6, 160, 30), -1);
    EXPECT_EQ(buttonAt(m, 757, 6, 752, 5), -1);
    EXPECT_EQ(buttonAt(m, 757, 6, -1, 5), -1);
    EXPECT_EQ(buttonAt(m, 757, 0, 5, 5), -1);
}

TEST(WindowBarLayoutTest, CaptionLinesAndTheirTops)
{
    EXPECT_EQ(buttonCaptionLines(QStringLiteral("SQL Editor #1")),
              QStringList{QStringLiteral("SQL Editor #1")});
    EXPECT_EQ(buttonCaptionLines(QStringLiteral("a\tb")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(buttonCaptionLines(QStringLiteral("a\tb\tc\td\te")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c\td\te")}));

    EXPECT_EQ(captionLineTops(20, 1, 14), QList<int>({3}));
    EXPECT_EQ(captionLineTops(40, 2, 14), QList<int>({6, 23}));
    // Too tall for the button: starts at the top, never above it.
    EXPECT_EQ(captionLineTops(20, 3, 14), QList<int>({0, 17, 31}));
}

TEST(WindowBarLayoutTest, ColourBlendAndGlassRows)
{
    EXPECT_EQ(blendColours(0xFFFFFF, 0x000000, 255), 0xFEFEFEu);
    EXPECT_EQ(blendColours(0xFFFFFF, 0x000000, 0), 0x000000u);
    EXPECT_EQ(blendColours(0x0000FF, 0xFF0000, 128), 0x7E007Fu);
    // Weights above 255 are not allowed; they act as 255.
    EXPECT_EQ(blendColours(0xFFFFFF, 0x000000, 300), 0xFEFEFEu);

    const std::uint32_t fill = 0xC6D3EF;
    // The top row is white, the bottom row nearly the fill colour.
    EXPECT_EQ(glassRowColour(fill, 0xFFFFFF, 0, 20, 26), 0xFEFEFEu);
    const std::uint32_t bottom = glassRowColour(fill, 0xFFFFFF, 19, 20, 26);
    EXPECT_EQ(bottom, blendColours(fill, 0xFFFFFF, 242));
}
