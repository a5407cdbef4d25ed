/*
 * Checks small rules of the main window and the about box: how window captions are compared and
 * built, how a saved placement is fitted to a screen, and how the machine's memory is read and
 * shown. Most tests walk a table of inputs and expected results. The memory tests meet at 0: it is
 * what a failed reading returns and what the text function shows as unknown.
 */
#include "shell/about_info.h"
#include "shell/main_window_rules.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// "@" and "`" are 32 apart, just like "A" and "a", as are "[" and "{". Folding by that distance
// without checking the letter range would make them equal.
TEST(MainWindowRules, CaptionComparisonFoldsOnlyAsciiLetters)
{
    const struct
    {
        QString a;
        QString b;
        bool same;
    } cases[] = {
        {QStringLiteral("SQL Editor #1"), QStringLiteral("sql editor #1"), true},
        {QStringLiteral("Orders"), QStringLiteral("ORDERS"), true},
        {QStringLiteral("Orders"), QStringLiteral("Orders "), false},
        {QStringLiteral("\u00c4pfel"), QStringLiteral("\u00e4pfel"), false},
        {QStringLiteral("\u00c4pfel"), QStringLiteral("\u00c4PFEL"), true},
        {QStringLiteral("a_b"), QStringLiteral("A_B"), true},
        {QStringLiteral("@"), QStringLiteral("`"), false}, // neighbours of the letter ranges
        {QStringLiteral("["), QStringLiteral("{"), false},
        {QString(), QString(), true},
        {QString(), QStringLiteral(" "), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sameCaption(c.a, c.b), c.same) << c.a.toStdString() << "|" << c.b.toStdString();
        EXPECT_EQ(openChildCaptionMatches(c.a, c.b), c.same);
    }
}

TEST(MainWindowRules, BlankWantedCaptionMatchesAnyWindowOnlyInFind)
{
    // Blank covers the empty string and characters up to code 32, a NUL included. Finding takes
    // such a caption as any window, while opening compares it literally and so matches none of
    // these.
    const QString blanks[]
        = {QString(), QStringLiteral(" "), QStringLiteral("\t\r\n"), QString(QChar(0)) + QChar(32)};
    for (const QString &blank : blanks) {
        EXPECT_TRUE(isBlankCaption(blank));
        EXPECT_TRUE(findChildCaptionMatches(QStringLiteral("SQL Editor #4"), blank));
        EXPECT_FALSE(openChildCaptionMatches(QStringLiteral("SQL Editor #4"), blank));
    }
    EXPECT_FALSE(isBlankCaption(QStringLiteral(" x ")));
    EXPECT_FALSE(isBlankCaption(QString(QChar(0xA0)))); // no-break space has code 160
    EXPECT_FALSE(findChildCaptionMatches(QStringLiteral("A"), QStringLiteral("B")));
}

TEST(MainWindowRules, ConnectedCaptionUsesTheLastPathElement)
{
    // The element starts after the last slash, backslash or colon, so "C:" leaves nothing and the
    // caption becomes "[] - Welkor".
    const struct
    {
        const char *description;
        const char *element;
    } cases[] = {
        {"\\\\SRV\\Sales", "Sales"},
        {"C:\\db\\a.mdb", "a.mdb"},
        {"\\\\SRV - C:\\x.mdf", "x.mdf"},
        {"/var/db/demo.db", "demo.db"},
        {"demo.db", "demo.db"},
        {"C:", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lastPathElement(QLatin1String(c.description)), QLatin1String(c.element));
        EXPECT_EQ(connectedCaption(QLatin1String(c.description)),
                  QStringLiteral("[%1] - Welkor").arg(QLatin1String(c.element)));
    }
}

TEST(AboutInfo, PhysicalMemoryFromMeminfo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("meminfo"));
    const struct
    {
        const char *content;
        // The file counts in units of 1024 bytes: 16314824 kB are 16706379776 bytes, too many for
        // 32 bits, hence the LL.
        qint64 bytes;
    } cases[] = {
        {"MemTotal:       16314824 kB\nMemFree:  1 kB\n", 16314824LL * 1024},
        {"Foo: 1\nMemTotal: 2048 kB\n", 2048LL * 1024},
        {"MemFree: 5 kB\n", 0},
        {"MemTotal: lots kB\n", 0},
    };
    for (const auto &c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        // Closed before the call, so that the buffered text is on disk when the function opens the
        // file by its path.
        file.close();
        EXPECT_EQ(physicalMemoryBytes(path), c.bytes) << c.content;
    }
    // A missing file gives 0, like a missing or unreadable MemTotal line, and not an error.
    EXPECT_EQ(physicalMemoryBytes(dir.filePath(QStringLiteral("missing"))), 0);
    EXPECT_GT(physicalMemoryBytes(), 0); // the machine's own
}

TEST(AboutInfo, MemorySizeText)
{
    // Numbers follow the locale; the tests run in the C locale.
    constexpr qint64 mb = 1024 * 1024;
    EXPECT_EQ(memorySizeText(0), QStringLiteral("unknown"));
    EXPECT_EQ(memorySizeText(512 * mb), QStringLiteral("512 MB"));
    EXPECT_EQ(memorySizeText(8 * 1024 * mb), QStringLiteral("8192 MB"));
    // 16384 + 400 = 16784 MB, divided by 1024 is 16.39, shown as 16.4 GB; 8192 MB above is still
    // given in MB.
    EXPECT_EQ(memorySizeText(16 * 1024 * mb + 400 * mb), QStringLiteral("16.4 GB"));
}

} // namespace

TEST(MainWindowRules, ARestoredPlacementFitsItsScreen)
{
    // 1280 x 1024 at scale 2 is 640 x 512 device-independent pixels.
    const QRect small(0, 0, 640, 512);
    const QRect side(1920, 0, 1280, 1024); // a second screen right of a first one
    const struct
    {
        QRect saved;
        QRect screen;
        QRect restored;
    } cases[] = {
        {{100, 80, 1000, 700}, small, {0, 0, 640, 512}},
        {{10, 20, 300, 200}, small, {10, 20, 300, 200}},     // fits: kept
        {{500, 400, 300, 200}, small, {340, 312, 300, 200}}, // moved back onto it
        {{-50, -30, 300, 200}, small, {0, 0, 300, 200}},
        {{3000, 900, 400, 300}, side, {2800, 724, 400, 300}}, // screens need not start at 0
        {{2000, 100, 1500, 400}, side, {1920, 100, 1280, 400}},
    };
    // Size is limited first, then position. On the small screen x = 500 with width 300 moves to
    // 640 - 300 = 340; on the side screen x = 3000 with width 400 moves to 1920 + 1280 - 400 =
    // 2800. A width of 1500 there is cut to 1280, which leaves only x = 1920.
    for (const auto &c : cases)
        EXPECT_EQ(clampToScreen(c.saved, c.screen), c.restored)
            << c.saved.x() << "," << c.saved.y() << " " << c.saved.width() << "x"
            << c.saved.height();
}
