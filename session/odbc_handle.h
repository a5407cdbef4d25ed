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

private:
    SQLSMALLINT m_type = SQL_HANDLE_STMT;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};
