// A table written by the CSV export and read back by the import into an empty copy.

#include "exchange/csv_writer.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/query.h"
#include "tests/db/round_trip_tables.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"
#include "tests/locale_scope.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The back end's columns, each type the export writes as text of its own; PostgreSQL and
// MariaDB keep microseconds, PostgreSQL has a zone too.
QString columns(Backend backend)
{
    switch (backend) {
    case Backend::Postgres:
    case Backend::PgNative:
        return QStringLiteral(
            "(id integer primary key, t varchar(100), m text, f double precision, "
            "d numeric(10,2), dt date, tm time, ts timestamp(6), tz timestamptz, b boolean)");
    case Backend::MariaDB:
        return QStringLiteral("(id integer primary key, t varchar(100), m text, f double, "
                              "d decimal(10,2), dt date, tm time, ts datetime(6), b boolean) "
                              "CHARACTER SET utf8mb4");
    default:
        return QStringLiteral("(id integer primary key, t varchar(100), m text, f double, "
                              "d numeric(10,2), dt date, tm time, ts datetime, b boolean)");
    }
}

class CsvRoundTrip : public RoundTripTables
{
protected:
    void SetUp() override { createTables("crt", columns(GetParam())); }
    QStringList rows(const QString &table)
    {
        return tableRows(m_db.driver(), QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table));
    }
    // Exports the source table and imports the file into the copy; returns the log.
    QStringList roundTrip(const CsvOptions &options)
    {
        ImportRequest request;
        request.setup.fileName
            = exportSource(QStringLiteral("rows.csv"),
                           [&](Query &rows, QIODevice &file) { WriteCSV(rows, file, options); });
        request.setup.mode = ImportMode::Append;
        // By name, as the command line's import assigns them; the header holds the same names.
        for (const FieldDef &field : m_db.driver().columns(QString(), m_copy))
            request.setup.targetFields.append(field.name);
        request.setup.header = request.setup.targetFields;
        request.setup.sourceColumns
            = initialSourceList(request.setup.targetFields, request.setup.header, true);
        request.separator = options.separator;
        return importIntoCopy(request);
    }
};

// Separators, quotes and line breaks inside values, every digit of a fraction, a zone: the
// copy equals the source, with quoting on and off and in two locales.
TEST_P(CsvRoundTrip, ExportedTableImportsIntoAnEmptyCopyWithNothingChanged)
{
    const bool pg = isPostgres(GetParam());
    const bool server = pg || GetParam() == Backend::MariaDB;
    const auto zoned = [pg](const char *value) {
        return pg ? QStringLiteral(", '%1'").arg(QLatin1String(value)) : QString();
    };
    const QString fraction = server ? QStringLiteral(".123456") : QStringLiteral(".123");
    const QString rowsSql[] = {
        QStringLiteral("(1, 'Bob, Jr.', 'He said \"no\"; twice', 1.5, 12.30, '2024-02-29', "
                       "'09:05:07', '2024-07-01 10:00:00%1'%2, %3)")
            .arg(
                fraction, zoned("2024-07-01 10:00:00.123456+00"), QLatin1String(pg ? "true" : "1")),
        QStringLiteral("(2, 'two\nlines', '\"', -0.25, -0.05, '1999-12-31', '23:59:59', "
                       "'2000-01-01 00:00:00'%1, %2)")
            .arg(zoned("1999-12-31 23:30:00-05:30"), QLatin1String(pg ? "false" : "0")),
        // An empty cell is empty text in a text field (NULL and '' write the same), NULL in
        // the others.
        QStringLiteral("(3, '', '', NULL, NULL, NULL, NULL, NULL%1, NULL)")
            .arg(pg ? QStringLiteral(", NULL") : QString()),
    };
    for (const QString &row : rowsSql)
        exec(QStringLiteral("INSERT INTO %1 VALUES %2").arg(m_source, row));
    const QStringList expected = rows(m_source);
    ASSERT_EQ(expected.size(), 3);

    CsvOptions quoted;
    quoted.quoteStrings = true;
    quoted.doubleQuotes = true;
    quoted.separator = QLatin1Char(';');
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        for (const CsvOptions &options : {CsvOptions(), quoted}) {
            SCOPED_TRACE(locale.name().toStdString() + (options.quoteStrings ? " quoted" : ""));
            const LocaleScope scope(locale);
            exec(QStringLiteral("DELETE FROM ") + m_copy);
            const QStringList log = roundTrip(options);
            EXPECT_TRUE(log.contains(QStringLiteral("3 records imported (0 updated, 3 appended)")))
                << log.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(rows(m_copy).join(QLatin1Char('\n')).toStdString(),
                      rows(m_source).join(QLatin1Char('\n')).toStdString());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CsvRoundTrip, ::everyBackend(), [](const auto &info) {
    return std::string(backendName(info.param));
});

} // namespace
