// The explorer's tree as data: catalog entries, group counts, order, finding a node, and the
// names written into generated statements.

#include "browse/explorer_tree.h"
#include "browse/script_statements.h"

#include <gtest/gtest.h>

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Without a CatalogObject beside the text, the tree has only the line itself to take names from.
QList<CatalogEntry> entries(std::initializer_list<const char *> texts)
{
    QList<CatalogEntry> out;
    for (const char *text : texts)
        out.append({q(text), std::nullopt});
    return out;
}

// Gives one "name|info" text per child, so a name without a description still shows as "A|" and
// one comparison covers order, names and descriptions.
QStringList names(const ExplorerNode &group)
{
    QStringList out;
    for (const ExplorerNode &child : group.children)
        out.append(child.Name + QLatin1Char('|') + child.Info);
    return out;
}

TEST(ExplorerTree, CatalogEntriesGiveNameAndDescription)
{
    struct Case
    {
        const char *entry;
        const char *name;
        const char *info;
    };
    // The first "=" parts name from description, so "s.a=b=c" keeps "b=c" whole. A dot has no
    // meaning here and stays in the name.
    const Case cases[] = {
        {" x = y ", "x", "[ y ]"}, // trimmed name, untrimmed description
        {" x ", " x ", ""},        // without "=" nothing is trimmed
        {"o*t=d", "t", "[d]"},     // owner dropped
        {"a*b*c", "b*c", ""},      // only up to the first "*"
        {"n=   ", "n", ""},        // blank description: none
        {"public.orders", "public.orders", ""},
        {".orders", ".orders", ""},
        {"s.a=b=c", "s.a", "[b=c]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        const ParsedCatalogEntry parsed = parseCatalogEntry(q(c.entry));
        EXPECT_EQ(parsed.name, q(c.name));
        EXPECT_EQ(parsed.info, q(c.info));
    }
    // At most 255 characters of name, 1024 of description.
    const ParsedCatalogEntry longOne
        = parseCatalogEntry(QStringLiteral("o*") + QString(300, QLatin1Char('n'))
                            + QStringLiteral("=") + QString(2000, QLatin1Char('d')));
    // The owner goes before the cut: "o*" and 300 letters give 255 letters, where cutting first
    // would leave 253. The two brackets around the description come on top of its 1024.
    EXPECT_EQ(longOne.name.size(), 255);
    EXPECT_EQ(longOne.info.size(), 1024 + 2);
}

TEST(ExplorerTree, NamesSortWithOnlyAsciiLettersFolded)
{
    QStringList list = {q("c"), q("b"), q("A"), q("_x"), q("Z"), q("\u00e4"), q("\u00c4"), q("a1")};
    // The sort is stable, so names that differ only in the case of ASCII letters would keep the
    // order they came in.
    std::stable_sort(list.begin(), list.end(), explorerNameLess);
    // '_' (95) sorts after 'Z' (90) once 'a'-'z' read as 'A'-'Z'; non-ASCII by value.
    EXPECT_EQ(
        list,
        QStringList({q("A"), q("a1"), q("b"), q("c"), q("Z"), q("_x"), q("\u00c4"), q("\u00e4")}));
}

TEST(ExplorerTree, GroupsCountSortAndMergeTheirEntries)
{
    ExplorerTree tree;
    // The caption is taken from "Database File" and the static text from "Initial File Name".
    ExplorerNode &db = tree.addDatabase(
        {q("Provider=SQLite"), q("Database File=/d/x.db"), q("Initial File Name=x")});
    EXPECT_EQ(db.Name, q("/d/x.db"));
    EXPECT_EQ(db.Info, q("x"));
    EXPECT_EQ(db.Color, NodeColor::Green);
    EXPECT_TRUE(db.Bold);

    // Four entries make three nodes: the two for "b" become one, which has the description, and
    // the count in Info is the number of nodes left.
    tree.addObjectGroup(db, entries({"b", "A", "c", "b=second"}), q("Tables"), 2, okTable, false);
    const ExplorerNode &tables = db.children.back();
    EXPECT_EQ(names(tables), QStringList({q("A|"), q("b|[second]"), q("c|")}));
    EXPECT_EQ(tables.Info, q("3"));
    EXPECT_TRUE(tables.Bold);
    EXPECT_EQ(tables.Color, NodeColor::Black);
    for (const ExplorerNode &child : tables.children) {
        EXPECT_EQ(child.Kind, okTable);
        EXPECT_EQ(child.ImageIndex, 2);
        EXPECT_FALSE(child.Bold);
    }

    tree.addObjectGroup(db, {}, q("System Tables"), 2, okTable, true);
    // References into db.children are taken again after each addObjectGroup call; the earlier one
    // is not used past it.
    const ExplorerNode &system = db.children.back();
    // An empty group shows no text where a filled one shows its count.
    EXPECT_EQ(system.Info, QString());
    EXPECT_FALSE(system.Bold);
    EXPECT_EQ(system.Color, NodeColor::Grey);

    // A database node without its names: empty caption, no static text.
    ExplorerTree bare;
    const ExplorerNode &unnamed = bare.addDatabase({q("Provider=MSDASQL"), q("DSN=x")});
    EXPECT_EQ(unnamed.Name, QString());
    EXPECT_EQ(unnamed.Info, QString());
}

TEST(ExplorerTree, ObjectsKeepSchemaAndNameApart)
{
    ExplorerTree tree;
    ExplorerNode &db = tree.addDatabase({});
    // Joined by a dot these give "my.schema.t.1", which could be split at three places, so the
    // object travels beside its line.
    const CatalogObject dotted{q("my.schema"), q("t.1")};
    tree.addObjectGroup(
        db, {{dotted.line(), dotted}, {q("o*t=d"), std::nullopt}}, q("Tables"), 2, okTable, false);
    const ExplorerNode &group = db.children.back();
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0].Name, q("my.schema.t.1"));
    EXPECT_EQ(group.children[0].Schema, q("my.schema"));
    EXPECT_EQ(group.children[0].ObjectName, q("t.1"));
    EXPECT_EQ(group.children[1].Name, q("t"));
    // The owner in "o*t=d" is dropped, not turned into a schema.
    EXPECT_EQ(group.children[1].Schema, QString());
    EXPECT_EQ(group.children[1].ObjectName, q("t"));
}

TEST(ExplorerTree, FindNodeTakesTheFirstInTreeOrderWithNameAndKind)
{
    ExplorerTree tree;
    ExplorerNode &db = tree.addDatabase({q("Data Source=srv")});
    tree.addObjectGroup(db, entries({"x", "y"}), q("Tables"), 2, okTable, false);
    tree.addObjectGroup(db, entries({"x"}), q("Views"), 3, okView, false);
    // Groups carry the kind of their objects, so the group "Tables" at {0, 0} and this table at
    // {0, 2, 0} both match a search for "Tables" with okTable.
    tree.addObjectGroup(db, entries({"Tables"}), q("System Tables"), 2, okTable, true);

    // A path holds child positions from the top: database 0, its group 1 (Views), that group's
    // node 0.
    EXPECT_EQ(tree.findNode(q("x"), okView), ExplorerTree::Path({0, 1, 0}));
    EXPECT_EQ(tree.findNode(q("y"), okTable), ExplorerTree::Path({0, 0, 1}));
    EXPECT_EQ(tree.findNode(q("srv"), okDatabase), ExplorerTree::Path({0}));
    // The group comes before the system table of the same name and kind.
    EXPECT_EQ(tree.findNode(q("Tables"), okTable), ExplorerTree::Path({0, 0}));
    EXPECT_FALSE(tree.findNode(q("X"), okView)); // case counts
    EXPECT_FALSE(tree.findNode(q("y"), okView));
    EXPECT_EQ(tree.node({0, 1, 0})->Kind, okView);
    // A position past the children gives a null pointer.
    EXPECT_EQ(tree.node({0, 9}), nullptr);
}

TEST(ScriptStatements, PlainNamesStandAsTheyAre)
{
    struct Case
    {
        const char *name;
        bool plain;          // no folding
        bool plainWhenLower; // a database that folds to lower case
    };
    // Keywords are refused whatever their case, as "Order" shows. "Orders" is plain only without
    // folding: left unquoted, a database that folds to lower case would look for "orders".
    const Case cases[] = {
        {"orders", true, true},
        {"Orders", true, false},
        {"_x1", true, true},
        {"\u00fcber", true, true}, // non-ASCII letters
        {"\u00dcber", true, true}, // only ASCII letters fold
        {"1abc", false, false},
        {"with blank", false, false},
        {"quo\"te", false, false},
        {"semi;colon", false, false},
        {"do.t", false, false},
        {"select", false, false},
        {"Order", false, false},
        {"", false, false},
        {"price\u20ac", false, false}, // a symbol, not a letter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SqlNaming::isPlain(q(c.name), IdentifierFolding::None), c.plain);
        EXPECT_EQ(SqlNaming::isPlain(q(c.name), IdentifierFolding::Lower), c.plainWhenLower);
    }
}

TEST(ScriptStatements, StatementTexts)
{
    // The table name goes in as ready text, its dot untouched. Lines are parted by \r\n, with a
    // comma after each column but the last.
    EXPECT_EQ(selectStatement({q("ID"), q("Total")}, q("dbo.Orders")),
              q("select\r\nID,\r\nTotal\r\nfrom dbo.Orders"));
    EXPECT_EQ(selectStatement({q("ID")}, q("t")), q("select\r\nID\r\nfrom t"));
    EXPECT_EQ(deleteStatement(q("dbo.Orders")), q("delete from dbo.Orders"));
    EXPECT_EQ(dropStatement(q("dbo.Orders")), q("drop table dbo.Orders"));
}

} // namespace
