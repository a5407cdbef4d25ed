#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Ends provider calls that overrun their time, from a thread of its own (one for the whole
// program). A Watch is armed for the length of one call. When its time has passed the
// watchdog runs the watch's cancel action; when the call still has not returned a grace
// period later, its abort action, for a server that answers neither the statement nor the
// cancel. Both actions run on the watchdog's thread while the call runs on its own, so they
// must be safe to call from another thread (SQLCancel, sqlite3_interrupt, shutting a socket
// down). Destroying a Watch waits for an action in progress: no action runs after it.
class StatementWatchdog
{
public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<void()>;

    class Watch
    {
    public:
        Watch() = default; // watches nothing
        ~Watch();
        Watch(Watch &&) noexcept = default;
        Watch &operator=(Watch &&) noexcept;
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

        // True once the cancel (abort) action has run.
        bool cancelled() const;
        bool aborted() const;

    private:
        friend class StatementWatchdog;
        struct Entry;
        explicit Watch(std::shared_ptr<Entry> entry);
        void disarm();
        std::shared_ptr<Entry> m_entry;
    };

    static StatementWatchdog &instance();

    // A watch whose cancel runs after timeout and whose abort (when set) runs grace later.
    // A timeout of zero or less gives a watch that does nothing.
    Watch watch(std::chrono::milliseconds timeout,
                std::chrono::milliseconds grace,
                Action cancel,
                Action abort = {});

    ~StatementWatchdog();

private:
    StatementWatchdog();
    struct State;
    std::unique_ptr<State> m_state;
};
