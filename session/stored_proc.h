#pragma once

#include "session/driver.h"

#include <QList>
#include <QString>

class Connection;

// A stored procedure of the connection, named by schema (empty: the default one) and name
// as the catalog gives them, whose parameter list is read from the provider on request. It is
// never executed here. Uses the connection from the thread that made it; failures raise
// DbError subclasses.
class StoredProc
{
public:
    explicit StoredProc(Connection *connection);

    // Names the procedure and forgets the parameters read before. Raises LayerError when
    // the connection is closed.
    void setProcedureName(const QString &schema, const QString &name);
    const QString &schema() const { return m_schema; }
    const QString &procedureName() const { return m_name; }

    // Reads the parameters from the provider (raises its error; the list then stays as it
    // was).
    void refreshParameters();
    const QList<ProcParam> &parameters() const { return m_parameters; }

private:
    Connection *m_connection;
    QString m_schema;
    QString m_name;
    QList<ProcParam> m_parameters;
};
