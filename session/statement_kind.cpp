#include "session/statement_kind.h"

namespace {

// Upper case for ASCII letters a to z only; every other character stays as it is.
char16_t asciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool matchesAt(QStringView text, qsizetype pos, QLatin1String word)
{
    if (text.size() - pos < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (asciiUpper(text[pos + i].unicode()) != char16_t(word[i].unicode()))
            return false;
    }
    return true;
}

} // namespace

// Compares in place instead of upper-casing a copy: a statement may be hundreds of megabytes.
TStatementKind ClassifyStatement(const QString &text)
{
    const QStringView view(text);
    auto begins = [&](const char *word) {
        return matchesAt(view, 0, QLatin1String(word));
    };
    if (begins("SELECT")) {
        const QLatin1String into("INTO");
        bool hasInto = false;
        for (qsizetype i = 0; !hasInto && i + into.size() <= view.size(); ++i)
            hasInto = matchesAt(view, i, into);
        if (!hasInto)
            return skSelect;
    }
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
