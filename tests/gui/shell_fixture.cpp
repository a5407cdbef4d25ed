#include "tests/gui/shell_fixture.h"

#include "shell/ui/shell_controller.h"
#include "shell/ui/window_bar.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>

namespace {

// The order matters: saved factories are stored by position here and put back by the same index.
const char *const FakeClasses[]
    = {"Twnd_welk_Query", "Twnd_welk_History", "Twnd_welk_Table", "Twnd_welk_Proc"};

template<typename T>
Twnd_welk_Main::ChildFactory factoryOf()
{
    return [] {
        return new T;
    };
}

} // namespace

namespace {

// Made on first use and owned by the application object, so a QApplication must exist before the
// first call.
QObject &pendingHandlers()
{
    static QObject *owner = new QObject(qApp);
    return *owner;
}

} // namespace

void cancelModalHandlers()
{
    qDeleteAll(pendingHandlers().findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly));
}

// Polls every 10 ms, because the caller is usually blocked inside the dialog's own event loop.
// Each call serves one dialog; after 500 ticks without a match, about 5 s, the next one ends the
// wait silently and fn never runs.
void onModal(const std::function<bool(QWidget *)> &matches, std::function<void(QWidget *)> fn)
{
    auto *timer = new QTimer(&pendingHandlers());
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks, matches, fn] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && matches(modal) && modal->isVisible()) {
            // Stopped before fn, which may turn the event loop itself; a running timer would then
            // call it a second time.
            timer->stop();
            timer->deleteLater();
            fn(modal);
        } else if (++*ticks > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

void settle()
{
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    // A nested loop leaves alone deferred deletes that were posted outside it, so they are
    // delivered here explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShellFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    for (const char *name : FakeClasses)
        m_savedFactories.append(Twnd_welk_Main::childFactory(QLatin1String(name)));
    m_savedExplorer = Twnd_welk_Main::registeredExplorerFactory();
    m_savedHooks = Twnd_welk_Main::hooks();
    m_savedOptions = Options;

    Twnd_welk_Main::hooks() = MainWindowHooks();
    Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Query"),
                                         factoryOf<shell_test::Twnd_welk_Query>());
    Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_History"),
                                         factoryOf<shell_test::Twnd_welk_History>());
    Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Table"),
                                         factoryOf<shell_test::Twnd_welk_Table>());
    Twnd_welk_Main::registerChildFactory(QStringLiteral("Twnd_welk_Proc"),
                                         factoryOf<shell_test::Twnd_welk_Proc>());
    Twnd_welk_Main::registerExplorerFactory({});
    registerShell();
    // In place before start, so boxes shown while the window comes up are recorded too.
    m_capture = std::make_unique<ScopedMessageHandler>([this](const ShownMessage &message) {
        m_messages.append(message);
        return true;
    });
    start();
}

void ShellFixture::TearDown()
{
    // Must come before settle, whose event loop could otherwise fire a handler that refers to
    // locals of the finished test.
    cancelModalHandlers();
    m_main.reset();
    m_data.reset();
    settle();
    m_capture.reset();
    // Bounded by the saved list, so nothing is touched if SetUp ended before filling it.
    for (int i = 0; i < m_savedFactories.size(); ++i) {
        const QString name = QLatin1String(FakeClasses[i]);
        if (m_savedFactories.at(i))
            Twnd_welk_Main::registerChildFactory(name, m_savedFactories.at(i));
        else
            Twnd_welk_Main::unregisterChildFactory(name);
    }
    Twnd_welk_Main::registerExplorerFactory(m_savedExplorer);
    Twnd_welk_Main::hooks() = m_savedHooks;
    Options = m_savedOptions;
}

void ShellFixture::start()
{
    // Before the main window is shown, all options are 0.
    Options = TSessionOptions();
    m_data = std::make_unique<Tdm_welk_Main>(
        m_dir.filePath(QStringLiteral("history.shf")), settingsPath(), keyPath());
    m_main = std::make_unique<Twnd_welk_Main>();
    m_main->show();
    settle();
}

void ShellFixture::stop()
{
    if (m_main) {
        EXPECT_TRUE(m_main->close());
        m_main.reset();
    }
    // Lets windows waiting for deletion go while the data module still exists.
    settle();
    m_data.reset();
}

ShellController &ShellFixture::shell() const
{
    return ShellController::of(*m_main);
}

TMDIButtonGroup &ShellFixture::bar() const
{
    return *shell().MDIBG();
}

QByteArray ShellFixture::settingsBytes() const
{
    // A missing file and an empty one both give an empty array.
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ChildWindow *ShellFixture::open(const char *className, const QString &caption, bool alwaysNew)
{
    return m_main->OpenChild(QLatin1String(className), caption, alwaysNew, 7);
}
