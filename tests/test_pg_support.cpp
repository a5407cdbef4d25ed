/*
 * Checks how connection text becomes libpq parameters, how a target is described without its
 * password, how question marks become numbered placeholders, and how server type numbers map to
 * field types. The connection tests start from resolveConnectionString and look at the keyword
 * lists, the URI and the secrets it fills in. Those secrets are then what withoutSecrets blanks in
 * messages. The placeholder and type tests call their functions directly and need no server.
 */
#include "session/connection_description.h"
#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/pg_support.h"

#include <gtest/gtest.h>

namespace {

// Keywords and values are parallel lists, matched by index. A keyword that is absent gives a null
// string, which compares equal to an empty one.
QString keywordValue(const PgConnectParams &p, const char *keyword)
{
    // The last one wins, as with libpq.
    QString value;
    for (qsizetype i = 0; i < p.keywords.size(); ++i) {
        if (p.keywords[i] == QLatin1String(keyword))
            value = p.values[i];
    }
    return value;
}

TEST(PgConnectionString, AdoNamesBecomeLibpqKeywordsAndOthersPassThrough)
{
    // The password is not quoted, so the semicolon inside it ends the value: s3cr is kept and the
    // piece "et" is not part of it.
    const ConnectionTarget t = resolveConnectionString(
        QStringLiteral("Provider=PostgreSQL;Data Source=db1:5433,db2;Initial Catalog=sales;"
                       "User ID=ann;Password=s3cr;et;sslmode=require;"
                       "target_session_attrs=read-write;Persist Security Info=False"));
    ASSERT_EQ(t.kind, ProviderKind::PostgreSQL);
    EXPECT_EQ(keywordValue(t.pg, "host"), QStringLiteral("db1,db2"));
    // Hosts and ports are split into two lists of equal length. The host db2 names no port, so its
    // entry after the comma is empty, which libpq reads as the default port.
    EXPECT_EQ(keywordValue(t.pg, "port"), QStringLiteral("5433,"));
    EXPECT_EQ(keywordValue(t.pg, "dbname"), QStringLiteral("sales"));
    EXPECT_EQ(keywordValue(t.pg, "user"), QStringLiteral("ann"));
    EXPECT_EQ(keywordValue(t.pg, "password"), QStringLiteral("s3cr"));
    EXPECT_EQ(keywordValue(t.pg, "sslmode"), QStringLiteral("require"));
    EXPECT_EQ(keywordValue(t.pg, "target_session_attrs"), QStringLiteral("read-write"));
    EXPECT_EQ(keywordValue(t.pg, "client_encoding"), QStringLiteral("UTF8"));
    // An ADO property that libpq does not know must not be passed on, since libpq refuses a
    // connection with an unknown keyword.
    EXPECT_FALSE(t.pg.keywords.contains(QStringLiteral("persist security info")));
    EXPECT_TRUE(t.pg.uri.isEmpty());
    EXPECT_TRUE(t.pg.secrets.contains(QStringLiteral("s3cr")));

    // The user's connect_timeout wins over the layer's default.
    const ConnectionTarget timed
        = resolveConnectionString(QStringLiteral("Provider=PostgreSQL;host=h;connect_timeout=3"));
    EXPECT_EQ(keywordValue(timed.pg, "connect_timeout"), QStringLiteral("3"));
    EXPECT_EQ(keywordValue(timed.pg, "host"), QStringLiteral("h"));
}

TEST(PgConnectionString, UrisGoToPostgresWholeAndTheirPasswordsAreSecrets)
{
    // The scheme is recognised in upper case and after leading spaces, and a semicolon stays part
    // of the URI instead of splitting it into pairs. A null secret marks a URI without a password.
    const struct
    {
        const char *text;
        const char *secret;
    } cases[] = {
        {"postgresql://ann:p%40ss@db:5432/sales?sslmode=disable", "p%40ss"},
        {"postgres://db/sales;x", nullptr},
        {"  POSTGRESQL://db?password=hunter2", "hunter2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ConnectionTarget t = resolveConnectionString(QString::fromUtf8(c.text));
        ASSERT_EQ(t.kind, ProviderKind::PostgreSQL);
        EXPECT_EQ(t.pg.uri, QString::fromUtf8(c.text).trimmed());
        // libpq can expand a URI given as the dbname value, so the whole text travels under that
        // one keyword.
        EXPECT_EQ(keywordValue(t.pg, "dbname"), t.pg.uri);
        if (c.secret) {
            EXPECT_TRUE(t.pg.secrets.contains(QString::fromUtf8(c.secret)));
        }
    }
    // The decoded form of an escaped password is blanked too.
    const ConnectionTarget t
        = resolveConnectionString(QStringLiteral("postgresql://ann:p%40ss@db/sales"));
    // A server message may quote either form, so p%40ss and p@ss must both be in the list.
    EXPECT_TRUE(t.pg.secrets.contains(QStringLiteral("p@ss")));
    EXPECT_EQ(withoutSecrets(QStringLiteral("bad \"p%40ss\" and p@ss"), t.pg.secrets),
              QStringLiteral("bad \"***\" and ***"));
    // A short password is blanked where it stands quoted whole.
    EXPECT_EQ(withoutSecrets(QStringLiteral("token: \"a%\" a"), {QStringLiteral("a%")}),
              QStringLiteral("token: \"***\" a"));
}

TEST(PgConnectionString, DescribedByHostAndDatabase)
{
    // Ports are paired with hosts by position: host=a,b with port=1,2 gives a:1,b:2. An IPv6 host
    // keeps its brackets, so that its own colons are not taken for the one before the port.
    const struct
    {
        const char *source;
        const char *description;
    } cases[] = {
        {"Provider=PostgreSQL;Data Source=srv:5433;Initial Catalog=sales;User ID=u;Password=pw",
         "\\\\srv:5433\\sales"},
        {"Provider=PostgreSQL;host=srv;port=5433;dbname=sales;user=u", "\\\\srv:5433\\sales"},
        {"Provider=PostgreSQL;host=a,b;port=1,2;dbname=d", "\\\\a:1,b:2\\d"},
        {"postgresql://u:pw@srv:5433/sales?sslmode=require", "\\\\srv:5433\\sales"},
        {"postgresql://[::1]:5433/sales", "\\\\[::1]:5433\\sales"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        QStringList properties;
        const QString described = describedConnectionString(QString::fromUtf8(c.source));
        EXPECT_EQ(DescribeConnection(described, properties), QString::fromUtf8(c.description));
        // The expected caption is built from the last element of the description, so a description
        // ending in \d must give [d].
        EXPECT_EQ(captionFor(DescribeConnection(described, properties)),
                  QStringLiteral("[sales] - Welkor")
                      .replace(QStringLiteral("sales"),
                               lastPathElement(QString::fromUtf8(c.description))));
        // The described form opens the same database again.
        const ConnectionTarget again = resolveConnectionString(described);
        ASSERT_EQ(again.kind, ProviderKind::PostgreSQL);
    }
    // The pairs form reads back with its password, so that it reopens.
    const ConnectionTarget t = resolveConnectionString(
        QStringLiteral("Provider=PostgreSQL;host=srv;dbname=sales;password=pw;sslmode=require"));
    // The libpq names host, dbname and password come back as their ADO names, while sslmode has
    // none and is written unchanged.
    EXPECT_EQ(t.pg.reported(),
              QStringLiteral("Provider=PostgreSQL;Data Source=srv;Initial Catalog=sales;"
                             "Password=pw;sslmode=require;"));
}

TEST(PgPlaceholders, QuestionMarksOutsideQuotesCommentsAndDollarQuotesAreNumbered)
{
    // Block comments nest in PostgreSQL, so the second question mark after the inner comment
    // closes is still inside the outer one. In an E string a backslash escapes the quote, and a
    // doubled quote does not end a string. The $1 in a$1 belongs to the identifier and opens no
    // dollar quote. An unclosed string runs to the end of the text, so nothing in it is numbered.
    const struct
    {
        const char *in;
        const char *out;
        int count;
    } cases[] = {
        {"SELECT ? , ?", "SELECT $1 , $2", 2},
        {"SELECT '?', \"a?\", ? -- ?\n, ?", "SELECT '?', \"a?\", $1 -- ?\n, $2", 2},
        {"SELECT /* ? /* ? */ ? */ ?", "SELECT /* ? /* ? */ ? */ $1", 1},
        {"SELECT $$ ? $$, $t$ ? $t$, ?", "SELECT $$ ? $$, $t$ ? $t$, $1", 1},
        {"SELECT E'\\' ?', 'it''s ?', ?", "SELECT E'\\' ?', 'it''s ?', $1", 1},
        {"SELECT a$1 FROM t WHERE x = ?", "SELECT a$1 FROM t WHERE x = $1", 1},
        {"SELECT 'unclosed ?", "SELECT 'unclosed ?", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Starting at -1 shows that the count is written even when there are no placeholders and
        // the result is 0.
        int count = -1;
        EXPECT_EQ(numberPlaceholders(QString::fromUtf8(c.in), &count), QString::fromUtf8(c.out));
        EXPECT_EQ(count, c.count);
    }
}

TEST(PgTypes, ColumnTypesAndModifiersGiveTheOdbcPathsFieldTypes)
{
    // The type modifier of a character type is the declared length plus 4, so 14 means
    // varchar(10). For numeric it packs the precision in the high 16 bits and the scale in the low
    // ones, plus 4: numeric(12,3) gives size 3, the scale. A modifier of -1 means none was
    // declared; text types then report size -1, and numeric reports 0.
    const struct
    {
        unsigned oid;
        int typmod;
        TFieldType type;
        int size;
    } cases[] = {
        {1043, 14, ftString, 10},     // varchar(10)
        {1043, -1, ftWideString, -1}, // varchar
        {25, -1, ftWideString, -1},   // text
        {1042, 7, ftFixedChar, 3},    // char(3)
        {1700, (12 << 16 | 3) + 4, ftBCD, 3},
        {1700, -1, ftBCD, 0},
        {23, -1, ftInteger, 0},
        {20, -1, ftLargeint, 0},
        {21, -1, ftSmallint, 0},
        {16, -1, ftBoolean, 0},
        {17, -1, ftBlob, 0},
        {2950, -1, ftGuid, 38},
        {1184, -1, ftDateTime, 0},
        {790, -1, ftFloat, 0},
        {3802, -1, ftWideString, -1}, // jsonb
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.oid);
        const PgType t = pgFieldType(c.oid, c.typmod);
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.size, c.size);
    }
    EXPECT_EQ(pgSqlStateCode("00000"), 0);
    // Both states belong to class 23, so the code must depend on more than the first two
    // characters. Success and text that is not a five-character state both give 0.
    EXPECT_NE(pgSqlStateCode("23505"), pgSqlStateCode("23503"));
    EXPECT_EQ(pgSqlStateCode("bad"), 0);
}

} // namespace
