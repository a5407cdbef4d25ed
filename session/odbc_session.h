#pragma once

#include "session/db_error.h"
#include "session/odbc_handle.h"
#include "session/odbc_support.h"

#include <QString>

// One connected ODBC connection handle with its environment, shared by the connection and
// its cursors so that a cursor outliving the connection object never uses a freed handle.
// Disconnects when the last owner lets go. Single-threaded.
class OdbcSession
{
public:
    // Connects with SQL_DRIVER_NOPROMPT. connectionString goes to the driver manager;
    // fallbackSource names the driver in errors raised before a database is reached;
    // secret (the password) is blanked out of any message. Raises ProviderError.
    OdbcSession(const QString &connectionString,
                const QString &fallbackSource,
                const QString &secret);
    ~OdbcSession();
    OdbcSession(const OdbcSession &) = delete;
    OdbcSession &operator=(const OdbcSession &) = delete;

    SQLHDBC dbc() const { return m_dbc.get(); }
    const QString &dbmsName() const { return m_dbmsName; }
    bool isSqlite() const { return m_dbmsName == QLatin1String("SQLite"); }
    bool isPostgres() const { return m_dbmsName == QLatin1String("PostgreSQL"); }
    const QString &identifierQuote() const { return m_identifierQuote; }
    const QString &searchEscape() const { return m_searchEscape; }

    // psqlODBC's server-side cursors for queries (UseDeclareFetch), switchable per statement.
    bool declareFetch() const { return m_declareFetch; }
    void setDeclareFetchEnabled(bool enabled) const;

    // A new statement handle with the command timeout set. Raises ProviderError.
    OdbcHandle newStatement() const;

    // The message of diagnostic records, as the layer reports it.
    QString message(QList<OdbcDiagnostic> records) const;
    // The error the handle's diagnostic records describe.
    ProviderError error(SQLSMALLINT handleType, SQLHANDLE handle) const;
    [[noreturn]] void raise(SQLSMALLINT handleType, SQLHANDLE handle) const;
    // Raises the handle's error unless rc is SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
    void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle) const
    {
        if (!SQL_SUCCEEDED(rc))
            raise(handleType, handle);
    }
    // ProviderError from a message and code, with this session's source and secret rules.
    ProviderError makeError(QString message, qint32 code) const;

    QString infoText(SQLUSMALLINT infoType) const;

private:
    OdbcHandle m_env;
    OdbcHandle m_dbc;
    bool m_connected = false;
    QString m_source;
    QString m_secret;
    QString m_dbmsName;
    QString m_identifierQuote;
    QString m_searchEscape;
    bool m_declareFetch = false;
    bool m_taggedMessages = false;
};
