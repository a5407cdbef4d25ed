#pragma once

#include <QString>
#include <QStringView>

// The text without the characters with codes 0 to 32 at both ends. Unlike QString::trimmed(),
// NUL and the other control characters count as blanks and Unicode spaces do not.
QString trimControl(const QString &text);
QStringView trimControl(QStringView text);

// True when the text is empty after trimControl().
bool isBlank(const QString &text);

// Reads exactly count digits at text[at]; -1 when they are not there.
int fixedNumber(QStringView text, qsizetype at, int count);
