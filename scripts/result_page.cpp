/*
 * Default line operations that all end in addLine(), so a page that keeps QString lines need not
 * override them. A joined block is cut at LF and each piece is decoded by addUtf8Line().
 * appendWithLfBreaks() stands apart and works on bytes alone.
 */
#include "scripts/result_page.h"

#include <QStringDecoder>

void ResultPage::addText(const QString &text)
{
    if (text.isEmpty())
        return;
    qsizetype size = text.size();
    // CR LF is tested first: the LF test alone would leave the CR of "a\r\n" behind. Only one
    // break goes, so "\n" still adds one empty line.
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
    // The rest is added even when empty: "a\n" stands for two lines, "a" and "".
    addUtf8Line(QByteArrayView(joined).sliced(start));
}

qint64 appendWithLfBreaks(QByteArray &out, QByteArrayView text)
{
    // Most lines hold no break: two vector searches are cheaper than a look at each byte.
    if (!text.contains('\n') && !text.contains('\r')) {
        out.append(text);
        return 0;
    }
    qint64 breaks = 0;
    const char *chars = text.data();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = chars[i];
        if (c != '\n' && c != '\r')
            continue;
        out.append(text.sliced(start, i - start));
        out += '\n';
        ++breaks;
        // Skips the LF of a pair, so "a\r\nb" becomes "a\nb" with one break counted, not two.
        if (c == '\r' && i + 1 < size && chars[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    out.append(text.sliced(start));
    return breaks;
}
