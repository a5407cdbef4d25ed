#include "app/table_window_tools.h"
#include "browse/ui/register_explorer_windows.h"
#include "browse/ui/register_table_window.h"
#include "common/huge_page_start.h"
#include "common/ui/guarded_application.h"
#include "exchange/ui/export_wizard.h"
#include "scripts/history_service.h"
#include "scripts/ui/register_script_windows.h"
#include "session/data_module.h"
#include "shell/main_window_rules.h"
#include "shell/ui/main_window.h"
#include "shell/ui/shell_controller.h"

int main(int argc, char **argv)
{
    startWithHugePages(argv);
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
        Twnd_welk_Main mainWindow;
        mainWindow.show();
        result = QApplication::exec();
    }
    releaseProgramHistory(); // writes what is pending before the data module goes
    return result;
}
