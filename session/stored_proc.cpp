/*
 * Holds a procedure's name and, on request, asks the open connection's driver for its parameters,
 * splitting the name at its first dot: a.b.c gives schema a and name b.c.
 */
#include "session/stored_proc.h"

#include "session/connection.h"
#include "session/db_error.h"

StoredProc::StoredProc(Connection *connection)
    : m_connection(connection)
{}

void StoredProc::setProcedureName(const QString &name)
{
    m_connection->driver(); // naming needs an open connection
    m_name = name;
    m_parameters.clear();
}

void StoredProc::refreshParameters()
{
    if (m_name.trimmed().isEmpty())
        throw LayerError(QStringLiteral("No procedure name specified."));
    const int dot = int(m_name.indexOf(QLatin1Char('.')));
    const QString schema = dot < 0 ? QString() : m_name.left(dot);
    const QString name = dot < 0 ? m_name : m_name.mid(dot + 1);
    // Assigned only once the driver has answered, so an error leaves the old list.
    m_parameters = m_connection->driver().procedureParams(schema, name);
}
