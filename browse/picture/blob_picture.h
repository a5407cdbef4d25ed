#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The picture formats in the order a value is tried against them.
enum class PictureFormat { Bmp, Jpeg, Gif, Tiff, Png, Tga, Eps, Pcx, Pcd, Metafile, Ico, None };

// A shown picture and the format it was read as.
struct BlobPicture
{
    QImage image;
    PictureFormat format = PictureFormat::None;

    bool isNull() const { return image.isNull(); }
};

// Reads the bytes as the one format; throws PictureError when they are no such picture, when
// the picture is larger than MaxPicturePixels, or for PCD and metafiles, which are not read.
BlobPicture loadPicture(const QByteArray &bytes, PictureFormat format);

struct PictureChoice
{
    BlobPicture picture; // null when no format loads
    QString refusal;     // why a picture that was recognised is not shown (too large)
};
// Tries every format in order and takes the first that loads.
PictureChoice choosePicture(const QByteArray &bytes);

// The format a file's extension names (case ignored); None when it names none.
PictureFormat pictureFormatForSuffix(const QString &suffix);
// The format a picture read as `format` is written in: BMP, GIF, PNG, PCX and PCD as BMP,
// JPEG, Targa, TIFF and icons in their own, an EPS preview as TIFF.
PictureFormat storedPictureFormat(PictureFormat format);
// The picture in its stored format. Throws PictureError for a null picture or a failed
// writer: the result is never empty.
QByteArray encodePicture(const BlobPicture &picture);
