/*
 * Puts real passwords back into text that was shown masked. Both restore functions pair the n-th
 * shown entry of a name with the n-th real one, mask the real value again and take it only when
 * the result equals what is shown. Text the user changed fails that test and stays.
 */
#include "shell/masked_passwords.h"

#include "session/password_mask.h"

#include <QHash>

namespace {

QString foldedName(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

// The n-th element of `items` whose name folds to `name`, or null.
template<typename T, typename NameOf>
const T *nthNamed(const QList<T> &items, const QString &name, int n, NameOf nameOf)
{
    // n counts down only on entries whose name matches, because && stops before it otherwise.
    for (const T &item : items) {
        if (foldedName(nameOf(item)) == name && n-- == 0)
            return &item;
    }
    return nullptr;
}

} // namespace

QString restoreMaskedPasswords(const QString &shown, const QString &real)
{
    QList<ConnectionPairSpan> realSpans = scanConnectionString(real);
    // The loop below skips shown pairs without a value, so they must not count here either, or the
    // n-th pairs would no longer correspond.
    realSpans.removeIf([](const ConnectionPairSpan &span) { return !span.hasValue; });
    QHash<QString, int> seen;
    QString out;
    qsizetype done = 0;
    for (const ConnectionPairSpan &span : scanConnectionString(shown)) {
        if (!span.hasValue)
            continue;
        const QString name = foldedName(span.name);
        // A new name starts at 0, and the count rises even when no match is found, so the second
        // Password in `shown` is compared with the second in `real` only.
        const ConnectionPairSpan *match = nthNamed(
            realSpans, name, seen[name]++, [](const ConnectionPairSpan &s) { return s.name; });
        if (!match)
            continue;
        const QString shownRaw = shown.mid(span.start, span.valueEnd - span.start);
        const QString realRaw = real.mid(match->start, match->valueEnd - match->start);
        if (shownRaw == realRaw)
            continue;
        // The pair masked on its own gives the text the box showed for it.
        const QString prefix = span.name + QLatin1Char('=');
        if (maskConnectionPasswords(prefix + realRaw).mid(prefix.size()) != shownRaw)
            continue;
        // Copies the untouched text since the last replacement, so separators and blanks between
        // pairs survive exactly.
        out += QStringView(shown).mid(done, span.start - done);
        out += realRaw;
        done = span.valueEnd;
    }
    out += QStringView(shown).mid(done);
    return out;
}

ConnectionPairs maskedPairs(const ConnectionPairs &pairs)
{
    ConnectionPairs masked;
    for (const auto &[name, value] : pairs)
        masked.append({name, maskedPropertyValue(name, value)});
    return masked;
}

ConnectionPairs restoreMaskedPairs(const ConnectionPairs &shown, const ConnectionPairs &real)
{
    using Pair = QPair<QString, QString>;
    QHash<QString, int> seen;
    ConnectionPairs restored;
    for (const Pair &pair : shown) {
        const QString name = foldedName(pair.first);
        const Pair *match
            = nthNamed(real, name, seen[name]++, [](const Pair &p) { return p.first; });
        // A pair that was edited, added or renamed to a name `real` lacks falls through to the
        // other branch and is kept as shown.
        if (match && match->second != pair.second
            && maskedPropertyValue(match->first, match->second) == pair.second)
            restored.append({pair.first, match->second});
        else
            restored.append(pair);
    }
    return restored;
}
