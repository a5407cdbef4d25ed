/*
 * Holds one provider connection for a session and passes calls on to it. Opening resolves the
 * connection string into a target whose kind picks the ODBC, PostgreSQL or SQLite opener, and a
 * failure there leaves the connection closed. Schema reads, commit and rollback go through
 * driver(), which throws when closed or while worker runs keep the owner thread out. Calls that
 * have an answer for a closed connection test m_driver themselves. Closing shuts the registered
 * datasets first and the provider last.
 */
#include "session/connection.h"

#include "session/connection_string.h"
#include "session/dataset.h"
#include "session/db_error.h"
#include "session/odbc_driver.h"
#include "session/pg_connection.h"
#include "session/sqlite_driver.h"

#include <algorithm>

std::unique_ptr<DriverConnection> openDriverConnection(const QString &connectionString)
{
    const ConnectionTarget target = resolveConnectionString(connectionString);
    if (target.kind == ProviderKind::Odbc)
        return openOdbcConnection(target.odbcString);
    if (target.kind == ProviderKind::PostgreSQL)
        return openPgConnection(target.pg);
    return openSqliteConnection(target.sqliteFile, target.pairs);
}

Connection::Connection() = default;

Connection::~Connection()
{
    close();
}

void Connection::setConnectionString(const QString &text)
{
    m_connectionString = text;
}

QString Connection::connectionString() const
{
    return m_driver ? m_driver->connectionString() : m_connectionString;
}

void Connection::open()
{
    if (m_driver)
        return;
    m_driver = openDriverConnection(m_connectionString);
    m_driver->setCommandTimeout(m_commandTimeout);
}

QStringList Connection::databaseFiles() const
{
    QStringList files;
    if (!m_driver)
        return files;
    for (const QString &file : m_driver->databaseFiles()) {
        files.append(file);
        // The names are built, not looked up: a.db gives a.db, a.db-journal, a.db-wal and a.db-shm
        // whether or not they exist.
        for (const char *journal : {"-journal", "-wal", "-shm"})
            files.append(file + QLatin1String(journal));
    }
    return files;
}

void Connection::setCommandTimeout(int seconds)
{
    // A negative value becomes 0, no limit. It is stored even while closed, so that open() can
    // hand it to the next driver.
    m_commandTimeout = std::max(seconds, 0);
    if (m_driver)
        m_driver->setCommandTimeout(m_commandTimeout);
}

void Connection::close()
{
    // Copy: closing a dataset may detach others.
    const std::vector<Dataset *> datasets = m_datasets;
    for (Dataset *dataset : datasets)
        dataset->close();
    // Last, so that the datasets still have their driver while they close.
    m_driver.reset();
}

DriverConnection &Connection::driver()
{
    if (!m_driver)
        throw LayerError(QStringLiteral("Operation is not allowed when the connection is closed."));
    // Worker threads pass this test; only the owner thread is turned away, and only while the run
    // count is above 0.
    if (usedByThreadRuns() && std::this_thread::get_id() == m_ownerThread)
        throw LayerError(QStringLiteral("A script is running on this connection. Wait for it to "
                                        "finish or stop it, then try again."));
    return *m_driver;
}

QList<SchemaTableRow> Connection::tables()
{
    return driver().tables();
}

QList<SchemaProcRow> Connection::procedures()
{
    return driver().procedures();
}

bool Connection::lostAfter(const ProviderError &error)
{
    // alive() is asked only when a driver exists and the error itself does not report the loss.
    return !m_driver || error.connectionLost() || !m_driver->alive();
}

void Connection::commit()
{
    driver().commit();
}

void Connection::rollback()
{
    driver().rollback();
}

QStringList Connection::takeServerMessages()
{
    return m_driver ? m_driver->takeServerMessages() : QStringList();
}

bool Connection::inTransaction()
{
    return m_driver && m_driver->inTransaction();
}

void Connection::attach(Dataset *dataset)
{
    m_datasets.push_back(dataset);
}

void Connection::detach(Dataset *dataset)
{
    m_datasets.erase(std::remove(m_datasets.begin(), m_datasets.end(), dataset), m_datasets.end());
}
