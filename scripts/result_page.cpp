#include "scripts/result_page.h"

#include <QStringDecoder>

void ResultPage::addText(const QString &text)
{
    if (text.isEmpty())
        return;
    qsizetype size = text.size();
    if (text.endsWith(QLatin1String("\r\n")))
        size -= 2;
    else if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        size -= 1;
    addLine(size == text.size() ? text : text.first(size));
}

void ResultPage::addUtf8Line(QByteArrayView text)
{
    // A BOM at the start is text here, not a mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless
                               | QStringDecoder::Flag::ConvertInitialBom);
    addLine(decoder.decode(text));
}
