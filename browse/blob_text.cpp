/*
 * Turns a value's bytes into LF-only text for editing and back into the value's own break on
 * saving. loadBlobText keeps the detected break beside the text, and saveBlobText must be given
 * that break to restore the bytes. A value with mixed breaks is the exception: it is saved with CR
 * LF throughout.
 */
#include "browse/blob_text.h"

LineBreak detectLineBreak(const QByteArray &bytes)
{
    bool crLf = false;
    bool lf = false;
    bool cr = false;
    const qsizetype size = bytes.size();
    const char *data = bytes.constData();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] == '\r') {
            if (i + 1 < size && data[i + 1] == '\n') {
                crLf = true;
                ++i;
            } else {
                cr = true;
            }
        } else if (data[i] == '\n') {
            lf = true;
        }
    }
    if (lf && !cr && !crLf)
        return LineBreak::Lf;
    if (cr && !lf && !crLf)
        return LineBreak::Cr;
    return LineBreak::CrLf;
}

BlobText loadBlobText(const QByteArray &bytes)
{
    BlobText result;
    result.lineBreak = detectLineBreak(bytes);
    // With no CR present the bytes already are LF text and are taken over unchanged. This also
    // covers a value without breaks, whose lineBreak is CrLf.
    if (result.lineBreak == LineBreak::Lf || !bytes.contains('\r')) {
        result.text = bytes;
        return result;
    }
    QByteArray &out = result.text;
    out.reserve(bytes.size());
    const qsizetype size = bytes.size();
    const char *data = bytes.constData();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] == '\r') {
            // One LF per break: "a\r\nb\rc" becomes "a\nb\nc".
            out.append('\n');
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
        } else {
            out.append(data[i]);
        }
    }
    return result;
}

QByteArray saveBlobText(const QByteArray &text, LineBreak lineBreak)
{
    switch (lineBreak) {
    case LineBreak::Lf:
        return text;
    case LineBreak::Cr: {
        QByteArray out = text;
        out.replace('\n', '\r');
        return out;
    }
    case LineBreak::CrLf:
        break;
    }
    QByteArray out;
    // Each LF gains one byte, so "a\nb" reserves 3 + 1 = 4.
    out.reserve(text.size() + text.count('\n'));
    for (const char c : text) {
        if (c == '\n')
            out.append('\r');
        out.append(c);
    }
    return out;
}
