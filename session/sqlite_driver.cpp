#include "session/sqlite_driver.h"

#include "session/sqlite_connection.h"

std::unique_ptr<DriverConnection> openSqliteConnection(const QString &file,
                                                       const ConnectionPairs &pairs)
{
    // ADO's Mode=Read opens the file read-only; every other mode reads and writes.
    const bool readOnly = pairValue(pairs, QStringLiteral("Mode"))
                              .trimmed()
                              .compare(QLatin1String("Read"), Qt::CaseInsensitive)
                          == 0;
    return std::make_unique<SqliteConnection>(file, readOnly);
}
