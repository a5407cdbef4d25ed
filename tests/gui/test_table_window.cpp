/*
 * Drives the real table window against live databases, running the tests once for each back end in
 * the list at the end. The fixture builds scratch tables, opens windows through the main window
 * and records message boxes, while the tests act on the window's commands and compare its grid,
 * status text and footer with what a second connection reads. Rows are loaded in the background,
 * so a test that starts a read has to wait for it before looking at the model. The child factory
 * and the hooks are process-wide, so they are saved before a test and restored after it.
 */
#include "browse/ui/record_view.h"
#include "browse/ui/register_table_window.h"
#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/field_type_names.h"
#include "shell/ui/main_window.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/gui/shell_fixture.h"
#include "tests/gui/table_window_wait.h"

#include <QAction>
#include <QBrush>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A main window with the real table window over a data module connected to the back end.
// The table's name and columns hold blanks, quotes, a semicolon, a point and non-ASCII
// letters. Message boxes are recorded and answered with `answer`.
class TableWindowTest : public ::testing::TestWithParam<Backend>
{
protected:
    // The order matters: the factory and hooks are saved before they are replaced, leftovers of an
    // earlier run are dropped before the tables are created, and the main window comes last, when
    // the database is open and filled.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_cs = backendConnectionString(GetParam(), m_dir);
        REQUIRE_SERVER(GetParam(), m_cs);
        m_saved = Twnd_welk_Main::childFactory(QLatin1String(TableWindowClass));
        m_savedHooks = Twnd_welk_Main::hooks();
        // Starts from default hooks, so that hooks set elsewhere in the process do not change how
        // the window behaves here.
        Twnd_welk_Main::hooks() = MainWindowHooks();
        registerTableWindow();
        m_data = std::make_unique<Tdm_welk_Main>(m_dir.filePath(QStringLiteral("history.shf")));
        m_data->Database.setConnectionString(m_cs);
        m_data->Database.open();
        dropAll();
        // The columns cover the cases the tests need: a key, a required text, a number that may be
        // NULL and a short code. Row 2 below has the NULL quantity.
        exec(QStringLiteral("CREATE TABLE %1 (%2 integer PRIMARY KEY, %3 varchar(50) NOT NULL, "
                            "%4 integer, %5 varchar(20))")
                 .arg(q(m_table), q(QStringLiteral("ID")), q(m_name), q(m_qty), q(m_code)));
        // Gives the index list a unique index that is not the primary key.
        exec(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                 .arg(q(m_prefix + QStringLiteral("ux_code")), q(m_table), q(m_code)));
        // Only %1 is filled here. The text keeps its %2, which each later arg call replaces with
        // one row's values.
        const QString insert = QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(q(m_table));
        exec(insert.arg(QStringLiteral("1, 'Smith', 5, 'a'")));
        exec(insert.arg(QStringLiteral("2, 'Jones', NULL, 'b'")));
        exec(insert.arg(QStringLiteral("3, '\u00c4rger', 7, 'c'")));
        m_main = std::make_unique<Twnd_welk_Main>();
        m_main->show();
    }

    // Takes things down in the reverse order: the windows first, as they read through the
    // connection, then the tables while the connection is still open, then the data module.
    void TearDown() override
    {
        m_main.reset();
        // GoogleTest calls TearDown even when SetUp ended early, and then m_data may still be
        // null.
        if (m_data && m_data->Database.connected())
            dropAll();
        m_data.reset();
        // An empty saved factory means that none was registered before, so the entry is removed
        // instead of being set to an empty function.
        if (m_saved)
            Twnd_welk_Main::registerChildFactory(QLatin1String(TableWindowClass), m_saved);
        else
            Twnd_welk_Main::unregisterChildFactory(QLatin1String(TableWindowClass));
        Twnd_welk_Main::hooks() = m_savedHooks;
    }

    // Needs a connection that is not busy: driver() throws LayerError while a table window is
    // reading, so statements have to be put together before a slow read starts.
    QString q(const QString &name) const { return m_data->Database.driver().quoteIdentifier(name); }
    qint64 exec(const QString &sql)
    {
        Query query(&m_data->Database);
        query.setSql(sql);
        return query.execSql();
    }
    // The view goes first because it selects from the table, and PostgreSQL refuses to drop a
    // table that a view depends on. Each statement has its own try block, so an object that does
    // not exist does not keep the others from being dropped.
    void dropAll()
    {
        for (const QString &sql : {QStringLiteral("DROP VIEW %1").arg(q(m_view)),
                                   QStringLiteral("DROP TABLE %1").arg(q(m_table)),
                                   QStringLiteral("DROP TABLE %1").arg(q(m_nokey))}) {
            try {
                exec(sql);
            } catch (const DbError &) {
            }
        }
    }
    // Values seen from a new connection.
    QStringList seen(const QString &sql)
    {
        // A second connection sees only what the window's session has committed, so a value found
        // here has really reached the database and is not just shown in the grid. Only the first
        // column of the result is collected, as text.
        Connection other;
        other.setConnectionString(m_cs);
        other.open();
        Query query(&other);
        query.setSql(sql);
        query.open();
        QStringList values;
        for (; !query.eof(); query.next())
            values.append(query.text(0));
        return values;
    }
    // Ordered by key, so a test can compare the names by position however the grid is sorted at
    // that moment.
    QStringList names()
    {
        return seen(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                        .arg(q(m_name), q(m_table), q(QStringLiteral("ID"))));
    }

    // PostgreSQL objects are opened in the schema public, the others without a schema. The window
    // is looked up again by its name, so a second call for the same table yields the same window.
    // A failed lookup is only noted here and null is returned; the callers assert on it.
    Twnd_welk_Table *open(TObjectKind kind, const QString &name)
    {
        const QString schema = isPostgres(GetParam()) ? QStringLiteral("public") : QString();
        m_main->OpenObject({kind, schema, name}, name);
        auto *window = qobject_cast<Twnd_welk_Table *>(
            m_main->FindChild(QLatin1String(TableWindowClass), name));
        EXPECT_NE(window, nullptr);
        return window;
    }
    static QString status(Twnd_welk_Table *w) { return w->sbPanel0->text(); }
    // Gives the displayed text. A NULL and an empty text look the same through it, so tests that
    // must tell them apart ask the model for NullRole.
    static QString cell(Twnd_welk_Table *w, int row, int column)
    {
        return w->model()->index(row, column).data().toString();
    }
    // Runs a command as the user would: with the commands brought up to date first.
    static void trigger(Twnd_welk_Table *w, QAction *action)
    {
        // QAction ignores trigger() while it is disabled, so with an outdated enabled state the
        // command would silently do nothing and the test would check an unchanged window.
        w->updateCommands();
        action->trigger();
    }
    static void showData(Twnd_welk_Table *w)
    {
        // Changing the tab only starts the read. The model may be looked at once waitForRows has
        // returned.
        w->pc->setCurrentWidget(w->tsData);
        EXPECT_TRUE(waitForRows(w));
    }
    static void refresh(Twnd_welk_Table *w)
    {
        w->acRefresh->trigger();
        EXPECT_TRUE(waitForRows(w));
    }
    // Types a value into a cell of the grid and posts the row.
    static void editCell(Twnd_welk_Table *w, int row, int column, const QString &text)
    {
        // The post acts on the current row, so the cell is made current before its value is set.
        w->dbg->setCurrentIndex(w->model()->index(row, column));
        // A failed ASSERT leaves only this helper, not the calling test, which goes on without the
        // post.
        ASSERT_TRUE(w->model()->setData(w->model()->index(row, column), text, Qt::EditRole));
        trigger(w, w->dbnPost);
    }
    // QIcon has no comparison operator, so both icons are drawn at 16 pixels and the images
    // compared.
    static bool sameIcon(const QIcon &a, const QIcon &b)
    {
        return a.pixmap(16).toImage() == b.pixmap(16).toImage();
    }

    // Declared first and so destroyed last, after the members that may still keep database files
    // open in the folder.
    QTemporaryDir m_dir;
    QString m_cs;
    std::unique_ptr<Tdm_welk_Main> m_data;
    std::unique_ptr<Twnd_welk_Main> m_main;
    Twnd_welk_Main::ChildFactory m_saved;
    MainWindowHooks m_savedHooks;
    // Unique per test and back end: the suites of other builds may use the same servers.
    const QString m_prefix = scratchPrefix("tw");
    // Members are initialised in the order of declaration, so m_prefix has to stand above the
    // names built from it.
    const QString m_table = m_prefix + QStringLiteral("K\u00fcnden \"A\"; b.c");
    const QString m_view = m_prefix + QStringLiteral("view");
    const QString m_nokey = m_prefix + QStringLiteral("nokey");
    const QString m_name = QStringLiteral("Na me");
    const QString m_qty = QStringLiteral("M\u00e9nge");
    const QString m_code = QStringLiteral("co;de");
    QList<ShownMessage> m_messages;
    bool answer = true;
    // Reads answer at the moment a box appears, so a test can decline one question and accept the
    // next. It is declared after m_messages and answer and is therefore destroyed before them,
    // while the list it appends to still exists.
    ScopedMessageHandler m_handler{[this](const ShownMessage &message) {
        m_messages.append(message);
        return answer;
    }};
};

TEST_P(TableWindowTest, StructureTabsAndTheDataTab)
{
    Twnd_welk_Table *w = open(okTable, m_table);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->pc->currentWidget(), w->tsFields);
    // The status text counts the entries of the tab in front: 4 fields here, the number of indexes
    // on the next tab, and 3 records on the data tab.
    EXPECT_EQ(status(w), QStringLiteral("Count: 4"));
    ASSERT_EQ(w->FieldList->rowCount(), 4);
    const QIcon key = m_main->ilObjects.icon(ObjectImage::Key);
    const QIcon plain = m_main->ilObjects.icon(ObjectImage::Field);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(w->FieldList->item(r, 0)->text(), QString::number(r));
        EXPECT_TRUE(sameIcon(w->FieldList->item(r, 0)->icon(), r == 0 ? key : plain)) << r;
    }
    EXPECT_EQ(w->FieldList->item(1, 1)->text(), m_name);
    EXPECT_EQ(w->FieldList->item(1, 2)->text(), QStringLiteral("String"));
    EXPECT_EQ(w->FieldList->item(1, 3)->text(), QStringLiteral("50"));
    EXPECT_EQ(w->FieldList->item(1, 4)->text(), QStringLiteral("1")); // required
    EXPECT_EQ(w->FieldList->item(2, 4)->text(), QStringLiteral("0"));

    w->pc->setCurrentWidget(w->tsIndices);
    // The indexes are recognised by their content, as their order is not assumed. The two flags
    // make sure both were met; with an empty list the checks inside the loop would not run and
    // nothing would fail.
    bool primarySeen = false, uniqueSeen = false;
    for (int r = 0; r < w->IdxList->rowCount(); ++r) {
        const QString primary = w->IdxList->item(r, 3)->text();
        const QString unique = w->IdxList->item(r, 4)->text();
        EXPECT_TRUE(
            sameIcon(w->IdxList->item(r, 0)->icon(), primary == QLatin1String("1") ? key : plain));
        if (primary == QLatin1String("1")) {
            primarySeen = true;
            EXPECT_EQ(w->IdxList->item(r, 2)->text(), QStringLiteral("ID"));
        } else if (w->IdxList->item(r, 2)->text() == m_code) {
            uniqueSeen = true;
            EXPECT_EQ(unique, QStringLiteral("1"));
        }
    }
    EXPECT_TRUE(primarySeen && uniqueSeen);
    EXPECT_EQ(status(w), QStringLiteral("Count: %1").arg(w->IdxList->rowCount()));

    showData(w);
    EXPECT_EQ(status(w), QStringLiteral("Count: 3"));
    ASSERT_EQ(w->dbgfooter->count(), 4);
    // The footer's size is one more than the declared length: varchar(50) reads String(51) here,
    // while the field list above shows 50.
    EXPECT_EQ(w->dbgfooter->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("String(51)"));
    EXPECT_EQ(w->dbgfooter->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("32-bit integer"));
    const auto colour = [&](int column) {
        return w->model()->index(0, column).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    // The key column and the required column have background colours of their own. The quantity
    // may be NULL and is not a key, so the model returns no colour for it.
    EXPECT_EQ(colour(0), QColor(192, 220, 192));
    EXPECT_EQ(colour(1), QColor(255, 251, 240));
    EXPECT_FALSE(w->model()->index(0, 2).data(Qt::BackgroundRole).isValid()); // the grid's own
    // Leaving the tab and coming back must bring the record count of 3 again and not keep the
    // field count of 4.
    w->pc->setCurrentWidget(w->tsFields);
    showData(w);
    EXPECT_EQ(status(w), QStringLiteral("Count: 3"));

    // The column chooser refuses to hide every column.
    onModal<QDialog>([this](QDialog *dialog) {
        // Runs while chooseColumns below has its dialog open, which is why it is set up before
        // that call.
        auto *list = dialog->findChild<QListWidget *>();
        auto *ok = dialog->findChild<QPushButton *>();
        ASSERT_TRUE(list && ok);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select columns"));
        EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        // With no column checked, this click shows the message and leaves the dialog open. The
        // second click succeeds with column 1 alone, so column 0 ends up hidden in the grid and
        // the footer.
        ok->click();
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].text, QStringLiteral("At least one column must be visible!"));
        list->item(1)->setCheckState(Qt::Checked);
        ok->click();
    });
    w->chooseColumns();
    EXPECT_TRUE(w->dbg->isColumnHidden(0));
    EXPECT_FALSE(w->dbg->isColumnHidden(1));
    EXPECT_TRUE(w->dbgfooter->isSectionHidden(0));
    m_messages.clear();

    // A second request brings the same window back and loads the structure again.
    const int windows = int(m_main->childWindows().size());
    EXPECT_EQ(open(okTable, m_table), w);
    EXPECT_EQ(m_main->childWindows().size(), windows);
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_P(TableWindowTest, SortsSearchesEditsAndEmpties)
{
    Twnd_welk_Table *w = open(okTable, m_table);
    ASSERT_NE(w, nullptr);
    showData(w);
    const QString smith = QStringLiteral("Smith"), jones = QStringLiteral("Jones");
    const QString arger = QStringLiteral("\u00c4rger");

    // Names: descending first, then ascending; another column starts again descending.
    w->dbgTitleBtnClick(1);
    // The name on top depends on the back end's collation, so it is remembered instead of spelled
    // out. Turning the order round must move it from row 0 to row 2.
    const QString top = cell(w, 0, 1);
    w->dbgTitleBtnClick(1);
    EXPECT_EQ(cell(w, 2, 1), top);
    EXPECT_EQ(cell(w, 0, 1) == jones || cell(w, 0, 1) == arger, true)
        << cell(w, 0, 1).toStdString();
    w->dbgTitleBtnClick(0);
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("3"));

    // The search box takes the current column's field.
    w->dbg->setCurrentIndex(w->model()->index(0, 1));
    // Binds the search box to the name column, which was made current just above; the searches
    // that follow look in that field.
    w->feEnter();
    const struct
    {
        QString text;
        int count;
    } searches[] = {{QStringLiteral("sM"), 1},
                    {QStringLiteral("\u00c4"), 1},
                    {QStringLiteral("x"), 0},
                    {QString(), 3}};
    for (const auto &search : searches) {
        w->fe->setText(search.text);
        // Matching ignores case, so sM finds Smith. Each search replaces the one before it: after
        // x with no rows, the empty text brings all 3 back.
        w->applySearch();
        EXPECT_EQ(w->model()->rowCount(), search.count) << search.text.toStdString();
        EXPECT_EQ(status(w), QStringLiteral("Count: %1").arg(search.count));
    }
    // The last title click sorted this same column descending, so this one turns it round. From
    // here grid row r holds ID r + 1, which the row numbers below rely on.
    w->dbgTitleBtnClick(0); // ID ascending
    ASSERT_EQ(cell(w, 0, 0), QStringLiteral("1"));

    // The apostrophe, the semicolon and the accented letter would break or alter a statement if
    // the value were pasted into it unescaped.
    editCell(w, 1, 1, QStringLiteral("O'Neil; \u00e9"));
    EXPECT_EQ(names(), (QStringList{smith, QStringLiteral("O'Neil; \u00e9"), arger}));

    // A new row counts from the moment it shows; cancelled, it counts no more.
    trigger(w, w->dbnInsert);
    EXPECT_EQ(status(w), QStringLiteral("Count: 4"));
    trigger(w, w->dbnCancel);
    EXPECT_EQ(status(w), QStringLiteral("Count: 3"));
    trigger(w, w->dbnInsert);
    EXPECT_EQ(status(w), QStringLiteral("Count: 4"));
    ASSERT_EQ(w->model()->rowCount(), 4);
    // Set without posting, because the row still lacks its required name. The editCell call on the
    // next line adds the name and posts both values together.
    ASSERT_TRUE(w->model()->setData(w->model()->index(3, 0), QStringLiteral("4"), Qt::EditRole));
    editCell(w, 3, 1, QStringLiteral("New"));
    EXPECT_EQ(status(w), QStringLiteral("Count: 4"));
    EXPECT_EQ(names().size(), 4);

    w->dbg->setCurrentIndex(w->model()->index(0, 0));
    // The deletion asks first, and answer is still true, so the row of Smith goes and the count
    // falls from 4 to 3.
    trigger(w, w->dbnDelete);
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(m_messages.last().kind, MessageKind::Confirmation);
    EXPECT_EQ(status(w), QStringLiteral("Count: 3"));
    EXPECT_FALSE(names().contains(smith));

    m_messages.clear();
    answer = false;
    // Declined, the command must leave the 3 remaining rows in the database. Only the second try,
    // with answer set to true, empties the table.
    trigger(w, w->acEmpty);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, MessageKind::Confirmation);
    EXPECT_EQ(m_messages[0].caption, QStringLiteral("Confirmation"));
    EXPECT_EQ(m_messages[0].text, QStringLiteral("All data will be lost. Continue?"));
    EXPECT_EQ(names().size(), 3);
    answer = true;
    trigger(w, w->acEmpty);
    ASSERT_TRUE(waitForRows(w));
    EXPECT_EQ(status(w), QStringLiteral("Count: 0"));
    EXPECT_TRUE(names().isEmpty());
    // One box for the declined question and one for the accepted one; a third would be an error
    // report.
    EXPECT_EQ(m_messages.size(), 2); // no error
}

TEST_P(TableWindowTest, RecordViewListsTheCurrentRecord)
{
    Twnd_welk_Table *w = open(okTable, m_table);
    ASSERT_NE(w, nullptr);
    showData(w);
    w->dbg->setCurrentIndex(w->model()->index(1, 0)); // ID 2, no quantity
    Tdlg_welk_RecordView view(w->Table);
    // Records are counted from 1, so grid row 1 is record 2. With no rows the number is -1, as the
    // empty table further down shows, and the fields are listed all the same.
    EXPECT_EQ(view.windowTitle(), QStringLiteral("Record View - [2]"));
    ASSERT_EQ(view.List->rowCount(), 4);
    EXPECT_EQ(view.List->item(1, 0)->text(), m_name);
    EXPECT_EQ(view.List->item(1, 1)->text(), QStringLiteral("String(51)"));
    EXPECT_EQ(view.List->item(1, 2)->text(), QStringLiteral("Jones"));
    EXPECT_EQ(view.List->item(2, 2)->text(), QString());
    // One line for each field, ended by CR and LF. The NULL quantity leaves nothing after the
    // equals sign.
    const QString expected
        = QStringLiteral("ID = 2\r\n%1 = Jones\r\n%2 = \r\n%3 = b\r\n").arg(m_name, m_qty, m_code);
    view.Button1Click();
    // Copies a second time, to show that the clipboard text is replaced and not appended to.
    view.Button1Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    view.accept();
    // Showing and closing the dialog must not move the table's current record.
    EXPECT_EQ(w->Table.recNo(), 2);

    exec(QStringLiteral("DELETE FROM %1").arg(q(m_table)));
    refresh(w);
    Tdlg_welk_RecordView empty(w->Table);
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Record View - [-1]"));
    EXPECT_EQ(empty.List->rowCount(), 4);

    // A BLOB shows its size, in the list and on the clipboard, never its bytes; NULL stays empty.
    const char *blob = isPostgres(GetParam())           ? "bytea"
                       : GetParam() == Backend::MariaDB ? "longblob"
                                                        : "blob";
    exec(QStringLiteral("CREATE TABLE %1 (%2 integer, %3 %4)")
             .arg(q(m_nokey), q(QStringLiteral("n")), q(QStringLiteral("b")), QLatin1String(blob)));
    Query insert(&m_data->Database);
    insert.setSql(QStringLiteral("INSERT INTO %1 VALUES (?, ?)").arg(q(m_nokey)));
    // The explicit length is needed because the second byte is zero: without it QByteArray would
    // stop there and hold 1 byte instead of 5.
    insert.setParams({1, QByteArray("a\0\xff\r\n", 5)});
    insert.execSql();
    // A null value that still carries the byte array type, so the parameter is a typed NULL and
    // not an empty array.
    insert.setParams({2, QVariant(QMetaType(QMetaType::QByteArray))});
    insert.execSql();
    Twnd_welk_Table *b = open(okTable, m_nokey);
    ASSERT_NE(b, nullptr);
    showData(b);
    b->dbgTitleBtnClick(0);
    b->dbgTitleBtnClick(0); // ascending: n = 1 first
    b->dbg->setCurrentIndex(b->model()->index(0, 0));
    Tdlg_welk_RecordView bytes(b->Table);
    ASSERT_EQ(bytes.List->rowCount(), 2);
    EXPECT_EQ(bytes.List->item(1, 2)->text(), QStringLiteral("(BLOB, 5 bytes)"));
    bytes.Button1Click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("n = 1\r\nb = (BLOB, 5 bytes)\r\n"));
    b->dbg->setCurrentIndex(b->model()->index(1, 0));
    Tdlg_welk_RecordView null(b->Table);
    EXPECT_EQ(null.List->item(1, 2)->text(), QString());
}

TEST_P(TableWindowTest, RefusedWritesAndAVanishedTableLeaveTheWindowUsable)
{
    // Without a key rows are found by all their values: a row held twice is refused.
    exec(QStringLiteral("CREATE TABLE %1 (%2 varchar(10), %3 integer)")
             .arg(q(m_nokey), q(QStringLiteral("c o")), q(QStringLiteral("n"))));
    exec(QStringLiteral("INSERT INTO %1 VALUES ('a', 1), ('b', 2), ('b', 2)").arg(q(m_nokey)));
    Twnd_welk_Table *w = open(okTable, m_nokey);
    ASSERT_NE(w, nullptr);
    showData(w);
    // The row ('a', 1) occurs once, so its values identify it and the update goes through without
    // a message.
    editCell(w, 0, 1, QStringLiteral("5"));
    EXPECT_TRUE(m_messages.isEmpty());
    // Grid row 2 holds ('b', 2), as does row 1, so a search by all values meets 2 rows. Writing
    // would change both, hence the refusal.
    editCell(w, 2, 1, QStringLiteral("9"));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].text.contains(QLatin1String("2 rows")))
        << m_messages[0].text.toStdString();
    // The refused edit is still pending in the grid and has to be discarded before the window is
    // used further.
    trigger(w, w->dbnCancel);
    EXPECT_EQ(seen(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 2")
                       .arg(q(m_nokey), q(QStringLiteral("n")))),
              QStringList{QStringLiteral("2")});

    // Dropped by another connection: Refresh reports the database's error; the window goes on.
    m_messages.clear();
    {
        Connection other;
        other.setConnectionString(m_cs);
        other.open();
        Query drop(&other);
        drop.setSql(QStringLiteral("DROP TABLE %1").arg(q(m_nokey)));
        drop.execSql();
    }
    refresh(w);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, MessageKind::ApplicationError);
    // The grid is emptied and does not go on showing rows of a table that is gone.
    EXPECT_EQ(w->model()->rowCount(), 0);
    exec(QStringLiteral("CREATE TABLE %1 (%2 varchar(10), %3 integer)")
             .arg(q(m_nokey), q(QStringLiteral("c o")), q(QStringLiteral("n"))));
    exec(QStringLiteral("INSERT INTO %1 VALUES ('z', 1)").arg(q(m_nokey)));
    // The same window reads the new table of that name without being opened again.
    refresh(w);
    EXPECT_EQ(status(w), QStringLiteral("Count: 1"));

    // A view that cannot be written: the database refuses, nothing changes.
    exec(QStringLiteral("CREATE VIEW %1 AS SELECT %2, count(*) AS %3 FROM %4 GROUP BY %2")
             .arg(q(m_view), q(m_qty), q(QStringLiteral("n")), q(m_table)));
    m_messages.clear();
    Twnd_welk_Table *v = open(okView, m_view);
    ASSERT_NE(v, nullptr);
    showData(v);
    // The quantities are 5, NULL and 7. GROUP BY puts the NULL in a group of its own, which makes
    // 3 rows, each with a count of 1.
    EXPECT_EQ(status(v), QStringLiteral("Count: 3"));
    // The structure, read without running the view, types its columns as its rows do.
    ASSERT_EQ(v->FieldList->rowCount(), 2);
    EXPECT_EQ(v->FieldList->item(1, 2)->text(), FieldTypeName(v->Table.fields().at(1), false));
    v->dbgTitleBtnClick(0);
    editCell(v, 0, 1, QStringLiteral("42"));
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, MessageKind::ApplicationError);
    EXPECT_EQ(seen(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 42")
                       .arg(q(m_view), q(QStringLiteral("n")))),
              QStringList{QStringLiteral("0")});
}

TEST_P(TableWindowTest, CellsSetToNullStayApartFromEmptyTexts)
{
    Twnd_welk_Table *w = open(okTable, m_table);
    ASSERT_NE(w, nullptr);
    showData(w);
    EXPECT_EQ(w->acSetNull->text(), QStringLiteral("Set to NULL"));
    EXPECT_EQ(w->acSetNull->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    // Rows in key order: ID 1 code 'a', ID 2 code 'b'. Row 1's code becomes NULL, row 2's ''.
    w->dbgTitleBtnClick(0);
    // The first click on a title sorts descending and the second ascending, so it takes two to
    // reach key order.
    w->dbgTitleBtnClick(0);
    w->dbg->setCurrentIndex(w->model()->index(0, 3));
    w->updateCommands();
    ASSERT_TRUE(w->acSetNull->isEnabled());
    // This changes only the pending row in the grid; the database receives the NULL with the post
    // below.
    trigger(w, w->acSetNull);
    EXPECT_TRUE(w->model()->index(0, 3).data(TableDataModel::NullRole).toBool());
    EXPECT_EQ(cell(w, 0, 3), QString());
    trigger(w, w->dbnPost);
    editCell(w, 1, 3, QString());
    EXPECT_TRUE(m_messages.isEmpty());
    // Fills %1 and %2 only. Each later arg call puts the key value into %3 and the condition into
    // %4, so one text serves both counts.
    const QString count = QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = %3 AND %4")
                              .arg(q(m_table), q(QStringLiteral("ID")));
    EXPECT_EQ(seen(count.arg(QStringLiteral("1"), q(m_code) + QStringLiteral(" IS NULL"))),
              QStringList{QStringLiteral("1")});
    EXPECT_EQ(seen(count.arg(QStringLiteral("2"), q(m_code) + QStringLiteral(" = ''"))),
              QStringList{QStringLiteral("1")});
    EXPECT_FALSE(w->model()->index(1, 3).data(TableDataModel::NullRole).toBool());

    // An editor left empty on a NULL cell keeps the NULL; read again, the NULL shows as one.
    ASSERT_TRUE(w->model()->setData(w->model()->index(0, 3), QString(), Qt::EditRole));
    // Still browsing means that the empty text did not start an edit, so there is nothing to post
    // that could turn the NULL into an empty text.
    EXPECT_EQ(w->Table.state(), DatasetState::Browse);
    refresh(w);
    EXPECT_TRUE(w->model()->index(0, 3).data(TableDataModel::NullRole).toBool());
    EXPECT_FALSE(w->model()->index(1, 3).data(TableDataModel::NullRole).toBool());
    // A required field refuses NULL at the post, as the database says.
    w->dbg->setCurrentIndex(w->model()->index(0, 1));
    // The grid accepts the NULL for the required name. The refusal comes with the post, as the one
    // message, and the cancel then drops the pending edit.
    trigger(w, w->acSetNull);
    trigger(w, w->dbnPost);
    ASSERT_EQ(m_messages.size(), 1);
    trigger(w, w->dbnCancel);
    EXPECT_EQ(names().size(), 3);
}

TEST_P(TableWindowTest, ColumnsFitTheirFirstRowsAndKeepTheUsersWidth)
{
    // Fills the varchar(50) completely with a wide letter, so a column fitted to the whole text
    // would clearly exceed the 40 character limit.
    const QString longName(50, QLatin1Char('W'));
    exec(QStringLiteral("UPDATE %1 SET %2 = '%3' WHERE %4 = 3")
             .arg(q(m_table), q(m_name), longName, q(QStringLiteral("ID"))));
    Twnd_welk_Table *w = open(okTable, m_table);
    ASSERT_NE(w, nullptr);
    w->resize(1200, 600);
    showData(w);
    QHeaderView *header = w->dbg->horizontalHeader();
    ASSERT_EQ(header->count(), 4);
    const QFontMetrics metrics = w->dbg->fontMetrics();
    for (int c = 0; c < header->count(); ++c) {
        // The type label is never cut, and the footer follows the grid.
        EXPECT_GE(header->sectionSize(c), w->dbgfooter->sectionSizeHint(c)) << c;
        EXPECT_EQ(w->dbgfooter->sectionSize(c), header->sectionSize(c)) << c;
    }
    // The long name is held to 40 characters; the short codes give a narrow column.
    EXPECT_LT(header->sectionSize(1), metrics.horizontalAdvance(longName));
    EXPECT_GE(header->sectionSize(1), metrics.averageCharWidth() * 40);
    EXPECT_LT(header->sectionSize(3), header->sectionSize(1));
    // A width the user gave outlives a post and a refresh.
    header->resizeSection(3, 333);
    // Posting and reading again are the two moments at which the columns might be fitted anew; the
    // width of 333 must survive both, in the grid and in the footer.
    editCell(w, 0, 2, QStringLiteral("8"));
    EXPECT_EQ(header->sectionSize(3), 333);
    refresh(w);
    EXPECT_EQ(header->sectionSize(3), 333);
    EXPECT_EQ(w->dbgfooter->sectionSize(3), 333);
}

TEST_P(TableWindowTest, ASlowViewIsReadOnceWhileTheWindowStaysLive)
{
    if (!isPostgres(GetParam()))
        GTEST_SKIP() << "needs a database that can sleep";
    ScratchObjects objects(m_data->Database, GetParam(), "slowview");
    // The sequence serves as a counter for reads: the view calls nextval each time it runs, and
    // PostgreSQL does not take a nextval back on rollback. It is created before the view, which
    // refers to it.
    const QString sequence = objects.name("reads");
    const QString view = objects.name("v");
    objects.create(QStringLiteral("CREATE SEQUENCE %1").arg(q(sequence)),
                   QStringLiteral("DROP SEQUENCE %1").arg(q(sequence)));
    // Every read of the view takes 3 s and counts itself.
    objects.create(QStringLiteral("CREATE VIEW %1 AS SELECT 1 AS s, nextval('%2') AS x "
                                  "FROM pg_sleep(3)")
                       .arg(q(view), q(sequence)),
                   QStringLiteral("DROP VIEW %1").arg(q(view)));
    // A new sequence already reports 1 as last_value although nobody has called it. Looking at
    // is_called turns that into 0, so the result is the number of reads so far.
    const QString reads = QStringLiteral("SELECT CASE WHEN is_called THEN last_value ELSE 0 END "
                                         "FROM %1")
                              .arg(q(sequence));
    Twnd_welk_Table *w = open(okView, view);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->FieldList->rowCount(), 2);
    EXPECT_EQ(seen(reads), QStringList{QStringLiteral("0")}); // the structure runs no view

    // The first pass reads by opening the data tab, the second by Refresh. Each may run the view
    // just once, so after pass n the counter stands at n.
    for (int pass = 1; pass <= 2; ++pass) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, largestGap = 0;
        QTimer ticks;
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            // The timer fires on the window's thread, so a long pause between two ticks is time in
            // which the window could not react. Ticks at 10, 20 and 150 ms give a largest gap of
            // 130, which fails the limit of 100.
            largestGap = std::max(largestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticks.start();
        if (pass == 1)
            w->pc->setCurrentWidget(w->tsData);
        else
            trigger(w, w->acRefresh);
        // No events have been handled since the command, so the states checked here are those set
        // when the read began. After the wait the grid is enabled and Stop disabled again.
        ASSERT_TRUE(w->loading());
        EXPECT_FALSE(w->dbg->isEnabled());
        EXPECT_TRUE(w->acStop->isEnabled());
        EXPECT_FALSE(w->acRefresh->isEnabled());
        EXPECT_EQ(w->cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(w->busyText(), QStringLiteral("Reading the rows..."));
        EXPECT_TRUE(waitForRows(w, 20000));
        ticks.stop();
        // The view sleeps for 3000 ms; the bound lies slightly lower to leave room for clock
        // rounding, and still shows that the wait covered the whole read.
        EXPECT_GE(clock.elapsed(), 2900);
        EXPECT_LT(largestGap, 100) << "pass " << pass;
        RecordProperty(pass == 1 ? "largest_gap_open_ms" : "largest_gap_refresh_ms",
                       int(largestGap));
        EXPECT_TRUE(w->dbg->isEnabled());
        EXPECT_FALSE(w->acStop->isEnabled());
        EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(w->model()->rowCount(), 1);
        EXPECT_EQ(status(w), QStringLiteral("Count: 1"));
        // Column x holds the nextval of this read: 1 in the first pass, 2 in the second. A stale
        // row from the first pass would show up here.
        EXPECT_EQ(cell(w, 0, 1), QString::number(pass));
        EXPECT_EQ(seen(reads), QStringList{QString::number(pass)});
    }
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_P(TableWindowTest, StopEndsASlowReadOnTheServer)
{
    if (!isPostgres(GetParam()))
        GTEST_SKIP() << "needs a database that can sleep";
    ScratchObjects objects(m_data->Database, GetParam(), "stopview");
    const QString view = objects.name("v");
    // The view sleeps for 60 s while the test waits at most 20 s, so the wait can only succeed if
    // the read is cut short and not if it runs to its end.
    objects.create(
        QStringLiteral("CREATE VIEW %1 AS SELECT 1 AS s, 2 AS x FROM pg_sleep(60)").arg(q(view)),
        QStringLiteral("DROP VIEW %1").arg(q(view)));
    Twnd_welk_Table *w = open(okView, view);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->acStop->shortcut(), QKeySequence(Qt::Key_Escape));
    w->pc->setCurrentWidget(w->tsData);
    ASSERT_TRUE(w->loading());
    // While the read holds the connection, the windows' thread is kept off it, and the
    // database is neither closed nor replaced under it.
    EXPECT_THROW(m_data->Database.driver(), LayerError);
    // Brings the main window's commands up to date, so that the next two checks see the effect of
    // the running read.
    m_main->idleUpdate();
    EXPECT_FALSE(m_main->acCloseDB->isEnabled());
    EXPECT_FALSE(m_main->acOpenDB->isEnabled());
    // Another table opened meanwhile is refused with a message, and the connection is not
    // reopened under the read.
    m_main->OpenObject({okTable, QStringLiteral("public"), m_table}, m_table);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages.first().kind, MessageKind::Information);
    m_messages.clear();
    // The refused request must not have ended the read that was already going on.
    EXPECT_TRUE(w->loading());
    QElapsedTimer clock;
    clock.start();
    trigger(w, w->acStop);
    ASSERT_TRUE(waitForRows(w, 20000));
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(w->busyText(), QStringLiteral("Stopped: the read was cancelled."));
    // A stop the user asked for is reported in the window's busy text and does not raise an error
    // box. No partial result is kept: the table is closed and the grid is empty.
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_FALSE(w->Table.active());
    EXPECT_EQ(w->model()->rowCount(), 0);
    EXPECT_TRUE(w->dbg->isEnabled());
    // The session goes on: the connection answers, and the structure loads again.
    Query alive(&m_data->Database);
    alive.setSql(QStringLiteral("SELECT 1"));
    EXPECT_NO_THROW(alive.open());
    w->pc->setCurrentWidget(w->tsFields);
    EXPECT_NO_THROW(w->LoadTableStructure({okView, QStringLiteral("public"), view}));
    EXPECT_EQ(w->FieldList->rowCount(), 2);
}

TEST_P(TableWindowTest, ALargeTableSortsAndSearchesOnTheDatabaseOffTheWindowThread)
{
    ScratchObjects objects(m_data->Database, GetParam(), "bigtw");
    const QString digits = objects.name("digits");
    const QString big = objects.name("big");
    objects.create(QStringLiteral("CREATE TABLE %1 (d integer)").arg(q(digits)),
                   QStringLiteral("DROP TABLE %1").arg(q(digits)));
    objects.create(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY)").arg(q(big)),
                   QStringLiteral("DROP TABLE %1").arg(q(big)));
    for (int d = 0; d < 10; ++d)
        exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(q(digits)).arg(d));
    // One row more than a table window holds: 0 to 10000.
    exec(QStringLiteral("INSERT INTO %1 SELECT a.d * 1000 + b.d * 100 + c.d * 10 + e.d "
                        "FROM %2 a, %2 b, %2 c, %2 e")
             .arg(q(big), q(digits)));
    // Joining the ten digits with themselves four times gives 10 * 10 * 10 * 10 = 10000 rows, 0 to
    // 9999; the digits 1, 2, 3, 4 make 1234, for example. This insert adds the one row that takes
    // the table over the limit, so it is read in pages.
    exec(QStringLiteral("INSERT INTO %1 VALUES (10000)").arg(q(big)));
    Twnd_welk_Table *w = open(okTable, big);
    ASSERT_NE(w, nullptr);
    showData(w);
    ASSERT_TRUE(w->Table.paged());
    EXPECT_EQ(status(w), QStringLiteral("Count: 10001"));

    w->dbgTitleBtnClick(0);
    // With a paged table a title click starts a new read on the database, so the cells may be
    // checked only after waiting. In the small table above the new order is there at once.
    EXPECT_TRUE(w->loading());
    ASSERT_TRUE(waitForRows(w));
    // The order is numeric. Sorted as text, 9999 would be on top.
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("10000"));

    w->dbg->setCurrentIndex(w->model()->index(0, 0));
    w->feEnter();
    w->fe->setText(QStringLiteral("999"));
    w->applySearch();
    EXPECT_TRUE(w->loading());
    ASSERT_TRUE(waitForRows(w));
    // The text is matched from the start of the number: 1999 contains 999 but does not count, so
    // it is 1 + 10 rows.
    EXPECT_EQ(w->model()->rowCount(), 11); // 999 and 9990 to 9999
    EXPECT_EQ(status(w), QStringLiteral("Count: 11"));
    // The search keeps the descending order chosen before it.
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("9999"));
    EXPECT_TRUE(m_messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Backends,
                         TableWindowTest,
                         ::testing::Values(Backend::SqliteNative,
                                           Backend::Postgres,
                                           Backend::MariaDB,
                                           Backend::PgNative),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             // GoogleTest appends this to the test names and accepts only letters,
                             // digits and underscores there, without duplicates.
                             return std::string(backendName(info.param));
                         });

} // namespace
