// Catalog lists, the explorer's tree and generated statements against every back end.

#include "browse/catalog_lists.h"
#include "browse/explorer_tree.h"
#include "browse/script_statements.h"
#include "browse/table_props.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/query.h"
#include "session/table.h"
#include "tests/db/scratch_objects.h"

#include <algorithm>
#include <optional>

namespace {

// Decodes the literal as UTF-8, so expected texts can be compared directly with the QStrings of
// the code under test.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

class ExplorerCatalog : public testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        m_objects.emplace(m_db, GetParam(), "ex");
    }
    // Resetting an empty optional does nothing, so this also holds when SetUp ends before the
    // emplace.
    void TearDown() override { m_objects.reset(); }

    ScratchObjects &objects() { return *m_objects; }
    QString name(const char *base) const { return m_objects->name(base); }
    QString schema() const { return m_objects->schema(); }
    // The SQLite ODBC driver lists no system table of a fresh database; MariaDB's catalog
    // objects are system views, which are in no list.
    bool listsSystemTables() const
    {
        return GetParam() == Backend::SqliteNative || isPostgres(GetParam());
    }

    // A table, a view of it and (where there are routines) a routine; their names.
    struct Made
    {
        QString table;
        QString view;
        QString routine;
    };
    // The view selects from the table, so the table must come first. The tests unpack the result
    // by position as t, v, f, so the order of the fields in Made matters.
    Made createTableViewRoutine()
    {
        const Made made{name("t"), name("v"), name("f")};
        objects().createTable(made.table);
        objects().createView(made.view, made.table);
        objects().createRoutine(made.routine);
        return made;
    }

    // Runs a statement; the cursor of a SELECT is read to its end.
    void run(const QString &sql)
    {
        qint64 rows = 0;
        // Without a cursor there is nothing to read. Fetching to the end lets an error that only
        // shows up while reading rows reach the caller too.
        if (auto cursor = m_db.driver().execute(sql, {}, &rows)) {
            while (cursor->fetch()) {
            }
        }
    }

    // Members are destroyed in reverse order: the scratch objects, then the connection, then the
    // directory. Keep this order, so that the directory outlives the connection.
    QTemporaryDir m_dir;
    Connection m_db;
    std::optional<ScratchObjects> m_objects;
};

TEST_P(ExplorerCatalog, ListsGiveSchemaQualifiedLines)
{
    const auto [t, v, f] = createTableViewRoutine();

    const QString dot = schema() + QLatin1Char('.');
    QStringList tables = {q("stale")};
    ListTables(m_db, tables);
    EXPECT_TRUE(tables.contains(dot + t)) << tables.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(tables.contains(q("stale")));
    EXPECT_FALSE(tables.contains(dot + v));
    QStringList views;
    ListViews(m_db, views);
    EXPECT_TRUE(views.contains(dot + v));
    EXPECT_FALSE(views.contains(dot + t));
    QStringList system;
    ListSystemTables(m_db, system);
    EXPECT_EQ(system.isEmpty(), !listsSystemTables());
    EXPECT_FALSE(system.contains(dot + t));

    // Procedures only append: the second listing goes after the first one, which stays. (Its
    // length is not compared: other tests make and drop routines on the same server.)
    QStringList procedures = {q("kept")};
    ListProcedures(m_db, procedures);
    const QStringList once = procedures;
    ListProcedures(m_db, procedures);
    EXPECT_EQ(procedures.mid(0, once.size()), once);
    EXPECT_EQ(procedures.first(), q("kept"));
    EXPECT_EQ(procedures.count(dot + f), objects().hasRoutines() ? 2 : 0);
}

TEST_P(ExplorerCatalog, TreeShowsEveryGroupWithItsCount)
{
    const auto [t, v, f] = createTableViewRoutine();

    ExplorerTree tree;
    tree.rebuild(m_db, {q("Data Source=server"), q("Initial Catalog=sales")});
    // An ASSERT, since front() on an empty list would be undefined; the one on the children guards
    // the indexes 0 to 3 in the same way.
    ASSERT_EQ(tree.roots().size(), 1u);
    const ExplorerNode &db = tree.roots().front();
    EXPECT_EQ(db.Name, q("server"));
    EXPECT_EQ(db.Info, q("sales"));
    ASSERT_EQ(db.children.size(), 4u);
    // Expected groups in display order. "System Tables" shares kind and image with "Tables", so
    // only caption, colour and position tell them apart.
    struct Group
    {
        const char *caption;
        TObjectKind kind;
        int image;
        std::uint32_t color;
    };
    const Group groups[] = {{"Tables", okTable, 2, NodeColor::Black},
                            {"Views", okView, 3, NodeColor::Black},
                            {"Procedures", okProcedure, 4, NodeColor::Black},
                            {"System Tables", okTable, 2, NodeColor::Grey}};
    for (size_t i = 0; i < 4; ++i) {
        const ExplorerNode &group = db.children[i];
        SCOPED_TRACE(group.Name.toStdString());
        EXPECT_EQ(group.Name, q(groups[i].caption));
        EXPECT_EQ(group.Kind, groups[i].kind);
        EXPECT_EQ(group.ImageIndex, groups[i].image);
        EXPECT_EQ(group.Color, groups[i].color);
        EXPECT_EQ(group.Bold, !group.children.empty());
        // An empty group shows no count at all, not "0".
        EXPECT_EQ(group.Info,
                  group.children.empty() ? QString() : QString::number(group.children.size()));
        // Compares neighbours: a later name must not sort before an earlier one, while equal names
        // pass. Starting at 1 skips groups with no child or just one.
        for (size_t c = 1; c < group.children.size(); ++c)
            EXPECT_FALSE(explorerNameLess(group.children[c].Name, group.children[c - 1].Name));
    }
    const QString dot = schema() + QLatin1Char('.');
    const auto tablePath = tree.findNode(dot + t, okTable);
    ASSERT_TRUE(tablePath);
    // Level 0 of the path is the root and level 1 the group. Searching by okTable alone could also
    // hit "System Tables", which has index 3.
    EXPECT_EQ(tablePath->value(1), 0); // under "Tables"
    EXPECT_TRUE(tree.findNode(dot + v, okView));
    EXPECT_EQ(bool(tree.findNode(dot + f, okProcedure)), objects().hasRoutines());
    EXPECT_EQ(db.children[3].children.empty(), !listsSystemTables());

    // A closed connection: only the placeholder node.
    m_db.close();
    // The rebuild replaces the nodes that db refers to, so the checks below go through roots()
    // again.
    tree.rebuild(m_db, {});
    ASSERT_EQ(tree.roots().size(), 1u);
    EXPECT_EQ(tree.roots().front().Name, q("<no database connected>"));
    EXPECT_EQ(tree.roots().front().ImageIndex, -1);
}

// Awkward names in the tree and in the three statements, which must run as written.
TEST_P(ExplorerCatalog, StatementsForAwkwardNamesRun)
{
    // "do.t" contains the separator between schema and name, so the full name cannot simply be
    // split at a dot; the checks on Schema and ObjectName cover this.
    const char *const bases[] = {"plain",
                                 "with blank",
                                 "quo\"te",
                                 "semi;colon",
                                 "do.t",
                                 "Gr\u00f6\u00dfe",
                                 "MixedCase",
                                 "select"};
    for (const char *base : bases) {
        SCOPED_TRACE(base);
        const QString table = name(base);
        objects().createTable(table);
        ExplorerTree tree;
        tree.rebuild(m_db, {});
        const auto path = tree.findNode(schema() + QLatin1Char('.') + table, okTable);
        ASSERT_TRUE(path);
        // Refers into tree, which is not rebuilt in this pass. The second tree below leaves it
        // valid, so node.Name can still be looked up after the drop.
        const ExplorerNode &node = *tree.node(*path);
        EXPECT_EQ(node.Schema, schema());
        EXPECT_EQ(node.ObjectName, table);

        const QString select = scriptStatement(m_db, skScriptSelect, node.Schema, node.ObjectName);
        // Three breaks fit a table of two fields: after "select", after the first field and before
        // "from".
        EXPECT_EQ(select.count(QLatin1String("\r\n")), 3) << select.toStdString();
        EXPECT_NO_THROW(run(select)) << select.toStdString();
        const QString remove = scriptStatement(m_db, skScriptDelete, node.Schema, node.ObjectName);
        EXPECT_NO_THROW(run(remove)) << remove.toStdString();
        // The drop has to come last, because the select and the delete need the table.
        const QString drop = scriptStatement(m_db, skScriptDrop, node.Schema, node.ObjectName);
        EXPECT_NO_THROW(run(drop)) << drop.toStdString();
        ExplorerTree after;
        after.rebuild(m_db, {});
        EXPECT_FALSE(after.findNode(node.Name, okTable)) << drop.toStdString();
    }
}

// Names that read as entry rules ('=', '*'), as schema and name (a point), that need quoting,
// or that differ only in case: each is its own node and opens, empties and scripts exactly
// itself, never a table its text also reads as.
TEST_P(ExplorerCatalog, EveryNameOpensEmptiesAndScriptsExactlyItself)
{
    // SQLite compares names without regard to case: "abc" would be "ABC" there.
    const bool caseApart = isPostgres(GetParam()) || GetParam() == Backend::MariaDB;
    QStringList tables;
    for (const char *base : {"t", "t=1", "x*y", "a.b", "we\"ird;t.x", "ABC", "abc"}) {
        if (caseApart || QLatin1String(base) != QLatin1String("abc"))
            tables.append(name(base));
    }
    const auto quoted = [&](const QString &table) {
        return objects().quoted(table);
    };
    const auto ids = [&](const QString &table) {
        QList<qint64> out;
        Query query(&m_db);
        query.setSql(
            QStringLiteral("SELECT %1 FROM %2").arg(objects().quoted(q("ID")), quoted(table)));
        for (query.open(); !query.eof(); query.next())
            out.append(query.value(0).toLongLong());
        return out;
    };
    // Every table holds one row with its own number; after a change only the one named lost it.
    const auto refill = [&] {
        for (int i = 0; i < tables.size(); ++i) {
            if (ids(tables[i]).isEmpty())
                objects().exec(
                    QStringLiteral("INSERT INTO %1 VALUES (%2, 0)").arg(quoted(tables[i])).arg(i));
        }
    };
    const auto expectOnlyEmptied = [&](int emptied) {
        for (int i = 0; i < tables.size(); ++i) {
            EXPECT_EQ(ids(tables[i]), i == emptied ? QList<qint64>() : QList<qint64>{i})
                << tables[i].toStdString();
        }
    };
    for (const QString &table : std::as_const(tables))
        objects().createTable(table);
    refill();

    ExplorerTree tree;
    tree.rebuild(m_db, {});
    const ExplorerNode &group = tree.roots().front().children.front();
    ASSERT_EQ(group.Name, q("Tables"));
    QList<const ExplorerNode *> nodes;
    for (const ExplorerNode &node : group.children) {
        if (node.ObjectName.startsWith(name("")))
            nodes.append(&node);
    }
    ASSERT_EQ(nodes.size(), tables.size());
    for (int i = 0; i < tables.size(); ++i) {
        const QString &table = tables[i];
        SCOPED_TRACE(table.toStdString());
        const auto node = std::find_if(nodes.cbegin(), nodes.cend(), [&](const ExplorerNode *n) {
            return n->ObjectName == table;
        });
        ASSERT_NE(node, nodes.cend());
        const DbObject object = (*node)->object();
        EXPECT_EQ(object, (DbObject{okTable, schema(), table}));
        EXPECT_EQ((*node)->Name, schema() + QLatin1Char('.') + table);
        EXPECT_EQ((*node)->Info, QString());

        ::Table data(&m_db);
        data.setTableName(object.schema, object.name);
        data.open();
        ASSERT_EQ(data.recordCount(), 1);
        EXPECT_EQ(data.value(0).toLongLong(), i);
        data.close();

        qint64 rows = 0;
        {
            const QString select
                = scriptStatement(m_db, skScriptSelect, object.schema, object.name);
            const auto cursor = m_db.driver().execute(select, {}, &rows);
            ASSERT_TRUE(cursor && cursor->fetch()) << select.toStdString();
            EXPECT_EQ(cursor->value(0).toLongLong(), i);
            EXPECT_FALSE(cursor->fetch());
        }

        // Empty (the table window's statement), then Script As DELETE.
        objects().exec(emptyTableStatement(m_db.driver(), {object.schema, object.name}));
        expectOnlyEmptied(i);
        refill();
        objects().exec(scriptStatement(m_db, skScriptDelete, object.schema, object.name));
        expectOnlyEmptied(i);
        refill();
    }

    // Script As DROP drops exactly the one table.
    const QString dropped = tables.takeAt(1);
    objects().exec(scriptStatement(m_db, skScriptDrop, schema(), dropped));
    ExplorerTree after;
    after.rebuild(m_db, {});
    EXPECT_FALSE(after.findNode(schema() + QLatin1Char('.') + dropped, okTable));
    for (const QString &table : std::as_const(tables))
        EXPECT_TRUE(after.findNode(schema() + QLatin1Char('.') + table, okTable))
            << table.toStdString();
}

TEST_P(ExplorerCatalog, SelectListsTheFieldsOneALine)
{
    const QString t = name("orders");
    objects().createTable(t);
    const QString select = scriptStatement(m_db, skScriptSelect, schema(), t);
    // PostgreSQL reads unquoted names in lower case, so there ID and Total keep their quotes.
    const bool folds = isPostgres(GetParam());
    const QString id = folds ? q("\"ID\"") : q("ID");
    const QString total = folds ? q("\"Total\"") : q("Total");
    const QString from = schema().isEmpty() ? t : schema() + QLatin1Char('.') + t;
    EXPECT_EQ(select, QStringLiteral("select\r\n%1,\r\n%2\r\nfrom %3").arg(id, total, from));

    EXPECT_THROW(scriptStatement(m_db, skScriptSelect, schema(), name("missing")), ProviderError);
}

INSTANTIATE_TEST_SUITE_P(Backends, ExplorerCatalog, everyBackend(), backendParamName);

} // namespace
