/*
 * Supplies tool bar images, the current host's first, and builds status bar panels.
 */
#include "common/ui/window_parts.h"

#include "common/ui/main_images.h"
#include "common/ui/window_host.h"

#include <QLabel>
#include <QStatusBar>

const ImageList &toolbarImages()
{
    if (const WindowHost *host = WindowHost::current())
        return host->ToolbarImages;
    static const ImageList images = makeToolbarImages();
    return images;
}

QLabel *statusPanel(QStatusBar *bar)
{
    auto *panel = new QLabel(bar);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    // Keeps text that looks like markup from being rendered as rich text.
    panel->setTextFormat(Qt::PlainText);
    return panel;
}
