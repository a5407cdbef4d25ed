#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

// Pictures larger than this many pixels are refused: a header can claim any size.
inline constexpr qint64 MaxPicturePixels = qint64(1) << 25;

// A decoded picture: rows of 0xAARRGGBB pixels, top row first.
struct RasterImage
{
    int width = 0;
    int height = 0;
    QList<quint32> pixels;
};

// A picture that cannot be read; the text says why.
class PictureError : public std::runtime_error
{
public:
    explicit PictureError(const QString &message, bool tooLarge = false)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_tooLarge(tooLarge)
    {}
    const QString &message() const { return m_message; }
    // The picture was recognised but is above MaxPicturePixels.
    bool tooLarge() const { return m_tooLarge; }

private:
    QString m_message;
    bool m_tooLarge = false;
};

// Throws PictureError when width × height is above MaxPicturePixels.
void checkPictureSize(qint64 width, qint64 height);
