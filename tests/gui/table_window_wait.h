#pragma once

#include "browse/ui/table_window.h"

#include <QElapsedTimer>
#include <QTest>

// Lets the event loop turn until the table window has read its rows (or the time is up);
// true when it has.
inline bool waitForRows(Twnd_welk_Table *window, int milliseconds = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (window->loading() && clock.elapsed() < milliseconds)
        QTest::qWait(5);
    return !window->loading();
}
