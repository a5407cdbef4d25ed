#pragma once

#include "session/connection.h"
#include "session/query.h"

#include <QString>

#include <chrono>
#include <thread>

// Ends a PostgreSQL server session from a connection of its own, as an administrator would,
// and waits until the server has let it go.
inline void terminateBackend(const QString &connectionString, const QString &pid)
{
    Connection admin;
    admin.setConnectionString(connectionString);
    admin.open();
    Query query(&admin);
    query.setSql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid.toLongLong()));
    query.open();
    query.close();
    query.setSql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1")
                     .arg(pid.toLongLong()));
    for (int i = 0; i < 100; ++i) {
        query.open();
        const bool gone = query.text(0) == QLatin1String("0");
        query.close();
        if (gone)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
