/*
 * Carries SIGINT from the signal handler to an ordinary thread. onInterrupt() counts the signal
 * and writes a byte to the pipe; watch() blocks on the other end and runs the action there. The
 * constructor needs the pipe before the thread and both before the handler.
 */
#include "common/interrupt_cancel.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the handler; read by the watching thread.
std::atomic<int> signalCount = 0; // lock-free: safe in a handler
int signalPipe = -1;
struct sigaction previousAction;

// Async-signal-safe only: a write to the pipe, or _exit.
void onInterrupt(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    if (signalCount.fetch_add(1) > 0)
        _exit(InterruptCancel::ExitStatus);
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = write(signalPipe, &byte, 1);
    errno = saved;
}

} // namespace

InterruptCancel::InterruptCancel(std::function<void()> action)
    : m_action(std::move(action))
{
    // Without a pipe m_pipe stays at -1, the handler is not installed and the destructor returns
    // at once.
    if (pipe2(m_pipe, O_CLOEXEC) != 0)
        return;
    signalCount = 0;
    signalPipe = m_pipe[1];
    m_thread = std::thread([this] { watch(); });
    struct sigaction interrupt = {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = SA_RESTART;
    sigaction(SIGINT, &interrupt, &previousAction);
}

InterruptCancel::~InterruptCancel()
{
    if (m_pipe[0] < 0)
        return;
    sigaction(SIGINT, &previousAction, nullptr);
    const char stop = 'q';
    // Queued behind earlier bytes, so join() also waits for a running action.
    [[maybe_unused]] const ssize_t written = write(m_pipe[1], &stop, 1);
    m_thread.join();
    signalPipe = -1;
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void InterruptCancel::watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = read(m_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 'q')
            return;
        if (!m_interrupted.exchange(true) && m_action)
            m_action();
    }
}
