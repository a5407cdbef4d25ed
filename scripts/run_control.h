#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>

#include <time.h>

// The running flag of one script run and its way back to the host's event loop. The run and
// the renderer call yield() after every statement and every row; the host's hook (which lets
// the window process its pending events, where Stop may be pressed) runs only when the
// interval has passed since it last returned, so a fast listing is not slowed by the loop.
// The running flag may be cleared from another thread; everything else stays on the run's.
class RunControl
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DefaultInterval{5};

    explicit RunControl(std::function<void()> hook = {}, Clock::duration interval = DefaultInterval)
        : m_hook(std::move(hook))
        , m_interval(interval)
    {}

    bool running() const { return m_running.load(std::memory_order_acquire); }
    void start()
    {
        m_running.store(true, std::memory_order_release);
        m_last = coarseNow();
    }
    // Stop: the run ends after the current row or statement.
    void stop() { m_running.store(false, std::memory_order_release); }

    void yield()
    {
        if (!m_hook)
            return;
        if (m_interval > Clock::duration::zero() && coarseNow() - m_last < m_interval)
            return;
        m_hook();
        m_last = coarseNow();
    }

private:
    // The time to a few milliseconds: read once per row, where the precise clock costs a
    // few per cent of a fast listing.
    static Clock::time_point coarseNow()
    {
#if defined(CLOCK_MONOTONIC_COARSE)
        // The steady clock is CLOCK_MONOTONIC; its coarse reading counts from the same start.
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
            return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
#endif
        return Clock::now();
    }

    std::function<void()> m_hook;
    Clock::duration m_interval;
    Clock::time_point m_last;
    std::atomic<bool> m_running = false;
};
