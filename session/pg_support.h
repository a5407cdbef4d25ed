#pragma once

#include "session/field_def.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>

// Plain helpers of the native PostgreSQL provider: connection parameters, type mapping,
// placeholders and error codes. No connection is owned here.

// The libpq keywords and values a connection opens with, in order (later ones win).
struct PgConnectParams
{
    QStringList keywords;
    QStringList values;
    QString uri;         // a whole-string URI, passed as dbname with expand_dbname
    QStringList secrets; // texts blanked out of any message (the password)
    // The keywords the user gave: [userFirst, userEnd) (the others are the layer's).
    qsizetype userFirst = 0;
    qsizetype userEnd = 0;

    // The ADO form of what the user gave, which opens the same connection again; for a URI
    // the URI itself.
    QString reported() const;
    // The ADO form that names host and database (a URI's parts too); "" for a URI libpq
    // cannot read.
    QString described() const;
};

// True for a text that is a postgresql:// or postgres:// URI as a whole.
bool isPostgresUri(const QString &text);

// The parameters for the pairs of a "Provider=PostgreSQL" string: Data Source becomes host
// (and port, from "host:port"; several hosts separated by ','), Initial Catalog dbname,
// User ID user, Password password; Provider and Persist Security Info are dropped, every
// other pair passes as a libpq keyword. Names are compared ignoring case.
PgConnectParams pgParamsFromPairs(const QList<QPair<QString, QString>> &pairs);
// The parameters for a URI.
PgConnectParams pgParamsFromUri(const QString &uri);

// The ADO form of libpq keywords and values ("Provider=PostgreSQL;Data Source=host:port;
// Initial Catalog=db;User ID=u;..."), so that a connection is described by host and database.
QString adoStringForPostgres(const QStringList &keywords, const QStringList &values);

// Field type and declared size of a column of the type (a pg_type OID) and type modifier.
struct PgType
{
    TFieldType type = ftUnknown;
    int size = 0;
};
PgType pgFieldType(unsigned oid, int typmod);

// The text form of a value that is neither NULL nor bytes, as a bound parameter or a COPY
// field carries it, and the type OID it goes with (0: the server takes the column's or the
// statement's type).
QByteArray pgValueText(const QVariant &value, unsigned *type);
// The same, appended to out.
void appendPgValueText(QByteArray &out, const QVariant &value, unsigned *type);

// The statement with '?' placeholders (outside literals, quoted names, comments and dollar
// quotes) numbered $1, $2, ...; count gets how many there were.
QString numberPlaceholders(const QString &sql, int *count);

// A SQLSTATE as a number: six bits a character, as the server encodes its error codes.
std::int32_t pgSqlStateCode(const QByteArray &sqlState);

// Blanks the secrets out of a message.
QString withoutSecrets(QString message, const QStringList &secrets);
