// A run goes on off the window thread: the window stays live, Stop reaches the server, and
// runs on one connection take turns.

#include "browse/ui/register_explorer_windows.h"
#include "browse/ui/register_table_window.h"
#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window.h"
#include "script_window_fixture.h"
#include "scripts/ui/result_buffer_page.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/statement_turns.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/gui/table_window_wait.h"

#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString SqliteCount = QStringLiteral(
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000000) "
    "select count(*) from c;");

// The largest gap between two firings of a 10 ms timer while the event loop turns for ms.
qint64 largestTimerGap(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 largest = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        largest = std::max(largest, now - last);
        last = now;
    });
    timer.start(10);
    QTest::qWait(ms);
    return largest;
}

// A pg_sleep statement named by a column of its own: other tests sleep on the same server.
QString sleepStatement(const QString &column)
{
    return QStringLiteral("select pg_sleep(5) as %1;\nselect 'after' as x;").arg(column);
}

// Statements holding text (letters, digits, '_') still executing on the server, seen from a
// connection of its own.
int activeQueries(const QString &connectionString, const QString &text)
{
    Connection monitor;
    monitor.setConnectionString(connectionString);
    monitor.open();
    Query query(&monitor);
    query.setSql(QStringLiteral("select count(*) from pg_stat_activity where state = 'active' "
                                "and position('%1' in query) > 0 and pid <> pg_backend_pid()")
                     .arg(text));
    query.open();
    return query.text(0).toInt();
}

} // namespace

class LiveRunTest : public ScriptWindowFixture
{
protected:
    // Presses Execute and returns at once; the run goes on.
    static void startRun(Twnd_welk_Query *window, const QString &script)
    {
        window->Editor->setText(script);
        window->updateCommands();
        ASSERT_TRUE(window->acExecute->isEnabled());
        window->acExecute->trigger();
        ASSERT_TRUE(window->running());
    }

    // The window is live during the statement, and Stop, once the statement is under way,
    // ends it within a second with the database's own cancel error shown once, as a
    // cancellation.
    void expectLiveAndStopped(Twnd_welk_Query *window,
                              const QString &script,
                              const std::function<bool()> &underWay)
    {
        Twnd_welk_Query *other = newEditor();
        ASSERT_NE(other, nullptr);
        const qsizetype historyBefore = m_data->HistoryList.size();
        startRun(window, script);
        EXPECT_LT(largestTimerGap(600), 100);
        EXPECT_EQ(window->runStatusText(), QStringLiteral("Executing statement #1"));
        EXPECT_FALSE(window->acExecute->isEnabled());
        EXPECT_TRUE(window->acStop->isEnabled());
        EXPECT_EQ(m_main->RunningScripts, 1);
        // Another editor takes typing while the run goes on.
        QTest::keyClicks(other->Editor, QStringLiteral("typed"));
        EXPECT_TRUE(other->Editor->text().contains(QStringLiteral("typed")));
        // The windows' thread is kept off the connection the run uses (explorer, table windows).
        EXPECT_THROW(m_data->Database.tables(), LayerError);

        ASSERT_TRUE(QTest::qWaitFor(underWay, 10000));
        QElapsedTimer stopped;
        stopped.start();
        window->acStop->trigger();
        window->acStop->trigger(); // twice: no harm
        waitForRun(window, 5000);
        EXPECT_LT(stopped.elapsed(), 1000);

        const QStringList lines = bufferLines(window);
        EXPECT_EQ(lines.value(0), QStringLiteral("Statement #1:"));
        EXPECT_EQ(lines.count(QStringLiteral("Cancelled.")), 1);
        EXPECT_EQ(lines.filter(QStringLiteral("[Error code: ")).size(), 1);
        EXPECT_EQ(window->List->topLevelItemCount(), 0) << "a cancel is not an error";
        EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")));
        EXPECT_EQ(m_data->HistoryList.size(), historyBefore);
        m_main->idleUpdate();
        EXPECT_EQ(m_main->RunningScripts, 0);
        EXPECT_NO_THROW(m_data->Database.tables());
        EXPECT_TRUE(window->acExecute->isEnabled());
        EXPECT_FALSE(window->acStop->isEnabled());
        // Stop after the run has ended does nothing; the window runs again.
        window->cmStop();
        execute(window, QStringLiteral("select 5 as five;"));
        EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")));
        EXPECT_TRUE(
            bufferLines(window).contains(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
    }

    QString postgres() { return qEnvironmentVariable("WELKOR_PG_ODBC"); }
    const StatementTurns &turns() const { return StatementTurns::of(m_data->Database); }
    // A statement of a run holds the connection.
    std::function<bool()> statementUnderWay() const
    {
        return [this] {
            return turns().taken();
        };
    }
    // The session on the PostgreSQL server, and an editor on it.
    Twnd_welk_Query *postgresEditor(const QString &connectionString)
    {
        m_data->Database.close();
        m_data->Database.setConnectionString(connectionString);
        m_data->Database.open();
        return newEditor();
    }
};

#define REQUIRE_POSTGRES(cs)                                                                       \
    do {                                                                                           \
        if ((cs).isEmpty()) {                                                                      \
            if (qEnvironmentVariableIsSet("WELKOR_REQUIRE_PG"))                                    \
                FAIL() << "WELKOR_PG_ODBC is not set but WELKOR_REQUIRE_PG is";                    \
            GTEST_SKIP() << "PostgreSQL test server not configured";                               \
        }                                                                                          \
    } while (0)

TEST_F(LiveRunTest, PostgresSleepKeepsTheWindowLiveAndStopCancelsItOnTheServer)
{
    QTemporaryDir dir;
    for (const Backend backend : {Backend::Postgres, Backend::PgNative}) {
        SCOPED_TRACE(backendName(backend));
        const QString cs = backendConnectionString(backend, dir);
        REQUIRE_POSTGRES(cs);
        Twnd_welk_Query *window = postgresEditor(cs);
        ASSERT_NE(window, nullptr);
        const QString sleeper = scratchPrefix("lr") + QStringLiteral("slept");
        expectLiveAndStopped(
            window, sleepStatement(sleeper), [&] { return activeQueries(cs, sleeper) == 1; });
        EXPECT_FALSE(bufferLines(window).contains(QStringLiteral("after")));
        EXPECT_EQ(activeQueries(cs, sleeper), 0);
    }
}

TEST_F(LiveRunTest, APostgresNoticeReachesTheBufferAfterItsStatement)
{
    QTemporaryDir dir;
    // The native provider words the notice as psql does, two blanks after the severity.
    for (const auto &[backend, expected] :
         {std::pair{Backend::Postgres, QStringLiteral("NOTICE: from the editor")},
          std::pair{Backend::PgNative, QStringLiteral("NOTICE:  from the editor")}}) {
        SCOPED_TRACE(backendName(backend));
        const QString cs = backendConnectionString(backend, dir);
        REQUIRE_POSTGRES(cs);
        Twnd_welk_Query *window = postgresEditor(cs);
        ASSERT_NE(window, nullptr);
        execute(window,
                QStringLiteral(
                    "do $$ begin raise notice 'from the editor'; end $$;\nselect 1 as one;"));
        const QStringList lines = bufferLines(window);
        const qsizetype notice = lines.indexOf(expected);
        ASSERT_GT(notice, 0) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.at(notice - 1).startsWith(QLatin1String("Exec time: ")));
        EXPECT_LT(notice, lines.indexOf(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
        EXPECT_EQ(lines.count(expected), 1);
    }
}

TEST_F(LiveRunTest, SqliteCountKeepsTheWindowLiveAndStopInterruptsIt)
{
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    expectLiveAndStopped(window, SqliteCount, statementUnderWay());
}

TEST_F(LiveRunTest, TwoEditorsOnOneConnectionTakeTurns)
{
    Twnd_welk_Query *first = newEditor();
    Twnd_welk_Query *second = newEditor();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    startRun(first, SqliteCount);
    // The first run's statement holds the connection before the second run asks for it.
    ASSERT_TRUE(QTest::qWaitFor(statementUnderWay(), 10000));
    startRun(second, QStringLiteral("select 7 as seven;"));
    // The second waits for the first one's statement.
    ASSERT_TRUE(QTest::qWaitFor([this] { return turns().waiting() == 1; }, 10000));
    EXPECT_TRUE(second->running());
    EXPECT_FALSE(
        bufferLines(second).contains(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
    EXPECT_EQ(m_main->RunningScripts, 2);
    first->acStop->trigger();
    waitForRun(first, 5000);
    waitForRun(second, 5000);
    const QStringList lines = bufferLines(second);
    EXPECT_TRUE(lines.contains(QStringLiteral("1 row(s) fetched (1 row(s) listed).")));
    EXPECT_TRUE(second->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")));
    EXPECT_EQ(m_main->RunningScripts, 0);
}

TEST_F(LiveRunTest, ConnectionLostDuringACancelEndsTheRunInOrder)
{
    const QString cs = postgres();
    REQUIRE_POSTGRES(cs);
    Twnd_welk_Query *window = postgresEditor(cs);
    ASSERT_NE(window, nullptr);
    execute(window, QStringLiteral("select pg_backend_pid() as pid;"));
    const QStringList pidLines = bufferLines(window);
    const QString pid = pidLines.value(3).trimmed();
    ASSERT_FALSE(pid.isEmpty());

    const QString sleeper = scratchPrefix("lr") + QStringLiteral("slept");
    startRun(window, sleepStatement(sleeper));
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeQueries(cs, sleeper) == 1; }, 10000));
    // The server session ends while the cancel is on its way.
    Connection admin;
    admin.setConnectionString(cs);
    admin.open();
    Query kill(&admin);
    kill.setSql(QStringLiteral("select pg_terminate_backend(%1)").arg(pid.toLongLong()));
    window->acStop->trigger();
    kill.open();
    kill.close();
    waitForRun(window, 10000);
    EXPECT_FALSE(bufferLines(window).contains(QStringLiteral("after")));
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements")));
    EXPECT_EQ(m_main->RunningScripts, 0);
    // The window stays usable and the connection works again.
    execute(window, QStringLiteral("select 5 as five;"));
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 1 statements, 0 errors")))
        << window->caption().toStdString();
}

// A table window scrolled while a run holds the connection reads nothing and stays alive; once the
// run has ended the rows read again.
TEST_F(LiveRunTest, TableWindowScrolledDuringARunWaitsForIt)
{
    registerTableWindow();
    execute(
        newEditor(),
        QStringLiteral("create table big (id integer primary key, name text);\n"
                       "insert into big with recursive c(x) as (select 1 union all select x + 1 "
                       "from c where x < 20000) select x, 'n' || x from c;"));
    m_main->OpenObject({okTable, QString(), QStringLiteral("big")}, QStringLiteral("big"));
    auto *table = dynamic_cast<Twnd_welk_Table *>(
        m_main->FindChild(QLatin1String(TableWindowClass), QStringLiteral("big")));
    ASSERT_NE(table, nullptr);
    QTableView *grid = nullptr;
    for (QTableView *view : table->findChildren<QTableView *>())
        if (view->model() == table->model())
            grid = view;
    ASSERT_NE(grid, nullptr);
    auto *tabs = table->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(grid))
            tabs->setCurrentIndex(i); // the Data tab opens the table
    ASSERT_TRUE(waitForRows(table));
    const int last = table->model()->rowCount() - 1;
    ASSERT_GE(last, 19999);

    Twnd_welk_Query *window = newEditor();
    startRun(window, SqliteCount);
    ASSERT_TRUE(QTest::qWaitFor(statementUnderWay(), 10000));
    grid->scrollToBottom();
    QTest::qWait(300);
    EXPECT_FALSE(table->model()->index(last, 0).data().toString() == QStringLiteral("20000"));
    window->acStop->trigger();
    waitForRun(window, 5000);
    EXPECT_EQ(table->model()->index(last, 0).data().toString(), QStringLiteral("20000"));
}

TEST_F(LiveRunTest, ALongListingKeepsTheLoopTurningAndArrivesWhole)
{
    // Some megabytes of rows: more than the buffer takes in one piece at the end of a run.
    Twnd_welk_Query *window = newEditor();
    ASSERT_NE(window, nullptr);
    constexpr int Rows = 150000;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    qint64 largest = 0;
    bool readOnlySeen = false;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        largest = std::max(largest, now - lastTurn);
        lastTurn = now;
        // What the user types into the buffer during the run would be lost: it takes none.
        readOnlySeen = readOnlySeen || window->Buffer->isReadOnly();
    });
    timer.start(10);
    startRun(window,
             QStringLiteral("select x, printf('%0100d', x) as wide, char(13, 10) || 'b' as v from\n"
                            "  (with recursive c(x) as (select 1 union all select x + 1 from c\n"
                            "   where x < %1) select x from c);\n"
                            "select 'after' as z;")
                 .arg(Rows));
    waitForRun(window);
    largest = std::max(largest, clock.elapsed() - lastTurn);
    timer.stop();
    EXPECT_LT(largest, 100);
    EXPECT_TRUE(readOnlySeen);
    EXPECT_FALSE(window->Buffer->isReadOnly());
    EXPECT_FALSE(window->Buffer->isUndoAvailable());

    const QStringList lines = bufferLines(window);
    EXPECT_EQ(window->resultPage().lineCount(), lines.size());
    EXPECT_EQ(window->Buffer->lines(), lines.size());
    const int last = 3 + Rows - 1;
    EXPECT_TRUE(lines.value(3).startsWith(QStringLiteral("1 ")));
    EXPECT_TRUE(lines.value(last).startsWith(QStringLiteral("%1 ").arg(Rows)));
    EXPECT_TRUE(lines.value(last).trimmed().endsWith(QLatin1Char('b')));
    EXPECT_EQ(lines.value(last + 2),
              QStringLiteral("%1 row(s) fetched (%1 row(s) listed).").arg(Rows));
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^after +$"))).size(), 1);
    // Each statement's mark is on its first line, the second one's after the rows.
    QList<int> marked;
    for (int i = 0; i < lines.size(); ++i)
        if (window->Buffer->markersAtLine(i) != 0)
            marked.append(i);
    ASSERT_EQ(marked.size(), 2);
    EXPECT_EQ(marked.at(0), 0);
    EXPECT_GT(marked.at(1), last);
    EXPECT_EQ(window->Buffer->markersAtLine(marked.at(1)), 1 << ResultBufferPage::StatementMark);
    int line = 0;
    int index = 0;
    window->Buffer->getCursorPosition(&line, &index);
    EXPECT_EQ(line, lines.size() - 1);
}

// Properties on a table and on a procedure while a script runs in its own transaction: no
// window opens and the user is told why; the run goes on on the very same connection to its
// end, with its results, and its transaction is still open. Once it has ended the table opens.
TEST_F(LiveRunTest, ObjectWindowsDuringARunLeaveItsConnectionAlone)
{
    const QString cs = postgres();
    REQUIRE_POSTGRES(cs);
    registerTableWindow();
    registerExplorerWindows();
    Twnd_welk_Query *window = postgresEditor(cs);
    ASSERT_NE(window, nullptr);
    ScratchObjects objects(m_data->Database, Backend::Postgres, "lr");
    const QString table = objects.name("t");
    objects.createTable(table);
    const QString routine = objects.name("f");
    objects.createRoutine(routine);

    // The run stops at an advisory lock the test holds until it has asked for the windows.
    const qint64 key = QCoreApplication::applicationPid();
    Connection gate;
    gate.setConnectionString(cs);
    gate.open();
    const auto gateQuery = [&gate](const QString &sql) {
        Query query(&gate);
        query.setSql(sql);
        query.open();
        return query.text(0);
    };
    gateQuery(QStringLiteral("select pg_advisory_lock(%1)").arg(key));
    const DriverConnection *driver = &m_data->Database.driver();
    startRun(window,
             QStringLiteral("begin;\ninsert into %1 values (1, 2);\n"
                            "select pg_advisory_xact_lock(%2) as gate;\n"
                            "select count(*) as n from %1;")
                 .arg(objects.quoted(table))
                 .arg(key));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return gateQuery(QStringLiteral("select count(*) from pg_locks where locktype = "
                                            "'advisory' and objid = %1 and not granted")
                                 .arg(key))
                   == QLatin1String("1");
        },
        10000));

    m_messages.clear();
    m_main->OpenObject(DbObject{okTable, objects.schema(), table});
    m_main->OpenObject(DbObject{okProcedure, objects.schema(), routine});
    EXPECT_EQ(m_main->childWindows().size(), 1); // the editor only
    ASSERT_EQ(m_messages.size(), 2);
    for (const ShownMessage &message : m_messages) {
        EXPECT_EQ(message.kind, MessageKind::Information);
        EXPECT_TRUE(message.text.startsWith(QStringLiteral("A script is running in an SQL editor")))
            << message.text.toStdString();
    }
    EXPECT_TRUE(m_data->Database.connected());
    EXPECT_TRUE(window->running());

    gateQuery(QStringLiteral("select pg_advisory_unlock(%1)").arg(key));
    waitForRun(window);
    EXPECT_TRUE(window->caption().contains(QStringLiteral("Done: 4 statements, 0 errors")))
        << window->caption().toStdString();
    const QStringList lines = bufferLines(window);
    const qsizetype fetched
        = lines.lastIndexOf(QStringLiteral("1 row(s) fetched (1 row(s) listed)."));
    ASSERT_GT(fetched, 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.at(fetched - 2).trimmed(), QStringLiteral("1"));
    EXPECT_EQ(&m_data->Database.driver(), driver);
    EXPECT_TRUE(m_data->Database.inTransaction());
    EXPECT_EQ(gateQuery(QStringLiteral("select count(*) from %1").arg(objects.quoted(table))),
              QStringLiteral("0"));

    m_main->OpenObject(DbObject{okTable, objects.schema(), table});
    EXPECT_NE(m_main->FindChild(QLatin1String(TableWindowClass), objects.line(table)), nullptr);
    m_data->Database.rollback();
    for (ChildWindow *child : m_main->childWindows())
        if (child != window)
            child->subWindow()->close();
}
