#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Appends UTF-8 bytes to out, decoded exactly as QString::fromUtf8 decodes them (invalid
// sequences as U+FFFD, a leading BOM dropped), without a string of their own: listings add
// every value to their line this way.
void appendUtf8(QString &out, QByteArrayView bytes);

// The listing's UTF-8 path: the bytes that decoding with appendUtf8 and encoding again would
// give, appended to out. Valid text without a leading BOM (nearly all of it) is copied as it
// is; anything else takes the round trip. Returns the UTF-16 units of what was appended
// (column widths count those).
qsizetype appendUtf8Bytes(QByteArray &out, QByteArrayView bytes);

// Appends text as UTF-8; a lone surrogate becomes U+FFFD, as the pages' encoders write it.
void appendUtf16AsUtf8(QByteArray &out, QStringView text);

// Length of the well-formed UTF-8 sequence at p (1 to 4), 0 when it is not one: overlong
// forms, surrogates, code points past U+10FFFF and cut sequences are not.
int utf8SequenceLength(const char *p, const char *end);

// UTF-16 units of well-formed UTF-8 (a four-byte sequence is two).
inline qsizetype utf16Units(QByteArrayView utf8)
{
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}
