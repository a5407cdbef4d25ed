// The PCX decoder over any bytes: a picture of the size its header gives, within the pixel
// limit, or PictureError.

#include "fuzz_support.h"

#include "browse/pcx_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const RasterImage image = decodePcx(bytes);
        FUZZ_CHECK(image.width > 0 && image.height > 0);
        FUZZ_CHECK(qint64(image.width) * image.height <= MaxPicturePixels);
        FUZZ_CHECK(image.pixels.size() == qsizetype(image.width) * image.height);
    } catch (const PictureError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
