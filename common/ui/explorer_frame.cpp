/*
 * Passes the parent on to QFrame; the frame starts empty.
 */
#include "common/ui/explorer_frame.h"

ExplorerFrame::ExplorerFrame(QWidget *parent)
    : QFrame(parent)
{}
