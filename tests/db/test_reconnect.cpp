#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/reconnect.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/terminate_backend.h"
#include "tests/db/test_backends.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class ReconnectOnce : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_objects.emplace(m_db, GetParam(), "rc");
    }
    void TearDown() override
    {
        if (m_db.connected() && m_db.inTransaction())
            m_db.rollback();
        m_objects.reset();
    }

    QString text(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        query.open();
        return query.text(0);
    }

    QTemporaryDir m_dir;
    Connection m_db;
    std::optional<ScratchObjects> m_objects;
};

// Errors that leave the connection alive reach the caller with the session as it was: the
// user's open transaction stays open on the same provider connection.
TEST_P(ReconnectOnce, KeepsTheSessionOnEveryErrorButALostConnection)
{
    const QString t = m_objects->name("t");
    m_objects->createTable(t);
    const QString missing = m_objects->name("missing");
    struct Case
    {
        const char *what;
        bool scriptRuns; // a run of the SQL editor holds the connection
        std::function<void()> work;
    };
    const Case cases[] = {
        {"statement error",
         false,
         [&] {
             text(QStringLiteral("SELECT * FROM %1").arg(m_objects->quoted(missing)));
         }},
        // What a window meets while a script runs: the layer refuses the connection.
        {"connection held by a run",
         true,
         [&] {
             m_db.tables();
         }},
        // Even a lost connection is left alone while a run's thread may still be on it.
        {"lost while a run holds it",
         true,
         [] {
             throw ProviderError(QStringLiteral("gone"), 0, QStringLiteral("test"), true);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_objects->exec(QStringLiteral("BEGIN"));
        m_objects->exec(QStringLiteral("INSERT INTO %1 VALUES (1, 2)").arg(m_objects->quoted(t)));
        const DriverConnection *before = &m_db.driver();
        int calls = 0;
        if (c.scriptRuns)
            m_db.addThreadRuns(1);
        EXPECT_THROW(runReconnectingOnce(m_db,
                                         [&] {
                                             ++calls;
                                             c.work();
                                         }),
                     DbError);
        if (c.scriptRuns)
            m_db.addThreadRuns(-1);
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(m_db.connected());
        EXPECT_EQ(&m_db.driver(), before);
        EXPECT_TRUE(m_db.inTransaction());
        m_db.rollback();
    }
}

// A connection the server has ended is opened again once and the work done on the new one.
TEST_P(ReconnectOnce, ReopensALostConnectionOnceAndRunsTheWorkAgain)
{
    if (!isPostgres(GetParam()))
        GTEST_SKIP() << "the server ends the session on PostgreSQL";
    const QString cs = backendConnectionString(GetParam(), m_dir);
    const QString pid = text(QStringLiteral("SELECT pg_backend_pid()"));
    terminateBackend(cs, pid);
    int calls = 0;
    QString after;
    runReconnectingOnce(m_db, [&] {
        ++calls;
        after = text(QStringLiteral("SELECT pg_backend_pid()"));
    });
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(after.isEmpty());
    EXPECT_NE(after, pid);

    // A second loss in a row is the caller's: one reconnect, no loop.
    calls = 0;
    EXPECT_THROW(runReconnectingOnce(m_db,
                                     [&] {
                                         ++calls;
                                         terminateBackend(
                                             cs, text(QStringLiteral("SELECT pg_backend_pid()")));
                                         text(QStringLiteral("SELECT 1"));
                                     }),
                 ProviderError);
    EXPECT_EQ(calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReconnectOnce, everyBackend(), backendParamName);

} // namespace
