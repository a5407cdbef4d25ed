#pragma once

#include <QString>

#include <cstdint>
#include <exception>

// Base of every error the data-access layer raises. Carries a display text.
class DbError : public std::exception
{
public:
    explicit DbError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// An error the database (driver or engine) reported: message, native code, source name.
// The source is the database product's name ("SQLite", "PostgreSQL", ...), or the driver
// manager when no database was reached.
class ProviderError : public DbError
{
public:
    ProviderError(QString message, std::int32_t code, QString source, bool connectionLost = false)
        : DbError(std::move(message))
        , m_code(code)
        , m_source(std::move(source))
        , m_connectionLost(connectionLost)
    {}
    std::int32_t code() const noexcept { return m_code; }
    const QString &source() const noexcept { return m_source; }
    // The provider says the connection itself is gone (a communication failure), not only
    // this statement.
    bool connectionLost() const noexcept { return m_connectionLost; }

private:
    std::int32_t m_code;
    QString m_source;
    bool m_connectionLost;
};

// A statement that ran past the command timeout: cancelled, or its connection closed when the
// server answered neither it nor the cancel (then connectionLost()). Not to be sent again.
class TimeoutError : public ProviderError
{
public:
    using ProviderError::ProviderError;
    explicit TimeoutError(const ProviderError &error)
        : ProviderError(error)
    {}
};

// The layer's own errors: not from the provider (empty command text, no result set,
// misuse such as editing a read-only dataset, a value that does not convert).
class LayerError : public DbError
{
public:
    using DbError::DbError;
};

// A statement the layer will not send to any driver (a NUL character, COPY through STDIN or
// STDOUT, a psql meta-command). Only that statement fails; the session is untouched.
class RefusedStatement : public LayerError
{
public:
    using LayerError::LayerError;
};

// psql's \c or \connect: the statements after it were written for another database, so a run
// must not go on with them on this one (psql stops a script whose \c fails for that reason).
class RefusedConnectionSwitch : public RefusedStatement
{
public:
    using RefusedStatement::RefusedStatement;
};

// A single value could not be read or converted (shown in place, the row goes on).
class ValueError : public LayerError
{
public:
    using LayerError::LayerError;
};
