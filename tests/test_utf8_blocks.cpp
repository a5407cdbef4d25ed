#include "scripts/utf8_blocks.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <stdexcept>

namespace {

QByteArray joined(const Utf8Blocks &blocks)
{
    QByteArray all;
    for (const std::span<const char> block : blocks.blocks())
        all.append(block.data(), qsizetype(block.size()));
    return all;
}

TEST(Utf8Blocks, KeepsTheTextWholeAcrossBlocks)
{
    // A small block size so pieces of every width cross block ends; a surrogate pair sits at
    // the place where a long piece is cut for conversion.
    QString longPiece(64 * 1024 - 1, QLatin1Char('x'));
    longPiece += QString::fromUtf8("\xF0\x9F\x98\x80 tail");
    const QString pieces[] = {
        QStringLiteral("plain ascii\n"),
        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                          "e \xE2\x82\xAC 100\n"),
        longPiece,
        QString(300000, QChar(0x4E2D)),
        QString(),
        QString(QChar(0xD800)), // a lone surrogate: a replacement character
    };
    Utf8Blocks blocks(256 * 1024);
    QString expected;
    for (int round = 0; round < 3; ++round) {
        for (const QString &piece : pieces) {
            blocks.append(piece);
            expected += piece;
        }
    }
    // The same bytes as the whole text in one go.
    QStringEncoder whole(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = whole.encode(expected);
    EXPECT_GT(blocks.blocks().size(), 2u);
    EXPECT_EQ(joined(blocks), bytes);
    EXPECT_EQ(blocks.size(), std::size_t(bytes.size()));
    EXPECT_TRUE(bytes.endsWith("\xEF\xBF\xBD"));
}

TEST(Utf8Blocks, DrainHandsOverInOrderAndKeepsWhatWasNotTaken)
{
    Utf8Blocks blocks(256 * 1024);
    const QString piece(100000, QLatin1Char('a'));
    for (int i = 0; i < 10; ++i)
        blocks.append(piece);
    const std::size_t total = blocks.size();
    const std::size_t count = blocks.blocks().size();
    ASSERT_GE(count, 3u);

    // A failing taker leaves the failed block and those after it.
    std::size_t taken = 0;
    int calls = 0;
    EXPECT_THROW(blocks.drain([&](std::span<const char> block) {
        if (++calls == 2)
            throw std::runtime_error("full");
        taken += block.size();
    }),
                 std::runtime_error);
    EXPECT_EQ(blocks.size(), total - taken);
    EXPECT_EQ(blocks.blocks().size(), count - 1);

    QByteArray rest;
    blocks.drain(
        [&](std::span<const char> block) { rest.append(block.data(), qsizetype(block.size())); });
    EXPECT_EQ(std::size_t(rest.size()) + taken, total);
    EXPECT_TRUE(blocks.isEmpty());
    EXPECT_TRUE(blocks.blocks().empty());
    blocks.append(QStringLiteral("again"));
    EXPECT_EQ(joined(blocks), QByteArray("again"));
}

} // namespace
