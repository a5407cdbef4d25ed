#pragma once

#include <QDialog>

// The about box: product and version, and the system's name and physical memory.
class Tdlg_welk_About : public QDialog
{
    Q_OBJECT

public:
    explicit Tdlg_welk_About(QWidget *parent = nullptr);
};
