/*
 * Lets a statement handle outlive its owner while another thread still works on it. Holds are
 * counted per handle in one process-wide map: reset() looks there and either frees the handle at
 * once or leaves a mark, and the release() that brings the count to zero then frees it.
 */
#include "session/odbc_handle.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Hold
{
    int count = 0;
    bool freeWanted = false; // its owner let go while held
};

std::mutex holdMutex;
std::unordered_map<SQLHANDLE, Hold> holds; // under holdMutex

// True when the statement is held: it is then freed by the last release().
bool deferFree(SQLHANDLE statement)
{
    const std::lock_guard lock(holdMutex);
    const auto it = holds.find(statement);
    if (it == holds.end())
        return false;
    it->second.freeWanted = true;
    return true;
}

} // namespace

void OdbcHandle::hold(SQLHANDLE statement)
{
    const std::lock_guard lock(holdMutex);
    ++holds[statement].count;
}

void OdbcHandle::release(SQLHANDLE statement)
{
    bool free = false;
    {
        const std::lock_guard lock(holdMutex);
        const auto it = holds.find(statement);
        // With two holds, the first release() lowers the count to 1 and returns; a handle without
        // an entry is ignored.
        if (it == holds.end() || --it->second.count > 0)
            return;
        free = it->second.freeWanted;
        holds.erase(it);
    }
    // Freed outside the lock, so a slow driver call does not block hold() and release() in other
    // threads.
    if (free)
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

OdbcHandle &OdbcHandle::operator=(OdbcHandle &&other) noexcept
{
    if (this != &other) {
        reset();
        m_type = other.m_type;
        m_handle = other.m_handle;
        other.m_handle = SQL_NULL_HANDLE;
    }
    return *this;
}

void OdbcHandle::reset()
{
    if (m_handle != SQL_NULL_HANDLE) {
        if (m_type != SQL_HANDLE_STMT || !deferFree(m_handle))
            SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }
}
