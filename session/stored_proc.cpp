/*
 * Keeps a procedure's name and the parameter list last read for it: setProcedureName() empties the
 * list, and refreshParameters() fills it and needs a name that is not blank.
 */
#include "session/stored_proc.h"

#include "session/connection.h"
#include "session/db_error.h"

StoredProc::StoredProc(Connection *connection)
    : m_connection(connection)
{}

void StoredProc::setProcedureName(const QString &schema, const QString &name)
{
    m_connection->driver(); // naming needs an open connection
    m_schema = schema;
    m_name = name;
    m_parameters.clear();
}

void StoredProc::refreshParameters()
{
    if (m_name.trimmed().isEmpty())
        throw LayerError(QStringLiteral("No procedure name specified."));
    m_parameters = m_connection->driver().procedureParams(m_schema, m_name);
}
