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
        return qEnvironmentVariable(backendServer(b)->connectionVariable);
    case Backend::PgNative: {
        const QString port = qEnvironmentVariable("WELKOR_PG_PORT");
        if (port.isEmpty())
            return {};
        return pgNativeConnectionString(port);
    }
    }
    return {};
}

QString pgNativeConnectionString(const QString &port)
{
    return QStringLiteral("Provider=PostgreSQL;host=127.0.0.1;port=%1;dbname=testdb;"
                          "user=tester;password=secret")
        .arg(port);
}

const BackendServer *backendServer(Backend b)
{
    static const BackendServer postgres{"PostgreSQL", "WELKOR_PG_ODBC", "WELKOR_REQUIRE_PG"};
    static const BackendServer native{"PostgreSQL", "WELKOR_PG_PORT", "WELKOR_REQUIRE_PG"};
    static const BackendServer mariadb{"MariaDB", "WELKOR_MARIADB_ODBC", "WELKOR_REQUIRE_MARIADB"};
    switch (b) {
    case Backend::Postgres:
        return &postgres;
    case Backend::MariaDB:
        return &mariadb;
    case Backend::PgNative:
        return &native;
    default:
        return nullptr;
    }
}
