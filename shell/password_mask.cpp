#include "shell/password_mask.h"

#include "session/connection_string.h"

#include <QRegularExpression>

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

// A password key anywhere in raw text ("...;Pwd = x", "'Password=x"): in a malformed piece
// nobody can tell where its pairs begin, so any such key counts.
const QRegularExpression &passwordKey()
{
    static const QRegularExpression key(QStringLiteral("(?:password|pwd)\\s*="),
                                        QRegularExpression::CaseInsensitiveOption);
    return key;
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
        if (isPasswordName(span.name)) {
            // Up to the closing quote: what follows it stays as it was, unless it is text.
            if (malformed)
                replace(span.start, span.end, mask);
            else if (!span.value.isEmpty())
                replace(span.start, span.valueEnd, mask);
        } else if (malformed) {
            // Searched within the piece only, so many malformed pieces stay linear.
            const QRegularExpressionMatch key
                = passwordKey().match(QStringView(text).mid(span.start, span.end - span.start));
            if (key.hasMatch())
                replace(span.start + key.capturedEnd(), span.end, mask);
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
