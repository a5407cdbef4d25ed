#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

class Connection;

// Runs on one connection take turns: one statement at a time, in the order they asked. A
// turn is held for one statement (execute and listing) and then given to the next waiter.
// Thread-safe.
class StatementTurns
{
public:
    // The turns of a connection (created on first use, kept for the program's life).
    static StatementTurns &of(const Connection &connection);

    class Turn
    {
    public:
        Turn() = default;
        ~Turn() { release(); }
        Turn(Turn &&other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
        {}
        Turn &operator=(Turn &&) = delete;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        explicit operator bool() const { return m_owner != nullptr; }
        void release();

    private:
        friend class StatementTurns;
        explicit Turn(StatementTurns *owner)
            : m_owner(owner)
        {}
        StatementTurns *m_owner = nullptr;
    };

    // Waits until it is the caller's turn. Gives up, returning an empty turn, once stillWanted
    // says false (asked every few milliseconds while waiting).
    Turn take(const std::function<bool()> &stillWanted);

    // What a run can be seen doing from outside: a statement holds the turn, and how many
    // runs wait for one.
    bool taken() const;
    std::size_t waiting() const;

private:
    void give();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::uint64_t> m_waiting;
    std::uint64_t m_next = 0;
    bool m_taken = false;
};
