/*
 * Runs a job on a worker thread that first takes a turn on the connection, then posts finish() to
 * the owner's thread, where the worker is joined and done is called. m_cancelMutex guards
 * m_holdsTurn, which ties a cancel to the job's own turn.
 */
#include "browse/background_read.h"

#include "session/connection.h"
#include "session/db_error.h"
#include "session/statement_turns.h"

#include <utility>

BackgroundRead::BackgroundRead(Connection &connection)
    : m_connection(connection)
{
    m_recancel.setInterval(100);
    QObject::connect(&m_recancel, &QTimer::timeout, &m_context, [this] { cancelOnServer(); });
}

BackgroundRead::~BackgroundRead()
{
    if (!m_active)
        return;
    m_done = nullptr;
    stop();
    wait();
}

void BackgroundRead::start(Job job, Done done)
{
    if (m_active)
        throw LayerError(QStringLiteral("The window is still reading from the database."));
    // Refused here, on the windows' thread, while a script runs.
    m_driver = &m_connection.driver();
    // Both refusals come before the job's state is set, so a refused start leaves the object
    // inactive.
    m_done = std::move(done);
    m_error = nullptr;
    m_stop = false;
    m_active = true;
    m_connection.addThreadRuns(1);
    m_thread = std::thread([this, job = std::move(job)] {
        // The predicate turns false once stop() was called. Without a turn the job is skipped, yet
        // finish() is still posted.
        StatementTurns::Turn turn
            = StatementTurns::of(m_connection).take([this] { return !m_stop.load(); });
        if (turn) {
            {
                const std::lock_guard lock(m_cancelMutex);
                m_holdsTurn = true;
            }
            try {
                job();
            } catch (...) {
                m_error = std::current_exception();
            }
            {
                // Waits out a cancel in progress, since cancelOnServer() holds the mutex across
                // the driver's cancel(); only then is the turn released.
                const std::lock_guard lock(m_cancelMutex);
                m_holdsTurn = false;
            }
            turn.release();
        }
        QMetaObject::invokeMethod(
            &m_context, [this] { finish(); }, Qt::QueuedConnection);
    });
}

void BackgroundRead::stop()
{
    if (!m_active || m_stop.exchange(true))
        return;
    cancelOnServer();
    m_recancel.start();
}

void BackgroundRead::cancelOnServer()
{
    const std::lock_guard lock(m_cancelMutex);
    if (m_holdsTurn && m_driver)
        m_driver->cancel();
}

void BackgroundRead::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    finish();
}

void BackgroundRead::finish()
{
    if (!m_active)
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_recancel.stop();
    m_active = false;
    m_driver = nullptr;
    m_connection.addThreadRuns(-1);
    // The state is reset before the call, so done may itself start the next job.
    const Done done = std::exchange(m_done, nullptr);
    const std::exception_ptr error = std::exchange(m_error, nullptr);
    if (done)
        done(error, m_stop.load());
}
