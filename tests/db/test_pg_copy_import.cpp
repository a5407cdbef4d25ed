// CSV imports into PostgreSQL through the native provider, whose batches go by COPY and
// set-based statements, against the same imports through psqlODBC, which writes line by line:
// the logs, the counts and the rows must be the same.

#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "tests/db/log_lines.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/table_rows.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct CopyCase
{
    const char *name;
    const char *columns; // after "CREATE TABLE t "
    const char *initial; // "VALUES ..." rows, or ""
    QByteArray csv;
    ImportMode mode;
    bool onlyNull;
    QStringList log; // patterns that must appear, in order
    int batchSize;
    // Statements that wrote the native table at most: fewer than lines when the batches went
    // set-based.
    int maxStatements;
};

const char *const Keyed = "(id integer primary key, name varchar(20), price integer "
                          "CHECK (price >= 0), note text)";

const CopyCase copyCases[] = {
    // Refused lines in the second and third batches: logged with their numbers, the rest
    // kept.
    {"append_refused_lines",
     "(id integer primary key, name varchar(20), price integer NOT NULL CHECK (price >= 0))",
     "",
     "id;name;price\n1;a;1\n2;b;2\n3;c;3\n4;d;4\n5;e;-5\n6;f;6\n7;g;7\n8;h;8\n9;i;\n10;j;10\n",
     ImportMode::Append,
     false,
     {QStringLiteral("^Post Error at record 4: "),
      QStringLiteral("^Post Error at record 8: "),
      QStringLiteral("^10 records processed$"),
      QStringLiteral("^8 records imported \\(0 updated, 8 appended\\)$")},
     4,
     // the first batch by COPY, the refused ones row by row
     1 + 3 + 1},
    // New and existing keys, two keys three times in one batch: the last line wins, counted
    // as line by line counts them.
    {"append_update_repeated_keys",
     Keyed,
     "(1, 'a', 10, 'n1'), (2, 'b', 20, NULL)",
     "id;name;price;note\n7;x;70;first\n7;y;71;second\n1;A;11;one\n7;z;;third\n2;B;21;two\n"
     "1;AA;12;again\n3;c;30;new\n1;AAA;13;\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("^8 records processed$"),
      QStringLiteral("^8 records imported \\(6 updated, 2 appended\\)$")},
     8,
     // an INSERT and an UPDATE, then one UPDATE for each key's second and third line
     4},
    // Only null fields: a later line of the same key sees what the line before filled.
    {"update_only_null",
     Keyed,
     "(1, 'a', NULL, NULL), (2, NULL, 20, 'kept'), (3, 'c', 30, 'n3')",
     "id;name;price;note\n1;x;11;\n1;y;12;late\n2;b;22;z\n9;new;90;n9\n3;c;33;n\n",
     ImportMode::Update,
     true,
     {QStringLiteral("^Update only null fields$"),
      QStringLiteral("^5 records processed$"),
      QStringLiteral("^2 records imported \\(2 updated, 0 appended\\)$")},
     4,
     1},
    // A value the table refuses inside a set-based batch: that batch goes line by line.
    {"append_update_refused_value",
     Keyed,
     "(1, 'a', 10, NULL)",
     "id;name;price;note\n1;A;11;x\n2;b;-2;y\n3;c;30;z\n4;d;40;w\n5;e;50;v\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("^Post Error at record 1: "),
      QStringLiteral("^4 records imported \\(1 updated, 3 appended\\)$")},
     4,
     3 + 1},
    // Values that do not convert: logged once, and new records that set different fields.
    {"append_update_unconvertible_values",
     Keyed,
     "(1, 'a', 10, NULL)",
     "id;name;price;note\n1;A;x1;n\n5;e;abc;n\n6;f;60;m\n",
     ImportMode::AppendUpdate,
     false,
     {QStringLiteral("^Record 0 field 2: "),
      QStringLiteral("^Record 1 field 2: "),
      QStringLiteral("^3 records imported \\(1 updated, 2 appended\\)$")},
     4,
     3},
    // Texts that need escaping in COPY's text format, NULL, bytes, and numbers whose text must
    // give the same float.
    {"values_needing_escapes",
     "(id integer primary key, t text, v varchar(30), b bytea, n integer, r real, "
     "d double precision)",
     "",
     "id,t,v,b,n,r,d\n1,\"tab\there\",\"back\\slash\",\"\\x00\",,1256246.25,0.1\n"
     "2,\"line\nfeed\",\"\\N\",\"a\tb\",7,16777217,0.30000000000000004\n"
     "3,\"carriage\rreturn\",\"\\.\",,,3.4028235e38,1e-300\n"
     "4,\"\\\\N\",\"\",\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",-1,1.0000001,-2.5e-8\n",
     ImportMode::Append,
     false,
     {QStringLiteral("^4 records imported \\(0 updated, 4 appended\\)$")},
     4,
     1},
};

class PgCopyImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(Backend::PgNative, m_dir, m_native);
        OPEN_BACKEND(Backend::Postgres, m_dir, m_odbc);
        m_prefix = scratchPrefix("pgcopy");
    }
    void TearDown() override
    {
        for (const QString &sql : std::as_const(m_drops)) {
            try {
                exec(m_native, sql);
            } catch (const DbError &) {
            }
        }
    }
    static void exec(Connection &db, const QString &sql)
    {
        qint64 rows = 0;
        db.driver().execute(sql, {}, &rows);
    }
    // A table of the columns, with its rows, dropped at the end.
    QString table(const char *base, const char *columns, const char *initial)
    {
        const QString name = m_prefix + QLatin1String(base);
        exec(m_native, QStringLiteral("DROP TABLE IF EXISTS ") + name);
        exec(m_native, QStringLiteral("CREATE TABLE %1 %2").arg(name, QLatin1String(columns)));
        if (*initial)
            exec(m_native,
                 QStringLiteral("INSERT INTO %1 VALUES %2").arg(name, QLatin1String(initial)));
        m_drops.prepend(QStringLiteral("DROP TABLE IF EXISTS ") + name);
        return name;
    }
    // Counts the statements that write the table, in a table of its own.
    QString countStatements(const QString &target)
    {
        const QString log = m_prefix + QStringLiteral("stmts");
        exec(m_native, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (n integer)").arg(log));
        m_drops.append(QStringLiteral("DROP TABLE IF EXISTS ") + log);
        const QString function = m_prefix + QStringLiteral("count");
        exec(m_native,
             QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger AS $$ BEGIN "
                            "INSERT INTO %2 VALUES (1); RETURN NULL; END $$ LANGUAGE plpgsql")
                 .arg(function, log));
        m_drops.append(QStringLiteral("DROP FUNCTION IF EXISTS %1()").arg(function));
        exec(m_native,
             QStringLiteral("CREATE TRIGGER %1_c AFTER INSERT OR UPDATE ON %1 FOR EACH "
                            "STATEMENT EXECUTE FUNCTION %2()")
                 .arg(target, function));
        return log;
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Imports the file into the table, sources assigned by name, "id" the key.
    QStringList import(Connection &db,
                       const QString &target,
                       const QString &file,
                       ImportMode mode,
                       bool onlyNull,
                       int batchSize)
    {
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QString first = CsvImportReader::firstLine(&in);
        in.seek(0);
        CsvImportReader reader(&in, detectCsvSeparator(first));
        CsvImportSetup setup;
        setup.fileName = file;
        setup.table = target;
        for (const FieldDef &f : db.driver().columns(QString(), target))
            setup.targetFields.append(f.name);
        QStringList cells;
        qint64 line = 0;
        QString problem;
        reader.next(cells, line, problem);
        setup.header = cells;
        setup.sourceColumns = initialSourceList(setup.targetFields, setup.header, true);
        setup.keyFields = QStringList{QStringLiteral("id")};
        setup.mode = mode;
        setup.onlyNullFields = onlyNull;
        TEventLog log;
        ImportEngine engine(db.driver(), log);
        engine.batchSize = batchSize;
        engine.onProgress = onProgress;
        engine.importCsv(reader, setup);
        m_handled = engine.handled();
        m_imported = engine.updated() + engine.appended();
        QStringList texts;
        for (int i = 0; i < log.Count(); ++i)
            texts.append(log.Get(i).Text);
        return texts;
    }
    QStringList
    rows(Connection &db, const QString &target, const QString &columns = QStringLiteral("*"))
    {
        return tableRows(db.driver(),
                         QStringLiteral("SELECT %1 FROM %2 ORDER BY id").arg(columns, target));
    }
    qint64 scalar(const QString &sql)
    {
        const QStringList r = tableRows(m_native.driver(), sql);
        return r.isEmpty() ? -1 : r.first().toLongLong();
    }

    QTemporaryDir m_dir;
    Connection m_native;
    Connection m_odbc;
    QString m_prefix;
    QStringList m_drops;
    std::function<void(qint64)> onProgress;
    qint64 m_handled = 0;
    qint64 m_imported = 0;
};

// Each line of a log as it compares across drivers: the database's own wording of a refusal
// differs between them.
QStringList comparable(QStringList log)
{
    static const QRegularExpression refusal(QStringLiteral("^(Post Error at record \\d+):.*"));
    for (QString &line : log)
        line.replace(refusal, QStringLiteral("\\1"));
    return log;
}

} // namespace

TEST_F(PgCopyImport, SameLogCountsAndRowsAsLineByLine)
{
    for (const CopyCase &c : copyCases) {
        SCOPED_TRACE(c.name);
        const QString file = writeFile(QLatin1String(c.name) + QStringLiteral(".csv"), c.csv);
        const QString native = table("n", c.columns, c.initial);
        const QString odbc = table("o", c.columns, c.initial);
        const QString statements = countStatements(native);
        exec(m_native, QStringLiteral("DELETE FROM ") + statements);
        const QStringList bulkLog = import(m_native, native, file, c.mode, c.onlyNull, c.batchSize);
        const QStringList lineLog = import(m_odbc, odbc, file, c.mode, c.onlyNull, c.batchSize);
        expectLogLines(bulkLog, c.log);
        EXPECT_EQ(comparable(bulkLog), comparable(lineLog));
        EXPECT_EQ(rows(m_native, native), rows(m_native, odbc));
        EXPECT_LE(scalar(QStringLiteral("SELECT count(*) FROM ") + statements), c.maxStatements);
    }
}

// Every byte of a text and of a binary value arrives as the file holds it, a number as the
// float its text gives.
TEST_F(PgCopyImport, ValuesNeedingEscapesArriveByteForByte)
{
    const CopyCase &c = *std::find_if(std::begin(copyCases), std::end(copyCases), [](auto &k) {
        return std::string_view(k.name) == "values_needing_escapes";
    });
    const QString target = table("e", c.columns, c.initial);
    import(m_native, target, writeFile(QStringLiteral("escapes.csv"), c.csv), c.mode, false, 100);
    EXPECT_EQ(
        rows(m_native,
             target,
             QStringLiteral("id, encode(convert_to(t, 'UTF8'), 'hex'), v, "
                            "encode(b, 'hex'), n, r::text, d::text")),
        (QStringList{
            QStringLiteral("1|7461620968657265|back\\slash|5c783030|-|1.2562462e+06|0.1"),
            QStringLiteral("2|6c696e650a66656564|\\N|610962|7|1.6777216e+07|0.30000000000000004"),
            QStringLiteral("3|63617272696167650d72657475726e|\\.||-|3.4028235e+38|1e-300"),
            QStringLiteral("4|5c5c4e||c3a9e282acf09f9880|-1|1.0000001|-2.5e-08")}));
}

// Inside a transaction the session holds, the batches are savepoints: a rollback takes the
// whole import back, and the run leaves no temporary table behind.
TEST_F(PgCopyImport, InsideTheSessionsTransaction)
{
    const QString target = table("tx", Keyed, "(1, 'a', 10, NULL), (2, 'b', 20, NULL)");
    QByteArray csv = "id;name;price;note\n";
    for (int i = 1; i <= 30; ++i)
        csv += QByteArray::number(i % 15 + 1) + ";n" + QByteArray::number(i) + ";"
               + QByteArray::number(i) + ";\n";
    const QString file = writeFile(QStringLiteral("tx.csv"), csv);
    const QStringList before = rows(m_native, target);
    exec(m_native, QStringLiteral("BEGIN"));
    const QStringList log = import(m_native, target, file, ImportMode::AppendUpdate, true, 8);
    expectLogLines(log,
                   {QStringLiteral("^30 records processed$"),
                    QStringLiteral("^15 records imported \\(2 updated, 13 appended\\)$")});
    EXPECT_TRUE(m_native.driver().inTransaction());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ") + target), 15);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = "
                                    "pg_my_temp_schema() AND relname LIKE 'welkor_import%'")),
              0);
    exec(m_native, QStringLiteral("ROLLBACK"));
    EXPECT_EQ(rows(m_native, target), before);
}

// The server ends the session in the middle of a COPY: the run stops, and what it counted is
// what the table holds.
TEST_F(PgCopyImport, KilledBackendKeepsCountsEqualToTheTable)
{
    for (const ImportMode mode : {ImportMode::Append, ImportMode::AppendUpdate}) {
        SCOPED_TRACE(importModeCaption(mode).toStdString());
        // Append and Update finds the one record there.
        const QString target
            = table("kill", Keyed, mode == ImportMode::Append ? "" : "(1, 'a', 10, NULL)");
        const QString function = m_prefix + QStringLiteral("kill");
        exec(m_native,
             QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger AS $$ BEGIN "
                            "IF NEW.id = 250 THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
                            "END IF; RETURN NEW; END $$ LANGUAGE plpgsql")
                 .arg(function));
        m_drops.append(QStringLiteral("DROP FUNCTION IF EXISTS %1()").arg(function));
        exec(m_native,
             QStringLiteral("CREATE TRIGGER %1_k BEFORE INSERT ON %1 FOR EACH ROW EXECUTE "
                            "FUNCTION %2()")
                 .arg(target, function));
        QByteArray csv = "id;name;price;note\n";
        for (int i = 1; i <= 400; ++i)
            csv += QByteArray::number(i) + ";n;" + QByteArray::number(i) + ";x\n";
        const QStringList log = import(
            m_native, target, writeFile(QStringLiteral("kill.csv"), csv), mode, false, 100);
        expectLogLines(log,
                       {QStringLiteral("^Error at record 200: "),
                        QStringLiteral("^200 records processed$"),
                        QStringLiteral("^200 records imported")});
        EXPECT_EQ(m_handled, 200);
        m_native.close();
        m_native.open();
        exec(m_native, QStringLiteral("DROP TRIGGER %1_k ON %1").arg(target));
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ") + target), 200);
        EXPECT_EQ(m_imported, 200);
    }
}

// A COPY or a set-based statement that waits for another session's lock past the command
// timeout ends the run, as a line's write does: waiting line by line would wait again.
TEST_F(PgCopyImport, LockWaitPastTheTimeoutEndsTheImport)
{
    for (const ImportMode mode : {ImportMode::Append, ImportMode::AppendUpdate}) {
        SCOPED_TRACE(importModeCaption(mode).toStdString());
        const QString target = table("lock", Keyed, "(1, 'a', 10, NULL)");
        QByteArray csv = "id;name;price;note\n";
        for (int i = 2; i <= 20; ++i)
            csv += QByteArray::number(i) + ";n;" + QByteArray::number(i) + ";x\n";
        const QString file = writeFile(QStringLiteral("lock.csv"), csv);
        Connection other;
        other.setConnectionString(m_native.driver().connectionString());
        other.open();
        exec(other, QStringLiteral("BEGIN"));
        exec(other, QStringLiteral("LOCK TABLE %1 IN SHARE MODE").arg(target));
        m_native.setCommandTimeout(1);
        const QStringList log = import(m_native, target, file, mode, false, 100);
        m_native.setCommandTimeout(0);
        exec(other, QStringLiteral("ROLLBACK"));
        EXPECT_TRUE(log.filter(QStringLiteral("Post Error")).isEmpty())
            << log.join(QLatin1Char('\n')).toStdString();
        expectLogLines(log,
                       {QStringLiteral("^Lock wait at record 0: .*the import stops"),
                        QStringLiteral("^0 records processed$"),
                        QStringLiteral("^0 records imported")});
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ") + target), 1);
    }
}
