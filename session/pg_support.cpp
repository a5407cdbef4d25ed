#include "session/pg_support.h"

#include "session/connection_string.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QTime>

#include <libpq-fe.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// pg_type OIDs of the built-in types mapped below.
enum : unsigned {
    BoolOid = 16,
    ByteaOid = 17,
    CharOid = 18,
    NameOid = 19,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    OidOid = 26,
    Float4Oid = 700,
    Float8Oid = 701,
    MoneyOid = 790,
    InetOid = 869,
    CidrOid = 650,
    BpcharOid = 1042,
    VarcharOid = 1043,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestamptzOid = 1184,
    IntervalOid = 1186,
    NumericOid = 1700,
    UuidOid = 2950,
};

// Type modifiers of character types hold the length plus this header size.
constexpr int VarHeader = 4;

bool nameIs(const QString &name, const char *key)
{
    return name.trimmed().compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
}

void add(PgConnectParams &p, const QString &keyword, const QString &value)
{
    p.keywords.append(keyword);
    p.values.append(value);
}

// Defaults that the user's own keywords override (they come later).
void addDefaults(PgConnectParams &p)
{
    add(p, QStringLiteral("connect_timeout"), QStringLiteral("30"));
    add(p, QStringLiteral("fallback_application_name"), QStringLiteral("Welkor"));
}

// Values are read as UTF-8 whatever the user's environment asks for.
void addEncoding(PgConnectParams &p)
{
    add(p, QStringLiteral("client_encoding"), QStringLiteral("UTF8"));
}

// "host", "host:port", "[v6]:port"; a socket folder (starting with '/') has no port.
QPair<QString, QString> splitHostPort(const QString &item)
{
    const QString text = item.trimmed();
    if (text.startsWith(QLatin1Char('/')))
        return {text, QString()};
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close > 0) {
            const QString host = text.mid(1, close - 1);
            const QString rest = text.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                return {host, rest.mid(1)};
            return {host, QString()};
        }
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && text.indexOf(QLatin1Char(':')) == colon)
        return {text.left(colon), text.mid(colon + 1)};
    return {text, QString()};
}

} // namespace

bool isPostgresUri(const QString &text)
{
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || t.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

PgConnectParams pgParamsFromPairs(const QList<QPair<QString, QString>> &pairs)
{
    PgConnectParams p;
    addDefaults(p);
    p.userFirst = p.keywords.size();
    for (const auto &[name, value] : pairs) {
        const QString &n = name; // clang 14 cannot capture a structured binding
        if (nameIs(n, "Provider") || nameIs(n, "Persist Security Info"))
            continue;
        if (nameIs(n, "Data Source")) {
            QStringList hosts;
            QStringList ports;
            bool anyPort = false;
            for (const QString &item : value.split(QLatin1Char(','))) {
                const auto [host, port] = splitHostPort(item);
                hosts.append(host);
                ports.append(port);
                anyPort = anyPort || !port.isEmpty();
            }
            add(p, QStringLiteral("host"), hosts.join(QLatin1Char(',')));
            if (anyPort)
                add(p, QStringLiteral("port"), ports.join(QLatin1Char(',')));
        } else if (nameIs(n, "Initial Catalog")) {
            add(p, QStringLiteral("dbname"), value);
        } else if (nameIs(n, "User ID")) {
            add(p, QStringLiteral("user"), value);
        } else if (nameIs(n, "Password")) {
            add(p, QStringLiteral("password"), value);
            p.secrets.append(value);
        } else {
            const QString keyword = n.trimmed().toLower();
            if (keyword == QLatin1String("password"))
                p.secrets.append(value);
            add(p, keyword, value);
        }
    }
    p.userEnd = p.keywords.size();
    addEncoding(p);
    return p;
}

PgConnectParams pgParamsFromUri(const QString &uri)
{
    PgConnectParams p;
    addDefaults(p);
    p.uri = uri.trimmed();
    p.userFirst = p.keywords.size();
    add(p, QStringLiteral("dbname"), p.uri);
    p.userEnd = p.keywords.size();
    // The password of "scheme://user:password@host": raw, and as libpq decodes it.
    const qsizetype start = p.uri.indexOf(QLatin1String("://")) + 3;
    qsizetype end = p.uri.size();
    for (const char stop : {'/', '?'}) {
        const qsizetype at = p.uri.indexOf(QLatin1Char(stop), start);
        if (at >= 0)
            end = std::min(end, at);
    }
    const qsizetype at = p.uri.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start) {
        const QString userInfo = p.uri.mid(start, at - start);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            const QString raw = userInfo.mid(colon + 1);
            p.secrets.append(raw);
            const QString decoded
                = QString::fromUtf8(QByteArray::fromPercentEncoding(raw.toUtf8()));
            if (decoded != raw)
                p.secrets.append(decoded);
        }
    }
    // "?password=..." in the query part.
    const qsizetype query = p.uri.indexOf(QLatin1Char('?'), start);
    if (query >= 0) {
        for (const QString &item : p.uri.mid(query + 1).split(QLatin1Char('&'))) {
            if (item.startsWith(QLatin1String("password="), Qt::CaseInsensitive))
                p.secrets.append(item.mid(9));
        }
    }
    addEncoding(p);
    return p;
}

QString adoStringForPostgres(const QStringList &keywords, const QStringList &values)
{
    QString host;
    QString hostaddr;
    QString port;
    QString dbname;
    QString user;
    QString password;
    bool hasPassword = false;
    ConnectionPairs rest;
    for (qsizetype i = 0; i < keywords.size() && i < values.size(); ++i) {
        const QString &k = keywords[i];
        const QString &v = values[i];
        if (k == QLatin1String("host"))
            host = v;
        else if (k == QLatin1String("hostaddr"))
            hostaddr = v;
        else if (k == QLatin1String("port"))
            port = v;
        else if (k == QLatin1String("dbname"))
            dbname = v;
        else if (k == QLatin1String("user"))
            user = v;
        else if (k == QLatin1String("password")) {
            password = v;
            hasPassword = true;
        } else
            rest.append({k, v});
    }
    if (host.isEmpty() && !hostaddr.isEmpty())
        host = hostaddr;
    else if (!hostaddr.isEmpty())
        rest.prepend({QStringLiteral("hostaddr"), hostaddr});
    QString dataSource;
    if (!host.isEmpty()) {
        const QStringList hosts = host.split(QLatin1Char(','));
        const QStringList ports = port.isEmpty() ? QStringList() : port.split(QLatin1Char(','));
        QStringList items;
        for (qsizetype i = 0; i < hosts.size(); ++i) {
            const QString h = hosts[i].contains(QLatin1Char(':'))
                                  ? QLatin1Char('[') + hosts[i] + QLatin1Char(']')
                                  : hosts[i];
            const QString p = ports.size() == 1 ? ports[0] : ports.value(i);
            items.append(p.isEmpty() || h.startsWith(QLatin1Char('/')) ? h
                                                                       : h + QLatin1Char(':') + p);
        }
        dataSource = items.join(QLatin1Char(','));
        if (!port.isEmpty() && hosts.size() == 1 && hosts[0].startsWith(QLatin1Char('/')))
            rest.prepend({QStringLiteral("port"), port});
    } else if (!port.isEmpty()) {
        rest.prepend({QStringLiteral("port"), port});
    }
    ConnectionPairs out{{QStringLiteral("Provider"), QStringLiteral("PostgreSQL")}};
    if (!dataSource.isEmpty())
        out.append({QStringLiteral("Data Source"), dataSource});
    if (!dbname.isEmpty())
        out.append({QStringLiteral("Initial Catalog"), dbname});
    if (!user.isEmpty())
        out.append({QStringLiteral("User ID"), user});
    if (hasPassword)
        out.append({QStringLiteral("Password"), password});
    out.append(rest);
    return joinConnectionString(out);
}

QString PgConnectParams::reported() const
{
    if (!uri.isEmpty())
        return uri;
    return adoStringForPostgres(keywords.mid(userFirst, userEnd - userFirst),
                                values.mid(userFirst, userEnd - userFirst));
}

QString PgConnectParams::described() const
{
    if (uri.isEmpty())
        return reported();
    char *error = nullptr;
    const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption *)> options(
        PQconninfoParse(uri.toUtf8().constData(), &error), PQconninfoFree);
    if (error)
        PQfreemem(error);
    if (!options)
        return {};
    QStringList k;
    QStringList v;
    for (const PQconninfoOption *o = options.get(); o->keyword; ++o) {
        if (!o->val)
            continue;
        k.append(QString::fromUtf8(o->keyword));
        v.append(QString::fromUtf8(o->val));
    }
    return adoStringForPostgres(k, v);
}

PgType pgFieldType(unsigned oid, int typmod)
{
    switch (oid) {
    case BoolOid:
        return {ftBoolean, 0};
    case ByteaOid:
        return {ftBlob, 0};
    case CharOid:
        return {ftFixedChar, 1};
    case NameOid:
        return {ftString, 63};
    case Int8Oid:
        return {ftLargeint, 0};
    case Int2Oid:
        return {ftSmallint, 0};
    case Int4Oid:
    case OidOid:
        return {ftInteger, 0};
    case Float4Oid:
    case Float8Oid:
    case MoneyOid:
        return {ftFloat, 0};
    case NumericOid:
        return {ftBCD, typmod >= VarHeader ? (typmod - VarHeader) & 0xFFFF : 0};
    case BpcharOid:
        if (typmod >= VarHeader)
            return {ftFixedChar, typmod - VarHeader};
        return {ftWideString, -1};
    case VarcharOid:
        if (typmod >= VarHeader)
            return {ftString, typmod - VarHeader};
        return {ftWideString, -1};
    case DateOid:
        return {ftDate, 0};
    case TimeOid:
        return {ftTime, 0};
    case TimestampOid:
    case TimestamptzOid:
        return {ftDateTime, 0};
    case IntervalOid:
        return {ftString, 32};
    case InetOid:
    case CidrOid:
        return {ftString, 50};
    case UuidOid:
        return {ftGuid, 38};
    case TextOid:
    default:
        // Every other type (json, xml, arrays, enums, ...) reads as its text.
        return {ftWideString, -1};
    }
}

namespace {

void putDigits(char *at, int value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
}

// yyyy-MM-dd; false for a date Qt's ISO text does not write with four digits of year.
bool putDate(char *at, const QDate &date)
{
    int year = 0;
    int month = 0;
    int day = 0;
    date.getDate(&year, &month, &day);
    if (!date.isValid() || year <= 0 || year > 9999)
        return false;
    putDigits(at, year, 4);
    at[4] = '-';
    putDigits(at + 5, month, 2);
    at[7] = '-';
    putDigits(at + 8, day, 2);
    return true;
}

// HH:mm:ss.zzz
void putTime(char *at, const QTime &time)
{
    putDigits(at, time.hour(), 2);
    at[2] = ':';
    putDigits(at + 3, time.minute(), 2);
    at[5] = ':';
    putDigits(at + 6, time.second(), 2);
    at[8] = '.';
    putDigits(at + 9, time.msec(), 3);
}

} // namespace

void appendPgValueText(QByteArray &out, const QVariant &v, unsigned *type)
{
    *type = 0;
    switch (v.typeId()) {
    case QMetaType::Bool:
        *type = BoolOid;
        out.append(v.toBool() ? 't' : 'f');
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        const qint64 n = v.toLongLong();
        // integer where it fits, so that functions taking integer accept it
        *type = n >= INT_MIN && n <= INT_MAX ? Int4Oid : Int8Oid;
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, n).ptr - text);
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        *type = Float8Oid;
        const double d = v.toDouble();
        if (std::isnan(d)) {
            out.append("NaN");
        } else if (std::isinf(d)) {
            out.append(d > 0 ? "Infinity" : "-Infinity");
        } else {
            // The shortest text that reads back as the same double.
            char text[32];
            out.append(text, std::to_chars(text, text + sizeof text, d).ptr - text);
        }
        return;
    }
    case QMetaType::QDate: {
        const QDate &date = *static_cast<const QDate *>(v.constData());
        char text[10];
        if (putDate(text, date))
            out.append(text, sizeof text);
        else
            out.append(date.toString(Qt::ISODate).toLatin1());
        return;
    }
    case QMetaType::QTime: {
        const QTime &time = *static_cast<const QTime *>(v.constData());
        if (!time.isValid()) {
            out.append(time.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1());
            return;
        }
        char text[12];
        putTime(text, time);
        out.append(text, sizeof text);
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime &at = *static_cast<const QDateTime *>(v.constData());
        const QTime time = at.time();
        char text[23];
        if (time.isValid() && putDate(text, at.date())) {
            text[10] = ' ';
            putTime(text + 11, time);
            out.append(text, sizeof text);
        } else {
            out.append(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1());
        }
        return;
    }
    default:
        out.append(v.toString().toUtf8());
        return;
    }
}

QByteArray pgValueText(const QVariant &v, unsigned *type)
{
    QByteArray text;
    appendPgValueText(text, v, type);
    return text;
}

QString numberPlaceholders(const QString &sql, int *count)
{
    QString out;
    out.reserve(sql.size() + 16);
    int n = 0;
    const qsizetype size = sql.size();
    qsizetype i = 0;
    auto copyTo = [&](qsizetype end) {
        out.append(QStringView(sql).sliced(i, end - i));
        i = end;
    };
    while (i < size) {
        const QChar c = sql[i];
        if (c == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++n);
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < size && sql[i + 1] == QLatin1Char('-')) {
            qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            copyTo(end < 0 ? size : end);
        } else if (c == QLatin1Char('/') && i + 1 < size && sql[i + 1] == QLatin1Char('*')) {
            qsizetype j = i;
            int depth = 0;
            do {
                if (sql[j] == QLatin1Char('/') && j + 1 < size && sql[j + 1] == QLatin1Char('*')) {
                    ++depth;
                    j += 2;
                } else if (sql[j] == QLatin1Char('*') && j + 1 < size
                           && sql[j + 1] == QLatin1Char('/')) {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            } while (j < size && depth > 0);
            copyTo(j);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // E'...' strings take backslash escapes.
            const bool escapes
                = c == QLatin1Char('\'') && i > 0
                  && (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e'))
                  && (i < 2 || !(sql[i - 2].isLetterOrNumber() || sql[i - 2] == QLatin1Char('_')));
            qsizetype j = i + 1;
            while (j < size) {
                if (escapes && sql[j] == QLatin1Char('\\')) {
                    j += 2;
                    continue;
                }
                if (sql[j] == c) {
                    if (j + 1 < size && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            copyTo(std::min(j, size));
        } else if (c == QLatin1Char('$')
                   && (i == 0
                       || !(sql[i - 1].isLetterOrNumber() || sql[i - 1] == QLatin1Char('_')))) {
            qsizetype j = i + 1;
            while (j < size
                   && (sql[j].isLetter() || sql[j] == QLatin1Char('_')
                       || (j > i + 1 && sql[j].isDigit())))
                ++j;
            if (j < size && sql[j] == QLatin1Char('$')) {
                const QString tag = sql.mid(i, j - i + 1);
                const qsizetype end = sql.indexOf(tag, j + 1);
                copyTo(end < 0 ? size : end + tag.size());
            } else {
                copyTo(j);
            }
        } else {
            out += c;
            ++i;
        }
    }
    if (count)
        *count = n;
    return out;
}

std::int32_t pgSqlStateCode(const QByteArray &sqlState)
{
    if (sqlState.size() != 5)
        return 0;
    std::int32_t code = 0;
    for (int i = 0; i < 5; ++i)
        code |= ((std::int32_t(sqlState[i]) - '0') & 0x3F) << (6 * i);
    return code;
}

QString withoutSecrets(QString message, const QStringList &secrets)
{
    static const QString mask = QStringLiteral("***");
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        // A short secret is blanked where libpq quotes it whole (a bad escape names its token).
        const QString quoted = QLatin1Char('"') + secret + QLatin1Char('"');
        message.replace(quoted, QLatin1Char('"') + mask + QLatin1Char('"'));
        if (secret.size() >= 3)
            message.replace(secret, mask);
    }
    return message;
}
