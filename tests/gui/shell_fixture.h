#pragma once

#include "common/ui/child_window.h"
#include "common/ui/message_boxes.h"
#include "session/data_module.h"
#include "shell/ui/main_window.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class ShellController;
class TMDIButtonGroup;

namespace shell_test {

// Child windows under the class names the shell knows, keeping their placement under the
// path their kind uses.
class FakeWindow : public ChildWindow
{
    Q_OBJECT

public:
    QString path;
    QString placementPath() const override { return path; }
};

class Twnd_welk_Query : public FakeWindow
{
    Q_OBJECT

public:
    Twnd_welk_Query() { path = QStringLiteral("wnd_welk_Query"); }
};

class Twnd_welk_History : public FakeWindow
{
    Q_OBJECT

public:
    Twnd_welk_History() { path = QStringLiteral("wnd_welk_History"); }
};

class Twnd_welk_Table : public FakeWindow
{
    Q_OBJECT

public:
    Twnd_welk_Table() { path = QStringLiteral("wnd_welk_Table"); }
};

class Twnd_welk_Proc : public FakeWindow
{
    Q_OBJECT

public:
    Twnd_welk_Proc() { path = QStringLiteral("wnd_welk_Proc"); }
};

} // namespace shell_test

// Runs `fn` on the next modal dialog of type T as soon as it shows (gives up after 5 s).
void onModal(const std::function<bool(QWidget *)> &matches, std::function<void(QWidget *)> fn);
// Drops the handlers that have not run yet (they may refer to a finished test's locals).
void cancelModalHandlers();

template<typename T>
void onModal(std::function<void(T *)> fn)
{
    onModal([](QWidget *w) { return qobject_cast<T *>(w) != nullptr; },
            [fn = std::move(fn)](QWidget *w) { fn(static_cast<T *>(w)); });
}

// Runs the event loop for a moment and lets closed windows go.
void settle();

// The program as it runs: the shell plugged into a main window over a data module whose
// settings live in a temporary folder. Message boxes are recorded (and answered Yes).
class ShellFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the data module and the main window and shows it.
    void start();
    // Closes the main window as the user would and ends the run (main window, data module).
    void stop();
    void restart()
    {
        stop();
        start();
    }

    ShellController &shell() const;
    TMDIButtonGroup &bar() const;
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("config/Welkor.ini")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("config/secret.key")); }
    QByteArray settingsBytes() const;
    ChildWindow *open(const char *className, const QString &caption, bool alwaysNew = false);

    QTemporaryDir m_dir;
    std::unique_ptr<Tdm_welk_Main> m_data;
    std::unique_ptr<Twnd_welk_Main> m_main;
    QList<ShownMessage> m_messages;

private:
    QList<Twnd_welk_Main::ChildFactory> m_savedFactories;
    Twnd_welk_Main::ExplorerFactory m_savedExplorer;
    MainWindowHooks m_savedHooks;
    TSessionOptions m_savedOptions;
    std::unique_ptr<ScopedMessageHandler> m_capture;
};
