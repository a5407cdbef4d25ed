#pragma once

#include "session/statement_turns.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class Connection;
class DriverConnection;
class Query;

// Why an export will not run a statement: it would change the database (INSERT, UPDATE,
// DELETE, DDL as ClassifyStatement takes them, comments and blanks before it skipped; also
// TRUNCATE, RENAME, GRANT and REVOKE, which some databases commit at once), or,
// when transactions is false, it begins or ends a transaction. "" when it may run.
QString exportRefusal(const QString &statement, bool transactions = false);

// Runs one statement for an export so that it cannot change the database: inside a
// transaction of its own, or a savepoint when the session already holds one, which is rolled
// back once the rows have been read, or at once when the statement returns none. Holds the
// connection's statement turn from open() until finish(), so runs of other windows wait.
// Use from one thread at a time (the thread may change between calls); only cancel() may come
// from any thread at any moment.
class ExportStatement
{
public:
    explicit ExportStatement(Connection &connection);
    // finish(), errors swallowed.
    ~ExportStatement();
    ExportStatement(const ExportStatement &) = delete;
    ExportStatement &operator=(const ExportStatement &) = delete;

    // Runs the statement on query. True when it returned a result set with at least one row
    // (or any result set when emptyResults): the query is open on its first row and the undo
    // stays pending. False otherwise: already rolled back, the query closed. The database's
    // errors propagate after the rollback; a cancel gives the database's error for it.
    bool open(Query &query, const QString &statement, bool emptyResults = false);
    // Closes the query and rolls back. Errors of the rollback propagate.
    void finish();
    // Asks the database to stop what runs now, and keeps later work from starting. Any thread.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    void resetCancel() { m_cancelled.store(false); }

private:
    void undo();

    Connection &m_connection;
    Query *m_query = nullptr;
    std::optional<StatementTurns::Turn> m_turn;
    std::atomic<DriverConnection *> m_driver{nullptr};
    std::atomic<bool> m_cancelled{false};
    enum class Undo { None, Transaction, Savepoint } m_undo = Undo::None;
};

// Runs work on a thread of its own while the calling thread turns a local event loop, so its
// windows stay live (Cancel can be pressed); the connection is kept off the calling thread
// meanwhile (Connection::addThreadRuns). Returns when work has ended and rethrows what it
// raised. Work must not touch widgets.
void runOffThread(Connection &connection, const std::function<void()> &work);
