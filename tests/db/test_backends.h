#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The database back ends every data-layer case runs against.
enum class Backend { SqliteNative, SqliteOdbc, Postgres };

inline const char *backendName(Backend b)
{
    switch (b) {
    case Backend::SqliteNative:
        return "SqliteNative";
    case Backend::SqliteOdbc:
        return "SqliteOdbc";
    case Backend::Postgres:
        return "Postgres";
    }
    return "?";
}

// A connection string for a fresh, empty database of the back end. For PostgreSQL the test
// database is shared: tests drop what they create. Returns "" (and the test skips) when the
// PostgreSQL server is not configured, unless WELKOR_REQUIRE_PG is set (then it fails).
QString backendConnectionString(Backend b, const QTemporaryDir &dir);

// Skips or fails the current test when the back end is unavailable.
#define REQUIRE_BACKEND(cs)                                                                    \
    do {                                                                                       \
        if ((cs).isEmpty()) {                                                                  \
            if (qEnvironmentVariableIsSet("WELKOR_REQUIRE_PG"))                                \
                FAIL() << "WELKOR_PG_ODBC is not set but WELKOR_REQUIRE_PG is";                \
            GTEST_SKIP() << "PostgreSQL test server not configured (WELKOR_PG_ODBC)";          \
        }                                                                                      \
    } while (0)
