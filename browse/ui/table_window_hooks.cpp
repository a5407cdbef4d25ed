/*
 * Holds the one shared hooks object, built on first use.
 */
#include "browse/ui/table_window_hooks.h"

TableWindowHooks &tableWindowHooks()
{
    static TableWindowHooks hooks;
    return hooks;
}
