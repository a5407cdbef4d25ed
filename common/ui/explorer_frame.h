#pragma once

#include <QFrame>

// Base of the object explorer frame that lives in the main window's explorer panel. The main
// window creates it once through the registered factory (Twnd_welk_Main::registerExplorerFactory)
// and drives it through these calls.
class ExplorerFrame : public QFrame
{
    Q_OBJECT

public:
    explicit ExplorerFrame(QWidget *parent = nullptr);

    // Right after creation: fills the frame for the first time.
    virtual void initialise() {}
    // Every later ShowExplorer (the explorer command, each successful connect).
    virtual void refresh() {}
    // Whenever the program becomes idle.
    virtual void updateCommands() {}
    // When the database closes: shows that no database is connected.
    virtual void rebuildTree() {}
};
