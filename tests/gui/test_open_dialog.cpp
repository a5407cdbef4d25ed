/*
 * Drives the connection dialogs through their real widgets and checks the state and the strings
 * that come out. One group of tests covers the open dialog, where a source is either a data link
 * file or a connection string, and the enabled controls follow that choice. The other covers the
 * build dialog, which splits a connection string into fields for SQLite, PostgreSQL or ODBC and
 * writes it back. Where a dialog runs modally, a test first registers a handler with onModal, then
 * triggers the dialog, and afterwards checks what the handler captured. Passwords are checked on
 * both sides: masked in what is displayed, real in what is returned.
 */
#include "tests/gui/shell_fixture.h"

#include "common/ui/message_boxes.h"
#include "session/connection_description.h"
#include "shell/ui/build_connection_dialog.h"
#include "shell/ui/open_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected state of the open dialog. The tests fill it by position, so reordering the fields would
// silently change the meaning of each braced list.
struct Rules
{
    bool dataLink;
    bool cbDLF;
    bool bBrowse;
    bool eCS;
    bool bBuild;
    bool ok;
};

// Compares the whole state at once, so a change that fixes one control and upsets another is
// noticed. The two radio buttons share one flag because exactly one must be checked. EXPECT rather
// than ASSERT lets a single run report each control that differs.
void expectRules(const Tdlg_welk_Open &dialog, const Rules &r)
{
    EXPECT_EQ(dialog.rbDLF->isChecked(), r.dataLink);
    EXPECT_EQ(dialog.rbCS->isChecked(), !r.dataLink);
    EXPECT_EQ(dialog.cbDLF->isEnabled(), r.cbDLF);
    EXPECT_EQ(dialog.bBrowse->isEnabled(), r.bBrowse);
    EXPECT_EQ(dialog.eCS->isEnabled(), r.eCS);
    EXPECT_EQ(dialog.bBuild->isEnabled(), r.bBuild);
    EXPECT_EQ(dialog.bOK->isEnabled(), r.ok);
}

class OpenDialogTest : public testing::Test
{
protected:
    // An ASSERT failing here makes GoogleTest skip the test body, so no test runs without its
    // folder. The fixture object is new for each test, which gives each one its own empty folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The space in the folder name also puts paths with spaces through the source strings.
        m_folder = m_dir.filePath(QStringLiteral("Data Links"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
    }
    // Runs even when a test stopped at a failed ASSERT, in which case a handler registered with
    // onModal may still be waiting.
    void TearDown() override { cancelModalHandlers(); }

    QTemporaryDir m_dir;
    QString m_folder;
};

} // namespace

TEST_F(OpenDialogTest, StartsWithAnEmptyConnectionString)
{
    Tdlg_welk_Open dialog(nullptr, m_folder);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Welkor"));
    EXPECT_TRUE(dialog.bOK->isDefault());
    EXPECT_EQ(dialog.cbDLF->currentText(), QString());
    EXPECT_EQ(dialog.eCS->text(), QString());
    // The connection string option is the initial choice, so its box and Build are on and the data
    // link controls are off. OK is off because the string is empty.
    expectRules(dialog, {false, false, false, true, true, false});
}

TEST_F(OpenDialogTest, OptionAndOkRulesFollowTheControls)
{
    Tdlg_welk_Open dialog(nullptr, m_folder);
    dialog.show();
    // Typing real keys, rather than setting the text, checks that OK reacts to user input.
    QTest::keyClicks(dialog.eCS, QStringLiteral("Data Source=a.db"));
    expectRules(dialog, {false, false, false, true, true, true});

    // A filled connection string, then an empty data link file name: OK goes off.
    dialog.rbDLF->click();
    expectRules(dialog, {true, true, true, false, false, false});
    // OK looks at the field of the chosen option: a file name is enough here, though the disabled
    // string box also still holds text.
    dialog.cbDLF->setEditText(QStringLiteral("x.udl"));
    expectRules(dialog, {true, true, true, false, false, true});
    dialog.cbDLF->setEditText(QString());
    expectRules(dialog, {true, true, true, false, false, false});

    // Back to the string, which was kept.
    dialog.rbCS->click();
    expectRules(dialog, {false, false, false, true, true, true});
    EXPECT_EQ(dialog.source(), QStringLiteral("Data Source=a.db"));
    dialog.eCS->clear();
    EXPECT_FALSE(dialog.bOK->isEnabled());
}

TEST_F(OpenDialogTest, SourcesGoInAndComeBackOut)
{
    const struct
    {
        QString source;
        bool dataLink;
        QString shown;
    } cases[] = {
        // A file in the data link folder shows by its own name and comes back whole.
        {QStringLiteral("FILE NAME=") + m_folder + QStringLiteral("/sales.udl"),
         true,
         QStringLiteral("sales.udl")},
        // Elsewhere: the whole name.
        {QStringLiteral("FILE NAME=/srv/links/sales.udl"),
         true,
         QStringLiteral("/srv/links/sales.udl")},
        {QStringLiteral("FILE NAME=") + m_folder + QStringLiteral("/sub/x.udl"),
         true,
         m_folder + QStringLiteral("/sub/x.udl")},
        // Only the exact prefix names a data link file.
        {QStringLiteral("file name=/x.udl"), false, QStringLiteral("file name=/x.udl")},
        {QStringLiteral("Provider=SQLite;Data Source=a.db"),
         false,
         QStringLiteral("Provider=SQLite;Data Source=a.db")},
    };
    // For the first case, the prefix and the folder are removed for display, leaving sales.udl,
    // and source() puts both back. The sub/x.udl case lies below the folder but not directly in
    // it, so its path stays whole.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Tdlg_welk_Open dialog(nullptr, m_folder);
        dialog.setSource(c.source);
        EXPECT_EQ(dialog.rbDLF->isChecked(), c.dataLink);
        EXPECT_EQ(c.dataLink ? dialog.cbDLF->currentText() : dialog.eCS->text(), c.shown);
        EXPECT_TRUE(dialog.bOK->isEnabled());
        // The round trip must be exact, so opening a source and confirming it unchanged does not
        // alter it.
        EXPECT_EQ(dialog.source(), c.source);
    }

    // A bare name typed by the user is taken from the data link folder.
    Tdlg_welk_Open dialog(nullptr, m_folder);
    dialog.rbDLF->click();
    dialog.cbDLF->setEditText(QStringLiteral("new.udl"));
    EXPECT_EQ(dialog.source(),
              QStringLiteral("FILE NAME=") + m_folder + QStringLiteral("/new.udl"));
}

TEST_F(OpenDialogTest, ListsTheDataLinkFilesOfTheFolder)
{
    // The files are created out of order, and before the dialog is built, so the check below
    // covers sorting as well as the filter that leaves out notes.txt.
    for (const char *name : {"b.udl", "a.udl", "notes.txt"}) {
        QFile file(m_folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Tdlg_welk_Open dialog(nullptr, m_folder);
    QStringList items;
    for (int i = 0; i < dialog.cbDLF->count(); ++i)
        items.append(dialog.cbDLF->itemText(i));
    EXPECT_EQ(items, (QStringList{QStringLiteral("a.udl"), QStringLiteral("b.udl")}));
    // A QComboBox by itself selects the first item added to an empty list. The name must still
    // start empty, or the dialog would propose a.udl without the user choosing it.
    EXPECT_EQ(dialog.cbDLF->currentText(), QString());
}

TEST_F(OpenDialogTest, EditConnectionSourceReturnsOnlyOnOk)
{
    // The data link folder of the user (the test's own in test mode).
    const QString folder = dataLinkFolder();
    // EditConnectionSource takes no folder argument, so the source has to lie in the user's data
    // link folder to be shown by its bare name. The test does not create the file.
    const QString source = QStringLiteral("FILE NAME=") + folder + QStringLiteral("/roundtrip.udl");

    QString text = source;
    QString shown;
    // Registered before the call because EditConnectionSource returns only after the dialog has
    // closed. The text shown is copied out here, since the dialog is not available afterwards.
    onModal<Tdlg_welk_Open>([&](Tdlg_welk_Open *dialog) {
        shown = dialog->cbDLF->currentText();
        dialog->bOK->click();
    });
    EXPECT_TRUE(EditConnectionSource(nullptr, text));
    EXPECT_EQ(shown, QStringLiteral("roundtrip.udl"));
    EXPECT_EQ(text, source);

    // Changes both the option and the text before cancelling, so the unchanged result below proves
    // that edits are dropped, not merely that there were none.
    onModal<Tdlg_welk_Open>([](Tdlg_welk_Open *dialog) {
        dialog->rbCS->click();
        dialog->eCS->setText(QStringLiteral("Data Source=other.db"));
        dialog->bCancel->click();
    });
    EXPECT_FALSE(EditConnectionSource(nullptr, text));
    EXPECT_EQ(text, source);
}

TEST_F(OpenDialogTest, BuildComposesTheConnectionString)
{
    Tdlg_welk_Open dialog(nullptr, m_folder);
    dialog.setSource(QStringLiteral("Provider=MSDASQL;Driver=SQLite3;Initial Catalog=/x.db;"
                                    "User ID=u;Password=old"));
    QString preset;
    onModal<BuildConnectionDialog>([&](BuildConnectionDialog *build) {
        // Both fields are joined into one string for a check after the dialog closes. If this
        // handler never ran, preset would stay empty and that check would fail.
        preset = build->eDatabase->text() + QLatin1Char('|') + build->ePassword->text();
        EXPECT_EQ(build->ePassword->echoMode(), QLineEdit::Password);
        // What the dialog shows never holds the password.
        EXPECT_FALSE(build->eResult->text().contains(QLatin1String("old")));
        EXPECT_TRUE(build->eResult->text().contains(QLatin1String("Password=********")));
        // The semicolon is deliberate: it separates keywords in a connection string, so the value
        // has to be written in quotes to survive, as Password="new;one".
        build->ePassword->setText(QStringLiteral("new;one"));
        build->bOK->click();
    });
    // The text box shows the password masked, before and after Build; OK hands on the real one.
    EXPECT_EQ(dialog.eCS->text(),
              QStringLiteral("Provider=MSDASQL;Driver=SQLite3;Initial Catalog=/x.db;"
                             "User ID=u;Password=********"));
    dialog.bBuild->click();
    // The build dialog receives the real password although the text box displays the mask, so
    // Build must start from the source and not from the visible text.
    EXPECT_EQ(preset, QStringLiteral("/x.db|old"));
    EXPECT_EQ(dialog.eCS->text(),
              QStringLiteral("Provider=MSDASQL;Driver=SQLite3;Initial Catalog=/x.db;User ID=u;"
                             "Password=********;"));
    // Compared with the text box above, only the password differs: the mask there, the quoted
    // value here.
    EXPECT_EQ(dialog.source(),
              QStringLiteral("Provider=MSDASQL;Driver=SQLite3;Initial Catalog=/x.db;User ID=u;"
                             "Password=\"new;one\";"));
    EXPECT_TRUE(dialog.bOK->isEnabled());
    // Edits elsewhere in the text keep the password; a password typed over the mask is taken.
    dialog.eCS->setText(
        dialog.eCS->text().replace(QStringLiteral("/x.db"), QStringLiteral("/z.db")));
    EXPECT_TRUE(dialog.source().endsWith(QLatin1String("/z.db;User ID=u;Password=\"new;one\";")));
    dialog.eCS->setText(
        dialog.eCS->text().replace(QStringLiteral("********"), QStringLiteral("p2")));
    // The value p2 has no semicolon, so it is written without quotes, and the earlier password is
    // gone.
    EXPECT_TRUE(dialog.source().endsWith(QLatin1String("User ID=u;Password=p2;")));

    // Cancel leaves the text as it was.
    onModal<BuildConnectionDialog>([](BuildConnectionDialog *build) {
        build->eDatabase->setText(QStringLiteral("/y.db"));
        build->bCancel->click();
    });
    // The box still holds /z.db from the edit above, so finding it afterwards shows that the /y.db
    // entered in the build dialog was discarded.
    dialog.bBuild->click();
    EXPECT_TRUE(dialog.eCS->text().contains(QLatin1String("/z.db")));
}

TEST_F(OpenDialogTest, BuildDialogMasksOtherPasswordsAndLabelsItsFileBox)
{
    BuildConnectionDialog build;
    // Contains two passwords: a plain keyword, and a PWD nested inside the quoted Extended
    // Properties value. Both have to be masked in the extra box.
    build.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=/a.db;Password=s3cret;"
                                             "Mode=Read;Extended Properties=\"PWD=x2;A=1\""));
    const QString shown = build.mExtra->toPlainText();
    EXPECT_FALSE(shown.contains(QLatin1String("s3cret"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("x2"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("Password=********")));
    EXPECT_FALSE(build.eResult->text().contains(QLatin1String("s3cret")));
    EXPECT_TRUE(build.connectionString().contains(QLatin1String("Password=s3cret")));
    EXPECT_TRUE(build.connectionString().contains(QLatin1String("PWD=x2")));
    // Another line added: the masked ones still stand for the real values.
    build.mExtra->setPlainText(shown + QStringLiteral("\nCache=Shared"));
    EXPECT_TRUE(build.connectionString().contains(QLatin1String("Password=s3cret;")));
    // The added line becomes one more keyword at the end of the string, closed by a semicolon.
    EXPECT_TRUE(build.connectionString().endsWith(QLatin1String("Cache=Shared;")));

    // The file box's label shows its mnemonic, and Alt+F goes to the box.
    QLabel *label = nullptr;
    for (QLabel *candidate : build.findChildren<QLabel *>()) {
        // The buddy link is what lets a label's mnemonic move the focus, so the label is found
        // through it and not by its text.
        if (candidate->buddy() == build.eFile)
            label = candidate;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Database &file:"));
    // Selects the SQLite page, which holds the file box. The window must then be shown and active
    // before the key press, as shortcuts and focus depend on that.
    build.cbProvider->setCurrentIndex(0);
    build.show();
    build.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&build));
    // Puts the focus elsewhere first, so that finding it on the file box proves Alt+F moved it.
    build.cbProvider->setFocus();
    QTest::keyClick(&build, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(build.eFile->hasFocus());
}

TEST_F(OpenDialogTest, BuildDialogListsDriversAndTestsTheConnection)
{
    QList<ShownMessage> messages;
    // The list is declared before the handler that refers to it, so it is destroyed after it.
    ScopedMessageHandler capture([&](const ShownMessage &message) {
        messages.append(message);
        return true;
    });
    BuildConnectionDialog build;
    QStringList drivers;
    for (int i = 0; i < build.cbDriver->count(); ++i)
        drivers.append(build.cbDriver->itemText(i));
    // Looks for one entry instead of comparing the whole list, because other drivers may be
    // present. A failure prints what was found.
    EXPECT_TRUE(drivers.contains(QStringLiteral("SQLite3"))) << drivers.join(u',').toStdString();

    // Nothing chosen yet: nothing to test or confirm.
    EXPECT_FALSE(build.bOK->isEnabled());
    EXPECT_FALSE(build.bTest->isEnabled());

    const QString file = m_dir.filePath(QStringLiteral("t.db"));
    build.eFile->setText(file);
    EXPECT_EQ(build.connectionString(),
              QStringLiteral("Provider=SQLite;Data Source=") + file + QLatin1Char(';'));
    // The test creates no t.db beforehand, so the connection test is expected to succeed for a
    // file name that is still new.
    build.bTest->click();
    // ASSERT, because the next lines index into the list and must not run when it is empty.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].kind, MessageKind::Information);
    EXPECT_EQ(messages[0].text, QStringLiteral("Test connection succeeded."));

    // An ODBC driver that is not installed: the driver manager's error.
    build.cbProvider->setCurrentIndex(2);
    build.cbDriver->setEditText(QStringLiteral("No Such Driver"));
    build.bTest->click();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].kind, MessageKind::Error);
    EXPECT_TRUE(messages[1].text.startsWith(QLatin1String("Test connection failed:\n")));
    EXPECT_TRUE(messages[1].text.contains(QLatin1String("No Such Driver")))
        << messages[1].text.toStdString();
}

// PostgreSQL is offered natively before the ODBC drivers; its page writes a native string with
// the host list and the libpq keywords, which opens the server through the list.
TEST_F(OpenDialogTest, BuildDialogWritesTheNativePostgresString)
{
    QList<ShownMessage> messages;
    ScopedMessageHandler capture([&](const ShownMessage &message) {
        messages.append(message);
        return true;
    });
    BuildConnectionDialog build;
    QStringList providers;
    for (int i = 0; i < build.cbProvider->count(); ++i)
        providers.append(build.cbProvider->itemText(i));
    // The order matters as well as the names: the tests choose pages by index, 0 for SQLite, 1 for
    // PostgreSQL and 2 for ODBC.
    EXPECT_EQ(providers.join(u'|'),
              QStringLiteral("SQLite database file|PostgreSQL server (native, libpq)|"
                             "ODBC data source"));

    // Port 1 refuses: the second host takes the connection.
    const QString port = qEnvironmentVariable("WELKOR_PG_PORT");
    const QString hosts = QStringLiteral("127.0.0.1:1,127.0.0.1:")
                          + (port.isEmpty() ? QStringLiteral("5432") : port);
    QString text;
    onModal<BuildConnectionDialog>([&](BuildConnectionDialog *dialog) {
        dialog->cbProvider->setCurrentIndex(1);
        EXPECT_TRUE(dialog->eHosts->isVisibleTo(dialog));
        EXPECT_FALSE(dialog->eFile->isVisibleTo(dialog));
        // Unlike the SQLite page, which keeps OK off until a file is named, this page can be
        // confirmed with its fields still empty.
        EXPECT_TRUE(dialog->bOK->isEnabled());
        QTest::keyClicks(dialog->eHosts, hosts);
        QTest::keyClicks(dialog->ePgDatabase, QStringLiteral("testdb"));
        QTest::keyClicks(dialog->ePgUser, QStringLiteral("tester"));
        QTest::keyClicks(dialog->ePgPassword, QStringLiteral("secret"));
        dialog->cbTargetSession->setCurrentIndex(
            dialog->cbTargetSession->findText(QStringLiteral("read-write")));
        dialog->cbSslMode->setEditText(QStringLiteral("prefer"));
        dialog->mExtra->setPlainText(QStringLiteral("connect_timeout=5"));
        EXPECT_FALSE(dialog->eResult->text().contains(QLatin1String("secret")));
        if (!port.isEmpty()) {
            dialog->bTest->click();
            // value(0) gives a default message when the list is empty, so a missing message fails
            // the comparison instead of reading out of range.
            EXPECT_EQ(messages.value(0).text, QStringLiteral("Test connection succeeded."));
        }
        dialog->bOK->click();
    });
    ASSERT_TRUE(EditConnectionString(nullptr, text));
    // The written order is fixed and does not follow the order of input: sslmode comes before
    // target_session_attrs although it was set later, and the extra keywords come last.
    EXPECT_EQ(text,
              QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=testdb;"
                             "User ID=tester;Password=secret;sslmode=prefer;"
                             "target_session_attrs=read-write;connect_timeout=5;")
                  .arg(hosts));

    // Preset again from what it wrote, or from libpq's own names: the same page and fields.
    for (const QString &preset :
         {text,
          QStringLiteral("Provider=PostgreSQL;host=127.0.0.1,127.0.0.1;port=1,%1;dbname=testdb;"
                         "user=tester;password=secret;sslmode=prefer;"
                         "target_session_attrs=read-write;connect_timeout=5")
              .arg(hosts.section(u':', -1))}) {
        SCOPED_TRACE(preset.toStdString());
        build.setConnectionString(preset);
        EXPECT_EQ(build.cbProvider->currentIndex(), 1);
        EXPECT_EQ(build.eHosts->text(), hosts);
        EXPECT_EQ(build.ePgDatabase->text(), QStringLiteral("testdb"));
        EXPECT_EQ(build.ePgPassword->text(), QStringLiteral("secret"));
        EXPECT_EQ(build.cbTargetSession->currentText(), QStringLiteral("read-write"));
        // Both presets yield the same text, so libpq names such as dbname and user are rewritten
        // as Initial Catalog and User ID.
        EXPECT_EQ(build.connectionString(), text);
    }
    // An ODBC string for PostgreSQL's driver stays on the ODBC page.
    build.setConnectionString(
        QStringLiteral("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=testdb"));
    EXPECT_EQ(build.cbProvider->currentIndex(), 2);
    // The braces only delimit the driver name in the string and are not part of it. The preset
    // names no provider, so MSDASQL is added when the string is written.
    EXPECT_EQ(build.cbDriver->currentText(), QStringLiteral("PostgreSQL Unicode"));
    EXPECT_TRUE(build.connectionString().startsWith(QLatin1String("Provider=MSDASQL;")));
}
