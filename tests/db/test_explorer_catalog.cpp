// Catalog lists, the explorer's tree and generated statements against every back end.

#include "browse/catalog_lists.h"
#include "browse/explorer_tree.h"
#include "browse/script_statements.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "tests/db/scratch_objects.h"

#include <optional>

namespace {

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
    void TearDown() override { m_objects.reset(); }

    ScratchObjects &objects() { return *m_objects; }
    QString name(const char *base) const { return m_objects->name(base); }
    QString schema() const { return m_objects->schema(); }
    // The SQLite ODBC driver lists no system table of a fresh database.
    bool listsSystemTables() const { return GetParam() != Backend::SqliteOdbc; }

    // A table, a view of it and (where there are routines) a routine; their names.
    struct Made
    {
        QString table;
        QString view;
        QString routine;
    };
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
        if (auto cursor = m_db.driver().execute(sql, {}, &rows)) {
            while (cursor->fetch()) {
            }
        }
    }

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

    // Procedures only append: twice gives every one twice.
    QStringList procedures = {q("kept")};
    ListProcedures(m_db, procedures);
    // Other tests on a shared server make and drop routines meanwhile: this test's own count.
    const QString own = dot + objects().name("");
    const qsizetype once = procedures.filter(own).size();
    ListProcedures(m_db, procedures);
    EXPECT_EQ(procedures.first(), q("kept"));
    EXPECT_EQ(procedures.filter(own).size(), 2 * once);
    EXPECT_EQ(procedures.count(dot + f), objects().hasRoutines() ? 2 : 0);
}

TEST_P(ExplorerCatalog, TreeShowsEveryGroupWithItsCount)
{
    const auto [t, v, f] = createTableViewRoutine();

    ExplorerTree tree;
    tree.rebuild(m_db, {q("Data Source=server"), q("Initial Catalog=sales")});
    ASSERT_EQ(tree.roots().size(), 1u);
    const ExplorerNode &db = tree.roots().front();
    EXPECT_EQ(db.Name, q("server"));
    EXPECT_EQ(db.Info, q("sales"));
    ASSERT_EQ(db.children.size(), 4u);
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
        EXPECT_EQ(group.Info,
                  group.children.empty() ? QString() : QString::number(group.children.size()));
        for (size_t c = 1; c < group.children.size(); ++c)
            EXPECT_FALSE(explorerNameLess(group.children[c].Name, group.children[c - 1].Name));
    }
    const QString dot = schema() + QLatin1Char('.');
    const auto tablePath = tree.findNode(dot + t, okTable);
    ASSERT_TRUE(tablePath);
    EXPECT_EQ(tablePath->value(1), 0); // under "Tables"
    EXPECT_TRUE(tree.findNode(dot + v, okView));
    EXPECT_EQ(bool(tree.findNode(dot + f, okProcedure)), objects().hasRoutines());
    EXPECT_EQ(db.children[3].children.empty(), !listsSystemTables());

    // A closed connection: only the placeholder node.
    m_db.close();
    tree.rebuild(m_db, {});
    ASSERT_EQ(tree.roots().size(), 1u);
    EXPECT_EQ(tree.roots().front().Name, q("<no database connected>"));
    EXPECT_EQ(tree.roots().front().ImageIndex, -1);
}

// Awkward names in the tree and in the three statements, which must run as written.
TEST_P(ExplorerCatalog, StatementsForAwkwardNamesRun)
{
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
        const ExplorerNode &node = *tree.node(*path);
        EXPECT_EQ(node.Schema, schema());
        EXPECT_EQ(node.ObjectName, table);

        const QString select = scriptStatement(m_db, skScriptSelect, node.Schema, node.ObjectName);
        EXPECT_EQ(select.count(QLatin1String("\r\n")), 3) << select.toStdString();
        EXPECT_NO_THROW(run(select)) << select.toStdString();
        const QString remove = scriptStatement(m_db, skScriptDelete, node.Schema, node.ObjectName);
        EXPECT_NO_THROW(run(remove)) << remove.toStdString();
        const QString drop = scriptStatement(m_db, skScriptDrop, node.Schema, node.ObjectName);
        EXPECT_NO_THROW(run(drop)) << drop.toStdString();
        ExplorerTree after;
        after.rebuild(m_db, {});
        EXPECT_FALSE(after.findNode(node.Name, okTable)) << drop.toStdString();
    }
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

INSTANTIATE_TEST_SUITE_P(Backends,
                         ExplorerCatalog,
                         testing::Values(Backend::SqliteNative,
                                         Backend::SqliteOdbc,
                                         Backend::Postgres,
                                         Backend::MariaDB,
                                         Backend::PgNative),
                         [](const testing::TestParamInfo<Backend> &info) {
                             return std::string(backendName(info.param));
                         });

} // namespace
