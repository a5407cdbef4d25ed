// The object explorer and the procedure window in the running shell, on real databases.

#include "browse/ui/object_explorer.h"
#include "browse/ui/proc_window.h"
#include "browse/ui/register_explorer_windows.h"
#include "browse/ui/register_table_window.h"
#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window.h"
#include "common/ui/text_control.h"
#include "scripts/ui/register_script_windows.h"
#include "scripts/ui/sql_editor_window.h"
#include "session/db_error.h"
#include "session/query.h"
#include "shell/ui/shell_controller.h"
#include "tests/db/scratch_objects.h"
#include "tests/gui/shell_fixture.h"
#include "tests/gui/table_window_wait.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <optional>

namespace {

// Drives the object explorer through the running main window and checks the results in the tree,
// the child windows, the clipboard and the recorded message boxes. ExplorerShell registers the
// windows and finds tree nodes by text and kind; ObjectExplorer adds a connection to one back end
// and scratch objects made straight in the database. The tree shows what its last refresh read, so
// a test creates its objects first, then refreshes, then looks up the node, makes it current and
// triggers an action. Actions work on the current node, and a refresh replaces the items, so item
// pointers must not be used past one.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// The shell with the real SQL editor, explorer and procedure window (the table window stays
// the shell's stand-in).
class ExplorerShell : public ShellFixture
{
protected:
    // The base class comes first because it builds the shell. The file at the autosave path is
    // removed before a test can open an editor, and again in TearDown, since several checks
    // compare the whole editor text and must not meet text left by an earlier run.
    void SetUp() override
    {
        ShellFixture::SetUp();
        QFile::remove(defaultAutosavePath());
        registerScriptWindows();
        registerExplorerWindows();
    }
    void TearDown() override
    {
        QFile::remove(defaultAutosavePath());
        ShellFixture::TearDown();
    }

    // Null when the shell has no explorer or one of another class. tree() dereferences the result
    // unchecked, so a test asserts on explorer() before it touches the tree.
    Tfrm_welk_ObjectExplorer *explorer() const
    {
        return qobject_cast<Tfrm_welk_ObjectExplorer *>(m_main->explorer());
    }
    QTreeWidget &tree() const { return *explorer()->Tree; }
    // Walks the whole tree, collapsed branches included, and returns the first match or null. Text
    // alone is not enough: the kind tells a table from a view, and a group node carries a kind
    // too, so "Tables" with okTable finds the group itself.
    QTreeWidgetItem *item(const QString &name, TObjectKind kind) const
    {
        for (QTreeWidgetItemIterator it(&tree()); *it; ++it) {
            if ((*it)->text(0) == name && Tfrm_welk_ObjectExplorer::nodeOf(*it).Kind == kind)
                return *it;
        }
        return nullptr;
    }
    // Null as long as no SQL editor is open, which the tests use to tell whether an action opened
    // one.
    Twnd_welk_Query *editor() const
    {
        return qobject_cast<Twnd_welk_Query *>(
            m_main->FindChild(QLatin1String(QueryWindowClass), QString()));
    }
    // Calls the popup handler directly instead of opening the menu, then reads whether the
    // submenu's entry was left visible. The given node stays current afterwards, so a caller that
    // needs another focus has to set it again.
    bool scriptAsOffered(QTreeWidgetItem *node)
    {
        tree().setCurrentItem(node);
        explorer()->ObjectMenuPopup();
        return explorer()->pmScriptAs->menuAction()->isVisible();
    }
};

// The same on one database back end each.
class ObjectExplorer : public ExplorerShell, public testing::WithParamInterface<Backend>
{
protected:
    void SetUp() override
    {
        ExplorerShell::SetUp();
        const QString cs = backendConnectionString(GetParam(), m_dir);
        REQUIRE_SERVER(GetParam(), cs);
        shell().OpenConnection(cs);
        ASSERT_TRUE(m_data->Database.connected());
        // The scratch objects work on the shell's database, so they can be made only after the
        // connection is open. That is why the member is an optional, filled here and not in a
        // constructor.
        m_objects.emplace(m_data->Database, GetParam(), "oe");
        ASSERT_NE(explorer(), nullptr);
        // Connecting may open an SQL editor; the tests start without windows.
        for (ChildWindow *window : m_main->childWindows())
            window->subWindow()->close();
        settle();
        // Later checks count windows from zero and expect editor() to be null at the start, so a
        // window left open here would upset them.
        ASSERT_TRUE(m_main->childWindows().isEmpty());
    }
    void TearDown() override
    {
        // The scratch objects refer to the shell's database and must be released before the base
        // class takes the shell down. If SetUp stopped before making them, the reset does nothing.
        m_objects.reset();
        ExplorerShell::TearDown();
    }

    // True for both PostgreSQL back ends and for MariaDB. Checks on routines, and on table names
    // that differ only by case, depend on it.
    bool isServer() const { return GetParam() != Backend::SqliteNative; }
    ScratchObjects &objects() { return *m_objects; }
    QString name(const char *base) const { return m_objects->name(base); }
    QString schema() const { return m_objects->schema(); }
    // The text under which the tree lists the object, also the caption of its window. name() gives
    // the bare name that goes into SQL, so the two must not be swapped.
    QString line(const QString &name) const { return m_objects->line(name); }
    void exec(const QString &sql) { m_objects->exec(sql); }
    void createTable(const QString &table) { m_objects->createTable(table); }
    // Creates the table, refreshes the tree and focuses the table's node (none when missing).
    QTreeWidgetItem *focusNewTable(const QString &table)
    {
        createTable(table);
        // The table was created behind the explorer's back, so without this refresh it would have
        // no node to find.
        explorer()->cmRefresh();
        QTreeWidgetItem *node = item(line(table), okTable);
        if (node)
            tree().setCurrentItem(node);
        return node;
    }

    std::optional<ScratchObjects> m_objects;
};

// A connection is opened first so that closing it has four group nodes to take away; starting
// unconnected would not show that the tree is reset.
TEST_F(ExplorerShell, WithoutDatabaseShowsOnlyThePlaceholder)
{
    shell().OpenConnection(QStringLiteral("Data Source=") + m_dir.filePath(q("x.db")));
    ASSERT_NE(explorer(), nullptr);
    ASSERT_EQ(tree().topLevelItemCount(), 1);
    EXPECT_EQ(tree().topLevelItem(0)->childCount(), 4);
    shell().CloseConnection();
    ASSERT_EQ(tree().topLevelItemCount(), 1);
    QTreeWidgetItem *node = tree().topLevelItem(0);
    EXPECT_EQ(node->text(0), q("<no database connected>"));
    EXPECT_EQ(node->childCount(), 0);
    EXPECT_TRUE(node->icon(0).isNull());
    // Whether an action is enabled is brought up to date by the idle update, so it has to run
    // before the state is read.
    m_main->idleUpdate();
    EXPECT_FALSE(explorer()->acProperties->isEnabled());
    EXPECT_FALSE(scriptAsOffered(node));
}

TEST_P(ObjectExplorer, TreeShowsTablesViewsRoutinesAndSystemTablesWithCounts)
{
    const QString t = name("t");
    const QString v = name("v");
    const QString f = name("f");
    createTable(t);
    objects().createView(v, t);
    // Called on SQLite as well, where no routine node may appear; the later check expects one
    // exactly when isServer() is true.
    objects().createRoutine(f);
    explorer()->acRefresh->trigger();

    ASSERT_EQ(tree().topLevelItemCount(), 1);
    QTreeWidgetItem *db = tree().topLevelItem(0);
    EXPECT_TRUE(db->isExpanded());
    EXPECT_FALSE(db->icon(0).isNull());
    ASSERT_EQ(db->childCount(), 4);
    const char *const captions[] = {"Tables", "Views", "Procedures", "System Tables"};
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem *g = db->child(i);
        SCOPED_TRACE(captions[i]);
        EXPECT_EQ(g->text(0), q(captions[i]));
        EXPECT_FALSE(g->isExpanded());
        const ExplorerNode node = Tfrm_welk_ObjectExplorer::nodeOf(g);
        // The count beside a group is text and stays empty for an empty group, not "0". A group
        // with 2 children has Info "2" and is bold; one with none has an empty Info and is not
        // bold.
        EXPECT_EQ(node.Info, g->childCount() ? QString::number(g->childCount()) : QString());
        EXPECT_EQ(node.Bold, g->childCount() > 0);
    }
    // MariaDB's catalog objects are system views, which are in no list.
    EXPECT_EQ(db->child(3)->childCount() > 0, GetParam() != Backend::MariaDB);
    EXPECT_EQ(Tfrm_welk_ObjectExplorer::nodeOf(db->child(3)).Color, NodeColor::Grey);

    QTreeWidgetItem *table = item(line(t), okTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->parent(), db->child(0));
    EXPECT_FALSE(table->icon(0).isNull());
    QTreeWidgetItem *view = item(line(v), okView);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parent(), db->child(1));
    QTreeWidgetItem *routine = item(line(f), okProcedure);
    EXPECT_EQ(routine != nullptr, isServer());

    // Typing finds a node inside a collapsed group.
    tree().setCurrentItem(db);
    // The focus was put on the root, so the view can become current only through the search.
    // Collapsing its group makes sure the search also reaches items that are not displayed.
    db->child(1)->setExpanded(false);
    tree().keyboardSearch(line(v));
    EXPECT_EQ(tree().currentItem(), view);

    // Script As is for tables and system tables only.
    EXPECT_TRUE(scriptAsOffered(table));
    // On MariaDB this group is empty, and child(0) would be null.
    if (db->child(3)->childCount() > 0) {
        EXPECT_TRUE(scriptAsOffered(db->child(3)->child(0)));
    }
    EXPECT_FALSE(scriptAsOffered(view));
    EXPECT_FALSE(scriptAsOffered(db->child(0)));
    if (routine) {
        EXPECT_FALSE(scriptAsOffered(routine));
    }
}

TEST_P(ObjectExplorer, ScriptAsPutsTheStatementIntoTheEditorAndOnTheClipboard)
{
    const QString t = name("orders");
    ASSERT_NE(focusNewTable(t), nullptr);

    // No editor open: one is opened for the statement.
    ASSERT_EQ(editor(), nullptr);
    explorer()->acScriptSELECT->trigger();
    ASSERT_NE(editor(), nullptr);
    // PostgreSQL folds unquoted names to lower case, so ID and Total must be quoted there to match
    // the columns. Elsewhere they stay plain, and the statement reads "select ID, Total from" the
    // table, with a line break after "select" and after each column.
    const bool folds = isPostgres(GetParam());
    const QString from = schema().isEmpty() ? t : line(t);
    const QString select
        = QStringLiteral("select\r\n%1,\r\n%2\r\nfrom %3")
              .arg(folds ? q("\"ID\"") : q("ID"), folds ? q("\"Total\"") : q("Total"), from);
    EXPECT_EQ(QApplication::clipboard()->text(), select);
    // The clipboard text has CR LF line ends while the editor's text has LF alone, so the expected
    // text is converted before comparing. In the empty editor the statement follows one line
    // break; after existing text it follows two, which leaves one empty line between statements.
    QString lf = select;
    lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    EXPECT_EQ(editor()->Editor->text(), QLatin1Char('\n') + lf);
    EXPECT_TRUE(m_messages.isEmpty());

    // The next one lands after one empty line in the same editor.
    explorer()->acScriptDELETE->trigger();
    EXPECT_EQ(editor()->Editor->text(),
              QLatin1Char('\n') + lf + QStringLiteral("\n\ndelete from ") + from);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("delete from ") + from);
    EXPECT_EQ(m_main->childWindows().size(), 1);

    // Out of sight (its result tab shown, another window in front): brought back on its text.
    Twnd_welk_Query *sql = editor();
    sql->pc->setCurrentWidget(sql->tsResult);
    tree().setCurrentItem(item(line(t), okTable));
    explorer()->acProperties->trigger();
    ASSERT_EQ(m_main->childWindows().size(), 2);
    // The window list starts with the one in front, so this confirms that the editor really is
    // behind the table window before DROP has to bring it back. The statement is only written as
    // text; the table itself stays.
    ASSERT_NE(m_main->childWindows().first(), sql);
    explorer()->acScriptDROP->trigger();
    EXPECT_EQ(m_main->childWindows().first(), sql);
    EXPECT_EQ(sql->pc->currentWidget(), sql->tsEditor);
    EXPECT_TRUE(sql->Editor->text().endsWith(QStringLiteral("\n\ndrop table ") + from));
}

TEST_P(ObjectExplorer, AwkwardNamesShowAndScriptStatementsThatRun)
{
    // Each odd character would break a name left unquoted: the space splits it, the semicolon ends
    // the statement, the dot reads as a schema separator, and the double quotes must be doubled
    // inside a quoted name. Running the scripted text shows that the quoting holds.
    const QString t = name("a b;\"c\".\u00c4rger");
    ASSERT_NE(focusNewTable(t), nullptr);
    explorer()->acScriptSELECT->trigger();
    const QString select = QApplication::clipboard()->text();
    EXPECT_TRUE(select.startsWith(q("select\r\n"))) << select.toStdString();
    EXPECT_NO_THROW(exec(select)) << select.toStdString();
    explorer()->acScriptDROP->trigger();
    EXPECT_NO_THROW(exec(QApplication::clipboard()->text()));
    explorer()->cmRefresh();
    // The node is gone only if the scripted DROP hit exactly this table, so this checks more than
    // that the statement ran.
    EXPECT_EQ(item(line(t), okTable), nullptr);
}

// A table dropped behind the explorer's back: the error box, and nothing written anywhere.
TEST_P(ObjectExplorer, ScriptAsSelectOfAGoneTableLeavesEditorAndClipboard)
{
    const QString t = name("gone");
    ASSERT_NE(focusNewTable(t), nullptr);
    // No refresh follows, so the node stays current and the action still runs on it. SELECT lists
    // the columns, which a dropped table can no longer supply.
    exec(QStringLiteral("DROP TABLE %1").arg(objects().quoted(t)));
    // The clipboard outlives a single test, so it gets a known text first; otherwise "unchanged"
    // could not be told from a leftover of an earlier test.
    QApplication::clipboard()->setText(q("before"));
    explorer()->acScriptSELECT->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.first().kind, MessageKind::ApplicationError);
    EXPECT_EQ(QApplication::clipboard()->text(), q("before"));
    ASSERT_NE(editor(), nullptr); // the editor opened for it stays
    EXPECT_EQ(editor()->Editor->text(), QString());
}

TEST_P(ObjectExplorer, RefreshKeepsTheFocusedNode)
{
    const QString kept = name("kept");
    const QString gone = name("gone");
    createTable(kept);
    createTable(gone);
    explorer()->cmRefresh();
    QTreeWidgetItem *table = item(line(kept), okTable);
    ASSERT_NE(table, nullptr);
    tree().setCurrentItem(table);
    // Collapsed on purpose: if the group is expanded after the refresh, that came from bringing
    // the focused node back into view.
    table->parent()->setExpanded(false);
    // A mark on the old item tells a rebuilt tree apart (a new item may take the old address).
    constexpr int OldItemRole = Qt::UserRole + 1000;
    table->setData(0, OldItemRole, true);

    createTable(name("added"));
    explorer()->acRefresh->trigger();
    QTreeWidgetItem *current = tree().currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->data(0, OldItemRole).toBool()); // a new item: the tree was rebuilt
    EXPECT_EQ(current->text(0), line(kept));
    EXPECT_TRUE(current->isSelected());
    EXPECT_TRUE(current->parent()->isExpanded());
    EXPECT_NE(item(line(name("added")), okTable), nullptr);

    // The group "Views" keeps the focus as a group; a dropped table leaves no focus.
    tree().setCurrentItem(item(q("Views"), okView));
    explorer()->cmRefresh();
    ASSERT_NE(tree().currentItem(), nullptr);
    EXPECT_EQ(tree().currentItem()->text(0), q("Views"));
    // Looked up anew because the refreshes above replaced the items. The table still exists at
    // this point and is dropped only once its node has the focus.
    tree().setCurrentItem(item(line(gone), okTable));
    exec(QStringLiteral("DROP TABLE %1").arg(objects().quoted(gone)));
    explorer()->cmRefresh();
    EXPECT_EQ(tree().currentItem(), nullptr);
}

TEST_P(ObjectExplorer, PropertiesOpensTheObjectWindow)
{
    const QString t = name("t");
    const QString f = name("f");
    createTable(t);
    objects().createRoutine(f);
    explorer()->cmRefresh();
    m_main->idleUpdate();
    EXPECT_TRUE(explorer()->acProperties->isEnabled());

    tree().setCurrentItem(item(q("Tables"), okTable));
    explorer()->acProperties->trigger();
    EXPECT_TRUE(m_main->childWindows().isEmpty()); // a group opens nothing

    tree().setCurrentItem(item(line(t), okTable));
    explorer()->acProperties->trigger();
    ASSERT_EQ(m_main->childWindows().size(), 1);
    // Compared by class name and not by a cast, because this fixture does not register the real
    // table window.
    EXPECT_EQ(m_main->childWindows().first()->className(), q("Twnd_welk_Table"));
    EXPECT_EQ(m_main->childWindows().first()->caption(), line(t));
    if (!isServer())
        return;

    QTreeWidgetItem *routine = item(line(f), okProcedure);
    ASSERT_NE(routine, nullptr);
    tree().setCurrentItem(routine);
    explorer()->acProperties->trigger();
    auto *proc = qobject_cast<Twnd_welk_Proc *>(m_main->childWindows().first());
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->caption(), line(f));
    EXPECT_EQ(proc->ObjectName, line(f));
    ASSERT_EQ(proc->ParList->topLevelItemCount(), 3);
    // Columns are the position counted from 0, the name and the direction. The type in the fourth
    // column is checked apart, since its text differs between back ends.
    const char *const rows[][3]
        = {{"0", "a", "Input"}, {"1", "b", "Input/Output"}, {"2", "c", "Output"}};
    for (int r = 0; r < 3; ++r) {
        const QTreeWidgetItem *row = proc->ParList->topLevelItem(r);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(row->text(c), q(rows[r][c])) << r << ',' << c;
        EXPECT_FALSE(row->icon(0).isNull());
    }
    EXPECT_EQ(proc->ParList->topLevelItem(0)->text(3), q("32-bit integer"));
    // MariaDB keeps the declared size of a parameter; PostgreSQL keeps none of varchar(50).
    EXPECT_EQ(proc->ParList->topLevelItem(1)->text(3),
              GetParam() == Backend::MariaDB ? q("String(50)") : q("Wide string"));
    EXPECT_EQ(proc->statusText(0), q("Count: 3"));

    // Asked again: the same window, read again.
    proc->ParList->clear();
    // The list was just emptied, so three rows can return only if the open window reads the
    // parameters again. The count stays at 2: the table window and this one.
    explorer()->acProperties->trigger();
    EXPECT_EQ(m_main->childWindows().size(), 2);
    EXPECT_EQ(m_main->childWindows().first(), proc);
    EXPECT_EQ(proc->ParList->topLevelItemCount(), 3);
}

// Names apart only by case, or read by the entry rules as another name ("t=1" as "t"): each
// opens its own table window, which shows and empties its own table.
TEST_P(ObjectExplorer, PropertiesOpensAWindowForExactlyTheObject)
{
    // Needed here because the test reads rows and empties tables, which takes the real table
    // window.
    registerTableWindow();
    QStringList tables = {name("t"), name("t=1"), name("x*y"), name("ABC")};
    if (isServer()) // SQLite compares names without regard to case
        tables.append(name("abc"));
    for (int i = 0; i < tables.size(); ++i) {
        createTable(tables[i]);
        // The first column gets the table's index, so the cell shown in a window tells which table
        // it really reads: "x*y" must show 2.
        exec(QStringLiteral("INSERT INTO %1 VALUES (%2, 0)")
                 .arg(objects().quoted(tables[i]))
                 .arg(i));
    }
    explorer()->cmRefresh();
    // Returns the window in front after the action, or null when the node is missing, no window is
    // open or the front one is of another class. value(0) is used because first() must not be
    // called on an empty list.
    const auto properties = [&](const QString &table) -> Twnd_welk_Table * {
        QTreeWidgetItem *node = item(line(table), okTable);
        if (!node)
            return nullptr;
        tree().setCurrentItem(node);
        explorer()->acProperties->trigger();
        return qobject_cast<Twnd_welk_Table *>(m_main->childWindows().value(0));
    };
    QList<Twnd_welk_Table *> windows;
    for (int i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i].toStdString());
        Twnd_welk_Table *w = properties(tables[i]);
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(windows.contains(w)); // with "ABC" open, "abc" gets a window of its own
        windows.append(w);
        EXPECT_EQ(w->caption(), line(tables[i]));
        EXPECT_EQ(w->tableName().schema, schema());
        EXPECT_EQ(w->tableName().name, tables[i]);
        w->pc->setCurrentWidget(w->tsData);
        // The rows are read from the model only after this wait, as showing the tab starts the
        // loading and need not finish it.
        ASSERT_TRUE(waitForRows(w));
        ASSERT_EQ(w->model()->rowCount(), 1);
        EXPECT_EQ(w->model()->index(0, 0).data().toString(), QString::number(i));
    }
    EXPECT_EQ(m_main->childWindows().size(), tables.size());
    // The very same object again: its window, reloaded.
    EXPECT_EQ(properties(tables[3]), windows[3]);
    EXPECT_EQ(m_main->childWindows().size(), tables.size());

    // Empty in the last window empties that table only.
    windows.last()->acEmpty->trigger();
    ASSERT_TRUE(waitForRows(windows.last()));
    // Counts with queries of its own, so a window showing stale rows cannot hide a mistake. On a
    // server the last of five tables is "abc" and the counts are 1, 1, 1, 1, 0; on SQLite the last
    // of four is "ABC" and they are 1, 1, 1, 0.
    for (int i = 0; i < tables.size(); ++i) {
        Query query(&m_data->Database);
        query.setSql(QStringLiteral("SELECT count(*) FROM %1").arg(objects().quoted(tables[i])));
        query.open();
        EXPECT_EQ(query.value(0).toLongLong(), i == tables.size() - 1 ? 0 : 1)
            << tables[i].toStdString();
    }
}

TEST_P(ObjectExplorer, ProcedureWithoutParametersCountsNone)
{
    if (!isServer())
        GTEST_SKIP() << "SQLite has no procedures";
    const QString p = name("none");
    // The second statement undoes the first. PostgreSQL tells routines apart by their argument
    // types, so its DROP carries the empty list; MariaDB takes the bare name.
    if (isPostgres(GetParam()))
        objects().create(
            QStringLiteral("CREATE PROCEDURE %1() AS $$ SELECT 1 $$ LANGUAGE sql").arg(p),
            QStringLiteral("DROP PROCEDURE %1()").arg(p));
    else
        objects().create(QStringLiteral("CREATE PROCEDURE %1() SELECT 1").arg(p),
                         QStringLiteral("DROP PROCEDURE %1").arg(p));
    // Opened through the main window by kind, schema and name, so neither a tree node nor a
    // refresh is needed.
    m_main->OpenObject({okProcedure, schema(), p});
    auto *proc = qobject_cast<Twnd_welk_Proc *>(m_main->childWindows().value(0));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->ParList->topLevelItemCount(), 0);
    EXPECT_EQ(proc->statusText(0), q("Count: 0"));
    // Directions outside the four known ones.
    EXPECT_EQ(Twnd_welk_Proc::directionText(0), q("<unknown>"));
    EXPECT_EQ(Twnd_welk_Proc::directionText(5), q("<unknown>"));
}

// Runs each TEST_P once per back end. A back end added here counts as a server unless it is
// SqliteNative, so it must then support the routines and case-sensitive table names that the tests
// expect.
INSTANTIATE_TEST_SUITE_P(
    Backends,
    ObjectExplorer,
    testing::Values(Backend::SqliteNative, Backend::Postgres, Backend::MariaDB, Backend::PgNative),
    backendParamName);

} // namespace

namespace {

// Uses no ScratchObjects: the SQLite tables live in a file in the test's directory, and the
// PostgreSQL function is dropped by the test itself at its end.
class ExplorerScreenshot : public ExplorerShell
{
protected:
    void exec(const QString &sql)
    {
        Query query(&m_data->Database);
        query.setSql(sql);
        query.execSql();
    }
    // Called after each connect, so that the editor found later and the window count belong to the
    // actions of this test.
    void closeWindows()
    {
        for (ChildWindow *window : m_main->childWindows())
            window->subWindow()->close();
        settle();
    }
};

// Not a check: draws the explorer on an SQLite file after Script As SELECT into the PNG named
// by WELKOR_EXPLORER_SCREENSHOT, and, with a PostgreSQL server configured, the explorer there
// with a procedure window ("<name>-pg.png"), for a person to look at.
TEST_F(ExplorerScreenshot, ExplorerOnRealDatabases)
{
    const QString path = qEnvironmentVariable("WELKOR_EXPLORER_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "set WELKOR_EXPLORER_SCREENSHOT to a PNG path";

    m_main->resize(1000, 640);
    shell().OpenConnection(QStringLiteral("Data Source=")
                           + m_dir.filePath(QStringLiteral("sales.db")));
    closeWindows();
    exec(q("create table customers (id integer primary key, name varchar(50))"));
    exec(q("create table orders (ID integer primary key, Total numeric(10,2))"));
    exec(q("create table \"order lines; \u00e4\" (id integer, qty integer)"));
    exec(q("create view big_orders as select * from orders where Total > 100"));
    explorer()->cmRefresh();
    QTreeWidgetItem *db = tree().topLevelItem(0);
    db->child(0)->setExpanded(true);
    db->child(3)->setExpanded(true);
    // Picked by position, so which of the three tables is scripted depends on the tree's order;
    // that changes the picture but no check.
    tree().setCurrentItem(db->child(0)->child(1));
    explorer()->acScriptSELECT->trigger();
    ASSERT_NE(editor(), nullptr);
    editor()->subWindow()->setGeometry(10, 10, 600, 380);
    tree().setFocus();
    // Runs the event loop for a moment so that the new geometry and focus are painted before the
    // window is grabbed.
    QTest::qWait(150);
    ASSERT_TRUE(m_main->grab().save(path));

    const QString pg = qEnvironmentVariable("WELKOR_PG_ODBC");
    if (pg.isEmpty())
        return;
    shell().OpenConnection(pg);
    closeWindows();
    const QString f = scratchPrefix("shot") + QStringLiteral("monthly");
    exec(QStringLiteral("CREATE FUNCTION %1(IN month integer, INOUT region varchar(20), "
                        "OUT total numeric) AS $$ SELECT region, 1.0 $$ LANGUAGE sql")
             .arg(f));
    explorer()->cmRefresh();
    // Read again because the new connection and the refresh rebuilt the tree, and the pointer from
    // the SQLite part no longer counts.
    db = tree().topLevelItem(0);
    db->child(2)->setExpanded(true);
    QTreeWidgetItem *routine = nullptr;
    // Tree lines carry the schema, while the function was created without one; the search
    // therefore expects it in "public".
    for (QTreeWidgetItemIterator it(&tree()); *it; ++it) {
        if ((*it)->text(0) == QStringLiteral("public.") + f)
            routine = *it;
    }
    ASSERT_NE(routine, nullptr);
    tree().setCurrentItem(routine);
    explorer()->acProperties->trigger();
    ASSERT_EQ(m_main->childWindows().size(), 1);
    m_main->childWindows().first()->subWindow()->setGeometry(10, 10, 560, 300);
    QTest::qWait(150);
    // replace() changes the string in place, hence the copy of the constant path: "shot.png"
    // becomes "shot-pg.png" and the first picture is kept.
    QString pgPath = path;
    ASSERT_TRUE(
        m_main->grab().save(pgPath.replace(QStringLiteral(".png"), QStringLiteral("-pg.png"))));
    // PostgreSQL identifies a function by its input arguments, so the list has the IN and INOUT
    // types and leaves out the OUT numeric. The length of varchar(20) is no part of the signature.
    exec(QStringLiteral("DROP FUNCTION %1(integer, varchar)").arg(f));
}

} // namespace
