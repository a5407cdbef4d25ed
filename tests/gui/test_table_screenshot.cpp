/*
 * Builds a small SQLite database in a temporary folder, opens its table in a real main window and
 * saves two grabs of that window: the structure tab, then the rows with a sorted column and a
 * selected cell. Without the environment variable the test is skipped before anything is created.
 * The factory for table windows is shared by the whole process, so the earlier one is fetched
 * first and put back once the windows are gone.
 */
#include "browse/ui/register_table_window.h"
#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window.h"
#include "session/data_module.h"
#include "shell/ui/main_window.h"
#include "tests/gui/table_window_wait.h"

#include <QMdiSubWindow>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Not a check: draws a table window on an SQLite database (Fields tab and Data tab) into PNGs
// named after WELKOR_TABLE_SCREENSHOT, for a person to look at.
TEST(TableWindowScreenshot, FieldsAndData)
{
    const QString path = qEnvironmentVariable("WELKOR_TABLE_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "set WELKOR_TABLE_SCREENSHOT to a PNG path";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto saved = Twnd_welk_Main::childFactory(QLatin1String(TableWindowClass));
    registerTableWindow();
    {
        // Declared before the main window, so it is destroyed after it and the window never
        // outlives its connection.
        Tdm_welk_Main data(dir.filePath(QStringLiteral("history.shf")));
        data.Database.setConnectionString(QStringLiteral("Data Source=")
                                          + dir.filePath(QStringLiteral("sales.db")));
        data.Database.open();
        for (const char *sql :
             {"CREATE TABLE customers (id integer PRIMARY KEY, name varchar(50) NOT NULL, "
              "city varchar(30) DEFAULT 'Paris', credit numeric(10,2), photo blob, "
              "\"sign up\" date)",
              "CREATE UNIQUE INDEX ux_customers_name ON customers (name)",
              "INSERT INTO customers VALUES (1, 'Smith', 'Paris', 1200.5, NULL, '2021-03-04'), "
              "(2, 'Jones', 'Lyon', NULL, x'89504e47', '2022-11-30'), "
              "(3, '\u00c4rger & S\u00f6hne', 'M\u00fcnchen', 75, NULL, NULL)"}) {
            Query query(&data.Database);
            // The literals hold non-ASCII letters, so they are decoded as UTF-8 instead of
            // Latin-1.
            query.setSql(QString::fromUtf8(sql));
            query.execSql();
        }
        Twnd_welk_Main main;
        main.resize(1000, 600);
        main.show();
        main.OpenObject({okTable, QString(), QStringLiteral("customers")},
                        QStringLiteral("customers"));
        auto *window = qobject_cast<Twnd_welk_Table *>(
            main.FindChild(QLatin1String(TableWindowClass), QStringLiteral("customers")));
        ASSERT_NE(window, nullptr);
        window->subWindow()->showMaximized();
        QTest::qWait(150);
        // QString::replace changes the string in place; the copy keeps path whole for the second
        // picture. With t.png the files are t-fields.png and t.png.
        QString fields = path;
        ASSERT_TRUE(main.grab().save(
            fields.replace(QStringLiteral(".png"), QStringLiteral("-fields.png"))));
        window->pc->setCurrentWidget(window->tsData);
        ASSERT_TRUE(waitForRows(window));
        window->dbgTitleBtnClick(1);
        window->dbg->setCurrentIndex(window->model()->index(1, 1));
        QTest::qWait(150);
        ASSERT_TRUE(main.grab().save(path));
    }
    if (saved)
        Twnd_welk_Main::registerChildFactory(QLatin1String(TableWindowClass), saved);
    else
        Twnd_welk_Main::unregisterChildFactory(QLatin1String(TableWindowClass));
}

} // namespace
