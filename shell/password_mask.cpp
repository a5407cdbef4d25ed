#include "shell/password_mask.h"

#include "session/connection_string.h"

namespace {

bool isExtendedProperties(const QString &name)
{
    return name.trimmed().compare(QLatin1String("Extended Properties"), Qt::CaseInsensitive) == 0;
}

// One pair's name and where its raw value (quotes included) lies, read with the rules of
// parseConnectionString.
struct ValueSpan
{
    QString name;
    QString value; // unquoted
    QChar open;    // the opening quote, or none
    qsizetype start = 0;
    qsizetype end = 0;
};

ValueSpan readValue(const QString &text, qsizetype &i)
{
    const qsizetype n = text.size();
    ValueSpan span;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    span.start = i;
    const QChar open = i < n ? text[i] : QChar();
    if (open == QLatin1Char('"') || open == QLatin1Char('\'') || open == QLatin1Char('{')) {
        span.open = open;
        const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
        for (++i; i < n; ++i) {
            if (text[i] != close) {
                span.value += text[i];
                continue;
            }
            if (i + 1 < n && text[i + 1] == close) {
                span.value += close;
                ++i;
                continue;
            }
            ++i;
            break;
        }
        span.end = i;
        while (i < n && text[i] != QLatin1Char(';'))
            ++i;
    } else {
        while (i < n && text[i] != QLatin1Char(';'))
            ++i;
        span.end = i;
        span.value = text.mid(span.start, i - span.start).trimmed();
    }
    return span;
}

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
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype nameStart = i;
        while (i < n && text[i] != QLatin1Char('=') && text[i] != QLatin1Char(';'))
            ++i;
        const QString name = text.mid(nameStart, i - nameStart);
        if (i < n && text[i] == QLatin1Char('=')) {
            ++i;
            const ValueSpan span = readValue(text, i);
            QString replacement;
            bool replace = false;
            if (isPasswordName(name) && !span.value.isEmpty()) {
                replacement = QLatin1String(PasswordMask);
                replace = true;
            } else if (isExtendedProperties(name)) {
                const QString inner = maskConnectionPasswords(span.value);
                if (inner != span.value) {
                    replacement = quoted(inner, span.open);
                    replace = true;
                }
            }
            if (replace) {
                out += QStringView(text).mid(done, span.start - done);
                out += replacement;
                done = span.end;
            }
        }
        if (i < n && text[i] == QLatin1Char(';'))
            ++i;
    }
    out += QStringView(text).mid(done);
    return out;
}

QString maskedPropertyValue(const QString &name, const QString &value)
{
    if (isPasswordName(name))
        return value.isEmpty() ? value : QLatin1String(PasswordMask);
    if (!isExtendedProperties(name))
        return value;
    // The property lines split a quoted value at its ';', so a line may keep the opening quote.
    if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\'')))
        return value.front() + maskConnectionPasswords(value.mid(1));
    return maskConnectionPasswords(value);
}
