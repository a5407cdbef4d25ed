/*
 * Screens a statement by its kind, then runs it where its effects can be undone. Opening takes the
 * connection's turn, starts a transaction or sets a savepoint, and executes; finishing closes the
 * query, undoes and gives the turn back, in that order. The same finish serves the normal end, a
 * statement without rows, a failure and the destructor. Cancelling from another thread works
 * through two atomics, a flag and the driver in use, while the rest of the state belongs to the
 * thread running the export.
 */
#include "exchange/export_statement.h"

#include "exchange/export_target.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/statement_kind.h"
#include "session/statement_words.h"

#include <QEventLoop>
#include <QObject>

#include <exception>
#include <thread>
#include <utility>

namespace {

const QString SavepointName = QStringLiteral("welkor_export");

void executeCommand(DriverConnection &driver, const QString &sql)
{
    qint64 rows = 0;
    driver.execute(sql, {}, &rows);
}

} // namespace

QString exportRefusal(const QString &statement, bool transactions)
{
    // The classifier reads the text as it stands; a comment or a blank in front hides nothing.
    TStatementKind kind = ClassifyStatement(statement);
    if (kind == skOther || kind == skSelect) {
        const QString first = leadingWords(statement, 1).value(0);
        if (!first.isEmpty() && first != QLatin1String("SELECT"))
            kind = ClassifyStatement(first);
    }
    // DDL and rights the classifier does not know: MariaDB commits them at once, past any
    // rollback.
    static const QStringList schemaWords = {QStringLiteral("TRUNCATE"),
                                            QStringLiteral("RENAME"),
                                            QStringLiteral("GRANT"),
                                            QStringLiteral("REVOKE")};
    if (schemaWords.contains(leadingWords(statement, 1).value(0)))
        kind = skDDL;
    switch (kind) {
    case skInsert:
    case skUpdate:
    case skDelete:
    case skDDL:
        return QStringLiteral("The statement was not run: it would change the database "
                              "(INSERT, UPDATE, DELETE or a change of the schema or of rights). "
                              "An export runs only statements that read.");
    default:
        break;
    }
    if (!transactions && transactionEffect(statement) != TransactionEffect::None)
        return QStringLiteral("The statement was not run: it begins or ends a transaction. An "
                              "export runs only statements that read.");
    return QString();
}

ExportStatement::ExportStatement(Connection &connection)
    : m_connection(connection)
{}

ExportStatement::~ExportStatement()
{
    try {
        finish();
    } catch (...) {
        // An error on the way out has nowhere to go; the connection reports it next time.
    }
}

bool ExportStatement::open(Query &query, const QString &statement, bool emptyResults)
{
    // Ends an earlier run first, so its undo is not lost when m_undo is set again.
    finish();
    if (!m_turn || !*m_turn)
        m_turn.emplace(StatementTurns::of(m_connection).take([this] { return !cancelled(); }));
    if (!*m_turn)
        throw ExportCancelled();
    m_query = &query;
    try {
        DriverConnection &driver = m_connection.driver();
        // Published before the flag is checked below, while cancel() sets the flag before it reads
        // the driver. Whichever comes first, a cancel is either seen by the check or reaches the
        // driver.
        m_driver.store(&driver);
        if (m_connection.inTransaction()) {
            executeCommand(driver, QStringLiteral("SAVEPOINT ") + SavepointName);
            m_undo = Undo::Savepoint;
        } else {
            driver.beginTransaction();
            // Set only once the transaction has begun; if beginning it fails, finish() has nothing
            // to roll back.
            m_undo = Undo::Transaction;
        }
        if (cancelled())
            throw ExportCancelled();
        query.close();
        // Read once to its end: a provider may send the rows in bulk (COPY on PostgreSQL).
        query.setBulk(true);
        query.setSql(statement);
        qint64 affected = 0;
        if (query.execute(affected) && (emptyResults || !query.eof()))
            return true;
    } catch (...) {
        try {
            finish();
        } catch (const DbError &) {
            // The statement's own error is the one to show.
        }
        throw;
    }
    finish();
    return false;
}

void ExportStatement::finish()
{
    if (m_query) {
        m_query->close();
        m_query = nullptr;
    }
    try {
        undo();
    } catch (...) {
        // A failed rollback must still give up the turn, or other runs on this connection would
        // keep waiting.
        m_driver.store(nullptr);
        m_turn.reset();
        throw;
    }
    m_driver.store(nullptr);
    m_turn.reset();
}

void ExportStatement::undo()
{
    // Cleared before the rollback is tried, so a rollback that throws is not repeated by the next
    // finish() or by the destructor.
    const Undo undo = std::exchange(m_undo, Undo::None);
    if (undo == Undo::None || !m_connection.connected())
        return;
    if (undo == Undo::Transaction) {
        m_connection.rollback();
        return;
    }
    DriverConnection &driver = m_connection.driver();
    executeCommand(driver, QStringLiteral("ROLLBACK TO SAVEPOINT ") + SavepointName);
    // Rolling back to a savepoint leaves it in place; releasing it removes the name and keeps the
    // session's outer transaction open.
    executeCommand(driver, QStringLiteral("RELEASE SAVEPOINT ") + SavepointName);
}

void ExportStatement::cancel()
{
    m_cancelled.store(true);
    if (DriverConnection *driver = m_driver.load())
        driver->cancel();
}

void runOffThread(Connection &connection, const std::function<void()> &work)
{
    QEventLoop loop;
    QObject context; // on this thread: the end is posted to it
    std::exception_ptr error;
    connection.addThreadRuns(1);
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued, so the quit is not lost when work ends before loop.exec() starts: the event
        // waits until the loop runs.
        QMetaObject::invokeMethod(
            &context, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // After the join the thread no longer touches error or the locals it captured by reference, so
    // error can be read without a lock.
    thread.join();
    connection.addThreadRuns(-1);
    if (error)
        std::rethrow_exception(error);
}
