#pragma once

#include <sql.h>

// Owns one ODBC handle (environment, connection or statement) and frees it on destruction.
// A connection handle must be disconnected by its owner before it is freed.
class OdbcHandle
{
public:
    OdbcHandle() = default;
    OdbcHandle(SQLSMALLINT type, SQLHANDLE handle)
        : m_type(type)
        , m_handle(handle)
    {}
    ~OdbcHandle() { reset(); }

    OdbcHandle(const OdbcHandle &) = delete;
    OdbcHandle &operator=(const OdbcHandle &) = delete;
    OdbcHandle(OdbcHandle &&other) noexcept
        : m_type(other.m_type)
        , m_handle(other.m_handle)
    {
        other.m_handle = SQL_NULL_HANDLE;
    }
    OdbcHandle &operator=(OdbcHandle &&other) noexcept;

    SQLSMALLINT type() const { return m_type; }
    SQLHANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != SQL_NULL_HANDLE; }

    void reset();

    // A statement handle that a cancel from another thread is still working on: reset() of
    // its owner leaves the handle to release(), which frees it once the last hold is gone
    // (the driver manager would otherwise touch freed memory when the cancel returns).
    static void hold(SQLHANDLE statement);
    static void release(SQLHANDLE statement);

private:
    SQLSMALLINT m_type = SQL_HANDLE_STMT;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};
