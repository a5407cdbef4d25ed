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

void ResultPage::addJoinedUtf8Lines(const QByteArray &joined, qint64 lines)
{
    Q_UNUSED(lines);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = joined.indexOf('\n', start);
        if (end < 0)
            break;
        addUtf8Line(QByteArrayView(joined).sliced(start, end - start));
        start = end + 1;
    }
    addUtf8Line(QByteArrayView(joined).sliced(start));
}
