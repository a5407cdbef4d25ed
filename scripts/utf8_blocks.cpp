#include "scripts/utf8_blocks.h"

#include <QStringEncoder>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t HugePage = 2 * 1024 * 1024;

std::size_t roundUp(std::size_t value, std::size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// Converts at most this many UTF-16 units at a time, so the room asked for (three bytes a
// unit) stays small next to a block.
constexpr qsizetype Slice = 64 * 1024;

} // namespace

Utf8Blocks::Utf8Blocks(std::size_t blockSize)
    : m_blockSize(std::max<std::size_t>(blockSize, 4 * Slice))
{}

Utf8Blocks::~Utf8Blocks()
{
    clear();
}

Utf8Blocks::Block Utf8Blocks::map(std::size_t capacity)
{
    // Huge pages want an aligned start: map a huge page more and give back the ends.
    const bool huge = capacity >= HugePage;
    const std::size_t length = huge ? roundUp(capacity, HugePage) : capacity;
    const std::size_t asked = huge ? length + HugePage : length;
    void *mapped = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char *start = static_cast<char *>(mapped);
    if (huge) {
        const auto address = reinterpret_cast<std::uintptr_t>(mapped);
        char *aligned = start + (roundUp(address, HugePage) - address);
        if (aligned > start)
            munmap(start, std::size_t(aligned - start));
        const std::size_t tail = std::size_t(start + asked - (aligned + length));
        if (tail > 0)
            munmap(aligned + length, tail);
        start = aligned;
#ifdef MADV_HUGEPAGE
        madvise(start, length, MADV_HUGEPAGE); // only advice: plain pages do as well
#endif
    }
    return Block{start, length, 0};
}

void Utf8Blocks::unmap(const Block &block)
{
    munmap(block.data, block.capacity);
}

Utf8Blocks::Block &Utf8Blocks::blockWithRoom(std::size_t bytes)
{
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < bytes) {
        m_blocks.reserve(m_blocks.size() + 1);
        m_blocks.push_back(map(std::max(m_blockSize, bytes)));
    }
    return m_blocks.back();
}

void Utf8Blocks::append(QStringView text)
{
    // Stateless: a lone surrogate at the end becomes a replacement character instead of
    // waiting for a second half that never comes.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    while (!text.isEmpty()) {
        QStringView part = text.first(std::min(text.size(), Slice));
        // A surrogate pair stays whole.
        if (part.size() < text.size() && part.back().isHighSurrogate())
            part.chop(1);
        Block &block = blockWithRoom(std::size_t(encoder.requiredSpace(part.size())));
        char *end = encoder.appendToBuffer(block.data + block.used, part);
        const std::size_t written = std::size_t(end - (block.data + block.used));
        block.used += written;
        m_size += written;
        text = text.sliced(part.size());
    }
}

void Utf8Blocks::appendUtf8(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Whole, so that no block ends inside a sequence.
    Block &block = blockWithRoom(std::size_t(bytes.size()));
    std::memcpy(block.data + block.used, bytes.data(), std::size_t(bytes.size()));
    block.used += std::size_t(bytes.size());
    m_size += std::size_t(bytes.size());
}

std::vector<std::span<const char>> Utf8Blocks::blocks() const
{
    std::vector<std::span<const char>> spans;
    spans.reserve(m_blocks.size());
    for (const Block &block : m_blocks)
        if (block.used > 0)
            spans.emplace_back(block.data, block.used);
    return spans;
}

void Utf8Blocks::clear()
{
    for (const Block &block : m_blocks)
        unmap(block);
    m_blocks.clear();
    m_size = 0;
}

void Utf8Blocks::drain(const std::function<void(std::span<const char>)> &take)
{
    std::size_t done = 0;
    try {
        for (; done < m_blocks.size(); ++done) {
            const Block &block = m_blocks[done];
            if (block.used > 0)
                take(std::span<const char>(block.data, block.used));
            unmap(block);
        }
    } catch (...) {
        m_blocks.erase(m_blocks.begin(), m_blocks.begin() + std::ptrdiff_t(done));
        m_size = 0;
        for (const Block &block : m_blocks)
            m_size += block.used;
        throw;
    }
    m_blocks.clear();
    m_size = 0;
}
