#pragma once

#include <QApplication>

// The program's application object. Commands catch their own errors (guardedCall); this is
// the last net for an exception that still reaches event delivery: it is shown in the
// application's error box and the program goes on.
class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
