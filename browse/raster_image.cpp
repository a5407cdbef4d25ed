/*
 * Refuses a picture by its claimed size, with a PictureError marked tooLarge.
 */
#include "browse/raster_image.h"

void checkPictureSize(qint64 width, qint64 height)
{
    // 8192 × 4096 equals the limit and passes; so do zero and negative sizes.
    if (width > 0 && height > 0 && width * height > MaxPicturePixels)
        throw PictureError(QStringLiteral("The picture is too large to show: %1 × %2 pixels "
                                          "(at most %3 pixels).")
                               .arg(width)
                               .arg(height)
                               .arg(MaxPicturePixels),
                           true);
}
