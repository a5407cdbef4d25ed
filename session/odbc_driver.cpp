/*
 * Builds the ODBC connection and returns it as a plain DriverConnection.
 */
#include "session/odbc_driver.h"

#include "session/odbc_connection.h"

std::unique_ptr<DriverConnection> openOdbcConnection(const QString &odbcString)
{
    return std::make_unique<OdbcConnection>(odbcString);
}
