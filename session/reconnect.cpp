/*
 * Retries work after a lost connection; the second call starts from the beginning, so work must
 * bear being repeated whole.
 */
#include "session/reconnect.h"

#include "session/connection.h"
#include "session/db_error.h"

void runReconnectingOnce(Connection &connection, const std::function<void()> &work)
{
    try {
        work();
        return;
    } catch (const ProviderError &error) {
        if (connection.usedByThreadRuns() || !connection.lostAfter(error))
            throw;
    }
    connection.close();
    connection.open();
    work();
}
