// Connection strings and data link files from any bytes: scanning, parsing, joining, masking,
// describing and resolving. A malformed string may raise DbError; nothing else may escape, and
// masking must leave no password readable.

#include "fuzz_support.h"

#include "session/connection_description.h"
#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/password_mask.h"

namespace {

// Every non-empty password in a masked string reads as the mask (text after a closing quote
// may follow it), also inside "Extended Properties".
void checkMasked(const QString &masked, int depth)
{
    FUZZ_CHECK(depth < 64);
    for (const ConnectionPairSpan &span : scanConnectionString(masked)) {
        if (isPasswordName(span.name) && !span.value.isEmpty())
            FUZZ_CHECK(span.value.startsWith(QLatin1String(PasswordMask)));
        else if (isExtendedPropertiesName(span.name))
            checkMasked(span.value, depth + 1);
    }
}

// "FILE NAME=" reads another file; the target must not wander off into the file system.
bool namesAFile(const QString &text)
{
    QString squeezed = text;
    squeezed.remove(QLatin1Char(' '));
    return squeezed.contains(QLatin1String("filename"), Qt::CaseInsensitive);
}

void exercise(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype previousEnd = 0;
    for (const ConnectionPairSpan &span : scanConnectionString(text)) {
        FUZZ_CHECK(previousEnd <= span.start);
        FUZZ_CHECK(span.start <= span.valueEnd && span.valueEnd <= span.end && span.end <= n);
        previousEnd = span.end;
    }

    const ConnectionPairs pairs = parseConnectionString(text);
    // Joining keeps every value whole: a ';' in a value never starts a new pair.
    FUZZ_CHECK(parseConnectionString(joinConnectionString(pairs)) == pairs);
    for (const auto &[name, value] : pairs) {
        FUZZ_CHECK(pairValue(pairs, name) == value || hasPair(pairs, name));
        (void)maskedPropertyValue(name, value);
    }

    const QString masked = maskConnectionPasswords(text);
    checkMasked(masked, 0);

    QStringList properties;
    const QString description = DescribeConnection(text, properties);
    (void)captionFor(description);
    (void)userStatusText(properties, QStringLiteral("HOST"), QStringLiteral("user"));
    for (const QString &line : std::as_const(properties)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        (void)maskedPropertyValue(line.left(eq), eq < 0 ? QString() : line.mid(eq + 1));
    }
    const ConnectionSource source = splitConnectionSource(text, QStringLiteral("/links"));
    (void)composeConnectionSource(
        source.useDataLink, source.dataLinkName, source.connString, QStringLiteral("/links"));

    if (namesAFile(text))
        return;
    const ConnectionTarget target = resolveConnectionString(text);
    if (target.kind == ProviderKind::Odbc)
        (void)adoStringForOdbc(target.odbcString);
}

void exerciseCatching(const QString &text)
{
    try {
        exercise(text);
    } catch (const DbError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    exerciseCatching(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));

    // The same bytes as a data link file, when they may be one: reading a file is slow, and
    // anything else is refused at once.
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!bytes.startsWith("\xFF\xFE") && !bytes.toLower().contains("[oledb]"))
        return 0;
    const QString path = fuzzFile("link.udl", data, size);
    try {
        exerciseCatching(readDataLinkFile(path));
    } catch (const DbError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
