#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Ctrl+C for a program that runs a script on its main thread: while an object lives, the first
// SIGINT runs the action (which stops the run and cancels its statement) on a thread of its
// own; the signal handler only writes a byte to a pipe. A second SIGINT ends the program at
// once with status 130. One object at a time.
class InterruptCancel
{
public:
    static constexpr int ExitStatus = 130;

    explicit InterruptCancel(std::function<void()> action);
    // Puts the previous handler back.
    ~InterruptCancel();
    InterruptCancel(const InterruptCancel &) = delete;
    InterruptCancel &operator=(const InterruptCancel &) = delete;

    // A SIGINT has arrived (and the action has been or is being run).
    bool interrupted() const { return m_interrupted.load(); }

private:
    void watch();

    std::function<void()> m_action;
    std::atomic<bool> m_interrupted = false;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};
