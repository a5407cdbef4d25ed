#pragma once

class ImageList;
class QLabel;
class QStatusBar;

// Pieces the SQL editor and query history windows share.

// The main window's tool bar images, or a set of our own for a window used without it.
const ImageList &toolbarImages();
// A sunken plain-text panel for the window's status bar.
QLabel *statusPanel(QStatusBar *bar);
