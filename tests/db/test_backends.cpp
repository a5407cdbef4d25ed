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
        return qEnvironmentVariable("WELKOR_PG_ODBC");
    }
    return {};
}
