#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QTreeWidget;

// The database properties dialog: the name=value pairs of the connection and its connection
// string, passwords masked in both.
class Tdlg_welk_Props : public QDialog
{
    Q_OBJECT

public:
    explicit Tdlg_welk_Props(QWidget *parent = nullptr);

    // One row per line, in order: the line's name and the value of the first line with that
    // name (ignoring case); then the connection string in mCS.
    void showProperties(const QStringList &properties, const QString &connectionString);

    QTreeWidget *PropList = nullptr;
    QPlainTextEdit *mCS = nullptr;
};

// Shows the dialog modally for the connection properties and the connection string as the
// connection reports it now.
void ShowDatabaseProperties(QWidget *parent,
                            const QStringList &properties,
                            const QString &connectionString);
