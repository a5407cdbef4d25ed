#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QTreeWidget;

// The database properties dialog: the name=value pairs of the connection and its connection
// string, passwords masked in both.
class Tdlg_welk_Props : public QDialog
{
    Q_OBJECT

public:
    explicit Tdlg_welk_Props(QWidget *parent = nullptr);

    // One row per property line split from `propertiesSource`, in order: the line's name and
    // the value of the first line with that name (ignoring case); then the connection string
    // in mCS.
    void showProperties(const QString &propertiesSource, const QString &connectionString);

    QTreeWidget *PropList = nullptr;
    QPlainTextEdit *mCS = nullptr;
};

// Shows the dialog modally for the properties of `propertiesSource` (the text the connection
// properties were split from) and the connection string as the connection reports it now.
void ShowDatabaseProperties(QWidget *parent,
                            const QString &propertiesSource,
                            const QString &connectionString);
