#pragma once

#include <QByteArray>

// The TIFF preview of an EPS file with the binary DOS header (C5 D0 D3 C6). Throws
// PictureError when the header is missing or names no TIFF preview inside the file.
QByteArray epsTiffPreview(const QByteArray &bytes);
