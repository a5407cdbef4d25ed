#include "scripts/result_page.h"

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
