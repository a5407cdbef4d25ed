#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class Connection;
class DriverConnection;

// Runs one job of a window on the session's connection on a thread of its own, so that a slow
// read never blocks the window's event loop. The job waits for its turn on the connection (one
// statement at a time with the script runs), and while it runs the windows' thread is kept off
// the connection. The window must not touch what the job uses until done has been called, on
// the thread that made this object. Stop cancels on the server, again and again until the job
// has ended, since a cancel that comes between two statements of the job does nothing.
class BackgroundRead
{
public:
    using Job = std::function<void()>;
    // error: what escaped from the job, or null. stopped: Stop came before the job ended.
    using Done = std::function<void(std::exception_ptr error, bool stopped)>;

    explicit BackgroundRead(Connection &connection);
    // Stops a job still going and waits for it; done is not called.
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead &) = delete;
    BackgroundRead &operator=(const BackgroundRead &) = delete;

    // Starts the job and returns at once. Raises what the connection raises on this thread
    // (closed, or in use by a script), and LayerError while a job is active.
    void start(Job job, Done done);
    Connection &connection() const { return m_connection; }
    // From start() until done has been called.
    bool active() const { return m_active; }
    bool stopping() const { return m_stop.load(); }
    void stop();
    // Waits for the job and calls done before returning.
    void wait();

private:
    void cancelOnServer();
    void finish();

    Connection &m_connection;
    DriverConnection *m_driver = nullptr;
    QObject m_context; // lives on the owner's thread; a posted finish dies with it
    QTimer m_recancel;
    std::thread m_thread;
    Done m_done;
    std::exception_ptr m_error;
    std::atomic<bool> m_stop = false;
    // While the job holds its turn: only then may a cancel reach the server, never the
    // statement of whoever takes the turn next.
    std::mutex m_cancelMutex;
    bool m_holdsTurn = false;
    bool m_active = false;
};
