/*
 * Runs a cancel action when a watched statement exceeds its timeout, and an abort action if it is
 * still watched after a further grace period. One background thread sleeps until the earliest due
 * time among the armed entries and starts due actions on threads of their own. An entry is shared
 * by that thread's list and the Watch handed to the caller, whose disarm() stops further actions
 * and waits for started ones. Locks are taken in one order, the state's mutex before an entry's.
 */
#include "session/statement_watchdog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct StatementWatchdog::Watch::Entry
{
    Clock::time_point cancelAt;
    Clock::time_point abortAt;
    Action cancel;
    Action abort;
    std::mutex mutex;
    bool disarmed = false;            // under mutex: no action starts afterwards
    std::vector<std::thread> running; // under mutex: actions started, joined by disarm
    // Atomic because nextAt() and the Watch's getters read the flags without the entry's mutex.
    std::atomic<bool> cancelled = false;
    std::atomic<bool> aborted = false;

    // Due time of the next action; max() when none is left.
    Clock::time_point nextAt() const
    {
        if (!cancelled)
            return cancelAt;
        return abort && !aborted ? abortAt : Clock::time_point::max();
    }
};

struct StatementWatchdog::State
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Watch::Entry>> entries; // armed watches
    bool stopping = false;
    std::thread thread;

    void run();
    void remove(const Watch::Entry *entry)
    {
        std::lock_guard lock(mutex);
        std::erase_if(entries, [&](const auto &e) { return e.get() == entry; });
    }
};

void StatementWatchdog::State::run()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (const auto &entry : entries) {
            const Clock::time_point at = entry->nextAt();
            if (at > now) {
                next = std::min(next, at);
                continue;
            }
            // Each action gets a thread of its own: a cancel that blocks (a driver may wait
            // for the running call) must not hold up the abort that ends that call.
            std::lock_guard entryLock(entry->mutex);
            // A disarmed entry adds nothing to next, so the loop does not spin on it until
            // remove() drops it.
            if (entry->disarmed)
                continue;
            const bool cancel = !entry->cancelled;
            (cancel ? entry->cancelled : entry->aborted) = true;
            const Action &action = cancel ? entry->cancel : entry->abort;
            // An empty action still counts as done, so a missing cancel does not hold back the
            // abort.
            if (action)
                entry->running.emplace_back(action);
            // After a cancel this is abortAt; if that has already passed, the wait returns at once
            // and the next round aborts.
            next = std::min(next, entry->nextAt());
        }
        // Finished entries leave the list, but their Watch still holds them and joins their
        // threads.
        std::erase_if(entries,
                      [](const auto &e) { return e->nextAt() == Clock::time_point::max(); });
        if (next == Clock::time_point::max())
            wake.wait(lock);
        else
            wake.wait_until(lock, next);
    }
}

StatementWatchdog::StatementWatchdog()
    : m_state(std::make_unique<State>())
{
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

StatementWatchdog::~StatementWatchdog()
{
    {
        // Setting the flag under the mutex keeps the thread from missing the wake-up between its
        // test and its wait.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    m_state->thread.join();
}

StatementWatchdog &StatementWatchdog::instance()
{
    static StatementWatchdog watchdog;
    return watchdog;
}

StatementWatchdog::Watch StatementWatchdog::watch(std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds grace,
                                                  Action cancel,
                                                  Action abort)
{
    // No timeout means an empty Watch, on which disarm() does nothing and both flags read false.
    if (timeout.count() <= 0)
        return Watch();
    auto entry = std::make_shared<Watch::Entry>();
    entry->cancelAt = Clock::now() + timeout;
    entry->abortAt = entry->cancelAt + grace;
    entry->cancel = std::move(cancel);
    entry->abort = std::move(abort);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->entries.push_back(entry);
    }
    // The new entry may be due before the time the thread is sleeping towards.
    m_state->wake.notify_all();
    return Watch(std::move(entry));
}

StatementWatchdog::Watch::Watch(std::shared_ptr<Entry> entry)
    : m_entry(std::move(entry))
{}

StatementWatchdog::Watch::~Watch()
{
    disarm();
}

StatementWatchdog::Watch &StatementWatchdog::Watch::operator=(Watch &&other) noexcept
{
    // Without this test, a self-assignment would disarm the watch.
    if (this != &other) {
        disarm();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

void StatementWatchdog::Watch::disarm()
{
    if (!m_entry)
        return;
    // The threads are joined outside the lock, so a slow action does not block run() on this
    // entry. Once they end, nothing the actions use is needed any more. An action must not disarm
    // its own watch, as it would join itself.
    std::vector<std::thread> running;
    {
        std::lock_guard lock(m_entry->mutex);
        m_entry->disarmed = true;
        running.swap(m_entry->running);
    }
    for (std::thread &thread : running)
        thread.join();
    // Takes the state's mutex, so the entry's must be released by now: run() locks them in the
    // opposite order.
    StatementWatchdog::instance().m_state->remove(m_entry.get());
    m_entry.reset();
}

bool StatementWatchdog::Watch::cancelled() const
{
    // Reads false after disarm(), which lets the entry go, so ask before disarming.
    return m_entry && m_entry->cancelled;
}

bool StatementWatchdog::Watch::aborted() const
{
    return m_entry && m_entry->aborted;
}
