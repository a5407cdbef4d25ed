// The EPS preview extractor over any bytes: a non-empty part of the input, or PictureError.

#include "fuzz_support.h"

#include "browse/eps_preview.h"
#include "browse/raster_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QByteArray preview = epsTiffPreview(bytes);
        FUZZ_CHECK(!preview.isEmpty());
        FUZZ_CHECK(bytes.contains(preview));
    } catch (const PictureError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
