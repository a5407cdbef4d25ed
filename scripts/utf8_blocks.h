#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

// Text kept as UTF-8 in a few large blocks, for output that is collected before it goes
// somewhere at once. Blocks are whole mappings asked for huge pages where the system has
// them: filling hundreds of megabytes then costs a few hundred page faults instead of tens of
// thousands, and nothing is copied as the text grows.
class Utf8Blocks
{
public:
    explicit Utf8Blocks(std::size_t blockSize = DefaultBlockSize);
    ~Utf8Blocks();
    Utf8Blocks(const Utf8Blocks &) = delete;
    Utf8Blocks &operator=(const Utf8Blocks &) = delete;

    void append(QStringView text);
    // Bytes that already are UTF-8, copied as they are.
    void appendUtf8(QByteArrayView bytes);
    // The bytes held, in order, one span a block.
    std::vector<std::span<const char>> blocks() const;
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Gives every block back to the system.
    void clear();
    // Hands the blocks over in order, each given back as soon as it has been taken, and
    // leaves the text empty.
    void drain(const std::function<void(std::span<const char>)> &take);

    static constexpr std::size_t DefaultBlockSize = 32 * 1024 * 1024;

private:
    struct Block
    {
        char *data = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    Block &blockWithRoom(std::size_t bytes);
    static Block map(std::size_t capacity);
    static void unmap(const Block &block);

    std::size_t m_blockSize;
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};
