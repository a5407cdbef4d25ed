/*
 * Turns a connection's last SQLite failure into a ProviderError.
 */
#include "session/sqlite_error.h"

#include "session/db_error.h"

#include <sqlite3.h>

QString sqliteSourceName()
{
    return QStringLiteral("SQLite");
}

void raiseSqliteError(sqlite3 *db)
{
    // sqlite3_open leaves a null handle when it cannot allocate one, hence the out-of-memory code.
    if (!db)
        throw ProviderError(
            QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)), SQLITE_NOMEM, sqliteSourceName());
    throw ProviderError(
        QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db), sqliteSourceName());
}
