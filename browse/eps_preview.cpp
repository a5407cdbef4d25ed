/*
 * Cuts the TIFF out of an EPS file by the little-endian offset and length at bytes 20 and 24 of
 * its header.
 */
#include "browse/eps_preview.h"

#include "browse/raster_image.h"

namespace {

quint32 le32(const QByteArray &bytes, int at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

QByteArray epsTiffPreview(const QByteArray &bytes)
{
    if (bytes.size() < 30 || !bytes.startsWith("\xC5\xD0\xD3\xC6"))
        throw PictureError(QStringLiteral("No EPS file with a preview."));
    // Kept in 64 bits so that offset + length cannot wrap round to a small sum and pass the bounds
    // test.
    const quint64 offset = le32(bytes, 20);
    const quint64 length = le32(bytes, 24);
    if (offset == 0 || length == 0 || offset + length > quint64(bytes.size()))
        throw PictureError(QStringLiteral("The EPS file holds no TIFF preview."));
    return bytes.mid(qsizetype(offset), qsizetype(length));
}
