/*
 * Tells a test how to reach each back end: the SQLite ones get a file inside the caller's
 * temporary directory, the servers whatever the environment variable named by backendServer holds.
 */
#include "tests/db/test_backends.h"

QString backendConnectionString(Backend b, const QTemporaryDir &dir)
{
    switch (b) {
    case Backend::SqliteNative:
        return QStringLiteral("Data Source=%1").arg(dir.filePath(QStringLiteral("native.db")));
    case Backend::SqliteOdbc:
        return QStringLiteral("Driver=SQLite3;Database=%1;")
            .arg(dir.filePath(QStringLiteral("odbc.db")));
    case Backend::Postgres:
    case Backend::MariaDB:
        // The pointer is not null here, as backendServer has an entry for both cases.
        return qEnvironmentVariable(backendServer(b)->connectionVariable);
    }
    return {};
}

const BackendServer *backendServer(Backend b)
{
    static const BackendServer postgres{"PostgreSQL", "WELKOR_PG_ODBC", "WELKOR_REQUIRE_PG"};
    static const BackendServer mariadb{"MariaDB", "WELKOR_MARIADB_ODBC", "WELKOR_REQUIRE_MARIADB"};
    switch (b) {
    case Backend::Postgres:
        return &postgres;
    case Backend::MariaDB:
        return &mariadb;
    default:
        return nullptr;
    }
}
