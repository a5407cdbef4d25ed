#pragma once

#include "scripts/script_run.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs the scripts of one window on a thread of its own, so that a slow statement never blocks
// the window's event loop. What the run writes is recorded on the run's thread and replayed, in
// order and in blocks, into the host's result page on the host's thread (the thread that made
// this object); the history and busy hooks are called there too. Lines travel as UTF-8 joined
// by LF, made so on the run's thread. The host's page, its windows and the session options are
// never touched from the run's thread. The run's thread waits when the host (or a page that
// fills its display on a thread of its own) falls behind, so a long listing never piles up in
// memory. Stop may come at any moment and reaches the database (ScriptRun::stop).
class RunWorker
{
public:
    struct Hooks
    {
        // Called on the host's thread, in order with the page's output.
        std::function<void(const QString &sql, qint64 rows, qint64 milliseconds)> history;
        std::function<void(bool busy)> busy;
        // The run's statements for an outline; bufferLine is the host page's line where the
        // statement's output starts.
        std::function<void(const SqlStatement &statement, qint64 bufferLine)> statementStarted;
        std::function<void(const StatementOutcome &outcome)> statementEnded;
        std::function<void(const SqlStatement &statement)> statementNotRun;
    };
    // Called on the host's thread once the run has ended and all its output is in the page;
    // error is what escaped from the run (the host shows it), or null.
    using Finished = std::function<void(std::exception_ptr error)>;

    RunWorker(Connection &connection, ResultPage &hostPage, Hooks hooks);
    // Stops a run still going, waits for its thread and drops its pending output.
    ~RunWorker();
    RunWorker(const RunWorker &) = delete;
    RunWorker &operator=(const RunWorker &) = delete;

    // Starts a run of the script and returns at once. Read before it starts: the options and
    // the host page's line count. Raises LayerError while a run is active.
    void start(QString script, const RunOptions &options, Finished finished);
    // The same for a script file, read while it runs (Execute File); a file that cannot be
    // opened is the run's error.
    void startFile(const QString &path, const RunOptions &options, Finished finished);
    // The same for statements split before (ScriptRun::run of a list).
    void startStatements(std::vector<SqlStatement> statements,
                         const RunOptions &options,
                         Finished finished);
    // From start() until finished has been called.
    bool active() const { return m_active; }
    ScriptRun::StopResult stop() { return m_run->stop(); }
    // The counts of the current or last run (read them after it has finished).
    const ScriptRun &run() const { return *m_run; }

    // Host side: replays what has arrived, for at most a slice of time per event-loop turn,
    // and pauses (looking again shortly) while the page catches up. Called by the posted
    // events; public for hosts that wait for a run without a loop.
    void drain();

private:
    void
    startWith(std::function<void(ScriptRun &)> body, const RunOptions &options, Finished finished);

    struct Op;
    class Relay;
    struct Channel;

    bool pageMustCatchUp(const Op &op);

    QObject m_context; // lives on the host's thread; posted events die with it
    ResultPage &m_hostPage;
    Hooks m_hooks;
    std::unique_ptr<Channel> m_channel;
    std::unique_ptr<Relay> m_relay;
    std::unique_ptr<ScriptRun> m_run;
    std::vector<Op> m_pending; // the batch being replayed, from m_next on
    std::size_t m_next = 0;
    std::thread m_thread;
    Finished m_finished;
    bool m_active = false;
};
