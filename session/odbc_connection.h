#pragma once

#include "session/driver.h"

#include <memory>
#include <mutex>

#include <sql.h>

class OdbcSession;
class OdbcCursor;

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
    QString quoteIdentifier(const QString &name) const override;

    std::unique_ptr<DriverCursor>
    execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected) override;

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

    void setCommandTimeout(int seconds) override;
    bool cancel() override;

private:
    class RunningStatement;

    void readCheckConstraints(const QString &schema, const QString &table, FieldDefs &fields);
    void endTransaction(short completion);
    std::unique_ptr<DriverCursor>
    run(const QString &sql, const QVariantList &params, qint64 *rowsAffected);
    // After a failure outside a script's transaction: ends the driver's own transaction.
    void endFailedDriverTransaction();
    // Follows the transaction a successful statement began or ended.
    void noteTransaction(const QString &sql);

    QString m_connectionString;
    std::shared_ptr<OdbcSession> m_session;
    bool m_ownTransaction = false;
    bool m_scriptTransaction = false;
    std::mutex m_runningMutex;
    SQLHSTMT m_running = nullptr; // the statement executing now, for cancel()
};
