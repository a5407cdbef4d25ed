#include "session/odbc_driver.h"

#include "session/db_error.h"

std::unique_ptr<DriverConnection> openOdbcConnection(const QString &)
{
    throw LayerError(QStringLiteral("ODBC provider not available"));
}
