/*
 * Checks what the shell keeps from one run of the program to the next: options, window placement
 * and the list of recent connections with their passwords. The tests drive the real actions and
 * dialogs, then restart the shell and compare what comes back with what was set. A dialog's answer
 * is prepared with onModal before the action that opens it, because the action returns only once
 * the dialog has closed. Messages gather in m_messages, where an empty list means that nothing was
 * reported. The later tests cover opening and closing databases and the child windows around them.
 */
#include "tests/gui/shell_fixture.h"

#include "session/connection_description.h"
#include "session/connection_string.h"
#include "session/settings_store.h"
#include "shell/ui/open_dialog.h"
#include "shell/ui/prefs_dialog.h"
#include "shell/ui/shell_controller.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>

namespace {

using ShellSettingsTest = ShellFixture;

// EXPECT and not ASSERT, so one call reports every option that differs. Options is global and is
// read as the shell left it after its start.
void expectDefaultOptions()
{
    EXPECT_EQ(Options.FormatType, 0);
    EXPECT_EQ(Options.ClearBuffer, 1);
    EXPECT_EQ(Options.OnlyErrors, 0);
    EXPECT_EQ(Options.ExtendBLOB, 0);
    EXPECT_EQ(Options.StopOnError, 0);
    EXPECT_EQ(Options.OpenSQLE, 1);
}

// Answers the connection source dialog with a connection string.
void answerOpenDialog(const QString &connectionString)
{
    // Has to be set up before the action that opens the dialog. The string is captured by value,
    // since the lambda runs after this function has returned.
    onModal<Tdlg_welk_Open>([connectionString](Tdlg_welk_Open *dialog) {
        dialog->rbCS->click();
        dialog->eCS->setText(connectionString);
        dialog->bOK->click();
    });
}

// WELKOR_PG_ODBC with the ADO names the program describes a connection by.
QString postgresConnectionString()
{
    const ConnectionPairs odbc = parseConnectionString(qEnvironmentVariable("WELKOR_PG_ODBC"));
    // An unset variable gives an empty string, by which the caller knows to leave PostgreSQL out.
    if (odbc.isEmpty())
        return {};
    ConnectionPairs ado{{QStringLiteral("Provider"), QStringLiteral("MSDASQL")}};
    // Server, Database, Uid and Pwd get their ADO names in any letter case; other pairs, such as
    // Driver, pass unchanged. Server=h;Uid=u becomes Provider MSDASQL, Data Source h, User ID u,
    // in that order.
    for (const auto &[name, value] : odbc) {
        const auto is = [&](const char *n) {
            return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        };
        const QString adoName = is("Server")     ? QStringLiteral("Data Source")
                                : is("Database") ? QStringLiteral("Initial Catalog")
                                : is("Uid")      ? QStringLiteral("User ID")
                                : is("Pwd")      ? QStringLiteral("Password")
                                                 : name;
        ado.append({adoName, value});
    }
    return joinConnectionString(ado);
}

} // namespace

// The shell starts here without a settings file, so the values come from the program itself.
TEST_F(ShellSettingsTest, FirstStartGivesTheDefaults)
{
    expectDefaultOptions();
    EXPECT_EQ(shell().MRU().count(), 0);
    EXPECT_TRUE(m_main->recentItems().isEmpty());
    EXPECT_EQ(m_main->explorerPanelWidth(), 225);
    EXPECT_TRUE(m_messages.isEmpty());
    // Nothing is written before the program closes.
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(ShellSettingsTest, ColumnFormatAndPlacementSurviveTwoRestarts)
{
    onModal<Tdlg_welk_Prefs>([](Tdlg_welk_Prefs *dialog) {
        EXPECT_FALSE(dialog->cbxFormat->isChecked());
        EXPECT_TRUE(dialog->cbxClearBuffer->isChecked());
        dialog->cbxFormat->setChecked(true);
        dialog->accept();
    });
    m_main->acPrefs->trigger();
    EXPECT_EQ(Options.FormatType, 1);
    // OK writes the options at once.
    EXPECT_TRUE(settingsBytes().contains("FormatType=TRUE"));

    m_main->setGeometry(40, 50, 640, 480);
    m_main->ShowExplorer();
    m_main->setExplorerPanelWidth(300);
    settle();
    // Read back after settle and not taken from the numbers above, since the window system may
    // place the window a little differently.
    const QRect geometry = m_main->geometry();

    // The second restart loads what the first one saved, so a value that shifts with each load and
    // save would show.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        restart();
        EXPECT_EQ(Options.FormatType, 1);
        EXPECT_EQ(Options.ClearBuffer, 1);
        EXPECT_EQ(m_main->geometry(), geometry);
        EXPECT_EQ(m_main->explorerPanelWidth(), 300);
    }
    // Stays false if the dialog never opens, so that fails the test as well.
    bool ticked = false;
    onModal<Tdlg_welk_Prefs>([&](Tdlg_welk_Prefs *dialog) {
        ticked = dialog->cbxFormat->isChecked();
        dialog->accept(); // OK without changes keeps the column format
    });
    m_main->acPrefs->trigger();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(Options.FormatType, 1);
    EXPECT_TRUE(m_messages.isEmpty());
}

// Every check box is switched before the dialog is rejected, so an option that slipped through
// would differ from the copy taken first.
TEST_F(ShellSettingsTest, CancelInPreferencesChangesNothing)
{
    const TSessionOptions before = Options;
    QString hint;
    onModal<Tdlg_welk_Prefs>([&](Tdlg_welk_Prefs *dialog) {
        EXPECT_EQ(dialog->lDesc->text(),
                  QStringLiteral("Move cursor upon options to see item explanation"));
        // The description follows the mouse and keeps the last hint when it leaves.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(dialog->cbxExtendBLOB, &enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(dialog->cbxExtendBLOB, &leave);
        hint = dialog->lDesc->text();
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
            box->toggle();
        dialog->reject();
    });
    m_main->acPrefs->trigger();
    EXPECT_EQ(hint,
              QStringLiteral("Normally first 80 chars of BLOB fields are displayed. This option "
                             "forces to display 128 first chars."));
    EXPECT_EQ(Options.FormatType, before.FormatType);
    EXPECT_EQ(Options.ClearBuffer, before.ClearBuffer);
    EXPECT_EQ(Options.OnlyErrors, before.OnlyErrors);
    EXPECT_EQ(Options.ExtendBLOB, before.ExtendBLOB);
    EXPECT_EQ(Options.StopOnError, before.StopOnError);
    EXPECT_EQ(Options.OpenSQLE, before.OpenSQLE);
    // Cancel does not even create the file, whereas OK writes it at once.
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(ShellSettingsTest, DamagedSettingsFileStartsWithDefaultsSilently)
{
    // Stopped first, since the shell writes its settings when it closes and would replace the
    // damaged file.
    stop();
    QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The broken section header and the raw bytes follow a readable OpenSQLE=N. The start
        // below still expects OpenSQLE as 1, so the readable part of a damaged file is not used
        // either.
        static const char damaged[] = "[Software]\nBrenk\\Welkor\\1.x\\wnd_welk_Main\\OpenSQLE=N\n"
                                      "[broken\n\0\x01\xff";
        // sizeof counts past the zero byte in the middle, where strlen would stop; the 1 taken off
        // is the literal's closing zero.
        file.write(damaged, sizeof damaged - 1);
    }
    start();
    expectDefaultOptions();
    EXPECT_EQ(shell().MRU().count(), 0);
    EXPECT_TRUE(m_messages.isEmpty());
    // The next save replaces the damaged file.
    stop();
    EXPECT_TRUE(m_messages.isEmpty());
    start();
    expectDefaultOptions();
    // A store of its own reads the file from disk, independent of the running shell.
    EXPECT_TRUE(SettingsStore(settingsPath(), keyPath()).storedValuesUsable());
}

TEST_F(ShellSettingsTest, UnreadableSettingsFileStartsWithDefaultsAndClosingGoesOn)
{
    stop();
    // stop() has written the file, which must go before a folder can take its name.
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir().mkpath(settingsPath())); // a folder where the file should be
    start();
    expectDefaultOptions();
    EXPECT_TRUE(m_messages.isEmpty());
    // Saving at close fails: the error is shown and the window closes all the same.
    EXPECT_TRUE(m_main->close());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].text.contains(QLatin1String("Cannot write the settings file")));
}

// A backend is connected through the dialog, looked up in the list and in the file, then connected
// again from the menu after a restart.
TEST_F(ShellSettingsTest, OpenedConnectionIsRememberedWithoutItsPassword)
{
    struct Backend
    {
        const char *name;
        QString connectionString;
        QString password;
        QString caption;
        QString user;
    };
    const QString file = m_dir.filePath(QStringLiteral("odbc.db"));
    const QString pg = postgresConnectionString();
    // What is expected for PostgreSQL is taken out of the same string, so the test fits whatever
    // server the variable names.
    const QList<Backend> backends{
        {"SQLite through ODBC",
         QStringLiteral("Provider=MSDASQL;Driver=SQLite3;Data Source=local;Initial Catalog=%1;"
                        "User ID=me;Password=hunter2;")
             .arg(file),
         QStringLiteral("hunter2"),
         QStringLiteral("[odbc.db] - Welkor"),
         QStringLiteral("User: me  ")},
        {"PostgreSQL",
         pg,
         pairValue(parseConnectionString(pg), QStringLiteral("Password")),
         QStringLiteral("[%1] - Welkor")
             .arg(pairValue(parseConnectionString(pg), QStringLiteral("Initial Catalog"))),
         QStringLiteral("User: %1  ")
             .arg(pairValue(parseConnectionString(pg), QStringLiteral("User ID")))},
    };
    for (const Backend &backend : backends) {
        SCOPED_TRACE(backend.name);
        if (backend.connectionString.isEmpty()) {
            // A missing PostgreSQL is passed over, but where WELKOR_REQUIRE_PG is set it counts as
            // a failure, so it cannot go unnoticed.
            if (qEnvironmentVariableIsSet("WELKOR_REQUIRE_PG"))
                ADD_FAILURE() << "WELKOR_PG_ODBC is not set but WELKOR_REQUIRE_PG is";
            continue;
        }
        restart();
        // The list outlives the restart: in the second turn it already holds the first backend's
        // entry, so later counts are compared with this one.
        const int before = shell().MRU().count();
        answerOpenDialog(backend.connectionString);
        m_main->acOpenDB->trigger();
        ASSERT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
        ASSERT_TRUE(m_data->Database.connected());
        EXPECT_EQ(m_main->windowTitle(), backend.caption);
        EXPECT_EQ(m_main->statusText(0), backend.user);
        EXPECT_FALSE(m_main->explorerPanel()->isHidden());
        // OpenSQLE is on by default: an SQL editor opened, only one.
        EXPECT_NE(m_main->FindChild(QStringLiteral("Twnd_welk_Query"), QString()), nullptr);
        ASSERT_EQ(shell().MRU().count(), before + 1);
        // A new entry goes to the end, so the old count is its index.
        const TMRU entry = shell().MRU().entries()[std::size_t(before)];
        EXPECT_EQ(entry.Description, m_data->ConnectionDescription);
        EXPECT_EQ(entry.ConnString, m_data->Database.connectionString());
        // In memory the password is there, for reconnecting; the file read below must not contain
        // it in plain text.
        EXPECT_TRUE(entry.ConnString.contains(backend.password));
        EXPECT_EQ(m_main->recentItems().size(), before + 1);
        EXPECT_EQ(m_main->recentItems().constLast()->text(), entry.Description);

        const QByteArray stored = settingsBytes();
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_FALSE(stored.contains(backend.password.toUtf8())) << stored.constData();
        EXPECT_TRUE(stored.contains("enc1:")) << stored.constData();

        // Next run: the item is back in the File menu and connects again.
        restart();
        ASSERT_EQ(m_main->recentItems().size(), before + 1);
        EXPECT_FALSE(m_data->Database.connected());
        // Copied before the connection is made, so the caption is compared with the entry as it
        // was read from the file.
        const QString remembered = shell().MRU().entries()[std::size_t(before)].ConnString;
        m_main->recentItems().constLast()->trigger();
        ASSERT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
        EXPECT_TRUE(m_data->Database.connected());
        // The caption describes the string as it was remembered (as the connection reported it).
        QStringList properties;
        EXPECT_EQ(m_main->windowTitle(), captionFor(DescribeConnection(remembered, properties)));
        // ODBC strings read back in ADO names, so the database is named, not "[]".
        EXPECT_NE(m_main->windowTitle(), QStringLiteral("[] - Welkor"));
        EXPECT_EQ(shell().MRU().count(), before + 1);
    }
}

TEST_F(ShellSettingsTest, RecentEntryWhoseDatabaseIsGoneShowsTheErrorAndStays)
{
    const QString folder = m_dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(folder));
    answerOpenDialog(QStringLiteral("Data Source=%1/a.db").arg(folder));
    m_main->acOpenDB->trigger();
    ASSERT_TRUE(m_data->Database.connected());
    ASSERT_EQ(shell().MRU().count(), 1);

    restart();
    // The folder has to go, not just the file: SQLite creates a missing database file but not a
    // missing folder. It goes after the restart, when no connection holds the file open.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    m_main->recentItems().constFirst()->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, MessageKind::ApplicationError);
    EXPECT_TRUE(m_messages[0].text.contains(QLatin1String("unable to open database file")))
        << m_messages[0].text.toStdString();
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
    // The failed attempt's description stays; the list is not changed.
    EXPECT_EQ(m_data->ConnectionDescription, folder + QStringLiteral("/a.db"));
    EXPECT_EQ(shell().MRU().count(), 1);
    EXPECT_EQ(m_main->recentItems().size(), 1);
}

TEST_F(ShellSettingsTest, RecentEntryWhosePasswordCannotBeUnsealedSaysSo)
{
    // Puts the entry in the list without connecting, so a.db need not exist.
    shell().AddMRU(QStringLiteral("a.db"),
                   QStringLiteral("Data Source=%1;Password=s3cr3t")
                       .arg(m_dir.filePath(QStringLiteral("a.db"))),
                   true);
    // Without its key the sealed password cannot be read back. The entry still shows in the menu,
    // and choosing it gives the error.
    ASSERT_TRUE(QFile::remove(keyPath()));
    restart();
    ASSERT_EQ(m_main->recentItems().size(), 1);
    m_main->recentItems().constFirst()->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].kind, MessageKind::ApplicationError);
    EXPECT_TRUE(m_messages[0].text.contains(QLatin1String("could not be unsealed")))
        << m_messages[0].text.toStdString();
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->recentItems().size(), 1);
}

TEST_F(ShellSettingsTest, RecentItemsWaitForRunningScripts)
{
    shell().AddMRU(QStringLiteral("a.db"),
                   QStringLiteral("Data Source=") + m_dir.filePath(QStringLiteral("a.db")),
                   true);
    ASSERT_EQ(m_main->recentItems().size(), 1);
    // Stands for a script at work. The item makes no connection now; the same item works once the
    // count is back to 0.
    m_main->RunningScripts = 1;
    m_main->recentItems().constFirst()->trigger();
    EXPECT_FALSE(m_data->Database.connected());
    m_main->RunningScripts = 0;
    m_main->recentItems().constFirst()->trigger();
    EXPECT_TRUE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("[a.db] - Welkor"));
}

// The same pairs are given once directly and once through a .udl file that holds them, and both
// must lead to the same names.
TEST_F(ShellSettingsTest, OdbcPairsAndDataLinksAreNamedByServerAndDatabase)
{
    const QString file = m_dir.filePath(QStringLiteral("pairs.db"));
    const QString pairs
        = QStringLiteral("Driver={SQLite3};Server=local;Database=%1;Uid=me;Pwd=hunter2;").arg(file);
    const QString udl = m_dir.filePath(QStringLiteral("pairs.udl"));
    {
        QFile link(udl);
        ASSERT_TRUE(link.open(QIODevice::WriteOnly));
        // The layout of a data link file: the [oledb] line, a comment line, then the connection
        // string.
        link.write("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                   + pairs.toUtf8() + "\r\n");
    }
    const QString description = QStringLiteral("\\\\local\\") + file;
    const QString sources[] = {pairs, QStringLiteral("FILE NAME=") + udl};
    for (const QString &source : sources) {
        SCOPED_TRACE(source.toStdString());
        restart();
        answerOpenDialog(source);
        m_main->acOpenDB->trigger();
        ASSERT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
        ASSERT_TRUE(m_data->Database.connected());
        EXPECT_EQ(m_main->windowTitle(), QStringLiteral("[pairs.db] - Welkor"));
        EXPECT_EQ(m_main->statusText(0), QStringLiteral("User: me  "));
        // The history names the database by the same description.
        EXPECT_EQ(m_data->ConnectionDescription, description);
        ASSERT_EQ(m_main->recentItems().size(), 1);
        EXPECT_EQ(m_main->recentItems().constFirst()->text(), description);
        EXPECT_EQ(shell().MRU().entries()[0].Description, description);

        // Closed and reopened from the recent item: the same caption.
        m_main->acCloseDB->trigger();
        m_main->recentItems().constFirst()->trigger();
        ASSERT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
        EXPECT_EQ(m_main->windowTitle(), QStringLiteral("[pairs.db] - Welkor"));
        EXPECT_EQ(shell().MRU().count(), 1);
        m_main->acCloseDB->trigger();
        QFile::remove(settingsPath());
    }
}

TEST_F(ShellSettingsTest, DataLinkFilesOpenAndBadOnesSayWhy)
{
    const QString folder = dataLinkFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString good = folder + QStringLiteral("/welkor-test.udl");
    const QString bad = m_dir.filePath(QStringLiteral("notes.udl"));
    {
        // Both files are closed at the end of this block, which writes their buffered text out
        // before the dialog reads them.
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                   "Provider=SQLite;Data Source="
                   + m_dir.filePath(QStringLiteral("link.db")).toUtf8() + "\r\n");
        QFile other(bad);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("just some notes\n");
    }
    // A failed ASSERT returns from the test at once; the guard removes the data link file in that
    // case too.
    const auto cleanup = qScopeGuard([&] { QFile::remove(good); });

    onModal<Tdlg_welk_Open>([](Tdlg_welk_Open *dialog) {
        dialog->rbDLF->click();
        // The bare file name is enough: the dialog finds it in the data link folder.
        dialog->cbDLF->setEditText(QStringLiteral("welkor-test.udl"));
        dialog->bOK->click();
    });
    m_main->acOpenDB->trigger();
    ASSERT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
    EXPECT_TRUE(m_data->Database.connected());
    // The connection reports the string from the file, with a closing semicolon, and not the
    // file's name.
    EXPECT_EQ(m_data->Database.connectionString(),
              QStringLiteral("Provider=SQLite;Data Source=%1;")
                  .arg(m_dir.filePath(QStringLiteral("link.db"))));
    // Described by the file's own string.
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("[link.db] - Welkor"));
    EXPECT_EQ(shell().MRU().count(), 1);

    answerOpenDialog(QStringLiteral("FILE NAME=") + bad);
    m_main->acOpenDB->trigger();
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0].text, bad + QStringLiteral(" is not a data link file"));
    // The first connection is gone too: it is not restored when the next one fails.
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
}

// The open action gives up the current connection, and Cancel does not bring it back.
TEST_F(ShellSettingsTest, CancelLeavesTheDatabaseClosed)
{
    shell().OpenConnection(QStringLiteral("Data Source=") + m_dir.filePath(QStringLiteral("a.db")));
    ASSERT_TRUE(m_data->Database.connected());
    onModal<Tdlg_welk_Open>([&](Tdlg_welk_Open *dialog) {
        // The dialog starts from the connection's last string.
        EXPECT_TRUE(dialog->eCS->text().contains(m_dir.filePath(QStringLiteral("a.db"))));
        dialog->bCancel->click();
    });
    m_main->acOpenDB->trigger();
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
    // OpenConnection called directly adds nothing to the recent list; opening through the dialog
    // does.
    EXPECT_EQ(shell().MRU().count(), 0);
}

TEST_F(ShellSettingsTest, ClosingTheDatabaseClosesOnlyObjectWindows)
{
    shell().OpenConnection(QStringLiteral("Data Source=") + m_dir.filePath(QStringLiteral("a.db")));
    ASSERT_TRUE(m_data->Database.connected());
    open("Twnd_welk_Table", QStringLiteral("orders"));
    open("Twnd_welk_History", QStringLiteral("SQL History"));
    open("Twnd_welk_Proc", QStringLiteral("p"));
    // A text to be cleared, so the empty status at the end proves something.
    m_main->setStatusText(1, QStringLiteral("x"));
    m_main->idleUpdate(); // Close is enabled while the database is open
    m_main->acCloseDB->trigger();
    settle();
    QStringList left;
    for (ChildWindow *window : m_main->childWindows())
        left.append(window->className());
    left.sort();
    // No line of this test opens the Twnd_welk_Query window: it came with the connection, because
    // OpenSQLE is on by default. The Table and Proc windows are the ones closed.
    EXPECT_EQ(
        left,
        (QStringList{QStringLiteral("Twnd_welk_History"), QStringLiteral("Twnd_welk_Query")}));
    EXPECT_FALSE(m_data->Database.connected());
    EXPECT_EQ(m_main->windowTitle(), QStringLiteral("Welkor"));
    EXPECT_EQ(m_main->statusText(0), QString());
    EXPECT_EQ(m_main->statusText(1), QString());
}

TEST_F(ShellSettingsTest, ChildWindowsOfAKindShareTheirPlacement)
{
    ChildWindow *table = open("Twnd_welk_Table", QStringLiteral("orders"));
    table->subWindow()->setGeometry(30, 40, 300, 200);
    // Closing comes before the next window opens, which then takes the closed one's place.
    table->subWindow()->close();
    settle();
    ChildWindow *other = open("Twnd_welk_Table", QStringLiteral("customers"));
    EXPECT_EQ(other->subWindow()->geometry(), QRect(30, 40, 300, 200));
    // Another kind keeps its own.
    ChildWindow *proc = open("Twnd_welk_Proc", QStringLiteral("p"));
    EXPECT_NE(proc->subWindow()->geometry(), QRect(30, 40, 300, 200));

    // Closed while maximised: the next one opens maximised and restores to the same place.
    other->subWindow()->setGeometry(10, 20, 320, 240);
    // Qt keeps 10, 20, 320, 240 as the normal geometry while the window is maximised, so the size
    // has to be set first.
    other->subWindow()->showMaximized();
    settle();
    restart(); // the main window keeps every child's placement when it closes
    ChildWindow *again = open("Twnd_welk_Table", QStringLiteral("orders"));
    settle();
    EXPECT_TRUE(again->subWindow()->isMaximized());
    again->subWindow()->showNormal();
    EXPECT_EQ(again->subWindow()->geometry(), QRect(10, 20, 320, 240));
}
