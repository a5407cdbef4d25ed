/*
 * Tries the whole input as UTF-8 first and, when that fails, chooses between UTF-8 and Latin-1 for
 * each line.
 */
#include "common/eight_bit_text.h"

#include <QStringDecoder>

namespace {

bool decodeUtf8(QByteArrayView bytes, QString &out)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = decoder(bytes);
    return !decoder.hasError();
}

} // namespace

QString decodeEightBitText(QByteArrayView bytes)
{
    QString text;
    if (decodeUtf8(bytes, text))
        return text;
    // Line by line: a file written as UTF-8 since may still hold older Latin-1 lines.
    text.clear();
    text.reserve(bytes.size());
    QString line;
    while (!bytes.isEmpty()) {
        qsizetype end = bytes.indexOf('\n');
        // The newline stays with its piece, so line ends are kept; a last line without one runs to
        // the end of the input.
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView piece = bytes.first(end);
        if (decodeUtf8(piece, line))
            text += line;
        else
            text += QString::fromLatin1(piece);
        bytes = bytes.sliced(end);
    }
    return text;
}
