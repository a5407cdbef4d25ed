#pragma once

#include <QString>
#include <QStringList>

class Connection;
class DriverConnection;

// The statements the explorer writes for a table. Values of TScriptKind are the commands' tags.
enum TScriptKind { skScriptSelect = 0, skScriptDelete = 1, skScriptDrop = 2 };

// Case the database gives an unquoted identifier.
enum class IdentifierFolding { None, Lower, Upper };

// How the connected database reads names: its quoting and how it folds unquoted ones.
class SqlNaming
{
public:
    explicit SqlNaming(const DriverConnection &db);

    // The identifier as it stands when the database reads it back unchanged without quotes
    // (letters, digits and '_', not first a digit, no reserved word, nothing it would fold);
    // otherwise quoted by the database's own rule.
    QString name(const QString &identifier) const;
    // "schema.name" with each part named as above; an empty schema is left out (".name" is
    // not valid SQL on most databases).
    QString tableReference(const QString &schema, const QString &table) const;

    // True when the identifier reads back unchanged unquoted under the folding.
    static bool isPlain(const QString &identifier, IdentifierFolding folding);

private:
    const DriverConnection &m_db;
    IdentifierFolding m_folding;
};

// "select\r\n<f1>,\r\n<f2>\r\nfrom <table>" and the other two, from named parts.
QString selectStatement(const QStringList &fieldNames, const QString &tableReference);
QString deleteStatement(const QString &tableReference);
QString dropStatement(const QString &tableReference);

// The statement of the kind for the table (schema may be empty). SELECT reads the table's
// field names from the database (no rows); an error there (no such table) propagates.
QString scriptStatement(Connection &connection,
                        TScriptKind kind,
                        const QString &schema,
                        const QString &table);
