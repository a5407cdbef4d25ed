/*
 * Holds a value's bytes for overtyping and renders them as offsets, hex pairs and characters.
 * typeNibble and typeChar check their input and then write through setByte, which keeps the
 * changed offsets and the modified flag in step with the bytes.
 */
#include "browse/hex_document.h"

void HexDocument::load(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_changed.clear();
    m_modified = false;
}

void HexDocument::setModified(bool modified)
{
    m_modified = modified;
    // Setting the flag to true leaves the recorded offsets alone.
    if (!modified)
        m_changed.clear();
}

int HexDocument::hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Does no range check; callers must have tested the offset. Typing the value a byte already has
// still marks it as changed.
void HexDocument::setByte(qint64 offset, uchar value)
{
    m_bytes[offset] = char(value);
    m_changed.insert(offset);
    m_modified = true;
}

bool HexDocument::typeNibble(qint64 offset, bool high, QChar digit)
{
    const int value = hexDigitValue(digit);
    if (value < 0 || offset < 0 || offset >= size())
        return false;
    const uchar old = uchar(m_bytes.at(offset));
    // For an old byte 0x3A and the digit '5', the high half gives 0x5A and the low half 0x35.
    setByte(offset, high ? uchar((value << 4) | (old & 0x0F)) : uchar((old & 0xF0) | value));
    return true;
}

bool HexDocument::typeChar(qint64 offset, QChar c)
{
    if (c.unicode() > 0xFF || offset < 0 || offset >= size())
        return false;
    setByte(offset, uchar(c.unicode()));
    return true;
}

QString HexDocument::offsetText(qint64 offset) const
{
    // The width follows the size of the value and not the offset, so all rows line up.
    const int digits = size() > 0xFFFFFFFFLL ? 16 : 8;
    return QStringLiteral("0x")
           + QString::number(offset, 16).toUpper().rightJustified(digits, u'0');
}

QChar HexDocument::textChar(uchar byte)
{
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0))
        return u'.';
    return QChar(char16_t(byte));
}

QString HexDocument::hexText(qint64 from, qint64 to) const
{
    static const char digits[] = "0123456789ABCDEF";
    // `from` is clamped first because it is the lower bound for `to`; a reversed range thus gives
    // an empty string.
    from = qBound<qint64>(0, from, size());
    to = qBound<qint64>(from, to, size());
    QString out;
    out.reserve((to - from) * 3);
    for (qint64 i = from; i < to; ++i) {
        const uchar b = uchar(m_bytes.at(i));
        if (i > from)
            out.append(u' ');
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 15]));
    }
    return out;
}
