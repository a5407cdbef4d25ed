#pragma once

#include <QDialog>

// The about box: product and version, the maker's addresses as links, and the system's
// name and physical memory.
class Tdlg_welk_About : public QDialog
{
    Q_OBJECT

public:
    explicit Tdlg_welk_About(QWidget *parent = nullptr);

    static const char *const MailAddress;
    static const char *const Homepage;
};
