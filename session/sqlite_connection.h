#pragma once

#include "session/driver.h"
#include "session/sqlite_cursor.h"

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

struct sqlite3;

// A connection to one SQLite database file through libsqlite3. Opens the file on
// construction (raises ProviderError naming the file when it cannot be opened or is no
// database) and closes it on destruction; cursors still alive keep the handle until they go.
// Statements run in autocommit unless the script begins a transaction itself.
class SqliteConnection : public DriverConnection
{
public:
    SqliteConnection(const QString &file, bool readOnly);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    QString dbmsName() const override;
    QString connectionString() const override;
    // The main database's file and every attached one's (a temporary or in-memory one has none).
    QStringList databaseFiles() const override;
    // A date and time is bound as its ISO text.
    bool storesDateTimeAsText() const override { return true; }

    // Exactly one statement (trailing blanks, comments and ';' allowed). Parameters bind as
    // NULL, integers, doubles, booleans (0/1), text, blobs (QByteArray) and ISO date/time text.
    std::unique_ptr<DriverCursor>
    execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected) override;
    // sqlite3_prepare_v2 once; every run resets the statement and binds anew.
    std::unique_ptr<PreparedStatement> prepare(const QString &sql, ResultSize size) override;

    // Tables and views of every attached database: main has schema "", the others their
    // name. The schema tables and "sqlite_*" tables are "SYSTEM TABLE".
    QList<SchemaTableRow> tables() override;
    // SQLite has no stored procedures: always empty.
    QList<SchemaProcRow> procedures() override;
    FieldDefs columns(const QString &schema, const QString &table) override;
    // A rowid alias (INTEGER PRIMARY KEY) has no index of its own: one is listed for it.
    QList<IndexDef> indexes(const QString &schema, const QString &table) override;
    QList<ProcParam> procedureParams(const QString &schema, const QString &name) override;

    void commit() override;
    void rollback() override;
    bool inTransaction() override;

    // A progress handler ends a statement that runs past the timeout; waiting for a lock
    // ends with the busy timeout.
    void setCommandTimeout(int seconds) override;
    bool cancel() override;

private:
    // Prepares the one statement of sql; null when it holds only blanks and comments.
    SqliteStatementPtr prepareOne(const QByteArray &sql);
    // With keep, text and blob values are bound without a copy and kept there: the statement
    // must be reset or bound again before keep goes.
    void bind(sqlite3_stmt *statement,
              const QVariantList &params,
              std::vector<QByteArray> *keep = nullptr);
    // Binds params to a fresh or reset statement and runs it as execute() does.
    std::unique_ptr<DriverCursor> run(SqliteStatementPtr statement,
                                      const QVariantList &params,
                                      bool changes,
                                      qint64 *rowsAffected);
    // PreparedStatement::firstRow on the prepared statement itself, which no cursor reads.
    bool firstRow(sqlite3_stmt *statement,
                  const QVariantList &params,
                  int columns,
                  std::vector<bool> &nulls);
    // Runs a catalog query with bound parameters and hands over each row.
    void runCatalog(const QString &sql,
                    const QVariantList &params,
                    const std::function<void(sqlite3_stmt *)> &row);
    void exec(const char *sql);

    class DeadlineScope;
    class Prepared;

    sqlite3 *m_db = nullptr;
    // The text bound by the run now: UTF-8 of every value, and each one's offset and length
    // (-1 for a value bound otherwise).
    QByteArray m_bindText;
    std::vector<std::pair<qsizetype, qsizetype>> m_bindSpans;
    int m_timeoutSeconds = 0;
    int m_busySeconds = 0; // waiting for another connection's lock, within the timeout
    QString m_file;
    bool m_readOnly = false;
};
