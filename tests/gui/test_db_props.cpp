/*
 * Tests the dialog that lists a connection string as rows of name and value and shows the whole
 * string in a read-only box, with passwords masked in both. Most tests hand showProperties() a
 * fixed string; the last one goes through the shell, once before a connection is open and once
 * after. The rows are copied into plain pairs, so one comparison covers names, values, order and
 * count.
 */
#include "tests/gui/shell_fixture.h"

#include "session/connection_description.h"
#include "shell/ui/db_props_dialog.h"
#include "shell/ui/shell_controller.h"

#include <QAction>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

QList<QPair<QString, QString>> rowsOf(const Tdlg_welk_Props &dialog)
{
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < dialog.PropList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = dialog.PropList->topLevelItem(i);
        rows.append({item->text(0), item->text(1)});
    }
    return rows;
}

using Rows = QList<QPair<QString, QString>>;

} // namespace

// Both arguments get the same text, so this test does not tell which of them feeds the list and
// which the box.
TEST(DatabasePropertiesTest, ListsThePairsWithPasswordsMasked)
{
    const QString text = QStringLiteral("Provider=MSDASQL;Data Source=srv;User ID=sa;"
                                        "Password=s3cret;PWD=other;Initial Catalog=sales");
    Tdlg_welk_Props dialog;
    dialog.showProperties(text, text);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Database Properties"));
    EXPECT_EQ(dialog.findChild<QTabWidget *>()->tabText(0), QStringLiteral(" General "));
    EXPECT_EQ(dialog.PropList->headerItem()->text(0), QStringLiteral("Property"));
    EXPECT_EQ(dialog.PropList->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(dialog.PropList->columnWidth(0), 150);
    EXPECT_EQ(dialog.PropList->columnWidth(1), 200);
    EXPECT_FALSE(dialog.PropList->isSortingEnabled());
    EXPECT_TRUE(dialog.mCS->isReadOnly());

    // The mask has eight stars whatever the password's length: "s3cret" and "other" look the same.
    EXPECT_EQ(rowsOf(dialog),
              (Rows{{QStringLiteral("Provider"), QStringLiteral("MSDASQL")},
                    {QStringLiteral("Data Source"), QStringLiteral("srv")},
                    {QStringLiteral("User ID"), QStringLiteral("sa")},
                    {QStringLiteral("Password"), QStringLiteral("********")},
                    {QStringLiteral("PWD"), QStringLiteral("********")},
                    {QStringLiteral("Initial Catalog"), QStringLiteral("sales")}}));
    EXPECT_EQ(dialog.mCS->toPlainText(),
              QStringLiteral("Provider=MSDASQL;Data Source=srv;User ID=sa;Password=********;"
                             "PWD=********;Initial Catalog=sales"));
}

// The list is split at every ";", also inside quotes or braces. Password="ab;cd" becomes the
// pieces Password="ab and cd", and the second is still part of the password, so its name and value
// are both masked. In the last case the quotes belong to another property: "DSN=d stays visible,
// while PWD=p1 and q" are masked. Rows after the closing quote are shown as usual.
TEST(DatabasePropertiesTest, QuotedPasswordsStayMaskedWhereTheSplitBreaksThem)
{
    struct Case
    {
        const char *text;
        const char *secret; // no row may show any part of it
        Rows rows;
    };
    const QString mask = QStringLiteral("********");
    const Case cases[] = {
        {R"(Data Source=a.db;Password="ab;cd";Mode=Read)",
         "cd",
         {{QStringLiteral("Data Source"), QStringLiteral("a.db")},
          {QStringLiteral("Password"), mask},
          {mask, mask},
          {QStringLiteral("Mode"), QStringLiteral("Read")}}},
        {"Driver=x;PWD={p;q;r};UID=u",
         "q",
         {{QStringLiteral("Driver"), QStringLiteral("x")},
          {QStringLiteral("PWD"), mask},
          {mask, mask},
          {mask, mask},
          {QStringLiteral("UID"), QStringLiteral("u")}}},
        {"Password='x;y=z';Data Source=b.db",
         "y=z",
         {{QStringLiteral("Password"), mask},
          {mask, mask},
          {QStringLiteral("Data Source"), QStringLiteral("b.db")}}},
        {R"(Extended Properties="DSN=d;PWD=p1;q";Mode=Read)",
         "p1",
         {{QStringLiteral("Extended Properties"), QStringLiteral(R"("DSN=d)")},
          {mask, mask},
          {mask, mask},
          {QStringLiteral("Mode"), QStringLiteral("Read")}}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        Tdlg_welk_Props dialog;
        dialog.showProperties(text, text);
        // The exact comparison covers the rows; the secret is then looked for in the box, which
        // shows the string unsplit.
        EXPECT_EQ(rowsOf(dialog), c.rows) << c.text;
        EXPECT_FALSE(dialog.mCS->toPlainText().contains(QString::fromUtf8(c.secret))) << c.text;
    }
}

// The value is found by name without regard to case, so the second row keeps its own spelling,
// "data source", but shows a.db and not b.db.
TEST(DatabasePropertiesTest, ANameTwiceShowsTwoRowsWithTheFirstValue)
{
    const QString text = QStringLiteral("Data Source=a.db;data source=b.db;Mode=Read;");
    Tdlg_welk_Props dialog;
    dialog.showProperties(text, text);
    EXPECT_EQ(rowsOf(dialog),
              (Rows{{QStringLiteral("Data Source"), QStringLiteral("a.db")},
                    {QStringLiteral("data source"), QStringLiteral("a.db")},
                    {QStringLiteral("Mode"), QStringLiteral("Read")},
                    {QString(), QString()}})); // the ";" at the end adds an empty line
}

class DatabasePropertiesShellTest : public ShellFixture
{
};

TEST_F(DatabasePropertiesShellTest, ShowsTheConnectionAsItIsNow)
{
    // Before the first open: both empty.
    Rows before{{QStringLiteral("x"), QStringLiteral("x")}};
    QString connectionText = QStringLiteral("x");
    // Set up before the call that opens the dialog, because that call returns only once the dialog
    // is closed; hence the accept() at the end.
    onModal<Tdlg_welk_Props>([&](Tdlg_welk_Props *dialog) {
        before = rowsOf(*dialog);
        connectionText = dialog->mCS->toPlainText();
        dialog->accept();
    });
    m_main->OpenObject(DbObject());
    EXPECT_TRUE(before.isEmpty());
    EXPECT_EQ(connectionText, QString());

    const QString file = m_dir.filePath(QStringLiteral("p.db"));
    shell().OpenConnection(QStringLiteral("Data Source=%1;Password=pw").arg(file));
    ASSERT_TRUE(m_data->Database.connected());
    m_main->idleUpdate(); // Properties is enabled while the database is open
    Rows rows;
    onModal<Tdlg_welk_Props>([&](Tdlg_welk_Props *dialog) {
        rows = rowsOf(*dialog);
        connectionText = dialog->mCS->toPlainText();
        dialog->accept();
    });
    // A disabled action ignores trigger(), so without the idleUpdate() above no dialog would come.
    m_main->acProps->trigger();
    EXPECT_EQ(rows,
              (Rows{{QStringLiteral("Data Source"), file},
                    {QStringLiteral("Password"), QStringLiteral("********")}}));
    // The string as the open connection reports it.
    EXPECT_EQ(connectionText, m_data->Database.connectionString());
    EXPECT_TRUE(m_messages.isEmpty());
}
