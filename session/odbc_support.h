#pragma once

#include "session/field_def.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTime>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

// Plain helpers of the ODBC provider: text conversion, diagnostics, type mapping and the
// driver-specific rules. No handles are owned here.

static_assert(sizeof(SQLWCHAR) == 2, "the wide ODBC API must use UTF-16");

// A QString as an ODBC wide-text argument (the QString keeps the storage).
inline SQLWCHAR *odbcText(const QString &text)
{
    return reinterpret_cast<SQLWCHAR *>(const_cast<ushort *>(text.utf16()));
}

inline QString fromOdbcText(const SQLWCHAR *text, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), chars);
}

struct OdbcDiagnostic
{
    QString state;
    SQLINTEGER native = 0;
    QString message;
};

// The diagnostic records of a handle, in order.
QList<OdbcDiagnostic> odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

// The first record's message, then the further records that add something, one per line.
QString odbcMessage(const QList<OdbcDiagnostic> &records);

// The message without its leading "[...]" tags (MariaDB Connector/ODBC puts its own and the
// server's version there).
QString withoutMessageTags(const QString &message);

// The "[unixODBC][Driver Manager]" style prefix of a message as a source name ("unixODBC
// Driver Manager"); "" when the message has none.
QString odbcMessageSource(const QString &message);

// True for diagnostics that say a single value could not be converted.
bool isOdbcConversionError(const QList<OdbcDiagnostic> &records);

// Field type and declared size of a column or parameter described by the driver.
// typeName is the data source's type name; sqliteDriver marks the SQLite ODBC driver,
// which reports BLOB columns as SQL_BINARY. Character columns without a length limit
// (no column size, type names text and clob) are ftWideString of size -1; long character
// types of other names are memos.
struct OdbcType
{
    TFieldType type = ftUnknown;
    int size = 0;
};
OdbcType odbcFieldType(SQLSMALLINT sqlType,
                       const QString &typeName,
                       SQLULEN columnSize,
                       SQLSMALLINT decimalDigits,
                       bool sqliteDriver);

// The table type as the layer reports it: tables of system schemas and SQLite's own tables
// are "SYSTEM TABLE", views of system schemas "SYSTEM VIEW" (in no list, as the drivers'
// own "SYSTEM VIEW" rows); other kinds unchanged.
QString normaliseTableType(const QString &schema,
                           const QString &name,
                           const QString &type,
                           const QString &dbmsName);

// Schemas whose routines are the database's own built-ins.
bool isSystemRoutineSchema(const QString &schema);

// Escapes the pattern characters '_' and '%' (and the escape itself) of a catalog search
// argument; unchanged when the driver has no escape.
QString escapeOdbcPattern(const QString &text, const QString &escape);

enum class OdbcDriverKind { Other, Postgres, Sqlite, MySql };

// The driver a name (odbcinst.ini section or library path) stands for.
OdbcDriverKind odbcDriverKind(const QString &driver);

// Driver-specific keys added to the connection string (when the user gave none of them):
// psqlODBC gets booleans as BIT, system tables listed, results streamed through a
// server-side cursor, varchar(n) reported with its n at any size and no size reported for
// character columns without a limit; the SQLite ODBC driver steps through results instead of
// reading them whole; MariaDB's and MySQL's drivers count the rows an UPDATE matched, not only
// those it changed (the found-rows bit of OPTION, added to an OPTION the user gave).
// MariaDB Connector/ODBC may stream forward-only results (NO_CACHE).
QString withDriverSettings(const QString &odbcString, OdbcDriverKind kind);

// True for a statement that psqlODBC would wrap in a server-side cursor (DECLARE ... CURSOR)
// although the server refuses one for it: SELECT ... INTO, and data-modifying statements
// with a WITH clause.
bool needsPlainExecution(const QString &sql);

// A date, time or date and time as psqlODBC writes it as text ("2024-02-29",
// "13:45:10.123456+03", "2024-02-29 13:45:10.5", "0099-01-01 10:00:00 BC"). The driver writes
// dates it cannot represent (infinity, years past 9999) with zero months, infinity as
// 9999-12-31 23:59:59 and -infinity as 9999-01-01 00:00:00 BC.
struct PgDateTimeText
{
    enum class Kind { Plain, Infinity, MinusInfinity, BeforeChrist };
    Kind kind = Kind::Plain;
    QDate date;
    QTime time;         // to the millisecond
    QStringView digits; // all fraction digits, trailing zeros dropped
    QStringView zone;   // "+03", "-05:30"; empty when the text has none
};
// Parses the text of a value of the type (ftDate, ftTime, ftDateTime); false when it is no
// such value (a date the driver could not represent, a 24:00:00 time).
bool parsePgDateTimeText(QStringView text, TFieldType type, PgDateTimeText &out);

// What a result set keeps of such a text (ASCII bytes): the date and time to the
// millisecond, the text shown instead of a value beyond QDate (infinity, BC), and what follows
// the seconds (fraction digits past the milliseconds, the zone). driverForms: the text is
// psqlODBC's, with its stand-ins for infinity; otherwise the server's own ("infinity").
// Raises ValueError for a text that is no such value.
struct PgDateTimeParts
{
    QDate date;
    QTime time; // to the millisecond, also when the suffix holds every fraction digit
    QString shown;
    QString suffix;
    bool fractionInSuffix = false;
    // The time a text shows before the suffix: without the milliseconds the suffix holds.
    QTime textTime() const { return fractionInSuffix ? time.addMSecs(-time.msec()) : time; }
};
PgDateTimeParts
pgDateTimeParts(const char *bytes, qsizetype length, TFieldType type, bool driverForms);
