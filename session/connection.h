#pragma once

#include "session/driver.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class Dataset;
class ProviderError;

// The one database connection of a session. Owns the provider's connection; datasets bind
// to it and are closed when it closes. Not thread-safe: use from the thread that made it.
class Connection
{
public:
    static constexpr int CommandTimeoutSeconds = 15;
    static constexpr int ConnectionTimeoutSeconds = 30;

    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Before opening reads back the same text; after opening, the provider's string.
    void setConnectionString(const QString &text);
    QString connectionString() const;

    // Opens with the connection string; raises ProviderError or LayerError. Never prompts.
    void open();
    // Closes every bound dataset, then the provider's connection. Safe when closed.
    void close();
    bool connected() const { return m_driver != nullptr; }
    // The open database's files on this machine with their journal files ("-journal", "-wal",
    // "-shm"), which nothing but the database may write; empty when closed or on a server.
    QStringList databaseFiles() const;

    // The open provider connection; raises LayerError when closed, and on the thread that made
    // the connection while runs use it from threads of their own.
    DriverConnection &driver();

    // Runs of the SQL editor use the connection from worker threads. While any does, the
    // windows' thread (the one that made the connection) is kept off it: the providers are
    // not safe for two threads at once. +1 when such a run starts, -1 when it has ended.
    void addThreadRuns(int delta) { m_threadRuns.fetch_add(delta); }
    bool usedByThreadRuns() const { return m_threadRuns.load() > 0; }

    // Schema rowsets, no restrictions.
    QList<SchemaTableRow> tables();
    QList<SchemaProcRow> procedures();

    // After a provider error: true when the connection itself is gone (the provider says so,
    // or the connection no longer answers), so that only closing and reopening can go on.
    // A plain statement error gives false: the session stays as the database left it.
    bool lostAfter(const ProviderError &error);

    // Commit retaining: after a commit or rollback the session goes on in autocommit.
    void commit();
    void rollback();
    bool inTransaction();
    // The database's messages since the last call (DriverConnection::takeServerMessages); none
    // while closed.
    QStringList takeServerMessages();

    // Seconds a statement may run before it fails with a timeout error (0: no limit);
    // CommandTimeoutSeconds until set. Kept across close and open.
    int commandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds);

    // Datasets register so that close() can close them first.
    void attach(Dataset *dataset);
    void detach(Dataset *dataset);

private:
    QString m_connectionString;
    std::unique_ptr<DriverConnection> m_driver;
    std::vector<Dataset *> m_datasets;
    int m_commandTimeout = CommandTimeoutSeconds;
    std::atomic<int> m_threadRuns{0};
    const std::thread::id m_ownerThread = std::this_thread::get_id();
};

// Opens a provider connection for a connection string (native SQLite or ODBC).
std::unique_ptr<DriverConnection> openDriverConnection(const QString &connectionString);
