/*
 * Moving or resetting leaves SQL_NULL_HANDLE behind, so no handle is freed twice.
 */
#include "session/odbc_handle.h"

OdbcHandle &OdbcHandle::operator=(OdbcHandle &&other) noexcept
{
    // Self-assignment would otherwise free the handle and lose it.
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
        SQLFreeHandle(m_type, m_handle);
        m_handle = SQL_NULL_HANDLE;
    }
}
