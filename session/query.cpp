/*
 * Runs a statement through the connection's driver and walks its rows with a single cursor. run()
 * closes the previous result and picks the driver call, execute() keeps the returned cursor and
 * fetches the first row, and next() and the value readers work on that row once requireRow() has
 * found one.
 */
#include "session/query.h"

#include "session/connection.h"
#include "session/db_error.h"

namespace {
// fields() returns a reference, so a closed query needs an empty list that outlives the call.
const FieldDefs noFields;
}

Query::Query(Connection *connection)
    : Dataset(connection)
{}

Query::~Query()
{
    close();
}

std::unique_ptr<DriverCursor> Query::run(qint64 *rowsAffected)
{
    // The old cursor goes first: a run that raises leaves the query closed, not on its former
    // rows.
    close();
    if (m_sql.trimmed().isEmpty())
        throw LayerError(QStringLiteral("Command text was not set for the command object."));
    DriverConnection &driver = connection()->driver();
    // The bulk call takes no parameters, so a query that has some falls through to the ordinary
    // path.
    if (m_bulk && m_params.isEmpty())
        return driver.executeBulk(m_sql, rowsAffected);
    if (m_streamed)
        driver.streamNextResult();
    return driver.execute(m_sql, m_params, rowsAffected);
}

void Query::open()
{
    qint64 rows = 0;
    // The statement has already run when this raises, so a command passed to open() has been
    // executed.
    if (!execute(rows))
        throw LayerError(QStringLiteral("CommandText does not return a result set."));
}

qint64 Query::execSql()
{
    qint64 rows = 0;
    auto cursor = run(&rows);
    return cursor ? 0 : rows;
}

bool Query::execute(qint64 &rowsAffected)
{
    rowsAffected = 0;
    auto cursor = run(&rowsAffected);
    if (!cursor)
        return false;
    m_cursor = std::move(cursor);
    // An empty result set still counts as open: active() and eof() are then both true.
    m_eof = !m_cursor->fetch();
    return true;
}

void Query::close()
{
    m_cursor.reset();
    m_eof = true;
}

const FieldDefs &Query::fields() const
{
    return m_cursor ? m_cursor->fields() : noFields;
}

void Query::requireRow() const
{
    if (!m_cursor || m_eof)
        throw LayerError(QStringLiteral("Either BOF or EOF is True: no current record."));
}

void Query::next()
{
    requireRow();
    m_eof = !m_cursor->fetch();
}

bool Query::isNull(int field)
{
    requireRow();
    return m_cursor->isNull(field);
}

QVariant Query::value(int field)
{
    requireRow();
    return m_cursor->value(field);
}

QString Query::text(int field)
{
    requireRow();
    return m_cursor->text(field);
}

bool Query::appendText(int field, QString &out)
{
    requireRow();
    return m_cursor->appendText(field, out);
}

bool Query::appendUtf8Text(int field, QByteArray &out)
{
    requireRow();
    return m_cursor->appendUtf8Text(field, out);
}

QByteArray Query::bytes(int field)
{
    requireRow();
    return m_cursor->bytes(field);
}

QByteArrayView Query::bytesView(int field, QByteArray &scratch)
{
    requireRow();
    return m_cursor->bytesView(field, scratch);
}

QByteArrayView Query::plainDateTimeText(int field)
{
    requireRow();
    return m_cursor->plainDateTimeText(field);
}
