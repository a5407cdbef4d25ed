#pragma once

#include "session/driver.h"

#include <memory>

// ODBC provider (unixODBC, wide-character API): any database with an ODBC driver.
// odbcString is the driver manager's connection string (DSN=... or Driver=...).
std::unique_ptr<DriverConnection> openOdbcConnection(const QString &odbcString);
