/*
 * Trims, tests and parses text by UTF-16 unit. The QString overload of trimControl() and isBlank()
 * both rest on the view version, which only moves two bounds and copies nothing.
 */
#include "common/text_rules.h"

namespace {

bool isControlBlank(QChar c)
{
    return c.unicode() <= 32;
}

} // namespace

QStringView trimControl(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isControlBlank(text[begin]))
        ++begin;
    while (end > begin && isControlBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimControl(const QString &text)
{
    const QStringView trimmed = trimControl(QStringView(text));
    // Nothing was cut, so the string itself goes back and shares its data.
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

bool isBlank(const QString &text)
{
    return trimControl(QStringView(text)).isEmpty();
}

int fixedNumber(QStringView text, qsizetype at, int count)
{
    if (at < 0 || at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        // "07" gives 0, then 0 * 10 + 7 = 7.
        value = value * 10 + (c - u'0');
    }
    return value;
}
