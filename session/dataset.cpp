/*
 * Keeps a dataset registered with its connection from construction to destruction, unless that is
 * null.
 */
#include "session/dataset.h"

#include "session/connection.h"

Dataset::Dataset(Connection *connection)
    : m_connection(connection)
{
    if (m_connection)
        m_connection->attach(this);
}

Dataset::~Dataset()
{
    if (m_connection)
        m_connection->detach(this);
}
