// An export's statement on every back end: undone once read, alone or inside the session's
// own transaction, which it leaves open and usable.

#include "exchange/export_statement.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

namespace {

// Runs statements through ExportStatement on each back end and compares row counts before and
// after, to show that changes made by an exported statement do not stay. The same steps run twice
// on one connection, first with no transaction open and then inside one the test began, so the
// second pass also shows that the session's own uncommitted row survives.
class ExportStatementTest : public testing::TestWithParam<Backend>
{
protected:
    // A count(*) gives one row even for an empty table, so the value is read without an eof check.
    qint64 count(const QString &table)
    {
        Query query(&m_db);
        query.setSql(QStringLiteral("SELECT count(*) FROM %1").arg(table));
        query.open();
        return query.value(0).toLongLong();
    }
    void exec(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        qint64 rows = 0;
        query.execute(rows);
    }

    // Declared before m_db, so it is destroyed after it and the folder outlasts the connection.
    QTemporaryDir m_dir;
    Connection m_db;
};

TEST_P(ExportStatementTest, WhatRunsIsUndoneAndTheSessionsTransactionStaysOpen)
{
    OPEN_BACKEND(GetParam(), m_dir, m_db);
    ScratchObjects scratch(m_db, GetParam(), "exs");
    const QString table = scratch.quoted(scratch.name("t"));
    scratch.createTable(scratch.name("t"));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 10), (2, 20), (5, 50)").arg(table));
    const bool pg = isPostgres(GetParam());
    // A statement the classifier does not take for a change, yet one: without rows, and with.
    const QString noRows
        = (pg ? QStringLiteral("WITH i AS (INSERT INTO %1 VALUES (9, 90) RETURNING 1) SELECT 1 "
                               "FROM i WHERE false")
              : QStringLiteral("REPLACE INTO %1 VALUES (9, 90)"))
              .arg(table);
    // The PostgreSQL form deletes all rows yet still returns one row holding the count, so the eof
    // check below holds.
    const QString withRows
        = pg ? QStringLiteral("WITH d AS (DELETE FROM %1 RETURNING 1) SELECT count(*) FROM d")
                   .arg(table)
             : QStringLiteral("SELECT * FROM %1").arg(table);
    const QString begin = GetParam() == Backend::MariaDB ? QStringLiteral("START TRANSACTION")
                                                         : QStringLiteral("BEGIN");
    // The pass without a transaction must come first, because the one begun in the second pass
    // stays open until the rollback after the loop.
    for (const bool sessionTransaction : {false, true}) {
        SCOPED_TRACE(sessionTransaction ? "inside the session's transaction" : "alone");
        if (sessionTransaction) {
            exec(begin);
            exec(QStringLiteral("INSERT INTO %1 VALUES (4, 40)").arg(table));
        }
        // Taken after the session's own insert: 3 when alone, 4 inside the transaction.
        const qint64 before = count(table);
        Query query(&m_db);
        ExportStatement run(m_db);
        EXPECT_FALSE(run.open(query, noRows));
        // Checked without finish(): an open that returns false has already undone its change, or
        // the row (9, 90) would raise the count by one.
        EXPECT_EQ(count(table), before);
        ASSERT_TRUE(run.open(query, withRows));
        EXPECT_FALSE(query.eof());
        run.finish();
        EXPECT_EQ(count(table), before);
        // An error is undone too: on PostgreSQL the transaction goes on, not aborted.
        EXPECT_THROW(run.open(query, QStringLiteral("SELECT * FROM nowhere_at_all")), DbError);
        EXPECT_EQ(m_db.inTransaction(), sessionTransaction);
        EXPECT_EQ(count(table), before);
    }
    // Drops the row (4, 40) of the second pass, leaving the three inserted before the loop.
    m_db.rollback();
    EXPECT_EQ(count(table), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, ExportStatementTest, ::everyBackend(), [](const auto &info) {
    return std::string(backendName(info.param));
});

} // namespace
