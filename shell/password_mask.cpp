#include "shell/password_mask.h"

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

QString maskConnectionPasswords(const QString &connectionString)
{
    const QString &text = connectionString;
    QString out;
    qsizetype done = 0;
    for (const ConnectionPairSpan &span : scanConnectionString(text)) {
        if (!span.hasValue)
            continue;
        QString replacement;
        if (isPasswordName(span.name) && !span.value.isEmpty()) {
            replacement = QLatin1String(PasswordMask);
        } else if (isExtendedPropertiesName(span.name)) {
            const QString inner = maskConnectionPasswords(span.value);
            if (inner == span.value)
                continue;
            replacement = quoted(inner, span.open);
        } else {
            continue;
        }
        // Up to the closing quote: what follows it stays as it was.
        out += QStringView(text).mid(done, span.start - done);
        out += replacement;
        done = span.valueEnd;
    }
    out += QStringView(text).mid(done);
    return out;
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
