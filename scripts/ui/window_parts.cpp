/*
 * Gives the SQL windows tool bar images and status panels.
 */
#include "scripts/ui/window_parts.h"

#include "shell/ui/main_images.h"
#include "shell/ui/main_window.h"

#include <QLabel>
#include <QStatusBar>

const ImageList &toolbarImages()
{
    if (wnd_welk_Main)
        return wnd_welk_Main->ToolbarImages;
    // Built on the first call without a main window, then kept, so the reference stays valid.
    static const ImageList images = makeToolbarImages();
    return images;
}

QLabel *statusPanel(QStatusBar *bar)
{
    auto *panel = new QLabel(bar);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    return panel;
}
