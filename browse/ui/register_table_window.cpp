/*
 * Registers, under TableWindowClass, a factory that makes a new parentless table window per call.
 */
#include "browse/ui/register_table_window.h"

#include "browse/ui/table_window.h"
#include "common/ui/window_host.h"

void registerTableWindow()
{
    WindowHost::registerChildFactory(QLatin1String(TableWindowClass),
                                     [] { return new Twnd_welk_Table; });
}
