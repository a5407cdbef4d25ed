#pragma once

#include "browse/catalog_lists.h"
#include "common/object_kind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class Connection;

// Colours of node captions, as 0xRRGGBB.
namespace NodeColor {
inline constexpr std::uint32_t Black = 0x000000;
inline constexpr std::uint32_t Green = 0x008000;
inline constexpr std::uint32_t Grey = 0x808080;
} // namespace NodeColor

// One node of the explorer tree. An object node is the object itself (kind, schema, name as
// the catalog gives them); its Name is only the text shown for it.
struct ExplorerNode
{
    QString Name;           // caption; for catalog objects their "schema.name" line
    QString Info;           // shown after the caption in parentheses; empty for none
    qint32 ImageIndex = -1; // picture in ilObjects; -1 for none
    std::uint32_t Color = NodeColor::Black;
    bool Bold = false;
    TObjectKind Kind = okDatabase;
    // Objects: schema and name apart, exactly as the catalog gives them. An entry that is
    // only text (no catalog object) has an empty schema and the name read from the entry.
    QString Schema;
    QString ObjectName;
    std::vector<ExplorerNode> children;

    DbObject object() const { return {Kind, Schema, ObjectName}; }
    // The same node of another build of the tree: caption, kind, schema and name equal.
    bool sameAs(const ExplorerNode &other) const
    {
        return Name == other.Name && Kind == other.Kind && Schema == other.Schema
               && ObjectName == other.ObjectName;
    }
};

// An entry of a group: a catalog object, or a text of the form [owner*]name[=description].
struct CatalogEntry
{
    QString text; // read by the entry rules when there is no object
    std::optional<CatalogObject> object;
};

// Name and Info read from an entry of the form [owner*]name[=description].
struct ParsedCatalogEntry
{
    QString name;
    QString info;
};
ParsedCatalogEntry parseCatalogEntry(const QString &entry);

// Node order within a group: only a-z fold to A-Z, every other character by its value.
bool explorerNameLess(const QString &a, const QString &b);

// The explorer's tree: the database node, its four groups and their objects. Rebuilt from
// nothing each time; plain data, shown by the explorer frame.
class ExplorerTree
{
public:
    // Position of a node: the child index at each level from the roots down.
    using Path = QList<int>;

    const std::vector<ExplorerNode> &roots() const { return m_roots; }
    const ExplorerNode *node(const Path &path) const;

    void clear() { m_roots.clear(); }
    // The single "<no database connected>" node.
    void addDisconnected();
    // The connected database node, named from the connection's name=value lines.
    ExplorerNode &addDatabase(const QStringList &connectionProperties);
    // A group under the parent filled from the entries: duplicates share one node (objects of
    // the same schema and name; texts of the same name, the last description winning);
    // children sorted; count and bold when filled. A catalog object's names are taken as they
    // stand: the entry rules ('=', '*') apply only to texts.
    ExplorerNode &addObjectGroup(ExplorerNode &parent,
                                 const QList<CatalogEntry> &entries,
                                 const QString &caption,
                                 qint32 imageIndex,
                                 TObjectKind kind,
                                 bool system);

    // The first node in tree order with exactly this name and kind.
    std::optional<Path> findNode(const QString &name, TObjectKind kind) const;
    // The first node in tree order that is the same as the given one (ExplorerNode::sameAs).
    std::optional<Path> findSame(const ExplorerNode &like) const;

    // The whole rebuild for the connection: disconnected node when it is closed, else the
    // database node and the groups Tables, Views, Procedures, System Tables. A failing
    // catalog group is shown with what it read (normally nothing).
    void rebuild(Connection &connection, const QStringList &connectionProperties);

private:
    std::vector<ExplorerNode> m_roots;
};
