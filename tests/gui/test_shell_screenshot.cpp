/*
 * Draws the shell's main window and its dialogs into PNG files, but only when an environment
 * variable names the target path. The test opens a connection and three child windows and grabs
 * the main window. It then fills one dialog after the other with sample values and hands each to a
 * helper that shows and grabs it, under a file name with a suffix of its own.
 */
#include "tests/gui/shell_fixture.h"

#include "shell/ui/build_connection_dialog.h"
#include "shell/ui/db_props_dialog.h"
#include "shell/ui/open_dialog.h"
#include "shell/ui/prefs_dialog.h"
#include "shell/ui/shell_controller.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTest>

namespace {

using ShellScreenshot = ShellFixture;

// With the suffix -open, shell.png becomes shell-open.png. The base needs a .png in it, since that
// is the text replaced.
QString shotPath(const QString &base, const char *suffix)
{
    QString path = base;
    return path.replace(QStringLiteral(".png"), QLatin1String(suffix) + QStringLiteral(".png"));
}

void save(QWidget &widget, const QString &path)
{
    widget.show();
    // The wait runs the event loop, so the widget is laid out and painted before grab() copies it.
    QTest::qWait(150);
    // A failed ASSERT ends this helper alone; the test goes on with the next dialog.
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Not a check: draws the shell's dialogs and the main window with three windows on the window
// bar into PNGs named after WELKOR_SHELL_SCREENSHOT, for a person to look at.
TEST_F(ShellScreenshot, DialogsAndWindowBar)
{
    const QString path = qEnvironmentVariable("WELKOR_SHELL_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "set WELKOR_SHELL_SCREENSHOT to a PNG path";

    m_main->resize(900, 560);
    shell().OpenConnection(QStringLiteral("Provider=SQLite;Data Source=")
                           + m_dir.filePath(QStringLiteral("sales.db"))
                           + QStringLiteral(";User ID=admin;Password=secret"));
    open("Twnd_welk_Table", QStringLiteral("customers"));
    open("Twnd_welk_Proc", QStringLiteral("monthly_report_with_a_rather_long_name"));
    ChildWindow *history = open("Twnd_welk_History", QStringLiteral("SQL History"));
    history->subWindow()->setGeometry(120, 60, 420, 260);
    QTest::qWait(150);
    ASSERT_TRUE(m_main->grab().save(path));

    Tdlg_welk_Open open(m_main.get(), QStringLiteral("/nonexistent"));
    open.setSource(QStringLiteral("Provider=SQLite;Data Source=/home/user/sales.db"));
    save(open, shotPath(path, "-open"));

    BuildConnectionDialog build(m_main.get());
    build.setConnectionString(QStringLiteral("Provider=MSDASQL;Driver=PostgreSQL Unicode;"
                                             "Data Source=db.example;Port=5432;"
                                             "Initial Catalog=sales;User ID=admin;"
                                             "Password=secret;Protocol=7.4-0"));
    save(build, shotPath(path, "-build"));
    // The same dialog takes a second string, this time with two servers and with options after the
    // usual names.
    build.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=db1.example:5432,"
                                             "db2.example:5432;Initial Catalog=sales;"
                                             "User ID=admin;Password=secret;sslmode=require;"
                                             "target_session_attrs=read-write"));
    save(build, shotPath(path, "-build-pg"));

    Tdlg_welk_Prefs prefs(m_main.get());
    prefs.setOptions(Options);
    save(prefs, shotPath(path, "-prefs"));

    Tdlg_welk_Props props(m_main.get());
    props.showProperties(m_data->Database.connectionString(),
                         m_data->Database.connectionString() + QStringLiteral("Password=secret;"));
    save(props, shotPath(path, "-props"));
}

} // namespace
