/*
 * Hands events to QApplication and turns an exception that escapes their handlers into an error
 * box and a false result.
 */
#include "common/ui/guarded_application.h"

#include "common/ui/error_guard.h"

GuardedApplication::GuardedApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException(activeWindow());
        return false;
    }
}
