#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The connection source dialog: a data link file or a connection string.
class Tdlg_welk_Open : public QDialog
{
    Q_OBJECT

public:
    // `dataLinkFolder` is where bare data link file names live.
    explicit Tdlg_welk_Open(QWidget *parent, const QString &dataLinkFolder);

    // Fills the controls from a source ("FILE NAME=<path>" or a connection string) and
    // applies the option and OK rules.
    void setSource(const QString &source);
    // The source the dialog stands for now (what OK returns).
    QString source() const;

    QRadioButton *rbDLF = nullptr;
    QComboBox *cbDLF = nullptr;
    QPushButton *bBrowse = nullptr;
    QRadioButton *rbCS = nullptr;
    QLineEdit *eCS = nullptr;
    QPushButton *bBuild = nullptr;
    QPushButton *bOK = nullptr;
    QPushButton *bCancel = nullptr;

private:
    void applyOptionRule();
    void applyOkRule();
    void bBrowseClick();
    void bBuildClick();
    QString browseFolder() const;
    // eCS shows the connection string with its passwords masked; the real one is kept here.
    void setConnectionText(const QString &text);
    QString connectionText() const;

    QString m_dataLinkFolder;
    QString m_connString;
};

// Asks for the source of a connection, starting from `connectionString`. True on OK, with
// the new source in `connectionString`; on Cancel the string is left as it was.
bool EditConnectionSource(QWidget *parent, QString &connectionString);
