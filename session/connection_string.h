#pragma once

#include "session/pg_support.h"

#include <QList>
#include <QPair>
#include <QString>

// ADO-style connection strings: "name=value;" pairs. A value may be quoted with "..." or
// '...' (a doubled quote stands for one) or {...} (ODBC style), so it can hold ';'.
using ConnectionPairs = QList<QPair<QString, QString>>;

// One pair as it lies in the text. The raw value runs from its first non-blank character to
// `valueEnd` (past the closing quote) and on to `end` (the ';' or the end of the text; text
// after a closing quote is ignored by the rules above).
struct ConnectionPairSpan
{
    QString name;              // trimmed
    QString value;             // unquoted; an unquoted value trimmed
    QChar open;                // the opening quote; null when unquoted
    bool hasValue = false;     // an '=' follows the name
    bool unterminated = false; // the opening quote is never closed: the value runs to the end
    bool trailingText = false; // text other than blanks between the closing quote and the ';'
    qsizetype start = 0;
    qsizetype valueEnd = 0;
    qsizetype end = 0;
};

// Every piece between ';'s, in order (those with an empty name too). Never fails: a
// malformed piece is marked (unterminated, trailingText) and read as far as it goes.
QList<ConnectionPairSpan> scanConnectionString(const QString &text);
// Raises LayerError when the text breaks the quoting rules (a quote or brace never closed,
// text after a closing quote), also inside an "Extended Properties" value, or holds a NUL. The
// message names the 1-based position and quotes nothing of the text, which may hold a password.
void checkConnectionString(const QString &text);
// The pairs with a name; a name without '=' has the value "".
ConnectionPairs parseConnectionString(const QString &text);
// Joins pairs again, quoting values that need it.
QString joinConnectionString(const ConnectionPairs &pairs);
// Value of a name, ignoring case; "" when missing.
QString pairValue(const ConnectionPairs &pairs, const QString &name);
bool hasPair(const ConnectionPairs &pairs, const QString &name);
// Names whose values are secrets (Password, Pwd).
bool isPasswordName(const QString &name);
// "Extended Properties": a value that is a connection string of its own.
bool isExtendedPropertiesName(const QString &name);

// A text quoted in a message: at most `limit` characters, a cut one ending in "...".
// Connection strings and paths may be megabytes long; a message box is not the place.
QString messageExcerpt(const QString &text, qsizetype limit = 200);

// Larger data link files are refused: a real one holds one connection string.
inline constexpr qint64 MaxDataLinkFileBytes = 1 << 20;

// Reads a data link file (*.udl) whole: an "[oledb]" line, comment lines starting with ';',
// then the connection string; UTF-16LE with BOM or UTF-8. Raises LayerError naming the
// problem, at once also for a folder, a device or a FIFO, and for a file larger than
// MaxDataLinkFileBytes.
QString readDataLinkFile(const QString &path);

enum class ProviderKind { SQLite, Odbc, PostgreSQL };

// Where a connection string leads. "FILE NAME=" sources are read first.
// Provider SQLite -> native SQLite on "Data Source"; PostgreSQL, or a whole string that is a
// postgresql:// or postgres:// URI -> native PostgreSQL; MSDASQL or ODBC -> ODBC; no Provider ->
// ODBC when DSN, FILEDSN or Driver is named, else native SQLite on "Data Source".
// Any other provider, and a malformed string (checkConnectionString), raise LayerError.
struct ConnectionTarget
{
    ProviderKind kind = ProviderKind::SQLite;
    QString sqliteFile;    // native SQLite: the database file
    ConnectionPairs pairs; // the effective pairs (after reading a data link file)
    QString odbcString;    // ODBC: the string for the driver manager, ADO names translated
    PgConnectParams pg;    // native PostgreSQL: the libpq keywords
};

ConnectionTarget resolveConnectionString(const QString &text);

// The ADO form of a driver manager string ("Provider=MSDASQL;Data Source=...;Initial Catalog=...")
// so that an open ODBC connection reads back in the names the rest of the program describes
// and remembers; resolving it gives the same driver manager string again.
QString adoStringForOdbc(const QString &odbcString);
