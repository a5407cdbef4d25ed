#include "app/table_window_tools.h"
#include "browse/ui/register_explorer_windows.h"
#include "browse/ui/register_table_window.h"
#include "common/huge_page_start.h"
#include "common/ui/error_guard.h"
#include "common/ui/guarded_application.h"
#include "exchange/ui/export_wizard.h"
#include "scripts/history_service.h"
#include "scripts/ui/register_script_windows.h"
#include "session/data_module.h"
#include "shell/command_line.h"
#include "shell/main_window_rules.h"
#include "shell/ui/instance_link.h"
#include "shell/ui/main_window.h"
#include "shell/ui/shell_controller.h"

#include <QDir>

#include <cstdio>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    startWithHugePages(argv);
    // --help and --version answer without a display.
    const StartRequest request = parseStartArguments(argumentsOf(argc, argv), QDir::currentPath());
    switch (request.action) {
    case StartRequest::Action::Help:
        std::fputs(startUsage(QStringLiteral("welkor")).toLocal8Bit().constData(), stdout);
        return 0;
    case StartRequest::Action::Version:
        std::printf("welkor %s\n", WELKOR_VERSION);
        return 0;
    case StartRequest::Action::Error:
        std::fprintf(stderr, "welkor: %s\n", request.error.toLocal8Bit().constData());
        return 2;
    case StartRequest::Action::Run:
        break;
    }
    GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("welkor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WELKOR_VERSION));
    QGuiApplication::setApplicationDisplayName(QLatin1String(StartTitle));

    // The data module lives longer than the main window: the windows reach it to the end.
    Tdm_welk_Main dataModule(defaultHistoryPath());
    // Child window classes, the explorer and the main window's hooks register here, before
    // the main window exists (Twnd_welk_Main::registerChildFactory, hooks()).
    registerScriptWindows();
    registerExplorerWindows();
    registerTableWindow();
    registerTableWindowTools();
    registerExportWizard();
    registerShell();
    int result = 0;
    {
        InstanceLink link;
        const bool named = !request.connectionString.isEmpty() || !request.scripts.isEmpty();
        if (named && link.forward(request))
            return 0; // the running instance opens them
        Twnd_welk_Main mainWindow;
        mainWindow.show();
        const auto open = [&mainWindow](const StartRequest &named) {
            guardedCall(&mainWindow,
                        [&] { ShellController::of(mainWindow).openStartRequest(named); });
        };
        link.listen(open);
        if (named)
            open(request);
        result = QApplication::exec();
    }
    releaseProgramHistory(); // writes what is pending before the data module goes
    return result;
}
