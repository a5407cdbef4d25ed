/*
 * Turns connection string text into the fields of ConnectionSettings and back. Reading first
 * settles the provider, from the URI form, the Provider name or the ODBC names present, and then
 * offers the pairs one by one to the fields; what no field takes goes to `extra`. Composing writes
 * Provider first, then the filled fields of that provider under fixed names, then `extra`. A
 * string that is read and composed again can therefore come back with other names and in another
 * order.
 */
#include "shell/connection_builder.h"

#include "session/pg_support.h"

#include <QRegularExpression>

namespace {

bool isAny(const QString &name, std::initializer_list<const char *> names)
{
    // Blanks around the name and letter case are ignored, so " user id " counts as "User ID".
    const QString n = name.trimmed();
    for (const char *candidate : names) {
        if (n.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void appendIfSet(ConnectionPairs &pairs, const char *name, const QString &value)
{
    // Only a truly empty value is left out; one made of blanks is written.
    if (!value.isEmpty())
        pairs.append({QLatin1String(name), value});
}

// The first pair of a kind fills the field; a repeated one is passed on as it is.
bool take(QString &field, const QString &value)
{
    // The test is on the text, not on a flag: after an empty first value the field is still free,
    // so "host=;host=a" ends with host a and neither pair goes to `extra`.
    if (!field.isEmpty())
        return false;
    field = value;
    return true;
}

// The fields of a "Provider=PostgreSQL" string, in ADO or libpq names.
ConnectionSettings postgresSettings(const ConnectionPairs &pairs)
{
    ConnectionSettings settings;
    settings.provider = ConnectionSettings::Provider::PostgreSQL;
    // Held apart from settings.hosts until the loop is over: host and port may come in either
    // order, and a Data Source may still follow them.
    QString host;
    QString port;
    for (const auto &[name, value] : pairs) {
        bool used = false;
        if (isAny(name, {"Provider"}))
            used = true;
        else if (isAny(name, {"Data Source"}))
            used = take(settings.hosts, value);
        else if (isAny(name, {"host"}))
            used = take(host, value);
        else if (isAny(name, {"port"}))
            used = take(port, value);
        else if (isAny(name, {"Initial Catalog", "dbname"}))
            used = take(settings.database, value);
        else if (isAny(name, {"User ID", "user"}))
            used = take(settings.user, value);
        else if (isAny(name, {"Password"}))
            used = take(settings.password, value);
        else if (isAny(name, {"sslmode"}))
            used = take(settings.sslMode, value);
        else if (isAny(name, {"target_session_attrs"}))
            used = take(settings.targetSessionAttrs, value);
        if (!used)
            settings.extra.append({name, value});
    }
    // libpq's host and port lists become the one list of "host:port" items, unless a port
    // cannot go there (a socket folder's).
    const ConnectionPairs joined = parseConnectionString(
        adoStringForPostgres({QStringLiteral("host"), QStringLiteral("port")}, {host, port}));
    // A Data Source in the string wins over host, and a port without a host has nothing to be
    // joined to; in both cases the libpq pairs stay pairs.
    if (settings.hosts.isEmpty() && !host.isEmpty() && !hasPair(joined, QStringLiteral("port"))) {
        settings.hosts = pairValue(joined, QStringLiteral("Data Source"));
    } else {
        // Put at the front in the order host, port: with one other pair x in `extra` the result is
        // host, port, x. Without a host the port goes to index 0, since index 1 would lie past the
        // end of an empty list.
        if (!host.isEmpty())
            settings.extra.prepend({QStringLiteral("host"), host});
        if (!port.isEmpty())
            settings.extra.insert(host.isEmpty() ? 0 : 1, {QStringLiteral("port"), port});
    }
    return settings;
}

} // namespace

QString composeConnectionString(const ConnectionSettings &settings)
{
    // Only the chosen provider's fields are written, so values left in the fields of the other
    // providers do not reach the string.
    ConnectionPairs pairs;
    if (settings.provider == ConnectionSettings::Provider::SQLite) {
        pairs.append({QStringLiteral("Provider"), QStringLiteral("SQLite")});
        appendIfSet(pairs, "Data Source", settings.sqliteFile);
    } else if (settings.provider == ConnectionSettings::Provider::PostgreSQL) {
        pairs.append({QStringLiteral("Provider"), QStringLiteral("PostgreSQL")});
        appendIfSet(pairs, "Data Source", settings.hosts);
        appendIfSet(pairs, "Initial Catalog", settings.database);
        appendIfSet(pairs, "User ID", settings.user);
        appendIfSet(pairs, "Password", settings.password);
        appendIfSet(pairs, "sslmode", settings.sslMode);
        appendIfSet(pairs, "target_session_attrs", settings.targetSessionAttrs);
    } else {
        pairs.append({QStringLiteral("Provider"), QStringLiteral("MSDASQL")});
        // Data Source has two meanings here: the server when a driver is named, otherwise the data
        // source name, which is why the second form needs Server as well. The ODBC loop in
        // parseConnectionSettings reads them back by the same rule.
        if (settings.odbcSource == ConnectionSettings::OdbcSource::Driver) {
            appendIfSet(pairs, "Driver", settings.driver);
            appendIfSet(pairs, "Data Source", settings.server);
        } else {
            appendIfSet(pairs, "Data Source", settings.dataSourceName);
            appendIfSet(pairs, "Server", settings.server);
        }
        appendIfSet(pairs, "Port", settings.port);
        appendIfSet(pairs, "Initial Catalog", settings.database);
        appendIfSet(pairs, "User ID", settings.user);
        appendIfSet(pairs, "Password", settings.password);
    }
    pairs.append(settings.extra);
    return joinConnectionString(pairs);
}

ConnectionSettings parseConnectionSettings(const QString &connectionString)
{
    if (isPostgresUri(connectionString)) {
        // A URI libpq cannot read presets nothing but the provider.
        const QString described = pgParamsFromUri(connectionString).described();
        return postgresSettings(parseConnectionString(described));
    }
    ConnectionSettings settings;
    const ConnectionPairs pairs = parseConnectionString(connectionString);
    const QString provider = pairValue(pairs, QStringLiteral("Provider")).trimmed();
    // Only the part before the first dot counts, so "MSDASQL.1" is read as "MSDASQL".
    const QString base = provider.section(QLatin1Char('.'), 0, 0);
    if (base.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        return postgresSettings(pairs);
    // Without a Provider, one of these three names makes the string an ODBC one; failing that it
    // is read as SQLite, so "Database=a.db" gives the file a.db.
    const bool odbc = provider.isEmpty()
                          ? hasPair(pairs, QStringLiteral("DSN"))
                                || hasPair(pairs, QStringLiteral("FILEDSN"))
                                || hasPair(pairs, QStringLiteral("Driver"))
                          : base.compare(QLatin1String("MSDASQL"), Qt::CaseInsensitive) == 0
                                || base.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0;
    // An unknown provider is shown in the SQLite fields, but its Provider pair is kept in `extra`
    // instead of being dropped.
    const bool unknownProvider = !provider.isEmpty() && !odbc
                                 && base.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) != 0;

    if (!odbc) {
        settings.provider = ConnectionSettings::Provider::SQLite;
        // A flag, unlike the test in take(): the first Data Source or Database counts as the file
        // even when its value is empty, and later ones go to `extra`.
        bool haveFile = false;
        for (const auto &[name, value] : pairs) {
            if (isAny(name, {"Provider"}) && !unknownProvider)
                continue;
            if (!haveFile && isAny(name, {"Data Source", "Database"})) {
                settings.sqliteFile = value;
                haveFile = true;
                continue;
            }
            settings.extra.append({name, value});
        }
        return settings;
    }

    settings.provider = ConnectionSettings::Provider::Odbc;
    // Settled before the loop, because Driver may come after the Data Source whose meaning it
    // decides: "Data Source=s;Driver=d" gives the server s.
    const bool byDriver = hasPair(pairs, QStringLiteral("Driver"));
    settings.odbcSource = byDriver ? ConnectionSettings::OdbcSource::Driver
                                   : ConnectionSettings::OdbcSource::DataSourceName;
    for (const auto &[name, value] : pairs) {
        bool used = false;
        // Dropped here because composeConnectionString writes its own Provider: "Provider=ODBC"
        // comes back as "Provider=MSDASQL".
        if (isAny(name, {"Provider"}))
            used = true;
        else if (isAny(name, {"Driver"}))
            used = take(settings.driver, value);
        else if (isAny(name, {"DSN"}))
            used = take(settings.dataSourceName, value);
        else if (isAny(name, {"Data Source"}))
            used = take(byDriver ? settings.server : settings.dataSourceName, value);
        else if (isAny(name, {"Server"}))
            used = take(settings.server, value);
        else if (isAny(name, {"Port"}))
            used = take(settings.port, value);
        else if (isAny(name, {"Initial Catalog", "Database"}))
            used = take(settings.database, value);
        else if (isAny(name, {"User ID", "UID"}))
            used = take(settings.user, value);
        else if (isAny(name, {"Password", "PWD"}))
            used = take(settings.password, value);
        // In "Driver=d;Data Source=a;Server=b" both names want the server field: a takes it and
        // Server=b goes to `extra`. FILEDSN has no field and lands here too.
        if (!used)
            settings.extra.append({name, value});
    }
    return settings;
}

ConnectionPairs parseExtraPairs(const QString &lines)
{
    ConnectionPairs pairs;
    const QStringList rows = lines.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &row : rows) {
        if (row.trimmed().isEmpty())
            continue;
        // Split at the first '=' only, so "options=-c a=b" keeps "-c a=b" as its value.
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        // A line without '=' becomes a name with an empty value, which extraPairsText then shows
        // as "name=".
        if (eq < 0)
            pairs.append({row.trimmed(), QString()});
        else
            pairs.append({row.left(eq).trimmed(), row.mid(eq + 1).trimmed()});
    }
    return pairs;
}

QString extraPairsText(const ConnectionPairs &pairs)
{
    QStringList rows;
    for (const auto &[name, value] : pairs)
        rows.append(name + QLatin1Char('=') + value);
    return rows.join(QLatin1Char('\n'));
}
