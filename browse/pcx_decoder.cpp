/*
 * Decodes a PCX file into 32-bit ARGB pixels. decodePcx checks the header, the size and the amount
 * of data before it allocates, then lets a ScanReader unpack one scan line with all its planes at
 * a time and builds each pixel according to depth and plane count. The reader keeps its position
 * and any unfinished run between calls, so lines must be read in order from the top.
 */
#include "browse/pcx_decoder.h"

namespace {

constexpr int HeaderSize = 128;

int le16(const uchar *p)
{
    return p[0] | p[1] << 8;
}

// Palette entries are three bytes, red first; the alpha byte is set to opaque.
quint32 rgb(const uchar *p)
{
    return 0xFF000000u | quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
}

// Reads the run-length coded (or plain) stream one scan line at a time; a run may go on
// into the next line.
class ScanReader
{
public:
    ScanReader(const uchar *data, qsizetype size, bool coded)
        : m_data(data)
        , m_size(size)
        , m_coded(coded)
    {}

    // Fills exactly `count` bytes or throws. What is left of a run is used up before more input is
    // read: with a count of 4 and a run of 6, this call writes four bytes and the next one starts
    // with the other two.
    void readLine(uchar *out, int count)
    {
        int filled = 0;
        while (filled < count) {
            if (m_run > 0) {
                const int n = std::min(m_run, count - filled);
                std::fill(out + filled, out + filled + n, m_value);
                filled += n;
                m_run -= n;
                continue;
            }
            if (m_pos >= m_size)
                throw PictureError(QStringLiteral("The PCX data ends early."));
            const uchar b = m_data[m_pos++];
            // Two set top bits mark a run: 0xC5 0x20 stands for five bytes of 0x20. A literal of
            // 0xC0 or more therefore has to be stored as a run of one. The count may be zero
            // (0xC0), which uses up the value byte and writes nothing.
            if (m_coded && (b & 0xC0) == 0xC0) {
                if (m_pos >= m_size)
                    throw PictureError(QStringLiteral("The PCX data ends early."));
                m_run = b & 0x3F;
                m_value = m_data[m_pos++];
            } else {
                out[filled++] = b;
            }
        }
    }

    qsizetype position() const { return m_pos; }

private:
    const uchar *m_data;
    qsizetype m_size;
    bool m_coded;
    qsizetype m_pos = 0;
    int m_run = 0;
    uchar m_value = 0;
};

// The leftmost pixel sits in the highest bits. For x = 5 at 2 bits, bit is 10, so byte 1 is
// shifted right by 8 - 2 - 2 = 4 and masked with 3. This needs a depth of 1, 2, 4 or 8, where no
// pixel crosses a byte.
int bitsAt(const uchar *line, int x, int bits)
{
    const int bit = x * bits;
    return (line[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
}

} // namespace

RasterImage decodePcx(const QByteArray &bytes)
{
    // Every header field read below, the 16-colour palette at byte 16 included, lies within these
    // 128 bytes.
    if (bytes.size() < HeaderSize)
        throw PictureError(QStringLiteral("No PCX header."));
    const auto *h = reinterpret_cast<const uchar *>(bytes.constData());
    const int bits = h[3];
    const int planes = h[65];
    const int bytesPerLine = le16(h + 66);
    if (h[0] != 0x0A || h[1] > 5 || h[2] > 1)
        throw PictureError(QStringLiteral("No PCX header."));
    const int xMin = le16(h + 4);
    const int yMin = le16(h + 6);
    const int xMax = le16(h + 8);
    const int yMax = le16(h + 10);
    if (xMax < xMin || yMax < yMin)
        throw PictureError(QStringLiteral("The PCX header gives no size."));
    const bool supported = (bits == 8 && (planes == 1 || planes == 3 || planes == 4))
                           || (bits == 1 && planes >= 1 && planes <= 4)
                           || ((bits == 2 || bits == 4) && planes == 1);
    if (!supported)
        throw PictureError(QStringLiteral("This kind of PCX picture is not supported."));
    // Both limits are inclusive: 0 to 319 is a width of 320.
    const qint64 width = qint64(xMax) - xMin + 1;
    const qint64 height = qint64(yMax) - yMin + 1;
    checkPictureSize(width, height);
    // Compared in bits, so ten 1-bit pixels need two bytes. The pixel loop relies on this to stay
    // inside each plane's part of the line.
    if (qint64(bytesPerLine) * 8 < width * bits)
        throw PictureError(QStringLiteral("The PCX header's line length is too short."));

    const uchar *data = h + HeaderSize;
    qsizetype dataSize = bytes.size() - HeaderSize;
    const uchar *palette256 = nullptr;
    // A 256-colour palette is the last 768 bytes, preceded by the marker 0x0C. It is taken off
    // dataSize so that the reader cannot use it as pixels. Without the marker palette256 stays
    // null and the values are shown as greys.
    if (bits == 8 && planes == 1 && dataSize >= 769 && data[dataSize - 769] == 0x0C) {
        palette256 = data + dataSize - 768;
        dataSize -= 769;
    }
    const bool coded = h[2] == 1;
    const qint64 scanBytes = qint64(bytesPerLine) * planes;
    // A run gives at most 63 bytes: data that cannot fill every line is refused before the
    // picture takes any memory.
    if (qint64(dataSize) * (coded ? 63 : 1) < scanBytes * height)
        throw PictureError(QStringLiteral("The PCX data ends early."));

    RasterImage image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(qsizetype(width * height));
    QList<uchar> line(scanBytes);
    ScanReader reader(data, dataSize, coded);
    for (int y = 0; y < image.height; ++y) {
        // The planes of a line follow one another, bytesPerLine bytes each. Padding beyond the
        // width has to be read too, or the next line would start in the wrong place.
        reader.readLine(line.data(), int(scanBytes));
        quint32 *out = image.pixels.data() + qsizetype(y) * image.width;
        const uchar *l = line.constData();
        for (int x = 0; x < image.width; ++x) {
            if (bits == 8 && planes >= 3) {
                const quint32 alpha = planes == 4 ? l[3 * bytesPerLine + x] : 0xFF;
                out[x] = alpha << 24 | quint32(l[x]) << 16 | quint32(l[bytesPerLine + x]) << 8
                         | l[2 * bytesPerLine + x];
            } else if (bits == 8) {
                const uchar v = l[x];
                out[x] = palette256 ? rgb(palette256 + 3 * v)
                                    : 0xFF000000u | quint32(v) << 16 | quint32(v) << 8 | v;
            } else if (bits == 1 && planes == 1) {
                out[x] = bitsAt(l, x, 1) ? 0xFFFFFFFFu : 0xFF000000u;
            } else if (bits == 1) {
                // Plane p supplies bit p of the colour index: set bits in planes 0 and 2 give 1 +
                // 4 = 5, the palette entry at byte 16 + 15 = 31. Four planes reach index 15 at
                // most, which is the palette's last entry.
                int index = 0;
                for (int p = 0; p < planes; ++p)
                    index |= bitsAt(l + p * bytesPerLine, x, 1) << p;
                out[x] = rgb(h + 16 + 3 * index);
            } else {
                out[x] = rgb(h + 16 + 3 * bitsAt(l, x, bits));
            }
        }
    }
    return image;
}
