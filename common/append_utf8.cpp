/*
 * Converts between UTF-8 and UTF-16 directly at the end of a caller's buffer. Both converters grow
 * the buffer first, copy the leading ASCII by hand, hand the rest to Qt's codec and cut off the
 * unused tail. appendUtf8Bytes checks its input with utf8SequenceLength and goes through both
 * converters only when the bytes cannot be copied as they stand.
 */
#include "common/append_utf8.h"

#include <QStringDecoder>
#include <QStringEncoder>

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
    // The bytes 61 C3 A9 grow the string by three units but decode to two, so one spare unit is
    // cut here.
    out.truncate(end - out.constData());
}

// p must lie before end, because the first byte is read without a check.
int utf8SequenceLength(const char *p, const char *end)
{
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80)
        return 1;
    // A position at or past end reads as 0, which is no continuation byte, so a cut sequence fails
    // the tests below without a read beyond the input.
    const auto at = [&](int k) {
        return p + k < end ? static_cast<unsigned char>(p[k]) : 0u;
    };
    const auto tail = [](unsigned b) {
        return (b & 0xC0) == 0x80;
    };
    const unsigned b1 = at(1);
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return tail(b1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // No overlong forms (E0 80..9F), no surrogates (ED A0..BF).
        const bool second = b0 == 0xE0   ? (b1 >= 0xA0 && b1 <= 0xBF)
                            : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                         : tail(b1);
        return second && tail(at(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // U+10000 to U+10FFFF only.
        const bool second = b0 == 0xF0   ? (b1 >= 0x90 && b1 <= 0xBF)
                            : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                         : tail(b1);
        return second && tail(at(2)) && tail(at(3)) ? 4 : 0;
    }
    // What is left cannot start a sequence: continuation bytes 80 to BF, C0 and C1 (overlong forms
    // only), and F5 to FF.
    return 0;
}

void appendUtf16AsUtf8(QByteArray &out, QStringView text)
{
    // Most values are short and ASCII: narrowed here, the encoder's set-up costs more.
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *to = out.data() + at;
    const char16_t *from = text.utf16();
    qsizetype i = 0;
    for (; i < text.size() && from[i] < 0x80; ++i)
        to[i] = char(from[i]);
    if (i == text.size())
        return;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QStringView rest = text.sliced(i);
    // One byte per unit no longer suffices after the first non-ASCII unit, so the buffer grows to
    // the encoder's upper bound. This may move the data, hence the fresh out.data() below instead
    // of the earlier pointer.
    out.resize(at + i + encoder.requiredSpace(rest.size()));
    char *end = encoder.appendToBuffer(out.data() + at + i, rest);
    out.truncate(end - out.constData());
}

qsizetype appendUtf8Bytes(QByteArray &out, QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    qsizetype units = 0;
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            ++units;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        // A leading BOM is dropped by the decoder.
        if (length == 0 || (p == bytes.data() && bytes.startsWith("\xEF\xBB\xBF"))) {
            QString text;
            // Nothing has been appended yet, so the whole input can be converted again from its
            // start, and the units counted so far are dropped in favour of the decoded size.
            appendUtf8(text, bytes);
            appendUtf16AsUtf8(out, text);
            return text.size();
        }
        p += length;
        units += length == 4 ? 2 : 1;
    }
    out.append(bytes.data(), bytes.size());
    return units;
}
