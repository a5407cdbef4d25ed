#pragma once

#include <QList>
#include <QPair>
#include <QString>

// ADO-style connection strings: "name=value;" pairs. A value may be quoted with "..." or
// '...' (a doubled quote stands for one) or {...} (ODBC style), so it can hold ';'.
using ConnectionPairs = QList<QPair<QString, QString>>;

ConnectionPairs parseConnectionString(const QString &text);
// Joins pairs again, quoting values that need it.
QString joinConnectionString(const ConnectionPairs &pairs);
// Value of a name, ignoring case; "" when missing.
QString pairValue(const ConnectionPairs &pairs, const QString &name);
bool hasPair(const ConnectionPairs &pairs, const QString &name);
// Names whose values are secrets (Password, Pwd).
bool isPasswordName(const QString &name);

// Reads a data link file (*.udl): an "[oledb]" line, comment lines starting with ';', then
// the connection string; UTF-16LE with BOM or UTF-8. Raises LayerError naming the problem.
QString readDataLinkFile(const QString &path);

enum class ProviderKind { SQLite, Odbc };

// Where a connection string leads. "FILE NAME=" sources are read first.
// Provider SQLite -> native SQLite on "Data Source"; MSDASQL or ODBC -> ODBC; no Provider ->
// ODBC when DSN, FILEDSN or Driver is named, else native SQLite on "Data Source".
// Any other provider raises LayerError naming it.
struct ConnectionTarget
{
    ProviderKind kind = ProviderKind::SQLite;
    QString sqliteFile;     // native SQLite: the database file
    ConnectionPairs pairs;  // the effective pairs (after reading a data link file)
    QString odbcString;     // ODBC: the string for the driver manager, ADO names translated
};

ConnectionTarget resolveConnectionString(const QString &text);

// The ADO form of a driver manager string ("Provider=MSDASQL;Data Source=...;Initial Catalog=...")
// so that an open ODBC connection reads back in the names the rest of the program describes
// and remembers; resolving it gives the same driver manager string again.
QString adoStringForOdbc(const QString &odbcString);
