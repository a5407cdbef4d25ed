#pragma once

#include "browse/raster_image.h"

#include <QByteArray>

// ZSoft PCX: 1, 2, 4 or 8 bits per pixel in 1 to 4 planes (monochrome, CGA, EGA, 256
// colours with the palette at the end, 24-bit RGB, 32-bit RGBA), run-length coded or plain.
// Throws PictureError for anything else, for a picture above MaxPicturePixels (before any
// pixel memory is taken) and for data that ends before the last row.
RasterImage decodePcx(const QByteArray &bytes);
