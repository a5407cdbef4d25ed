/*
 * Hands out turns first come, first served: take() queues a ticket and sleeps until that ticket
 * heads the queue and no turn is out, and releasing or destroying the Turn clears the flag and
 * wakes the waiters to check again.
 */
#include "session/statement_turns.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

StatementTurns &StatementTurns::of(const Connection &connection)
{
    static std::mutex mutex;
    static std::map<const Connection *, std::unique_ptr<StatementTurns>> turns;
    const std::lock_guard lock(mutex);
    std::unique_ptr<StatementTurns> &entry = turns[&connection];
    if (!entry)
        entry = std::make_unique<StatementTurns>();
    return *entry;
}

StatementTurns::Turn StatementTurns::take(const std::function<bool()> &stillWanted)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next++;
    m_waiting.push_back(ticket);
    while (m_taken || m_waiting.front() != ticket) {
        if (stillWanted && !stillWanted()) {
            // A waiter that gives up may stand anywhere in the queue. Its ticket must go, or the
            // tickets behind it would never reach the front.
            m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
            m_changed.notify_all();
            return {};
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    m_waiting.pop_front();
    m_taken = true;
    return Turn(this);
}

bool StatementTurns::taken() const
{
    const std::lock_guard lock(m_mutex);
    return m_taken;
}

std::size_t StatementTurns::waiting() const
{
    const std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void StatementTurns::give()
{
    const std::lock_guard lock(m_mutex);
    m_taken = false;
    m_changed.notify_all();
}

void StatementTurns::Turn::release()
{
    if (m_owner)
        std::exchange(m_owner, nullptr)->give();
}
