#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// The database back ends every data-layer case runs against.
enum class Backend { SqliteNative, SqliteOdbc, Postgres, MariaDB, PgNative };

// PostgreSQL through psqlODBC or through the native provider.
inline bool isPostgres(Backend b)
{
    return b == Backend::Postgres || b == Backend::PgNative;
}

inline const char *backendName(Backend b)
{
    switch (b) {
    case Backend::SqliteNative:
        return "SqliteNative";
    case Backend::SqliteOdbc:
        return "SqliteOdbc";
    case Backend::Postgres:
        return "Postgres";
    case Backend::MariaDB:
        return "MariaDB";
    case Backend::PgNative:
        return "PgNative";
    }
    return "?";
}

// Every back end, as the values of a parameterised suite.
inline auto everyBackend()
{
    return testing::Values(Backend::SqliteNative,
                           Backend::SqliteOdbc,
                           Backend::Postgres,
                           Backend::MariaDB,
                           Backend::PgNative);
}

// A parameterised case's name suffix: its back end.
inline std::string backendParamName(const testing::TestParamInfo<Backend> &info)
{
    return backendName(info.param);
}

// A connection string for a fresh, empty database of the back end. The server databases
// (PostgreSQL, MariaDB) are shared: tests drop what they create. Returns "" when the server
// is not configured (its WELKOR_*_ODBC variable is unset).
QString backendConnectionString(Backend b, const QTemporaryDir &dir);

// The native provider's string for the test server listening on port.
QString pgNativeConnectionString(const QString &port);

// For a server back end: the variable holding its connection string and the one that makes
// its absence a failure; nullptr for the file back ends.
struct BackendServer
{
    const char *label;
    const char *connectionVariable;
    const char *requireVariable;
};
const BackendServer *backendServer(Backend b);

// Skips the current test when the server of back end b is not configured, or fails it when
// the server is required.
#define REQUIRE_SERVER(b, cs)                                                                      \
    do {                                                                                           \
        if ((cs).isEmpty()) {                                                                      \
            const BackendServer *server_ = backendServer(b);                                       \
            if (server_ && qEnvironmentVariableIsSet(server_->requireVariable))                    \
                FAIL() << server_->connectionVariable << " is not set but "                        \
                       << server_->requireVariable << " is";                                       \
            GTEST_SKIP() << (server_ ? server_->label : "?") << " test server not configured";     \
        }                                                                                          \
    } while (0)

// Opens connection on back end b's database (files in dir), or skips as REQUIRE_SERVER does.
#define OPEN_BACKEND(b, dir, connection)                                                           \
    do {                                                                                           \
        ASSERT_TRUE((dir).isValid());                                                              \
        const QString cs_ = backendConnectionString(b, dir);                                       \
        REQUIRE_SERVER(b, cs_);                                                                    \
        (connection).setConnectionString(cs_);                                                     \
        (connection).open();                                                                       \
    } while (0)

// The same for PostgreSQL, the server of the tests that run on no other.
#define REQUIRE_BACKEND(cs) REQUIRE_SERVER(Backend::Postgres, cs)
