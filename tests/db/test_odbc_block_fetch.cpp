// Rows fetched through ODBC a block at a time: values past their buffer, NULLs, non-ASCII
// text, BLOBs, results of several blocks with a partial last one, cursors closed in the middle,
// and the CSV writer's UTF-8 path against the cell texts it stands for.

#include "exchange/csv_writer.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <QBuffer>
#include <QDateTime>

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// The table's values of row id; every value is a function of it.
struct RowValues
{
    QVariant name; // varchar(12): NULL, ASCII, or letters outside Latin-1 and the BMP
    QVariant note; // text: empty, short, past the bound buffer, or with CR LF and quotes
    QVariant amount;
    QVariant created;
    QVariant data; // a BLOB on some rows
};

RowValues rowValues(int id)
{
    RowValues v;
    if (id % 7 != 0)
        v.name = id % 3 == 0 ? q("Grüße😀%1").arg(id % 100) : QStringLiteral("name %1").arg(id);
    if (id % 50 == 1)
        v.note = QString(1000 + id, QChar(u'ж'));
    else if (id % 11 == 0)
        v.note = QString(QLatin1String(""));
    else if (id % 5 != 0)
        v.note = QStringLiteral("say \"%1\",\r\nthen; %1 €").arg(id);
    if (id % 9 != 0)
        v.amount = id * 1.25;
    if (id % 13 != 0)
        v.created = QDateTime(QDate(2024, 1, 1).addDays(id), QTime(id % 24, id % 60, 7));
    if (id % 4 == 0)
        v.data = QByteArray(1 + id % 300, char(id));
    return v;
}

class OdbcBlockFetch : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_table = scratchPrefix("bf") + QStringLiteral("t");
        const bool pg = GetParam() == Backend::Postgres;
        exec(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, name varchar(12), note "
                            "text, amount double precision, created %2, data %3)")
                 .arg(m_table,
                      pg ? QStringLiteral("timestamp") : QStringLiteral("datetime"),
                      pg ? QStringLiteral("bytea") : QStringLiteral("blob")));
        m_created = true;
    }

    void TearDown() override
    {
        if (m_created)
            exec(QStringLiteral("DROP TABLE %1").arg(m_table));
    }

    qint64 exec(const QString &sql, const QVariantList &params = {})
    {
        Query query(&m_db);
        query.setSql(sql);
        query.setParams(params);
        return query.execSql();
    }

    // Rows 1..count, a hundred to a statement.
    void fill(int count)
    {
        for (int first = 1; first <= count; first += 100) {
            QString sql = QStringLiteral("INSERT INTO %1 VALUES ").arg(m_table);
            QVariantList params;
            for (int id = first; id <= std::min(count, first + 99); ++id) {
                if (id > first)
                    sql += QLatin1Char(',');
                sql += QLatin1String("(?, ?, ?, ?, ?, ?)");
                const RowValues v = rowValues(id);
                params << id << v.name << v.note << v.amount << v.created << v.data;
            }
            exec(sql, params);
        }
    }

    QTemporaryDir m_dir;
    Connection m_db;
    QString m_table;
    bool m_created = false;
};

TEST_P(OdbcBlockFetch, EveryValueOfSeveralBlocksComesBackAsStored)
{
    constexpr int rows = 600; // two blocks of 256 and a partial one
    fill(rows);
    // Whole blocks only, a partial last block, one row and none.
    for (const int count : {512, rows, 1, 0}) {
        SCOPED_TRACE(count);
        Query query(&m_db);
        query.setSql(QStringLiteral("SELECT id, name, note, amount, created, data FROM %1 WHERE "
                                    "id <= %2 ORDER BY id")
                         .arg(m_table)
                         .arg(count));
        query.open();
        int id = 0;
        for (; !query.eof(); query.next()) {
            ++id;
            const RowValues v = rowValues(id);
            // Every third row from its last column back: the driver goes back within the block.
            if (id % 3 == 0) {
                EXPECT_EQ(query.value(5).toByteArray(), v.data.toByteArray()) << id;
                EXPECT_EQ(query.isNull(5), v.data.isNull()) << id;
            }
            ASSERT_EQ(query.value(0).toLongLong(), id);
            EXPECT_EQ(query.isNull(1), v.name.isNull()) << id;
            EXPECT_EQ(query.text(1), v.name.toString()) << id;
            EXPECT_EQ(query.isNull(2), v.note.isNull()) << id;
            EXPECT_EQ(query.text(2), v.note.toString()) << id;
            EXPECT_EQ(query.value(3), v.amount) << id;
            EXPECT_EQ(query.value(4).toDateTime(), v.created.toDateTime()) << id;
            EXPECT_EQ(query.isNull(5), v.data.isNull()) << id;
            EXPECT_EQ(query.bytes(5), v.data.toByteArray()) << id;
            // A second read of a value past its buffer gives it whole again.
            EXPECT_EQ(query.text(2), v.note.toString()) << id;
        }
        EXPECT_EQ(id, count);
    }
}

TEST_P(OdbcBlockFetch, CursorClosedInTheMiddleLeavesTheConnectionReady)
{
    fill(700);
    for (const int stopAt : {1, 256, 300}) {
        SCOPED_TRACE(stopAt);
        {
            Query query(&m_db);
            query.setSql(QStringLiteral("SELECT id, name, note FROM %1 ORDER BY id").arg(m_table));
            query.open();
            for (int i = 1; i < stopAt; ++i)
                query.next();
            ASSERT_FALSE(query.eof());
            EXPECT_EQ(query.value(0).toInt(), stopAt);
            EXPECT_EQ(query.text(2), rowValues(stopAt).note.toString());
        }
        // The same connection runs the next statements, a change included, to their end.
        EXPECT_EQ(exec(QStringLiteral("UPDATE %1 SET name = ? WHERE id = ?").arg(m_table),
                       {q("é%1").arg(stopAt), stopAt}),
                  1);
        Query again(&m_db);
        again.setSql(QStringLiteral("SELECT name FROM %1 ORDER BY id").arg(m_table));
        again.open();
        int count = 0;
        for (; !again.eof(); again.next()) {
            if (++count == stopAt) {
                EXPECT_EQ(again.text(0), q("é%1").arg(stopAt));
            }
        }
        EXPECT_EQ(count, 700);
    }
}

// The export's UTF-8 cells are the bytes of the cell texts CSVValue gives, in every way of
// writing; a separator outside ASCII is found inside the UTF-8 text.
TEST_P(OdbcBlockFetch, CsvBytesAreTheCellTextsInUtf8)
{
    fill(300);
    for (const QChar separator : {QChar(u','), QChar(u';'), QChar(u'€')}) {
        for (const int flags : {0, 1, 3}) {
            SCOPED_TRACE(QString(separator).toStdString() + std::to_string(flags));
            CsvOptions options;
            options.separator = separator;
            options.quoteStrings = flags & 1;
            options.doubleQuotes = flags & 2;
            const QString sql
                = QStringLiteral("SELECT id, name, note, amount, created FROM %1 ORDER BY id")
                      .arg(m_table);
            Query query(&m_db);
            query.setSql(sql);
            query.open();
            QString expected = QStringLiteral("id%1name%1note%1amount%1created\r\n").arg(separator);
            for (; !query.eof(); query.next()) {
                for (int field = 0; field < query.fieldCount(); ++field) {
                    if (field > 0)
                        expected += separator;
                    expected += CSVValue(query, field, options);
                }
                expected += QLatin1String("\r\n");
            }
            query.close();
            query.open();
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            EXPECT_EQ(WriteCSV(query, buffer, options), 300);
            EXPECT_EQ(buffer.data().toStdString(), expected.toUtf8().toStdString());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Odbc,
                         OdbcBlockFetch,
                         testing::Values(Backend::SqliteOdbc, Backend::Postgres, Backend::MariaDB),
                         backendParamName);

} // namespace
