#include "scripts/run_worker.h"

#include "common/append_utf8.h"
#include "common/background_priority.h"
#include "scripts/result_page.h"
#include "scripts/script_stream.h"
#include "session/db_error.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The run's output goes to the host in blocks of about this many bytes, or after this long,
// whichever comes first.
constexpr qsizetype BlockBytes = 256 * 1024;
constexpr std::chrono::milliseconds SendInterval{10};
// Blocks on their way before the run waits for the host.
constexpr std::size_t MaxQueued = 4;
// The host replays for at most this long per event-loop turn.
constexpr std::chrono::milliseconds DrainSlice{12};
// Bytes the host page may have on their way into it (its backlog) before the host stops
// handing it more, and how often the host looks again.
constexpr qint64 MaxPageBacklog = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds BacklogPoll{1};
// Blocks kept for use again during a run.
constexpr std::size_t MaxBlocks = 16;

} // namespace

struct RunWorker::Op
{
    enum Kind : quint8 {
        Lines, // bytes: lines (UTF-8) joined by LF, number of them in rows
        Status,
        ClearBuffer,
        Mark,
        Entry,
        ClearList,
        Caret,
        Suspend,
        Resume,
        History,
        Busy,
        StatementStart, // text, number, line in rows
        StatementEnd,   // number, status, rows, ms
        StatementNotRun,
        Finish,
    };
    explicit Op(Kind kind, QString text = QString(), QString text2 = QString(), int number = 0)
        : kind(kind)
        , text(std::move(text))
        , text2(std::move(text2))
        , number(number)
    {}

    Kind kind;
    QString text;
    QString text2;
    QByteArray bytes;
    int number = 0;
    ScriptSpan span; // of an entry
    qint64 rows = 0;
    qint64 ms = 0;
    StatementStatus status = StatementStatus::Done;
    std::exception_ptr error;
};

struct RunWorker::Channel
{
    std::mutex mutex;
    std::condition_variable room;
    std::deque<std::vector<Op>> batches;
    bool posted = false;    // a drain is on its way to the host
    bool abandoned = false; // the host is gone: output is dropped
};

// The page the run writes to, on the run's thread.
class RunWorker::Relay : public ResultPage
{
public:
    explicit Relay(RunWorker &owner)
        : m_owner(owner)
    {}

    void reset(qint64 lines)
    {
        m_lines = lines;
        m_ops.clear();
        m_bytes = 0;
        m_lastSend = Clock::now();
    }

    void addLine(const QString &text) override
    {
        QByteArray utf8;
        appendUtf16AsUtf8(utf8, text);
        addUtf8Line(utf8);
    }
    void addUtf8Line(QByteArrayView text) override
    {
        // Lines go to the host as UTF-8 joined by LF: breaks inside a text are made LF here,
        // off the window thread, and the host takes the block as it is.
        if (m_ops.empty() || m_ops.back().kind != Op::Lines) {
            Op op(Op::Lines);
            op.bytes = freeBlock();
            m_ops.push_back(std::move(op));
        }
        Op &op = m_ops.back();
        QByteArray &bytes = op.bytes;
        if (op.rows > 0)
            bytes += '\n';
        ++op.rows;
        ++m_lines;
        const qint64 breaks = appendWithLfBreaks(bytes, text);
        op.rows += breaks;
        m_lines += breaks;
        m_bytes += text.size() + 1;
        if (m_bytes >= BlockBytes)
            send();
    }
    void showRunStatus(const QString &text) override
    {
        if (!m_ops.empty() && m_ops.back().kind == Op::Status)
            m_ops.back().text = text;
        else
            push(Op::Status, text);
    }
    void clearBuffer() override
    {
        push(Op::ClearBuffer);
        m_lines = 0;
    }
    void markStatementStart() override { push(Op::Mark); }
    void addMessageEntry(int number,
                         const ScriptSpan &span,
                         const QString &message,
                         const QString &statement) override
    {
        Op op(Op::Entry, message, statement, number);
        op.span = span;
        m_ops.push_back(std::move(op));
    }
    void clearMessageList() override { push(Op::ClearList); }
    void caretToLastLine() override { push(Op::Caret); }
    void suspendUpdates() override { push(Op::Suspend); }
    void resumeUpdates() override { push(Op::Resume); }
    qint64 lineCount() const override { return m_lines; }

    void history(const QString &sql, qint64 rows, qint64 ms)
    {
        Op op(Op::History, sql);
        op.rows = rows;
        op.ms = ms;
        m_ops.push_back(std::move(op));
    }
    void busy(bool busy)
    {
        Op op(Op::Busy);
        op.number = busy ? 1 : 0;
        m_ops.push_back(std::move(op));
        // A statement is about to execute: its status shows now, however long it takes.
        if (busy)
            send();
    }
    void statement(Op::Kind kind, const SqlStatement &statement)
    {
        Op op(kind, statement.text, QString(), statement.number);
        op.span = statement.span;
        m_ops.push_back(std::move(op));
    }
    void statementEnded(const StatementOutcome &outcome)
    {
        Op op(Op::StatementEnd, QString(), QString(), outcome.number);
        op.status = outcome.status;
        op.rows = outcome.rows;
        op.ms = outcome.milliseconds;
        m_ops.push_back(std::move(op));
    }
    void sendIfDue()
    {
        if (!m_ops.empty() && Clock::now() - m_lastSend >= SendInterval)
            send();
    }
    void finish(std::exception_ptr error)
    {
        Op op(Op::Finish);
        op.error = std::move(error);
        m_ops.push_back(std::move(op));
        send();
        m_blocks.clear();
    }

private:
    void push(Op::Kind kind, const QString &text = QString()) { m_ops.emplace_back(kind, text); }

    // An empty block to write lines into. Blocks are used again once the host has let go of
    // them: a block still warm in the caches costs far less to write than fresh memory.
    QByteArray freeBlock()
    {
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
            if (it->isDetached()) {
                // Whoever let go of it last is done with its bytes.
                std::atomic_thread_fence(std::memory_order_acquire);
                QByteArray block = std::move(*it);
                m_blocks.erase(it);
                block.resize(0);
                return block;
            }
        }
        QByteArray block;
        block.reserve(BlockBytes + 4096);
        return block;
    }
    // The blocks of the ops sent, to be used again when the host has let go of them.
    void keepBlocks(const std::vector<Op> &ops)
    {
        for (const Op &op : ops) {
            if (op.kind == Op::Lines && m_blocks.size() < MaxBlocks)
                m_blocks.push_back(op.bytes);
        }
    }

    void send()
    {
        m_lastSend = Clock::now();
        if (m_ops.empty())
            return;
        std::vector<Op> batch;
        batch.swap(m_ops);
        keepBlocks(batch);
        m_bytes = 0;
        Channel &channel = *m_owner.m_channel;
        std::unique_lock lock(channel.mutex);
        channel.room.wait(
            lock, [&channel] { return channel.batches.size() < MaxQueued || channel.abandoned; });
        if (channel.abandoned)
            return;
        channel.batches.push_back(std::move(batch));
        if (!channel.posted) {
            channel.posted = true;
            RunWorker *owner = &m_owner;
            QMetaObject::invokeMethod(
                &m_owner.m_context, [owner] { owner->drain(); }, Qt::QueuedConnection);
        }
    }

    RunWorker &m_owner;
    std::vector<Op> m_ops;
    std::vector<QByteArray> m_blocks; // each shared with the host until it lets go
    qsizetype m_bytes = 0;
    qint64 m_lines = 0;
    Clock::time_point m_lastSend;
};

RunWorker::RunWorker(Connection &connection, ResultPage &hostPage, Hooks hooks)
    : m_hostPage(hostPage)
    , m_hooks(std::move(hooks))
    , m_channel(std::make_unique<Channel>())
    , m_relay(std::make_unique<Relay>(*this))
{
    ScriptRun::Hooks runHooks;
    runHooks.yield = [this] {
        m_relay->sendIfDue();
    };
    runHooks.history = [this](const QString &sql, qint64 rows, qint64 ms) {
        m_relay->history(sql, rows, ms);
    };
    runHooks.busy = [this](bool busy) {
        m_relay->busy(busy);
    };
    // Only what the host asked for travels.
    if (m_hooks.statementStarted) {
        runHooks.statementStarted = [this](const SqlStatement &statement) {
            m_relay->statement(Op::StatementStart, statement);
        };
    }
    if (m_hooks.statementEnded) {
        runHooks.statementEnded = [this](const StatementOutcome &outcome) {
            m_relay->statementEnded(outcome);
        };
    }
    if (m_hooks.statementNotRun) {
        runHooks.statementNotRun = [this](const SqlStatement &statement) {
            m_relay->statement(Op::StatementNotRun, statement);
        };
    }
    m_run = std::make_unique<ScriptRun>(connection, *m_relay, RunOptions(), std::move(runHooks));
}

RunWorker::~RunWorker()
{
    if (m_thread.joinable()) {
        m_run->stop();
        {
            const std::lock_guard lock(m_channel->mutex);
            m_channel->abandoned = true;
            m_channel->room.notify_all();
        }
        m_thread.join();
    }
}

void RunWorker::start(QString script, const RunOptions &options, Finished finished)
{
    startWith([script = std::move(script)](ScriptRun &run) mutable { run.run(std::move(script)); },
              options,
              std::move(finished));
}

void RunWorker::startFile(const QString &path, const RunOptions &options, Finished finished)
{
    startWith(
        [path](ScriptRun &run) {
            QFile file(path);
            if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
                throw LayerError(QStringLiteral("The script %1 cannot be read: %2")
                                     .arg(path,
                                          QFileInfo(path).isDir() ? QStringLiteral("it is a folder")
                                                                  : file.errorString()));
            ScriptStream stream(file);
            run.run(stream);
        },
        options,
        std::move(finished));
}

void RunWorker::startStatements(std::vector<SqlStatement> statements,
                                const RunOptions &options,
                                Finished finished)
{
    startWith([statements
               = std::move(statements)](ScriptRun &run) mutable { run.run(std::move(statements)); },
              options,
              std::move(finished));
}

void RunWorker::startWith(std::function<void(ScriptRun &)> body,
                          const RunOptions &options,
                          Finished finished)
{
    if (m_active)
        throw LayerError(QStringLiteral("A script is already running in this window."));
    if (m_thread.joinable())
        m_thread.join();
    m_run->setOptions(options);
    m_relay->reset(m_hostPage.lineCount());
    {
        const std::lock_guard lock(m_channel->mutex);
        m_channel->batches.clear();
        m_pending.clear();
        m_next = 0;
        m_channel->posted = false;
        m_channel->abandoned = false;
    }
    m_finished = std::move(finished);
    m_active = true;
    m_thread = std::thread([this, body = std::move(body)]() mutable {
        lowerThisThreadsPriority();
        std::exception_ptr error;
        try {
            body(*m_run);
        } catch (...) {
            error = std::current_exception();
        }
        m_relay->finish(error);
    });
}

bool RunWorker::pageMustCatchUp(const Op &op)
{
    if (op.kind == Op::Lines)
        return m_hostPage.backlog() > MaxPageBacklog;
    // The end steps find all the text in the page.
    if (op.kind == Op::Resume) {
        m_hostPage.settle();
        return m_hostPage.backlog() > 0;
    }
    return false;
}

void RunWorker::drain()
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (m_next >= m_pending.size()) {
            m_pending.clear();
            m_next = 0;
            const std::lock_guard lock(m_channel->mutex);
            if (m_channel->batches.empty()) {
                m_channel->posted = false;
                return;
            }
            m_pending = std::move(m_channel->batches.front());
            m_channel->batches.pop_front();
            m_channel->room.notify_all();
            continue;
        }
        Op &op = m_pending[m_next];
        if (pageMustCatchUp(op)) {
            // The page works on what it has on a thread of its own; the run waits meanwhile
            // (the queue fills up), and the loop turns.
            QTimer::singleShot(BacklogPoll, &m_context, [this] { drain(); });
            return;
        }
        ++m_next;
        switch (op.kind) {
        case Op::Lines:
            m_hostPage.addJoinedUtf8Lines(op.bytes, op.rows);
            op.bytes = QByteArray();
            break;
        case Op::Status:
            m_hostPage.showRunStatus(op.text);
            break;
        case Op::ClearBuffer:
            m_hostPage.clearBuffer();
            break;
        case Op::Mark:
            m_hostPage.markStatementStart();
            break;
        case Op::Entry:
            m_hostPage.addMessageEntry(op.number, op.span, op.text, op.text2);
            break;
        case Op::ClearList:
            m_hostPage.clearMessageList();
            break;
        case Op::Caret:
            m_hostPage.caretToLastLine();
            break;
        case Op::Suspend:
            m_hostPage.suspendUpdates();
            break;
        case Op::Resume:
            m_hostPage.resumeUpdates();
            break;
        case Op::History:
            if (m_hooks.history)
                m_hooks.history(op.text, op.rows, op.ms);
            break;
        case Op::Busy:
            if (m_hooks.busy)
                m_hooks.busy(op.number != 0);
            break;
        case Op::StatementStart:
            if (m_hooks.statementStarted)
                m_hooks.statementStarted(SqlStatement{op.number, std::move(op.text), op.span},
                                         m_hostPage.lineCount() + 1);
            break;
        case Op::StatementEnd:
            if (m_hooks.statementEnded)
                m_hooks.statementEnded(StatementOutcome{op.number, op.status, op.rows, op.ms});
            break;
        case Op::StatementNotRun:
            if (m_hooks.statementNotRun)
                m_hooks.statementNotRun(SqlStatement{op.number, std::move(op.text), op.span});
            break;
        case Op::Finish: {
            // The run's thread ends right after it sent this.
            m_thread.join();
            {
                const std::lock_guard lock(m_channel->mutex);
                m_channel->posted = false;
            }
            const std::exception_ptr error = std::move(op.error);
            m_pending.clear();
            m_next = 0;
            m_active = false;
            const Finished finished = std::move(m_finished);
            m_finished = nullptr;
            if (finished)
                finished(error);
            return;
        }
        }
        if (Clock::now() - start >= DrainSlice) {
            // The rest in a later turn: the loop paints and answers in between.
            QMetaObject::invokeMethod(
                &m_context, [this] { drain(); }, Qt::QueuedConnection);
            return;
        }
    }
}
