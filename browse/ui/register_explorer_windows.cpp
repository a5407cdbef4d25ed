/*
 * Hands the main window two factories: the explorer is created inside the parent it is given, the
 * procedure window without a parent.
 */
#include "browse/ui/register_explorer_windows.h"

#include "browse/ui/object_explorer.h"
#include "browse/ui/proc_window.h"
#include "common/ui/window_host.h"

void registerExplorerWindows()
{
    WindowHost::registerExplorerFactory(
        [](QWidget *parent) { return new Tfrm_welk_ObjectExplorer(parent); });
    WindowHost::registerChildFactory(QLatin1String(ProcWindowClass),
                                     [] { return new Twnd_welk_Proc; });
}
