// A table written by the XML export and read back by the import into an empty copy.

#include "exchange/import_engine.h"
#include "exchange/xml_packet.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/query.h"
#include "tests/db/round_trip_tables.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"
#include "tests/locale_scope.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The columns of both tables; the boolean is a small integer on MariaDB, which has no type of
// its own for it.
QString columns(Backend backend)
{
    switch (backend) {
    case Backend::Postgres:
    case Backend::PgNative:
        return QStringLiteral(
            "(id integer primary key, i integer, f double precision, d numeric(10,2), "
            "t varchar(300), m text, dt date, tm time, ts timestamp(3), b boolean, bl bytea)");
    case Backend::MariaDB:
        return QStringLiteral(
            "(id integer primary key, i integer, f double, d decimal(10,2), t varchar(300), "
            "m text, dt date, tm time, ts datetime(3), b boolean, bl longblob) "
            "CHARACTER SET utf8mb4");
    default:
        return QStringLiteral(
            "(id integer primary key, i integer, f double, d numeric(10,2), t varchar(300), "
            "m text, dt date, tm time, ts datetime, b boolean, bl blob)");
    }
}

const char *const ValueColumns = "id, i, f, d, t, m, dt, tm, ts, b";

class XmlRoundTrip : public RoundTripTables
{
protected:
    void SetUp() override { createTables("xrt", columns(GetParam())); }
    void insert(const QVariantList &values)
    {
        exec(QStringLiteral("INSERT INTO %1 (id, i, f, d, t, m, dt, tm, ts, b, bl) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                 .arg(m_source),
             values);
    }
    QStringList rows(const QString &table, const char *columns = ValueColumns)
    {
        return tableRows(
            m_db.driver(),
            QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(QLatin1String(columns), table));
    }
    // The copy's values of one column in the order of id, NULL as QVariant(), BLOBs as bytes.
    QList<QVariant> values(const QString &column, const QString &where = {})
    {
        Query query(&m_db);
        query.setSql(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY id").arg(column, m_copy, where));
        query.open();
        QList<QVariant> out;
        for (; !query.eof(); query.next()) {
            if (query.isNull(0))
                out.append(QVariant());
            else if (query.fields().at(0).type == ftFloat)
                out.append(query.value(0));
            else
                out.append(query.bytes(0));
        }
        return out;
    }
    // Exports the source table and imports the file into the copy; returns the log.
    QStringList roundTrip()
    {
        ImportRequest request;
        request.setup.fileName
            = exportSource(QStringLiteral("packet.xml"),
                           [](Query &rows, QIODevice &file) { ExportDataSetToXML(rows, file); });
        return importIntoCopy(request);
    }
};

const QString Markup = QStringLiteral("Fish & <Chips> \"quoted\" 'single'");
const QString Letters = QStringLiteral("Zoë Größe žluťoučký kůň Ωμέγα");

// Every type comes back equal, NULLs in every column too; what the export's forms cannot carry
// is changed as they say: text cut at 255 characters, line breaks dropped, blanks trimmed.
TEST_P(XmlRoundTrip, ExportedTableImportsIntoAnEmptyCopyWithEqualRows)
{
    const QVariant null;
    const QByteArray bytes("AB\xff"
                           "C \x80"
                           "z",
                           7);
    insert({1,
            42,
            1.5,
            QStringLiteral("12.30"),
            Markup + QLatin1Char(' ') + Letters,
            Letters + QLatin1Char(' ') + Markup,
            QDate(2024, 2, 29),
            QTime(9, 5, 7),
            QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30, 123)),
            true,
            bytes});
    insert({2, null, null, null, null, null, null, null, null, null, null});
    insert({3,
            -2147483647,
            -0.1,
            QStringLiteral("-0.05"),
            QStringLiteral("x"),
            QStringLiteral("y"),
            QDate(1999, 12, 31),
            QTime(23, 59, 59),
            QDateTime(QDate(2000, 1, 1), QTime(0, 0)),
            false,
            QByteArray("z")});
    const QString longText = QString(QStringLiteral("&")).repeated(60) + QString(240, u'x');
    insert({4,
            0,
            1.0 / 3.0,
            QStringLiteral("99999999.99"),
            longText,
            QStringLiteral("  two\r\nlines\tand tab  "),
            QDate(1, 1, 1),
            QTime(0, 0),
            QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)),
            true,
            QByteArray("\x01kept\x02", 6)});

    // Numbers go out with the user's decimal separator: a German one comes back as well.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const LocaleScope scope(locale);
        exec(QStringLiteral("DELETE FROM ") + m_copy);
        const QStringList log = roundTrip();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[1], QStringLiteral("Import finished: 4 of 4 records processed"))
            << log.join(QLatin1Char('\n')).toStdString();

        QStringList expected = rows(m_source);
        // 60 "&amp;" fill 300 characters: the cut keeps 51 whole entities, 255 characters.
        expected[3].replace(longText, QString(QStringLiteral("&")).repeated(51));
        expected[3].replace(QStringLiteral("  two\r\nlines\tand tab  "),
                            QStringLiteral("twolines_and tab"));
        EXPECT_EQ(rows(m_copy).join(QLatin1Char('\n')).toStdString(),
                  expected.join(QLatin1Char('\n')).toStdString());

        // A float goes out with 15 significant digits.
        const QList<QVariant> thirds = values(QStringLiteral("f"), QStringLiteral(" WHERE id = 4"));
        ASSERT_EQ(thirds.size(), 1);
        EXPECT_EQ(thirds[0].toDouble(), 0.333333333333333);

        // BLOB bytes travel as characters: those from the blank up come back as they were,
        // control characters at the ends are trimmed away.
        EXPECT_EQ(values(QStringLiteral("bl")),
                  (QList<QVariant>{bytes, QVariant(), QByteArray("z"), QByteArray("kept")}));
    }
}

// Fractions of 4 to 6 digits give their milliseconds, as 3 digits do (cut, not rounded).
TEST_P(XmlRoundTrip, DateTimesWithMicrosecondsKeepTheirMilliseconds)
{
    if (GetParam() == Backend::SqliteNative)
        GTEST_SKIP() << "SQLite keeps date-times as text of its own";
    const char *type = isPostgres(GetParam()) ? "timestamp(6)" : "datetime(6)";
    Query query(&m_db);
    query.setSql(QStringLiteral("SELECT CAST('2024-07-01 10:00:00.999999' AS %1) AS a, "
                                "CAST('2024-07-01 10:00:00.1234' AS %1) AS b, "
                                "CAST('2024-07-01 10:00:00.12' AS %1) AS c")
                     .arg(QLatin1String(type)));
    query.open();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ExportDataSetToXML(query, buffer);
    EXPECT_TRUE(buffer.data().contains(
        "<ROW a=\"20240701T10:00:00999\" b=\"20240701T10:00:00123\" c=\"20240701T10:00:00120\"/>"))
        << buffer.data().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         XmlRoundTrip,
                         ::testing::Values(Backend::SqliteNative,
                                           Backend::Postgres,
                                           Backend::MariaDB,
                                           Backend::PgNative),
                         [](const auto &info) { return std::string(backendName(info.param)); });

} // namespace
