#include "session/sqlite_driver.h"

#include "session/db_error.h"

std::unique_ptr<DriverConnection> openSqliteConnection(const QString &, const ConnectionPairs &)
{
    throw LayerError(QStringLiteral("SQLite provider not available"));
}
