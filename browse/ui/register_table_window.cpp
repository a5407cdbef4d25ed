/*
 * Registers a factory that builds a parentless table window under its class name.
 */
#include "browse/ui/register_table_window.h"

#include "browse/ui/table_window.h"
#include "shell/ui/main_window.h"

void registerTableWindow()
{
    Twnd_welk_Main::registerChildFactory(QLatin1String(TableWindowClass),
                                         [] { return new Twnd_welk_Table; });
}
