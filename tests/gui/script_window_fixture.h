/*
 * Gives GUI tests a shown main window whose SQL editor runs scripts against an SQLite file in a
 * temporary folder. Setup replaces state that outlives a single test, namely the child factories,
 * the main window hooks and the session options, and teardown puts the saved values back. A test
 * usually gets an editor, executes a script in it, waits on a nested event loop for the run to end
 * and then reads the result buffer as lines.
 */
#pragma once

#include "common/ui/message_boxes.h"
#include "common/ui/text_control.h"
#include "scripts/history_service.h"
#include "scripts/ui/register_script_windows.h"
#include "scripts/ui/result_buffer_page.h"
#include "scripts/ui/sql_editor_window.h"
#include "session/data_module.h"
#include "shell/ui/main_window.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

// A main window with the real script windows over a data module whose connection is open on
// an SQLite file. Message boxes are recorded and answered with `answer`.
class ScriptWindowFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Saved before registerScriptWindows() replaces them; reading them later would save the
        // fixture's own factories.
        m_savedQuery = Twnd_welk_Main::childFactory(QLatin1String(QueryWindowClass));
        m_savedHistory = Twnd_welk_Main::childFactory(QLatin1String(HistoryWindowClass));
        m_savedHooks = Twnd_welk_Main::hooks();
        Twnd_welk_Main::hooks() = MainWindowHooks();
        registerScriptWindows();
        m_savedOptions = Options;
        Options = TSessionOptions();
        Options.ClearBuffer = 1;
        QFile::remove(defaultAutosavePath());

        m_data = std::make_unique<Tdm_welk_Main>(m_dir.filePath(QStringLiteral("history.shf")));
        m_data->ConnectionDescription = QStringLiteral("test.db");
        m_data->Database.setConnectionString(QStringLiteral("Data Source=")
                                             + m_dir.filePath(QStringLiteral("test.db")));
        m_data->Database.open();
        m_main = std::make_unique<Twnd_welk_Main>();
        m_main->show();
        m_main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    }

    void TearDown() override
    {
        // Reverse order of setup: the window goes first, while the data module it works over still
        // exists.
        m_main.reset();
        releaseProgramHistory();
        m_data.reset();
        restore(QueryWindowClass, m_savedQuery);
        restore(HistoryWindowClass, m_savedHistory);
        Twnd_welk_Main::hooks() = m_savedHooks;
        Options = m_savedOptions;
        QFile::remove(defaultAutosavePath());
    }

    // A new SQL editor, numbered by the main window.
    Twnd_welk_Query *newEditor()
    {
        m_main->acSQLEditor->trigger();
        // EditorCount is read after the trigger, so it already counts the new window. A failed
        // lookup is only recorded, and the caller then gets null.
        auto *window = qobject_cast<Twnd_welk_Query *>(
            m_main->FindChild(QLatin1String(QueryWindowClass),
                              QStringLiteral("SQL Editor #%1").arg(m_main->EditorCount)));
        EXPECT_NE(window, nullptr);
        return window;
    }

    // Puts the script into the editor and presses Execute; returns when the run has ended.
    static void execute(Twnd_welk_Query *window, const QString &script)
    {
        window->Editor->setText(script);
        executeAsIs(window);
    }
    static void executeAsIs(Twnd_welk_Query *window)
    {
        window->updateCommands();
        ASSERT_TRUE(window->acExecute->isEnabled());
        window->acExecute->trigger();
        waitForRun(window);
    }
    // The run goes on off the window thread: waits, with the event loop turning, for its end.
    static void waitForRun(Twnd_welk_Query *window, int timeoutMs = 120000)
    {
        // A run that has already ended sends no further runFinished, so entering the loop would
        // sit out the whole timeout.
        if (!window->running())
            return;
        QEventLoop loop;
        QObject::connect(window, &Twnd_welk_Query::runFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        // Both the signal and the timer quit the loop; only running() tells which one did.
        EXPECT_FALSE(window->running()) << "the run did not end in time";
    }

    static QStringList bufferLines(Twnd_welk_Query *window)
    {
        // Output still pending must reach the buffer before its text is read. An empty buffer
        // gives one empty string, not an empty list.
        window->resultPage().flush();
        return window->Buffer->text().split(QLatin1Char('\n'));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Tdm_welk_Main> m_data;
    std::unique_ptr<Twnd_welk_Main> m_main;
    QList<ShownMessage> m_messages;
    bool answer = true;
    bool cancel = false; // answers Cancel where a box offers it
    // Reads both flags when a box appears, so a test can change them between boxes; cancel wins
    // over answer.
    ScopedMessageHandler m_handler{[this](const ShownMessage &message) {
        m_messages.append(message);
        return cancel ? MessageAnswer::cancel() : MessageAnswer(answer);
    }};

private:
    static void restore(const char *className, const Twnd_welk_Main::ChildFactory &factory)
    {
        // An empty factory means none was registered before, so the name is unregistered again.
        if (factory)
            Twnd_welk_Main::registerChildFactory(QLatin1String(className), factory);
        else
            Twnd_welk_Main::unregisterChildFactory(QLatin1String(className));
    }

    Twnd_welk_Main::ChildFactory m_savedQuery;
    Twnd_welk_Main::ChildFactory m_savedHistory;
    MainWindowHooks m_savedHooks;
    TSessionOptions m_savedOptions;
};
