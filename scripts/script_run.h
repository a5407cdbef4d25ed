#pragma once

#include "scripts/result_renderer.h"
#include "scripts/run_control.h"
#include "scripts/run_outline.h"
#include "scripts/script_span.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/statement_watchdog.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class Connection;
class DriverConnection;
class ResultPage;
struct SqlStatement;
class ScriptStream;

// What steers a run: the renderer's options plus ClearBuffer and StopOnError.
struct RunOptions
{
    RenderOptions render;
    bool clearBuffer = true;
    bool stopOnError = false;
    // Where the script starts in the text it was taken from (a selection of the editor), so
    // that statements are placed in that text; none: the script is the whole text.
    ScriptSpan origin;

    static RunOptions fromSession(const TSessionOptions &options);
};

// The run of one script: splits it, executes its statements one after the other on a query
// of its own, prints results, counts and times into a result page, and reports provider
// errors there and in the message list. A run works on one thread, the window's or a worker's;
// only stop() may come from another. The host is reached only through the page and the hooks
// (yield at most once per interval, after a statement or a fetched row). Each run owns its
// splitter and query, so runs in two windows do not share state; runs on one connection take
// turns statement by statement. Reopening a lost connection closes the other datasets on it
// too. One object serves one window and may run any number of scripts, one at a time.
class ScriptRun
{
public:
    struct Hooks
    {
        // Lets the host process its pending events (the window: QCoreApplication::
        // processEvents). Called at most once per yieldInterval.
        std::function<void()> yield;
        std::chrono::steady_clock::duration yieldInterval = RunControl::DefaultInterval;
        // A statement succeeded: its text, rows (listed rows of a query, affected rows of a
        // command) and execution time in milliseconds (opening only, not fetching).
        std::function<void(const QString &sql, qint64 rows, qint64 milliseconds)> history;
        // +1 when a run starts, -1 when it ends (the main window's RunningScripts).
        std::function<void(int delta)> runningScripts;
        // Called once right after a run started, so the host updates its commands at once.
        std::function<void()> idleUpdate;
        // true while a statement is being executed (the SQL wait pointer), false after.
        std::function<void(bool busy)> busy;
        // For the outline: a statement is about to execute (right before its start is marked
        // in the page), it has ended, or it will not run (the statements after a stopped run
        // of a script given whole).
        std::function<void(const SqlStatement &statement)> statementStarted;
        std::function<void(const StatementOutcome &outcome)> statementEnded;
        std::function<void(const SqlStatement &statement)> statementNotRun;
    };

    ScriptRun(Connection &connection, ResultPage &page, const RunOptions &options, Hooks hooks);
    ScriptRun(const ScriptRun &) = delete;
    ScriptRun &operator=(const ScriptRun &) = delete;

    // Read at the start of every statement.
    void setOptions(const RunOptions &options) { m_options = options; }
    const RunOptions &options() const { return m_options; }

    // Runs the script. A provider error, or a statement the data layer refuses to send, fails
    // only its statement: it is reported and counted, and the run goes on (unless
    // stopOnError). A statement that fails leaves the session as the database left it; only
    // a lost connection is closed, reopened after a short wait, and the statement tried once
    // more. A statement that returns rows prints them, whichever path it was tried on. Any
    // other error (the empty statement, a statement of kind select that returns no rows, an
    // unclosed quote in the script) ends the run: the end steps are performed, then the
    // error is rethrown to the caller. Raises LayerError when called while a run is active.
    // A script moved in is not held twice.
    void run(QString script);
    // The same for a script read while it runs (a file or a pipe of any size); a statement
    // the stream cannot read ends the run as an unclosed quote does.
    void run(ScriptStream &stream);
    // The same for statements split before (a run of some statements of an earlier run
    // again); they are numbered 1, 2, 3, ... in this run and keep their lines.
    void run(std::vector<SqlStatement> statements);
    enum class StopResult {
        Stopping,     // the run ends after the current row or statement
        Cancelling,   // the database was asked to cancel the statement executing now
        CannotCancel, // the driver cannot cancel it: the run ends once it returns
    };
    // Ends the run. A statement executing on the server is cancelled there; it then fails
    // with the database's own error, shown as a cancellation and not counted, and the run
    // ends with "Cancelled.". A listing stops after the current row (after a moment the
    // server is asked too, for a fetch that does not return). Safe from any thread; several
    // calls are harmless.
    StopResult stop();
    bool running() const { return m_control.running(); }

    // Of the current or last run: the number of the statement being executed, the failed
    // statements, the milliseconds of the whole run and its "Done: ..." summary.
    int statementCount() const { return m_statement; }
    int errorCount() const { return m_errors; }
    // The last run ended because a statement was cancelled on the server.
    bool cancelled() const { return m_cancelled; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    QString summary() const;

private:
    // restKnown: the statements after a stop are at hand and are reported as not run.
    void runStatements(const std::function<std::optional<SqlStatement>()> &nextStatement,
                       bool restKnown);
    class Cancellable;
    bool executeStatement(const SqlStatement &statement);
    template<typename Action>
    void withReconnect(Action action);
    // The server's notes on the statement (NOTICE: ...), after its own lines.
    void printServerMessages();
    // Prints the open result set with its counts and times; returns the listed rows.
    qint64 printRows(qint64 execMs);
    StatementStatus m_outcome = StatementStatus::Done; // of the statement printing rows
    qint64 m_fetched = 0;
    void reportError(const SqlStatement &statement,
                     const QString &message,
                     qint32 code,
                     const QString &source);
    void endRun(bool suspended) noexcept;
    void reopenAfterLoss();
    void closeAfterTimeout();
    // Rethrows failure, the error that ended a listing, when it lost the connection.
    void failIfLostWhileFetching(const std::exception_ptr &failure);
    bool cancelActive();

    Connection &m_connection;
    ResultPage &m_page;
    RunOptions m_options;
    Hooks m_hooks;
    RunControl m_control;
    ::Query m_query;
    std::chrono::steady_clock::time_point m_started;
    int m_statement = 0;
    int m_errors = 0;
    qint64 m_elapsedMs = 0;
    // The statement found the connection lost while a transaction was open.
    bool m_transactionLost = false;
    // A lost connection could not be reopened yet.
    bool m_reopenPending = false;
    bool m_cancelled = false;
    // A \c was refused: what follows it is not run.
    bool m_switchRefused = false;

    // What stop() reaches from another thread, under m_cancelMutex: the provider connection
    // of the statement executing or listing now, and whether a cancel went to it.
    std::mutex m_cancelMutex;
    DriverConnection *m_active = nullptr;
    bool m_listing = false;
    bool m_cancelSent = false;
    bool m_lateCancelArmed = false;
    bool m_lateCancelSent = false; // the late cancel goes once per statement
    StatementWatchdog::Watch m_lateCancel;
};

// Seconds from milliseconds as the run prints them: two decimals, the locale's separator.
QString runSeconds(qint64 milliseconds);

// The commit and rollback steps: end the transaction, then print how long it took
// ("Transaction commited retaining. Elapsed time: %1.2f s" or "Transaction rolled back.
// Elapsed time: %1.2f s"), an empty line, and move the caret to the last line. Errors of the
// database propagate.
void commitTransaction(Connection &connection, ResultPage &page);
void rollbackTransaction(Connection &connection, ResultPage &page);

// Called when an editor window is about to close and no run is active: when the connection
// reports an open transaction, ask(question) decides (true commits, false rolls back, no answer
// keeps the transaction). Returns whether the window may close: false only when the question
// was cancelled. Errors of the commit or rollback propagate; the window then stays open.
bool endTransactionOnClose(Connection &connection,
                           ResultPage &page,
                           int editorNumber,
                           const std::function<std::optional<bool>(const QString &question)> &ask);
