#pragma once

#include <QByteArrayView>
#include <QString>

// Text of a file the program keeps (history): UTF-8, or from older versions and other tools
// the 8-bit code page (Latin-1). Each line that is not valid UTF-8 is read as Latin-1, so
// nothing turns into U+FFFD and is lost at the next write (which writes UTF-8).
QString decodeEightBitText(QByteArrayView bytes);
