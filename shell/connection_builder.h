#pragma once

#include "session/connection_string.h"

#include <QString>

// The fields of the dialog that builds a connection string, and the two ways between them
// and the string: composed on OK, read back to preset the dialog from an existing string.
struct ConnectionSettings
{
    // In the order the dialog offers them.
    enum class Provider { SQLite, PostgreSQL, Odbc };
    enum class OdbcSource { Driver, DataSourceName };

    Provider provider = Provider::SQLite;
    QString sqliteFile;

    // PostgreSQL (native): "host[:port]", several separated by ',' (tried in turn), and the
    // libpq keywords sslmode and target_session_attrs; database, user and password below.
    QString hosts;
    QString sslMode;
    QString targetSessionAttrs;

    OdbcSource odbcSource = OdbcSource::Driver;
    QString driver;
    QString dataSourceName;
    QString server;
    QString port;
    QString database;
    QString user;
    QString password;

    // Further name=value pairs, passed on as they are.
    ConnectionPairs extra;

    bool operator==(const ConnectionSettings &) const = default;
};

// The connection string, with the ADO names the rest of the program reads ("Data Source",
// "Initial Catalog", "User ID", "Password"): "Provider=SQLite;Data Source=<file>;" or
// "Provider=PostgreSQL;Data Source=<hosts>;Initial Catalog=..;...;sslmode=..;
// target_session_attrs=..;" or "Provider=MSDASQL;Driver=<driver>;Data Source=<server>;Port=..;
// Initial Catalog=..;..." or, for a data source name, "Provider=MSDASQL;Data Source=<dsn>;
// Server=<server>;...". Empty fields are left out; the extra pairs follow.
QString composeConnectionString(const ConnectionSettings &settings);

// Reads a string back into the fields (ADO, libpq or ODBC names; a postgresql:// URI too);
// pairs that have no field of their own land in `extra`. An empty string gives the defaults.
ConnectionSettings parseConnectionSettings(const QString &connectionString);

// Extra pairs as the dialog edits them: one "name=value" per line (blank lines skipped).
ConnectionPairs parseExtraPairs(const QString &lines);
QString extraPairsText(const ConnectionPairs &pairs);
