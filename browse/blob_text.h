#pragma once

#include <QByteArray>

// The line break a value's text is written back with.
enum class LineBreak { CrLf, Lf, Cr };

// A value's bytes as the text view holds them: every break turned into LF, and the break the
// value used, so that saving gives the value back.
struct BlobText
{
    QByteArray text; // lines joined by LF; a value ending with a break ends with LF
    LineBreak lineBreak = LineBreak::CrLf;
};

// LF when the value breaks lines only with LF, CR when only with CR; CR LF when it uses CR LF,
// mixes breaks or has none.
LineBreak detectLineBreak(const QByteArray &bytes);
// Splits at CR LF, LF or CR.
BlobText loadBlobText(const QByteArray &bytes);
// The lines of `text` (split at LF) joined by the break; no break after the last line.
QByteArray saveBlobText(const QByteArray &text, LineBreak lineBreak);
