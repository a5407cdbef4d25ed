#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// The bytes of the hex view and the bytes typed over since the last load. Rows hold 16 bytes.
// Editing overwrites; the size never changes.
class HexDocument
{
public:
    static constexpr int BytesPerRow = 16;

    // Shares the bytes (no copy until the first edit).
    void load(const QByteArray &bytes);
    const QByteArray &bytes() const { return m_bytes; }
    qint64 size() const { return m_bytes.size(); }
    qint64 rowCount() const { return (size() + BytesPerRow - 1) / BytesPerRow; }

    // True once a byte was typed over since the last load (or setModified(false)).
    bool modified() const { return m_modified; }
    void setModified(bool modified);
    bool isChanged(qint64 offset) const { return m_changed.contains(offset); }

    // Overwrites the high or low half of the byte at offset with a hex digit; false when the
    // character is no hex digit or the offset is outside the value.
    bool typeNibble(qint64 offset, bool high, QChar digit);
    // Overwrites the byte with a character of code 0 to 255; false otherwise.
    bool typeChar(qint64 offset, QChar c);

    // "0x" and eight hex digits (more for a value beyond 4 GiB).
    QString offsetText(qint64 offset) const;
    // The character the text column shows for a byte: the byte's own character, a dot for
    // the control codes that draw nothing.
    static QChar textChar(uchar byte);
    static int hexDigitValue(QChar c);
    // The bytes from..to (exclusive) as hex pairs separated by blanks.
    QString hexText(qint64 from, qint64 to) const;

private:
    void setByte(qint64 offset, uchar value);

    QByteArray m_bytes;
    QSet<qint64> m_changed;
    bool m_modified = false;
};
