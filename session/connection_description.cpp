/*
 * Turns connection strings into what the windows show: a description, a caption, a user text and a
 * property list with passwords masked. The text is cut into name=value lines by simple rules of
 * its own, and propertyValue() looks names up in them. Masking also runs the connection-string
 * scanner over the same text and compares offsets, because the two cut quoted values differently.
 * The last two functions convert between a source string and the dialog's fields, and must agree
 * on the prefix and the folder.
 */
#include "session/connection_description.h"

#include "session/connection_string.h"
#include "session/password_mask.h"

#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

const QLatin1String FileNamePrefix("FILE NAME=");
constexpr int MaxFileNameLength = 260;

bool isPathSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':');
}

// Gives -1 without a separator, so that the position plus one is 0 and the whole text counts as
// the file name.
qsizetype lastSeparator(const QString &text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (isPathSeparator(text[i]))
            return i;
    }
    return -1;
}

// One property line and where it lies in the text it was split from.
struct PropertyLine
{
    // The text without its outer quotes and with doubled quotes halved, so its length can differ
    // from end - start.
    QString text;
    // Offsets into the raw text: start is on the opening quote if there is one, end is one past
    // the piece and before its ';'.
    qsizetype start = 0;
    qsizetype end = 0;
};

// Only a quote that begins a piece protects a ';'. Thus a=1;"b=2;3"; gives the lines a=1, b=2;3
// and an empty one, while Password="a;b" is cut into Password="a and b". Text right after a
// closing quote starts a line of its own, and a quote left open runs to the end.
QList<PropertyLine> splitPropertyLines(const QString &text)
{
    QList<PropertyLine> lines;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        PropertyLine line;
        line.start = i;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        line.text += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                line.text += text[i++];
            }
        } else {
            while (i < n && text[i] != QLatin1Char(';'))
                ++i;
            line.text = text.mid(line.start, i - line.start);
        }
        line.end = i;
        lines.append(std::move(line));
        if (i < n && text[i] == QLatin1Char(';')) {
            // A ';' at the very end is followed by one more, empty piece; the loop would stop
            // before adding it.
            if (i + 1 == n)
                lines.append(PropertyLine{QString(), n, n});
            ++i;
        }
    }
    return lines;
}

QStringList splitProperties(const QString &text)
{
    QStringList lines;
    for (PropertyLine &line : splitPropertyLines(text))
        lines.append(std::move(line.text));
    return lines;
}

} // namespace

// The first match wins and lines without '=' are passed over. The value starts after the first
// '=', so Password=a=b gives a=b. Names are compared untrimmed: a blank before the name prevents a
// match.
QString propertyValue(const QStringList &properties, const QString &name)
{
    for (const QString &line : properties) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

QString DescribeConnection(const QString &connectionString, QStringList &properties)
{
    properties = splitProperties(connectionString);
    const QString dataSource = propertyValue(properties, QStringLiteral("Data Source"));
    const QString catalog = propertyValue(properties, QStringLiteral("Initial Catalog"));
    const QString fileName = propertyValue(properties, QStringLiteral("Initial File Name"));
    QString description;
    // Both values go into one arg() call, so that a "%2" inside the data source is not taken for a
    // place marker.
    if (!catalog.isEmpty())
        description = QStringLiteral("\\\\%1\\%2").arg(dataSource, catalog);
    else if (!fileName.isEmpty())
        description = QStringLiteral("\\\\%1 - %2").arg(dataSource, fileName);
    else
        description = dataSource;
    if (description.isEmpty())
        description = propertyValue(properties, QStringLiteral("Database File"));
    return description;
}

QString describedConnectionString(const QString &connectionString)
{
    try {
        // Resolving a "FILE NAME=" source reads the file from disk, so this can fail for reasons
        // outside the string.
        const ConnectionTarget target = resolveConnectionString(connectionString);
        if (target.kind == ProviderKind::Odbc)
            return adoStringForOdbc(target.odbcString);
        if (target.kind == ProviderKind::PostgreSQL) {
            const QString described = target.pg.described();
            return described.isEmpty() ? connectionString : described;
        }
        // Here the target is SQLite. Only a data link source is rebuilt from its pairs; a string
        // typed directly keeps its own spelling.
        if (connectionString.trimmed().startsWith(FileNamePrefix, Qt::CaseInsensitive))
            return joinConnectionString(target.pairs);
    } catch (const std::exception &) {
        // Described as it stands: opening it reports what is wrong.
    }
    return connectionString;
}

// Example: in Uid=u;Password="a;b" the scanner finds the password value at 15 to 20, and the split
// gives lines starting at 0, 6 and 18. The line at 18, b", lies inside the value and is masked
// whole. The line at 6 starts before it, so it keeps its name and only its value is masked.
QList<PropertyRow> maskedPropertyRows(const QString &connectionString)
{
    // The raw value spans of the pairs whose values are secret.
    QList<QPair<qsizetype, qsizetype>> secrets;
    for (const ConnectionPairSpan &span : scanConnectionString(connectionString)) {
        // A pair counts as secret when masking would change its value, which leaves that decision
        // to maskedPropertyValue() alone.
        if (span.hasValue && span.valueEnd > span.start
            && maskedPropertyValue(span.name, span.value) != span.value)
            secrets.append({span.start, span.valueEnd});
    }
    const QList<PropertyLine> lines = splitPropertyLines(connectionString);
    QStringList properties;
    for (const PropertyLine &line : lines)
        properties.append(line.text);

    QList<PropertyRow> rows;
    for (const PropertyLine &line : lines) {
        const QString name = line.text.section(QLatin1Char('='), 0, 0);
        bool inSecret = false;
        for (const auto &[start, end] : secrets)
            inSecret = inSecret || (line.start >= start && line.start < end);
        if (inSecret)
            rows.append({QLatin1String(PasswordMask), QLatin1String(PasswordMask)});
        else
            rows.append({name, maskedPropertyValue(name, propertyValue(properties, name))});
    }
    return rows;
}

// A text that ends in a separator gives "". The description \\srv\db gives db.
QString lastPathElement(const QString &text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == u'\\' || c == u'/' || c == u':')
            return text.mid(i + 1);
    }
    return text;
}

QString connectedCaption(const QString &description)
{
    return QStringLiteral("[%1] - %2")
        .arg(lastPathElement(description), QLatin1String(ProductName));
}

QString captionFor(const QString &description)
{
    return connectedCaption(description);
}

QString userStatusText(const QStringList &properties,
                       const QString &domainOrComputer,
                       const QString &loginName)
{
    // "User ID" is preferred; "Uid" counts only when that is missing or empty.
    QString user = propertyValue(properties, QStringLiteral("User ID"));
    if (user.isEmpty())
        user = propertyValue(properties, QStringLiteral("Uid"));
    if (!user.isEmpty())
        return QStringLiteral("User: %1  ").arg(user);
    return QStringLiteral("User: %1\\%2  ").arg(domainOrComputer.toUpper(), loginName);
}

QString userStatusText(const QStringList &properties)
{
    return userStatusText(properties, computerName(), loginName());
}

QString computerName()
{
    return QSysInfo::machineHostName().toUpper();
}

QString loginName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() may give -1 when there is no fixed limit, hence the fallback size. The entry's
    // strings lie in this buffer, so the name is copied into a QString before it goes.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry = {};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

QString dataLinkFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(data).filePath(QStringLiteral("Data Links"));
}

ConnectionSource splitConnectionSource(const QString &source, const QString &dataLinkFolder)
{
    ConnectionSource result;
    if (!source.startsWith(FileNamePrefix)) {
        result.connString = source;
        return result;
    }
    result.useDataLink = true;
    const QString file = source.mid(FileNamePrefix.size(), MaxFileNameLength);
    const qsizetype sep = lastSeparator(file);
    // Only a file directly in the folder is shortened: with the folder /d/Data Links, the path
    // /d/Data Links/a.udl becomes a.udl, but /d/Data Links/x/a.udl stays whole.
    // composeConnectionSource() puts the folder back.
    if (file.left(sep + 1) == dataLinkFolder + QLatin1Char('/'))
        result.dataLinkName = file.mid(sep + 1);
    else
        result.dataLinkName = file;
    return result;
}

QString composeConnectionSource(bool useDataLink,
                                const QString &dataLinkName,
                                const QString &connString,
                                const QString &dataLinkFolder)
{
    if (!useDataLink)
        return connString;
    // Any separator, a ':' too, marks the name as a path that is used as it stands.
    if (lastSeparator(dataLinkName) >= 0)
        return FileNamePrefix + dataLinkName;
    return FileNamePrefix + dataLinkFolder + QLatin1Char('/') + dataLinkName;
}
