#pragma once

#include "session/driver.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sql.h>

class OdbcSession;
class OdbcCursor;
class OdbcHandle;
struct OdbcParamBuffer;

// A connection through the ODBC driver manager (wide-character API), in autocommit mode.
// Catalog result sets are read by column position: drivers name their columns differently.
class OdbcConnection : public DriverConnection
{
public:
    // Connects without ever prompting; raises ProviderError.
    explicit OdbcConnection(const QString &odbcString);
    ~OdbcConnection() override;

    QString dbmsName() const override;
    QString connectionString() const override;
    // SQLite through its driver: the database file the driver names.
    QStringList databaseFiles() const override;
    QString quoteIdentifier(const QString &name) const override;

    std::unique_ptr<DriverCursor>
    execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected) override;
    // SQLPrepare once; every run binds anew and calls SQLExecute. A small result is read
    // without psqlODBC's server-side cursor (one round trip less).
    std::unique_ptr<PreparedStatement> prepare(const QString &sql, ResultSize size) override;

    QList<SchemaTableRow> tables() override;
    QList<SchemaProcRow> procedures() override;
    FieldDefs columns(const QString &schema, const QString &table) override;
    QList<IndexDef> indexes(const QString &schema, const QString &table) override;
    QList<ProcParam> procedureParams(const QString &schema, const QString &name) override;

    // Autocommit off until commit() or rollback().
    void beginTransaction() override;
    // The session runs in autocommit; a transaction is open from a statement that begins
    // one (BEGIN, START TRANSACTION) until one that ends it (COMMIT, ROLLBACK, END), or
    // while the driver's autocommit is off.
    void commit() override;
    void rollback() override;
    bool inTransaction() override;
    bool alive() override;

    void streamNextResult() override;
    void setCommandTimeout(int seconds) override;
    bool cancel() override;
    QStringList takeServerMessages() override;

private:
    class RunningStatement;
    class Prepared;

    // The primary key columns (ordinal, name) as an SQLite table defines them; false, and
    // columns as they were, when the definition cannot be read.
    bool readSqlitePrimaryKey(const QString &schema,
                              const QString &table,
                              QList<QPair<int, QString>> &columns);
    void readCheckConstraints(const QString &schema, const QString &table, FieldDefs &fields);
    void endTransaction(short completion);
    std::unique_ptr<DriverCursor>
    run(const QString &sql, const QVariantList &params, qint64 *rowsAffected);
    // Runs body; after a provider error ends what the failure left of a driver transaction.
    std::unique_ptr<DriverCursor>
    guarded(const QString &sql, const std::function<std::unique_ptr<DriverCursor>()> &body);
    // Binds params to stmt; buffers keep the values until the statement has run.
    void bindParameters(SQLHSTMT stmt,
                        const QVariantList &params,
                        std::vector<OdbcParamBuffer> &buffers);
    // Empties MariaDB's and MySQL's list of notes (SHOW WARNINGS).
    void clearServerWarnings();
    // Calls call() (the execution of stmt) with the timeout watch and cancel() armed. The
    // server messages of earlier statements are dropped first.
    SQLRETURN executeWatched(SQLHSTMT stmt, const std::function<SQLRETURN()> &call);
    // After the execution of statement: its cursor (which takes the handle over), or nullptr
    // with rowsAffected set.
    std::unique_ptr<DriverCursor>
    results(OdbcHandle &statement, SQLRETURN rc, const QString &sql, qint64 *rowsAffected);
    // After a failure outside a script's transaction: ends the driver's own transaction.
    void endFailedDriverTransaction();
    // After a statement that ended a transaction: puts psqlODBC's idea of it right when
    // there was none.
    void settleDriverTransaction(SQLHSTMT stmt, SQLRETURN rc, const QString &sql);
    // Runs sql on a statement of its own, its outcome unread.
    void sendToDriver(const QString &sql);
    // Follows the transaction a successful statement began or ended.
    void noteTransaction(const QString &sql);

    QString m_connectionString;
    std::shared_ptr<OdbcSession> m_session;
    QStringList m_databaseFiles;
    bool m_ownTransaction = false;
    bool m_scriptTransaction = false;
    bool m_streamNext = false;
    // The last statement succeeded on a server that keeps its warnings for SHOW WARNINGS.
    bool m_warningsPending = false;
    std::mutex m_runningMutex;
    SQLHSTMT m_running = nullptr; // the statement executing now, for cancel()
};
