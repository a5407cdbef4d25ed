#pragma once

#include "session/connection_string.h"
#include "session/driver.h"

#include <memory>

// Native SQLite provider (libsqlite3), the embedded default. Creates the file when missing.
std::unique_ptr<DriverConnection> openSqliteConnection(const QString &file,
                                                       const ConnectionPairs &pairs);
