/*
 * Registers two window class names with the main window, each with a factory that builds a new
 * window on every call and returns it.
 */
#include "scripts/ui/register_script_windows.h"

#include "scripts/ui/history_window.h"
#include "scripts/ui/sql_editor_window.h"
#include "shell/ui/main_window.h"

void registerScriptWindows()
{
    Twnd_welk_Main::registerChildFactory(QLatin1String(QueryWindowClass),
                                         [] { return new Twnd_welk_Query; });
    Twnd_welk_Main::registerChildFactory(QLatin1String(HistoryWindowClass),
                                         [] { return new Twnd_welk_History; });
}
