#include "session/statement_kind.h"

namespace {

QString asciiUpper(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return out;
}

} // namespace

TStatementKind ClassifyStatement(const QString &text)
{
    const QString upper = asciiUpper(text);
    auto begins = [&](const char *word) { return upper.startsWith(QLatin1String(word)); };
    if (begins("SELECT") && !upper.contains(QLatin1String("INTO")))
        return skSelect;
    if (begins("DELETE"))
        return skDelete;
    if (begins("UPDATE"))
        return skUpdate;
    if (begins("INSERT"))
        return skInsert;
    if (begins("CREATE") || begins("DROP") || begins("ALTER"))
        return skDDL;
    return skOther;
}
