#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The text the application's error box shows for the exception being handled
// (call only inside a catch block).
QString currentExceptionText();

// Shows the exception being handled in the application's error box.
void showCurrentException(QWidget *parent);

// Runs a command; any exception that escapes it is shown in the application's error box and
// the program goes on. Every command handler runs through this, so nothing throws through
// the event loop. Returns false when the command failed.
template<typename Fn>
bool guardedCall(QWidget *parent, Fn &&fn)
{
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        showCurrentException(parent);
        return false;
    }
}

// Wraps a command for connect(): connect(action, &QAction::triggered, this, guarded(this, fn)).
template<typename Fn>
auto guarded(QWidget *parent, Fn fn)
{
    return [parent, fn = std::move(fn)]() mutable {
        guardedCall(parent, fn);
    };
}
