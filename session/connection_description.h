#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Splits a connection string into name=value lines (into `properties`, emptied first) and
// returns the description that names the database: "\\<Data Source>\<Initial Catalog>",
// "\\<Data Source> - <Initial File Name>", the Data Source, or the Database File, the first
// that is not empty. The string is split at every ';' (blanks count as text); a piece that
// begins with '"' runs to the closing '"' (a doubled one stands for one) and may hold ';'.
QString DescribeConnection(const QString &connectionString, QStringList &properties);

// The value of a name in name=value lines, ignoring case; "" when missing.
QString propertyValue(const QStringList &properties, const QString &name);

// The text a source is described by: a data link file's connection string instead of its
// "FILE NAME=" line, and an ODBC string in the ADO names the open connection reports
// ("Server"/"DSN" as "Data Source", "Database" as "Initial Catalog", "Uid" as "User ID"), so
// that ODBC sources are named by server and database. Any other string, or one that cannot be
// resolved (unknown provider, unreadable file), is returned as it is.
QString describedConnectionString(const QString &connectionString);

// One row of the database properties list.
struct PropertyRow
{
    QString name;
    QString value;
};
// The rows for the properties split from `connectionString` (as DescribeConnection splits
// it), each value looked up by its name, passwords masked. A quoted password may hold ';',
// which the split breaks into further lines: a line lying in the value of a password pair
// (as the connection-string scanner finds it) is masked whole, its name too.
QList<PropertyRow> maskedPropertyRows(const QString &connectionString);

// The product name used in the captions.
inline constexpr char ProductName[] = "Welkor";

// The text after the last '\', '/' or ':' (the whole text when it has none).
QString lastPathElement(const QString &text);

// "[<last path element of the description>] - Welkor".
QString connectedCaption(const QString &description);

// The main window caption while a database is open: "[<last path element>] - Welkor".
QString captionFor(const QString &description);

// The first status panel: "User: <User ID or Uid>  " when the connection names a user, else
// "User: <DOMAIN or COMPUTER>\<login name>  ".
QString userStatusText(const QStringList &properties,
                       const QString &domainOrComputer,
                       const QString &loginName);
// The same with the workstation's facts: its host name in upper case and the login name.
QString userStatusText(const QStringList &properties);
QString computerName();
QString loginName();

// The data link folder: "<user data folder>/Data Links".
QString dataLinkFolder();

// The connection source dialog's fields for a source.
struct ConnectionSource
{
    bool useDataLink = false;
    QString dataLinkName; // a bare file name for a file in the data link folder
    QString connString;
};

// "FILE NAME=<path>" selects the data link file (at most 260 characters of path); a file
// directly in `dataLinkFolder` is shown by its own name. Anything else is a connection string.
ConnectionSource splitConnectionSource(const QString &source, const QString &dataLinkFolder);
// The source the dialog returns: the connection string, or "FILE NAME=" with the name, a bare
// name being taken from `dataLinkFolder`.
QString composeConnectionSource(bool useDataLink,
                                const QString &dataLinkName,
                                const QString &connString,
                                const QString &dataLinkFolder);
