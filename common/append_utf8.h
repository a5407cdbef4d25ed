#pragma once

#include <QByteArrayView>
#include <QString>

// Appends UTF-8 bytes to out, decoded exactly as QString::fromUtf8 decodes them (invalid
// sequences as U+FFFD, a leading BOM dropped), without a string of their own: listings add
// every value to their line this way.
void appendUtf8(QString &out, QByteArrayView bytes);
