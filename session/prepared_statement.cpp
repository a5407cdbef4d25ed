/*
 * Supplies the shared defaults for drivers: a statement that holds its text and passes it to the
 * connection on execute(), and a first-row probe built on that same call.
 */
#include "session/driver.h"

#include "session/statement_words.h"

namespace {

// For drivers without a prepare of their own: the text goes again with every run.
class TextStatement : public PreparedStatement
{
public:
    TextStatement(DriverConnection &connection, const QString &sql)
        : m_connection(connection)
        , m_sql(sql)
    {}

    std::unique_ptr<DriverCursor> execute(const QVariantList &params, qint64 *rowsAffected) override
    {
        return m_connection.execute(m_sql, params, rowsAffected);
    }

private:
    // A reference, so the connection has to outlive the statement.
    DriverConnection &m_connection;
    QString m_sql;
};

} // namespace

bool PreparedStatement::firstRow(const QVariantList &params, int columns, std::vector<bool> &nulls)
{
    qint64 rows = 0;
    const std::unique_ptr<DriverCursor> cursor = execute(params, &rows);
    if (!cursor || !cursor->fetch())
        return false;
    // Reached only with a row in hand, so a false result leaves nulls as it was. The row 5, NULL,
    // 'x' with columns 3 gives false, true, false.
    nulls.clear();
    for (int i = 0; i < columns; ++i)
        nulls.push_back(cursor->isNull(i));
    return true;
}

std::unique_ptr<PreparedStatement> DriverConnection::prepare(const QString &sql, ResultSize)
{
    refuseUnsendable(sql);
    return std::make_unique<TextStatement>(*this, sql);
}
