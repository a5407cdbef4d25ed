#include "scripts/script_run.h"

#include "scripts/result_page.h"
#include "scripts/script_splitter.h"
#include "scripts/script_stream.h"
#include "session/connection.h"
#include "session/driver.h"
#include "session/statement_kind.h"
#include "session/statement_turns.h"

#include <QLocale>

#include <algorithm>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Shows the busy state for the length of a statement, whatever way it ends.
class BusyScope
{
public:
    explicit BusyScope(const std::function<void(bool)> &busy)
        : m_busy(busy)
    {
        if (m_busy)
            m_busy(true);
    }
    ~BusyScope()
    {
        if (m_busy)
            m_busy(false);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    const std::function<void(bool)> &m_busy;
};

// Closes the query however the statement ends.
class QueryCloser
{
public:
    explicit QueryCloser(Query &query)
        : m_query(query)
    {}
    ~QueryCloser() { m_query.close(); }
    QueryCloser(const QueryCloser &) = delete;
    QueryCloser &operator=(const QueryCloser &) = delete;

private:
    Query &m_query;
};

// Wait before reopening a lost connection.
constexpr std::chrono::milliseconds ReconnectDelay{300};
// A listing that has not seen Stop after this long is stuck in a fetch: the server is asked.
constexpr std::chrono::milliseconds LateCancelDelay{250};

// The text sent to the server: the splitter's CR LF line breaks become LF, so that what the
// server stores (view and routine bodies) has none of them.
QString serverText(const QString &text)
{
    const QStringView view(text);
    qsizetype cr = view.indexOf(u'\r');
    if (cr < 0)
        return text;
    // Copied line by line: a script of long INSERTs has a break every few hundred characters.
    QString lf(text.size(), Qt::Uninitialized);
    const QChar *in = text.constData();
    QChar *out = lf.data();
    qsizetype from = 0;
    while (cr >= 0) {
        const bool pair = cr + 1 < text.size() && in[cr + 1] == u'\n';
        const qsizetype stop = pair ? cr : cr + 1;
        std::copy(in + from, in + stop, out);
        out += stop - from;
        from = cr + 1;
        cr = view.indexOf(u'\r', from);
    }
    std::copy(in + from, in + text.size(), out);
    out += text.size() - from;
    lf.truncate(out - lf.constData());
    return lf;
}

QString errorText(const QString &message, qint32 code, const QString &source)
{
    // One pass: the message may hold "%1" and the like.
    return QStringLiteral("%1 [Error code: %2, Source: %3]")
        .arg(message, QString::number(code), source);
}

void endTransaction(Connection &connection, ResultPage &page, bool commit)
{
    const Clock::time_point start = Clock::now();
    if (commit)
        connection.commit();
    else
        connection.rollback();
    const QString seconds = runSeconds(msSince(start));
    page.addLine(
        commit ? QStringLiteral("Transaction commited retaining. Elapsed time: %1 s").arg(seconds)
               : QStringLiteral("Transaction rolled back. Elapsed time: %1 s").arg(seconds));
    page.addLine(QString());
    page.caretToLastLine();
}

} // namespace

// Makes the connection's statement the one stop() cancels, for one execute or one listing.
class ScriptRun::Cancellable
{
public:
    Cancellable(ScriptRun &run, bool listing)
        : m_run(run)
    {
        const std::lock_guard lock(m_run.m_cancelMutex);
        m_run.m_active = m_run.m_connection.connected() ? &m_run.m_connection.driver() : nullptr;
        m_run.m_listing = listing;
        // Read under the lock: a Stop after this finds the statement active and cancels it.
        m_stopped = !m_run.m_control.running();
    }
    // Stop came before the statement was sent: it is not sent at all.
    bool stopped() const { return m_stopped; }
    ~Cancellable()
    {
        StatementWatchdog::Watch late;
        {
            const std::lock_guard lock(m_run.m_cancelMutex);
            m_run.m_active = nullptr;
            m_run.m_listing = false;
            late = std::move(m_run.m_lateCancel);
            m_run.m_lateCancelArmed = false;
        }
        // Waits for a late cancel in progress: none reaches the driver after this.
    }
    Cancellable(const Cancellable &) = delete;
    Cancellable &operator=(const Cancellable &) = delete;

private:
    ScriptRun &m_run;
    bool m_stopped = false;
};

namespace {
struct StoppedBeforeSent
{
};
} // namespace

RunOptions RunOptions::fromSession(const TSessionOptions &options)
{
    RunOptions run;
    run.render.columnFormat = options.FormatType == 1;
    run.render.onlyErrors = options.OnlyErrors != 0;
    run.render.extendBlob = options.ExtendBLOB != 0;
    run.clearBuffer = options.ClearBuffer != 0;
    run.stopOnError = options.StopOnError != 0;
    return run;
}

QString runSeconds(qint64 milliseconds)
{
    // Made again only when the default locale changes (QLocale::setDefault may come at any
    // time): a locale with options of its own costs more than the number, once a statement.
    thread_local std::optional<QLocale> source;
    thread_local QLocale locale;
    // Most statements of a long script take the same time ("0.00").
    thread_local qint64 lastMilliseconds = -1;
    thread_local QString lastText;
    const QLocale current;
    if (!source || *source != current) {
        source = current;
        locale = current;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        lastMilliseconds = -1;
    }
    if (milliseconds != lastMilliseconds) {
        lastText = locale.toString(double(milliseconds) / 1000.0, 'f', 2);
        lastMilliseconds = milliseconds;
    }
    return lastText;
}

ScriptRun::ScriptRun(Connection &connection,
                     ResultPage &page,
                     const RunOptions &options,
                     Hooks hooks)
    : m_connection(connection)
    , m_page(page)
    , m_options(options)
    , m_hooks(std::move(hooks))
    , m_control(m_hooks.yield, m_hooks.yieldInterval)
    , m_query(&connection)
{}

QString ScriptRun::summary() const
{
    return QStringLiteral("Done: %1 statements, %2 errors, %3 s")
        .arg(m_statement)
        .arg(m_errors)
        .arg(runSeconds(m_elapsedMs));
}

void ScriptRun::run(QString script)
{
    ScriptSplitter splitter(std::move(script));
    runStatements([&splitter] { return splitter.next(); }, true);
}

void ScriptRun::run(ScriptStream &stream)
{
    runStatements([&stream] { return stream.next(); }, false);
}

void ScriptRun::run(std::vector<SqlStatement> statements)
{
    std::size_t next = 0;
    runStatements(
        [&statements, &next]() -> std::optional<SqlStatement> {
            if (next >= statements.size())
                return std::nullopt;
            SqlStatement statement = std::move(statements[next++]);
            statement.number = int(next);
            return statement;
        },
        true);
}

void ScriptRun::runStatements(const std::function<std::optional<SqlStatement>()> &nextStatement,
                              bool restKnown)
{
    if (m_control.running())
        throw LayerError(QStringLiteral("A script is already running in this window."));
    m_page.clearMessageList();
    if (m_options.clearBuffer)
        m_page.clearBuffer();
    m_page.showRunStatus(QStringLiteral("Parsing and preparing..."));
    m_started = Clock::now();
    m_statement = 0;
    m_errors = 0;
    m_elapsedMs = 0;
    m_reopenPending = false;
    m_cancelled = false;
    m_switchRefused = false;
    m_control.start();
    if (m_hooks.runningScripts)
        m_hooks.runningScripts(1);

    // The end steps run however the run ends, an escaping error included.
    struct EndSteps
    {
        ScriptRun &run;
        bool suspended = false;
        ~EndSteps() { run.endRun(suspended); }
    } end{*this};

    if (m_hooks.idleUpdate)
        m_hooks.idleUpdate();
    m_page.suspendUpdates();
    end.suspended = true;

    StatementTurns &turns = StatementTurns::of(m_connection);
    while (m_control.running() && !(m_options.stopOnError && m_errors > 0) && !m_switchRefused) {
        // Another run on the connection may hold it: wait for the turn, or for Stop.
        StatementTurns::Turn turn = turns.take([this] { return m_control.running(); });
        if (!turn)
            break;
        const std::optional<SqlStatement> statement = nextStatement();
        if (!statement)
            break;
        m_statement = statement->number;
        executeStatement(*statement);
        turn.release();
        if (m_page.lineCount() > 1)
            m_page.addLine(QString());
        m_control.yield();
    }
    if (restKnown && m_hooks.statementNotRun) {
        try {
            while (const std::optional<SqlStatement> statement = nextStatement())
                m_hooks.statementNotRun(*statement);
        } catch (const SplitError &) {
            // The rest cannot be split: none of it would have run.
        }
    }
}

ScriptRun::StopResult ScriptRun::stop()
{
    m_control.stop();
    // Armed outside the lock: the watchdog's own lock is never taken under it.
    StatementWatchdog::Watch late = StatementWatchdog::instance().watch(
        LateCancelDelay, std::chrono::milliseconds::zero(), [this] { cancelActive(); });
    const std::lock_guard lock(m_cancelMutex);
    if (!m_active || m_cancelSent)
        return StopResult::Stopping;
    if (m_listing) {
        if (!m_lateCancelArmed) {
            m_lateCancel = std::move(late);
            m_lateCancelArmed = true;
        }
        return StopResult::Stopping;
    }
    m_cancelSent = true;
    // A cancel that reaches the driver just before the statement does is lost: one more
    // follows while the statement is still the active one.
    if (!m_lateCancelArmed) {
        m_lateCancel = std::move(late);
        m_lateCancelArmed = true;
    }
    return m_active->cancel() ? StopResult::Cancelling : StopResult::CannotCancel;
}

bool ScriptRun::cancelActive()
{
    const std::lock_guard lock(m_cancelMutex);
    // Once is enough for the late cancel.
    if (!m_active || m_lateCancelSent)
        return false;
    m_lateCancelSent = true;
    m_cancelSent = true;
    return m_active->cancel();
}

void ScriptRun::reopenAfterLoss()
{
    m_transactionLost = m_connection.inTransaction();
    m_connection.close();
    m_reopenPending = true;
    // A server that is restarting refuses at once.
    std::this_thread::sleep_for(ReconnectDelay);
    m_connection.open();
    m_reopenPending = false;
}

void ScriptRun::closeAfterTimeout()
{
    // The server stopped answering: the next statement reopens the connection, not this one.
    m_transactionLost = m_connection.inTransaction();
    m_connection.close();
    m_reopenPending = true;
}

void ScriptRun::failIfLostWhileFetching(const std::exception_ptr &failure)
{
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &error) {
        if (!m_connection.lostAfter(error))
            return;
        // Rows stream: the session may end after some of them came. The statement fails as
        // it would have before them, and a transaction the session held is said to be lost.
        if (dynamic_cast<const TimeoutError *>(&error)) {
            closeAfterTimeout();
        } else {
            try {
                reopenAfterLoss();
            } catch (const DbError &) {
                // The next statement tries again.
            }
        }
        throw;
    } catch (...) {
        // A value or row that could not be read: a data error of the listing only.
    }
}

void ScriptRun::endRun(bool suspended) noexcept
{
    m_control.stop();
    m_elapsedMs = msSince(m_started);
    try {
        if (m_hooks.runningScripts)
            m_hooks.runningScripts(-1);
        m_page.showRunStatus(summary());
        if (suspended)
            m_page.resumeUpdates();
        m_page.caretToLastLine();
    } catch (...) {
        // Nothing may leave the end steps: an escaping error is already on its way.
    }
}

template<typename Action>
void ScriptRun::withReconnect(Action action)
{
    // The connection could not be reopened for an earlier statement: try once more now.
    if (m_reopenPending) {
        m_connection.open();
        m_reopenPending = false;
    }
    try {
        const Cancellable cancellable(*this, false);
        if (cancellable.stopped())
            throw StoppedBeforeSent();
        action();
        return;
    } catch (const TimeoutError &error) {
        // Never sent again: it would run out of time once more.
        if (m_connection.lostAfter(error))
            closeAfterTimeout();
        throw;
    } catch (const ProviderError &error) {
        if (!m_connection.lostAfter(error))
            throw;
        if (!m_control.running()) {
            // Stopped: the connection is made usable again, the statement not sent again.
            try {
                reopenAfterLoss();
            } catch (const DbError &) {
                // The next statement tries again.
            }
            throw;
        }
    }
    // Only a lost connection is reopened; the statement then runs once more.
    reopenAfterLoss();
    const Cancellable cancellable(*this, false);
    if (cancellable.stopped())
        throw StoppedBeforeSent();
    action();
}

bool ScriptRun::executeStatement(const SqlStatement &statement)
{
    m_page.showRunStatus(QStringLiteral("Executing statement #")
                         + QString::number(statement.number));
    const BusyScope busy(m_hooks.busy);
    if (m_hooks.statementStarted)
        m_hooks.statementStarted(statement);
    StatementOutcome outcome{statement.number, StatementStatus::Failed, -1, 0};
    const Clock::time_point statementStart = Clock::now();
    m_page.markStatementStart();
    m_connection.takeServerMessages(); // what came before belongs to no statement of the run
    const QueryCloser closer(m_query);
    m_query.close();
    m_query.setSql(serverText(statement.text));
    // Read to the end before the next statement: the driver may stream a long listing.
    m_query.setStreamed(true);
    m_transactionLost = false;
    {
        const std::lock_guard lock(m_cancelMutex);
        m_cancelSent = false;
        m_lateCancelSent = false;
    }
    const auto cancelSent = [this] {
        const std::lock_guard lock(m_cancelMutex);
        return m_cancelSent;
    };
    bool succeeded = false;
    try {
        qint64 rows = 0;
        bool rowsReturned = true;
        const Clock::time_point start = Clock::now();
        // The statement's kind picks the path tried; what comes back decides how it prints.
        if (ClassifyStatement(statement.text) == skSelect)
            withReconnect([this] { m_query.open(); });
        else
            withReconnect([this, &rows, &rowsReturned] { rowsReturned = m_query.execute(rows); });
        const qint64 execMs = msSince(start);
        if (rowsReturned) {
            rows = printRows(execMs);
            outcome.status = m_outcome;
            outcome.rows = m_fetched;
        } else {
            // Joined, not formatted: these two lines follow every command of a script.
            m_page.addLine(QString::number(rows) + QStringLiteral(" row(s) affected."));
            m_page.addLine(QStringLiteral("Exec time: ") + runSeconds(execMs)
                           + QStringLiteral(" s"));
            outcome.status = StatementStatus::Done;
            outcome.rows = rows;
        }
        if (m_hooks.history)
            m_hooks.history(statement.text, rows, execMs);
        succeeded = true;
    } catch (const ProviderError &error) {
        if (cancelSent()) {
            // The database's own error for the cancel: shown, not counted.
            m_page.addLine(QStringLiteral("Statement #%1:").arg(statement.number));
            m_page.addText(errorText(error.message(), error.code(), error.source()));
            m_page.addLine(QStringLiteral("Cancelled."));
            m_cancelled = true;
            outcome.status = StatementStatus::Cancelled;
        } else {
            reportError(statement, error.message(), error.code(), error.source());
        }
    } catch (const StoppedBeforeSent &) {
        outcome.status = StatementStatus::NotRun;
        --m_statement;
    } catch (const RefusedConnectionSwitch &error) {
        reportError(statement, error.message(), 0, QStringLiteral("Welkor"));
        m_page.addLine(QStringLiteral(
            "The statements after it were meant for another database: the run ends here."));
        m_switchRefused = true;
    } catch (const RefusedStatement &error) {
        reportError(statement, error.message(), 0, QStringLiteral("Welkor"));
    }
    printServerMessages();
    if (m_transactionLost)
        m_page.addLine(
            m_reopenPending ? QStringLiteral(
                "The connection was lost and could not be reopened: the open transaction was lost.")
                            : QStringLiteral("The connection was lost and has been reopened: the "
                                             "open transaction was lost."));
    if (m_hooks.statementEnded) {
        outcome.milliseconds = msSince(statementStart);
        m_hooks.statementEnded(outcome);
    }
    return succeeded;
}

void ScriptRun::printServerMessages()
{
    QStringList messages;
    try {
        if (m_connection.connected())
            messages = m_connection.driver().takeServerMessages();
    } catch (const DbError &) {
        // Notes are never worth failing a statement over.
    }
    for (const QString &message : std::as_const(messages))
        m_page.addText(message);
}

qint64 ScriptRun::printRows(qint64 execMs)
{
    ResultRenderer renderer(m_page, m_options.render, m_control);
    const Clock::time_point fetchStart = Clock::now();
    {
        const Cancellable cancellable(*this, true);
        renderer.print(m_query);
    }
    const qint64 fetchMs = msSince(fetchStart);
    m_fetched = renderer.fetchedRows();
    m_outcome = renderer.stopped() ? StatementStatus::Cancelled : StatementStatus::Done;
    m_query.close();
    m_page.addLine(QStringLiteral("%1 row(s) fetched (%2 row(s) listed).")
                       .arg(renderer.fetchedRows())
                       .arg(renderer.listedRows()));
    m_page.addLine(QStringLiteral("Exec time: %1 s / Fetch time: %2 s")
                       .arg(runSeconds(execMs), runSeconds(fetchMs)));
    failIfLostWhileFetching(renderer.nextRowFailure());
    return renderer.listedRows();
}

void ScriptRun::reportError(const SqlStatement &statement,
                            const QString &message,
                            qint32 code,
                            const QString &source)
{
    const QString text = errorText(message, code, source);
    m_page.addMessageEntry(statement.number,
                           statement.span.within(m_options.origin),
                           singleLine(message),
                           singleLine(statement.text));
    m_page.addLine(QStringLiteral("Statement #%1:").arg(statement.number));
    m_page.addText(text);
    ++m_errors;
}

void commitTransaction(Connection &connection, ResultPage &page)
{
    endTransaction(connection, page, true);
}

void rollbackTransaction(Connection &connection, ResultPage &page)
{
    endTransaction(connection, page, false);
}

bool endTransactionOnClose(Connection &connection,
                           ResultPage &page,
                           int editorNumber,
                           const std::function<std::optional<bool>(const QString &question)> &ask)
{
    if (!connection.inTransaction())
        return true;
    const QString question = QStringLiteral("Commit transaction in SQL Editor #%1?\n"
                                            "(if you say \"No\", transaction will be rolled back.)")
                                 .arg(editorNumber);
    const std::optional<bool> commit = ask(question);
    if (!commit)
        return false;
    endTransaction(connection, page, *commit);
    return true;
}
