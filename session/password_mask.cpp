#include "session/password_mask.h"

#include "session/connection_string.h"

namespace {

QString quoted(const QString &value, QChar open)
{
    if (open.isNull())
        return value;
    const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
    QString text = value;
    text.replace(close, QString(close) + close);
    return open + text + close;
}

} // namespace

namespace {

// Where the value after the first password key in raw text begins ("...;Pwd = x",
// "'Password=x"), -1 when there is none: in a malformed piece nobody can tell where its
// pairs begin, so any such key counts.
qsizetype afterPasswordKey(QStringView raw)
{
    qsizetype first = -1;
    for (const QLatin1String key : {QLatin1String("password"), QLatin1String("pwd")}) {
        for (qsizetype at = raw.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
             at = raw.indexOf(key, at + 1, Qt::CaseInsensitive)) {
            qsizetype j = at + key.size();
            while (j < raw.size() && raw[j].isSpace())
                ++j;
            if (j < raw.size() && raw[j] == QLatin1Char('=')) {
                if (first < 0 || j + 1 < first)
                    first = j + 1;
                break;
            }
        }
    }
    return first;
}

// Nested "Extended Properties" deeper than this are masked whole.
constexpr int MaxNesting = 8;

QString maskPasswords(const QString &text, int depth)
{
    const QString mask = QLatin1String(PasswordMask);
    QString out;
    qsizetype done = 0;
    const auto replace = [&](qsizetype from, qsizetype to, const QString &replacement) {
        out += QStringView(text).mid(done, from - done);
        out += replacement;
        done = to;
    };
    for (const ConnectionPairSpan &span : scanConnectionString(text)) {
        if (!span.hasValue)
            continue;
        const bool malformed = span.unterminated || span.trailingText;
        if (malformed) {
            // From a malformed piece on nobody can tell where pairs begin, and masking would
            // move its quotes: everything after the first password key there is masked.
            if (isPasswordName(span.name)) {
                replace(span.start, text.size(), mask);
            } else {
                const qsizetype value = afterPasswordKey(QStringView(text).sliced(span.start));
                if (value >= 0)
                    replace(span.start + value, text.size(), mask);
            }
            break;
        }
        if (isPasswordName(span.name)) {
            // Up to the closing quote: what follows it stays as it was.
            if (!span.value.isEmpty())
                replace(span.start, span.valueEnd, mask);
        } else if (isExtendedPropertiesName(span.name)) {
            if (depth >= MaxNesting) {
                replace(span.start, span.valueEnd, mask);
                continue;
            }
            const QString inner = maskPasswords(span.value, depth + 1);
            if (inner != span.value)
                replace(span.start, span.valueEnd, quoted(inner, span.open));
        }
    }
    out += QStringView(text).mid(done);
    return out;
}

} // namespace

QString maskConnectionPasswords(const QString &connectionString)
{
    return maskPasswords(connectionString, 0);
}

QString maskedPropertyValue(const QString &name, const QString &value)
{
    if (isPasswordName(name))
        return value.isEmpty() ? value : QLatin1String(PasswordMask);
    if (!isExtendedPropertiesName(name))
        return value;
    // The property lines split a quoted value at its ';', so a line may keep the opening quote.
    if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))
        return value.front() + maskConnectionPasswords(value.mid(1));
    return maskConnectionPasswords(value);
}
