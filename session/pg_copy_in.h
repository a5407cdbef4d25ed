#pragma once

#include "session/driver.h"
#include "session/pg_session.h"
#include "session/statement_watchdog.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantList>

#include <memory>

class PgConnection;

// Appends one row in COPY's text format: fields separated by tabs, the row ended by a line
// feed, NULL as \N, backslash, tab, line feed and carriage return escaped, bytes in bytea's hex
// form; every other value as it goes as a bound parameter.
void appendPgCopyRow(QByteArray &out, const QVariantList &values);

// COPY table (columns) FROM STDIN on a native PostgreSQL connection: the statement starts in
// the constructor (raising the server's error), rows are sent in blocks as they come, and
// finish() ends it and waits for the server's verdict. A cancel stops it as any statement; the
// command timeout holds for every wait for the server, and the server's statement_timeout for
// the whole statement. Owned by the caller; it must not outlive the connection.
class PgCopyIn : public BulkWriter
{
public:
    PgCopyIn(PgConnection &connection, const QString &table, const QStringList &columns);
    ~PgCopyIn() override;
    PgCopyIn(const PgCopyIn &) = delete;
    PgCopyIn &operator=(const PgCopyIn &) = delete;

    void addRow(const QVariantList &values) override;
    qint64 finish() override;

private:
    void send();
    // Raises what ended the copy: the server's error when it sent one, else the connection's.
    [[noreturn]] void fail();
    void setRunning(bool running);

    PgConnection &m_connection;
    std::shared_ptr<PgSession> m_session;
    QByteArray m_buffer;
    bool m_open = false;
    StatementWatchdog::Watch m_watch; // over a wait for the server
};
