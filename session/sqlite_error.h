#pragma once

#include <QString>

struct sqlite3;

// Source name of every error the native SQLite provider reports.
QString sqliteSourceName();

// Raises ProviderError with the connection's last error message and extended error code.
[[noreturn]] void raiseSqliteError(sqlite3 *db);
