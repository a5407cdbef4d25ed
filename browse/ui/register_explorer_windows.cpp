/*
 * Hands the main window class two factories: one builds the explorer inside a given parent, the
 * other a parentless procedure window.
 */
#include "browse/ui/register_explorer_windows.h"

#include "browse/ui/object_explorer.h"
#include "browse/ui/proc_window.h"
#include "shell/ui/main_window.h"

void registerExplorerWindows()
{
    Twnd_welk_Main::registerExplorerFactory(
        [](QWidget *parent) { return new Tfrm_welk_ObjectExplorer(parent); });
    Twnd_welk_Main::registerChildFactory(QLatin1String(ProcWindowClass),
                                         [] { return new Twnd_welk_Proc; });
}
