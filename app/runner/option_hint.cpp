/*
 * Finds the known option name closest to a mistyped one by scoring each candidate with an edit
 * distance and keeping the lowest score within a limit that grows with the name's length.
 */
#include "app/runner/option_hint.h"

#include <algorithm>
#include <vector>

namespace {

// Insertions, deletions, substitutions and swaps of two neighbours.
qsizetype editDistance(const QString &a, const QString &b)
{
    // d[i][j] is the cost of turning the first i letters of a into the first j of b. Row 0 and
    // column 0 are pure insertions or deletions, hence the extra row and column.
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    std::vector<std::vector<qsizetype>> d(size_t(n + 1), std::vector<qsizetype>(size_t(m + 1)));
    for (qsizetype i = 0; i <= n; ++i)
        d[size_t(i)][0] = i;
    for (qsizetype j = 0; j <= m; ++j)
        d[0][size_t(j)] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const qsizetype cost = a[i - 1] == b[j - 1] ? 0 : 1;
            qsizetype best = std::min({d[size_t(i - 1)][size_t(j)] + 1,
                                       d[size_t(i)][size_t(j - 1)] + 1,
                                       d[size_t(i - 1)][size_t(j - 1)] + cost});
            // Swapped neighbours cost 1: "tabel" against "table" gives 1, not 2. The guards on i
            // and j keep the -2 indexes in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[size_t(i - 2)][size_t(j - 2)] + 1);
            d[size_t(i)][size_t(j)] = best;
        }
    }
    return d[size_t(n)][size_t(m)];
}

} // namespace

QString nearestOption(const QString &unknown, const QStringList &known)
{
    const QString wanted = unknown.toLower();
    if (wanted.isEmpty())
        return {};
    QString best;
    qsizetype bestDistance = 0;
    for (const QString &name : known) {
        const QString candidate = name.toLower();
        // A prefix names its option unless another one starts the same way.
        const qsizetype distance = candidate.startsWith(wanted) && wanted.size() >= 3
                                       ? 0
                                       : editDistance(wanted, candidate);
        // Integer division: 5 letters allow 1 edit, 9 or more allow 3, under 3 letters none.
        const qsizetype limit
            = std::min<qsizetype>(3, std::max(wanted.size(), candidate.size()) / 3);
        if (distance > limit && distance != 0)
            continue;
        // The strict comparison keeps the first listed name on a tie.
        if (best.isEmpty() || distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best.isEmpty() ? QString() : QStringLiteral("--") + best;
}
