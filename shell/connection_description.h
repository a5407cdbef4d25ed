#pragma once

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

// The main window caption while a database is open: "[<last path element>] - Welkor".
QString captionFor(const QString &description);

// The first status panel: "User: <User ID>  " when the connection names a user, else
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
