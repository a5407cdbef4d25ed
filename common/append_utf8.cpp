#include "common/append_utf8.h"

#include <QStringDecoder>

void appendUtf8(QString &out, QByteArrayView bytes)
{
    const qsizetype at = out.size();
    // UTF-16 units never outnumber UTF-8 bytes.
    out.resize(at + bytes.size());
    QChar *to = out.data() + at;
    const char *from = bytes.data();
    const qsizetype size = bytes.size();
    // Most values are short and ASCII: widened here, the decoder's set-up costs more.
    qsizetype i = 0;
    while (i < size && static_cast<unsigned char>(from[i]) < 0x80) {
        to[i] = QLatin1Char(from[i]);
        ++i;
    }
    if (i == size)
        return;
    // A BOM is dropped only at the very start, as QString::fromUtf8 does.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           i == 0 ? QStringDecoder::Flag::Stateless
                                  : QStringDecoder::Flag::Stateless
                                        | QStringDecoder::Flag::ConvertInitialBom);
    const QChar *end = decoder.appendToBuffer(to + i, bytes.sliced(i));
    out.truncate(end - out.constData());
}
