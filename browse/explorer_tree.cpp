/*
 * Builds the explorer's tree from the session's catalog and searches it. rebuild() clears the
 * tree, adds one database root and hangs four sorted object groups below it, or adds a single
 * placeholder root when there is no connection. Nodes are held by value in nested vectors, so a
 * place in the tree is given as a path of child indexes, which node() turns back into a pointer.
 * Pointers and references into the tree last only until the vector that holds them changes.
 */
#include "browse/explorer_tree.h"

#include "common/text_rules.h"
#include "session/connection.h"
#include "session/connection_description.h"
#include "session/db_error.h"

#include <algorithm>

namespace {

// Pictures of ilObjects the tree uses.
constexpr qint32 DatabaseImage = 1;
constexpr qint32 TableImage = 2;
constexpr qint32 ViewImage = 3;
constexpr qint32 ProcedureImage = 4;

// Both limits cut text silently, counted in UTF-16 units.
constexpr qsizetype MaxNameLength = 255;
constexpr qsizetype MaxDescriptionLength = 1024;

// Folds only a to z, to upper case; other characters compare by code unit. An underscore therefore
// sorts after the letters: "aab" comes before "a_b".
char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

// Depth first, a parent before its children. On a match the indexes stay in path; on failure each
// one is removed again, so path ends as it came.
template<typename Match>
bool findPath(const std::vector<ExplorerNode> &nodes, const Match &match, ExplorerTree::Path &path)
{
    for (int i = 0; i < int(nodes.size()); ++i) {
        path.append(i);
        const ExplorerNode &node = nodes[size_t(i)];
        if (match(node) || findPath(node.children, match, path))
            return true;
        path.removeLast();
    }
    return false;
}

template<typename Match>
std::optional<ExplorerTree::Path> findFirst(const std::vector<ExplorerNode> &roots,
                                            const Match &match)
{
    ExplorerTree::Path path;
    if (findPath(roots, match, path))
        return path;
    return std::nullopt;
}

} // namespace

// Splits at the first '=' and drops the name's part up to its first '*': "12*dbo.items=Main list"
// gives the name "dbo.items" and the info "[Main list]". Without '=' the name is not trimmed and
// info stays empty; without '*' the name is not cut to the limit.
ParsedCatalogEntry parseCatalogEntry(const QString &entry)
{
    ParsedCatalogEntry parsed;
    const qsizetype equals = entry.indexOf(QLatin1Char('='));
    QString name = equals < 0 ? entry : trimControl(entry.left(equals));
    const qsizetype star = name.indexOf(QLatin1Char('*'));
    if (star >= 0)
        name = name.mid(star + 1, MaxNameLength);
    parsed.name = name;
    if (equals >= 0) {
        const QString description = entry.mid(equals + 1, MaxDescriptionLength);
        if (!isBlank(description))
            parsed.info = QStringLiteral("[%1]").arg(description);
    }
    return parsed;
}

// A name that is the start of the other comes first: "Item" is less than "ITEMS". Names differing
// only in ASCII case are less in neither direction, so they count as equal when sorting.
bool explorerNameLess(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = foldAscii(a.at(i).unicode());
        const char16_t y = foldAscii(b.at(i).unicode());
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// {0, 2} means the third child of the first root. An empty path or an index out of range gives
// null.
const ExplorerNode *ExplorerTree::node(const Path &path) const
{
    const std::vector<ExplorerNode> *level = &m_roots;
    const ExplorerNode *found = nullptr;
    for (const int index : path) {
        if (index < 0 || size_t(index) >= level->size())
            return nullptr;
        found = &(*level)[size_t(index)];
        level = &found->children;
    }
    return found;
}

void ExplorerTree::addDisconnected()
{
    ExplorerNode node;
    node.Name = QStringLiteral("<no database connected>");
    m_roots.push_back(node);
}

// The second property name is read only when the first has no value. The returned reference is
// invalidated when another root is added.
ExplorerNode &ExplorerTree::addDatabase(const QStringList &connectionProperties)
{
    const auto firstOf = [&](const char *name, const char *fallback) {
        const QString value = propertyValue(connectionProperties, QLatin1String(name));
        return value.isEmpty() ? propertyValue(connectionProperties, QLatin1String(fallback))
                               : value;
    };
    ExplorerNode node;
    node.Name = firstOf("Data Source", "Database File");
    node.Info = firstOf("Initial Catalog", "Initial File Name");
    node.ImageIndex = DatabaseImage;
    node.Color = NodeColor::Green;
    node.Bold = true;
    m_roots.push_back(node);
    return m_roots.back();
}

// The group is completed before it is moved into parent, so the returned reference lasts until
// parent gets another child.
ExplorerNode &ExplorerTree::addObjectGroup(ExplorerNode &parent,
                                           const QList<CatalogEntry> &entries,
                                           const QString &caption,
                                           qint32 imageIndex,
                                           TObjectKind kind,
                                           bool system)
{
    ExplorerNode group;
    group.Name = caption;
    group.ImageIndex = imageIndex;
    group.Kind = kind;
    group.Color = system ? NodeColor::Grey : NodeColor::Black;
    for (const CatalogEntry &entry : entries) {
        ExplorerNode node;
        if (entry.object) {
            // An object's parts are taken as they are, never parsed, so a '=' or '*' in its name
            // survives.
            node.Name = entry.object->line();
            node.Schema = entry.object->schema;
            node.ObjectName = entry.object->name;
        } else {
            const ParsedCatalogEntry parsed = parseCatalogEntry(entry.text);
            node.Name = parsed.name;
            node.Info = parsed.info;
            node.ObjectName = parsed.name;
        }
        node.ImageIndex = imageIndex;
        node.Kind = kind;
        // A later entry replaces an equal earlier one in its place. The search is linear: 1000
        // distinct entries cost 499,500 comparisons.
        auto child = std::find_if(group.children.begin(),
                                  group.children.end(),
                                  [&](const ExplorerNode &other) { return other.sameAs(node); });
        if (child == group.children.end())
            group.children.push_back(std::move(node));
        else
            *child = std::move(node);
    }
    // Counted after duplicates are merged; an empty group gets no count and is not bold.
    if (!group.children.empty()) {
        group.Info = QString::number(group.children.size());
        group.Bold = true;
    }
    std::stable_sort(group.children.begin(),
                     group.children.end(),
                     [](const ExplorerNode &a, const ExplorerNode &b) {
                         return explorerNameLess(a.Name, b.Name);
                     });
    parent.children.push_back(std::move(group));
    return parent.children.back();
}

// The name must match exactly, case included. Group nodes carry a kind too, so a caption can
// match, and it is met before the group's children.
std::optional<ExplorerTree::Path> ExplorerTree::findNode(const QString &name,
                                                         TObjectKind kind) const
{
    return findFirst(
        m_roots, [&](const ExplorerNode &node) { return node.Name == name && node.Kind == kind; });
}

std::optional<ExplorerTree::Path> ExplorerTree::findSame(const ExplorerNode &like) const
{
    return findFirst(m_roots, [&](const ExplorerNode &node) { return node.sameAs(like); });
}

void ExplorerTree::rebuild(Connection &connection, const QStringList &connectionProperties)
{
    clear();
    if (!connection.connected()) {
        addDisconnected();
        return;
    }
    // This reference stays valid through the loop, because only the database's children grow, not
    // the roots.
    ExplorerNode &database = addDatabase(connectionProperties);
    struct Group
    {
        CatalogGroup group;
        const char *caption;
        qint32 image;
        TObjectKind kind;
    };
    // System tables share the picture and kind of tables; only their group's grey colour differs.
    // A search by kind meets the Tables group first.
    static const Group groups[] = {
        {CatalogGroup::Tables, "Tables", TableImage, okTable},
        {CatalogGroup::Views, "Views", ViewImage, okView},
        {CatalogGroup::Procedures, "Procedures", ProcedureImage, okProcedure},
        {CatalogGroup::SystemTables, "System Tables", TableImage, okTable},
    };
    for (const Group &group : groups) {
        // Declared outside the try, so rows appended before an error are still there afterwards,
        // and fresh for each group, so none carry over.
        QList<CatalogObject> objects;
        try {
            appendCatalogObjects(connection, group.group, objects);
        } catch (const DbError &) {
            // A group the provider cannot list is shown with what it read.
        }
        QList<CatalogEntry> entries;
        entries.reserve(objects.size());
        for (const CatalogObject &object : std::as_const(objects))
            entries.append({QString(), object});
        addObjectGroup(database,
                       entries,
                       QLatin1String(group.caption),
                       group.image,
                       group.kind,
                       group.group == CatalogGroup::SystemTables);
    }
}
