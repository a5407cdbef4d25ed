/*
 * Reads a value's bytes as a picture, finds the format by trying, and encodes a picture for
 * storing. choosePicture runs the formats through loadPicture, which hands the bytes to Qt, the
 * PCX decoder or, for EPS, to Qt by way of the TIFF preview. encodePicture first maps the
 * picture's format to one that is stored, then writes it with Qt or writeTga. Failures travel as
 * PictureError; choosePicture catches them, the other functions let them through.
 */
#include "browse/picture/blob_picture.h"

#include "browse/eps_preview.h"
#include "browse/pcx_decoder.h"
#include "browse/raster_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

namespace {

// Null means that Qt is not asked to handle the format; encodePicture relies on this to refuse it.
const char *qtFormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Bmp:
        return "bmp";
    case PictureFormat::Jpeg:
        return "jpeg";
    case PictureFormat::Gif:
        return "gif";
    case PictureFormat::Tiff:
        return "tiff";
    case PictureFormat::Png:
        return "png";
    case PictureFormat::Tga:
        return "tga";
    case PictureFormat::Ico:
        return "ico";
    default:
        return nullptr;
    }
}

// Returns a non-null image or throws. The data, the buffer and the reader depend on one another in
// that order, so they are declared in it and destroyed in reverse.
QImage readWithQt(const QByteArray &bytes, const char *format)
{
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Only this format: the reader would otherwise guess another from the content.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        throw PictureError(reader.errorString());
    // When the reader knows the size beforehand, a picture that is too large is refused before its
    // pixels are decoded. Otherwise the size is invalid and the check after reading has to catch
    // it.
    const QSize size = reader.size();
    if (size.isValid())
        checkPictureSize(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull())
        throw PictureError(reader.errorString());
    checkPictureSize(image.width(), image.height());
    return image;
}

QImage toImage(const RasterImage &raster)
{
    QImage image(raster.width, raster.height, QImage::Format_ARGB32);
    if (image.isNull())
        throw PictureError(QStringLiteral("Out of memory for the picture."));
    // The raster's pixels are already 0xAARRGGBB values, as Format_ARGB32 holds them, so rows are
    // copied without conversion.
    for (int y = 0; y < raster.height; ++y)
        std::copy_n(raster.pixels.constData() + qsizetype(y) * raster.width,
                    raster.width,
                    reinterpret_cast<quint32 *>(image.scanLine(y)));
    return image;
}

// Uncompressed 32-bit Targa (version 2), bottom row first as most readers expect.
QByteArray writeTga(const QImage &source)
{
    // The header has 16 bits each for width and height.
    if (source.width() > 0xFFFF || source.height() > 0xFFFF)
        throw PictureError(QStringLiteral("The picture is too large for a Targa file."));
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray out(18, '\0');
    // Type 2 is uncompressed true colour. The bytes not set here stay zero, which means no image
    // ID, no colour map and an origin at 0, 0.
    out[2] = 2;
    out[12] = char(image.width() & 255);
    out[13] = char(image.width() >> 8);
    out[14] = char(image.height() & 255);
    out[15] = char(image.height() >> 8);
    out[16] = 32;
    out[17] = 0x08; // 8 alpha bits, origin bottom left
    out.reserve(18 + qsizetype(image.width()) * image.height() * 4);
    // The last row is written first to match the bottom-left origin declared in byte 17; changing
    // one without the other would turn the picture upside down.
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 p = line[x];
            // Blue comes first in the file: 0x80FF4020 is written as 20 40 FF 80.
            const char bgra[4]
                = {char(p & 255), char((p >> 8) & 255), char((p >> 16) & 255), char(p >> 24)};
            out.append(bgra, 4);
        }
    }
    // The version 2 footer: Qt's reader takes no Targa file without it.
    out.append(QByteArray(8, '\0'));
    // The footer is 26 bytes long: two zero 32-bit offsets, meaning no extension and no developer
    // area, then the 17-character signature with its point and a closing zero.
    out.append("TRUEVISION-XFILE.", 17);
    out.append('\0');
    return out;
}

} // namespace

BlobPicture loadPicture(const QByteArray &bytes, PictureFormat format)
{
    BlobPicture picture;
    picture.format = format;
    switch (format) {
    case PictureFormat::Eps:
        picture.image = readWithQt(epsTiffPreview(bytes), "tiff");
        break;
    case PictureFormat::Pcx:
        picture.image = toImage(decodePcx(bytes));
        break;
    case PictureFormat::Pcd:
    case PictureFormat::Metafile:
    case PictureFormat::None:
        throw PictureError(QStringLiteral("This picture format is not read."));
    default:
        // Formats that reach this branch need a name in qtFormatName, so a new one has to be added
        // there as well.
        picture.image = readWithQt(bytes, qtFormatName(format));
        break;
    }
    return picture;
}

// Tries the formats in the order of their enum values and takes the first that reads, so that
// order decides when bytes would suit several. Formats are tried only up to None. If nothing
// reads, the choice comes back without a picture, and for empty bytes without a refusal too.
PictureChoice choosePicture(const QByteArray &bytes)
{
    PictureChoice choice;
    if (bytes.isEmpty())
        return choice;
    for (int f = 0; f < int(PictureFormat::None); ++f) {
        const auto format = PictureFormat(f);
        if (format == PictureFormat::Pcd || format == PictureFormat::Metafile)
            continue;
        try {
            BlobPicture picture = loadPicture(bytes, format);
            if (picture.image.width() + picture.image.height() == 0)
                continue;
            choice.picture = std::move(picture);
            // An earlier format may have left a refusal for its size; it no longer applies once
            // another format has read the bytes.
            choice.refusal.clear();
            return choice;
        } catch (const PictureError &e) {
            // Other errors merely mean that the bytes are not in this format. A picture that is
            // too large is worth reporting, and the last such message is kept.
            if (e.tooLarge())
                choice.refusal = e.message();
        }
    }
    return choice;
}

// Expects the suffix without its point: "JPG" gives Jpeg, ".jpg" gives None.
PictureFormat pictureFormatForSuffix(const QString &suffix)
{
    const QString s = suffix.toLower();
    const auto is = [&s](std::initializer_list<const char *> names) {
        for (const char *n : names) {
            if (s == QLatin1String(n))
                return true;
        }
        return false;
    };
    if (is({"bmp", "dib", "rle"}))
        return PictureFormat::Bmp;
    if (is({"jpg", "jpeg", "jpe", "jfif"}))
        return PictureFormat::Jpeg;
    if (is({"gif"}))
        return PictureFormat::Gif;
    if (is({"tif", "tiff"}))
        return PictureFormat::Tiff;
    if (is({"png"}))
        return PictureFormat::Png;
    if (is({"tga", "vda", "icb", "vst", "win"}))
        return PictureFormat::Tga;
    if (is({"eps", "epsf", "ps"}))
        return PictureFormat::Eps;
    if (is({"pcx", "pcc", "scr"}))
        return PictureFormat::Pcx;
    if (is({"pcd"}))
        return PictureFormat::Pcd;
    if (is({"wmf", "emf"}))
        return PictureFormat::Metafile;
    if (is({"ico", "cur"}))
        return PictureFormat::Ico;
    return PictureFormat::None;
}

// Gif, Png and Pcx pictures are among those that become Bmp. Eps becomes Tiff, since its image was
// read from the TIFF preview. Metafile is passed through although qtFormatName has no name for it,
// so encodePicture refuses it rather than storing it as another format.
PictureFormat storedPictureFormat(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Jpeg:
    case PictureFormat::Tga:
    case PictureFormat::Tiff:
    case PictureFormat::Ico:
    case PictureFormat::Metafile:
        return format;
    case PictureFormat::Eps:
        return PictureFormat::Tiff;
    default:
        return PictureFormat::Bmp;
    }
}

// Returns non-empty bytes or throws, so a caller can replace the stored value with the result
// without testing it.
QByteArray encodePicture(const BlobPicture &picture)
{
    if (picture.isNull())
        throw PictureError(QStringLiteral("There is no picture to store."));
    const PictureFormat format = storedPictureFormat(picture.format);
    QByteArray out;
    if (format == PictureFormat::Tga) {
        out = writeTga(picture.image);
    } else {
        const char *name = qtFormatName(format);
        if (!name)
            throw PictureError(QStringLiteral("This picture format cannot be written."));
        // The buffer writes straight into `out`, which therefore has to outlive it; the emptiness
        // check comes after the buffer has gone.
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, name);
        if (!writer.write(picture.image))
            throw PictureError(writer.errorString());
    }
    if (out.isEmpty())
        throw PictureError(QStringLiteral("The picture could not be written."));
    return out;
}
