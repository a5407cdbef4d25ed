#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/query.h"
#include "session/settings_store.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

class SqliteBusy : public ::testing::TestWithParam<Backend>
{
};

// Two imports into one file at the same time, each on a connection of its own: each waits
// for the other's batch instead of refusing lines because the file is locked.
TEST_P(SqliteBusy, ConcurrentImportsWaitForEachOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cs = backendConnectionString(GetParam(), dir);
    Connection first;
    Connection second;
    for (Connection *c : {&first, &second}) {
        c->setConnectionString(cs);
        c->open();
    }
    qint64 rows = 0;
    first.driver().execute(
        QStringLiteral("CREATE TABLE busy_t (id integer PRIMARY KEY, name varchar(20))"),
        {},
        &rows);

    // Disjoint keys, the update mode (a lookup before each write) and several batches each.
    constexpr int Lines = 40000;
    QString files[2];
    for (int f = 0; f < 2; ++f) {
        files[f] = dir.filePath(QStringLiteral("part%1.csv").arg(f));
        QFile file(files[f]);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = "id,name\r\n";
        for (int i = 0; i < Lines; ++i)
            text += QByteArray::number(f * Lines + i) + ",n" + QByteArray::number(i) + "\r\n";
        file.write(text);
    }
    TEventLog logs[2];
    const auto import = [&](int f, Connection &db) {
        ImportRequest request;
        request.setup.fileName = files[f];
        request.setup.table = QStringLiteral("busy_t");
        request.setup.targetFields = {QStringLiteral("id"), QStringLiteral("name")};
        request.setup.header = request.setup.targetFields;
        request.setup.sourceColumns = {QStringLiteral("id"), QStringLiteral("name")};
        request.setup.keyFields = {QStringLiteral("id")};
        request.setup.mode = ImportMode::AppendUpdate;
        runImport(db.driver(), logs[f], request);
    };
    std::thread other([&] { import(1, second); });
    import(0, first);
    other.join();

    constexpr int ErrorLine = 3;
    for (const TEventLog &log : logs) {
        for (int i = 0; i < log.Count(); ++i)
            EXPECT_NE(log.Get(i).Kind, ErrorLine) << log.Get(i).Text.toStdString();
    }
    Query query(&first);
    query.setSql(QStringLiteral("SELECT count(*) FROM busy_t"));
    query.open();
    EXPECT_EQ(query.text(0), QString::number(2 * Lines));
}

// A lock another connection holds is waited for as long as the busy timeout says.
TEST_P(SqliteBusy, LockIsWaitedForUpToTheBusyTimeout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cs = backendConnectionString(GetParam(), dir);
    setSqliteBusyTimeout(1);
    struct Restore
    {
        ~Restore() { setSqliteBusyTimeout(TSessionOptions().BusyTimeout); }
    } restore;
    Connection holder;
    Connection waiter;
    for (Connection *c : {&holder, &waiter}) {
        c->setConnectionString(cs);
        c->open();
    }
    qint64 rows = 0;
    const auto exec = [&rows](Connection &c, const char *sql) {
        c.driver().execute(QString::fromLatin1(sql), {}, &rows);
    };
    exec(holder, "CREATE TABLE busy_w (id integer PRIMARY KEY)");

    // Held past the timeout: the write fails with the lock error after about that second.
    exec(holder, "BEGIN IMMEDIATE TRANSACTION");
    auto start = std::chrono::steady_clock::now();
    try {
        exec(waiter, "INSERT INTO busy_w VALUES (1)");
        ADD_FAILURE() << "wrote past a held lock";
    } catch (const ProviderError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("locked"))) << e.message().toStdString();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));

    // Let go within the timeout: the write waits and goes through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        exec(holder, "ROLLBACK");
    });
    exec(waiter, "INSERT INTO busy_w VALUES (2)");
    release.join();
    Query query(&holder);
    query.setSql(QStringLiteral("SELECT count(*) FROM busy_w"));
    query.open();
    EXPECT_EQ(query.text(0), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         SqliteBusy,
                         testing::Values(Backend::SqliteNative, Backend::SqliteOdbc),
                         backendParamName);

} // namespace
