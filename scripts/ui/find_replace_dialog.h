#pragma once

#include "common/ui/text_control.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

// The find-and-replace dialog of the SQL editor and history windows (one per window, used
// for Find and Replace alike). Modeless: the window performs the search when asked.
class FindReplaceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindReplaceDialog(QWidget *parent = nullptr);

    QString findText() const;
    void setFindText(const QString &text);
    QString replaceText() const;
    void setReplaceText(const QString &text);
    bool matchCase() const;
    void setMatchCase(bool on);
    bool wholeWord() const;
    void setWholeWord(bool on);
    bool searchDown() const;
    void setSearchDown(bool down);

    SearchOptions options() const;

    // Shows the dialog (or brings it forward) with the search text selected.
    void showDialog();

Q_SIGNALS:
    void findRequested();
    void replaceRequested(bool all);

private:
    QLineEdit *eFind = nullptr;
    QLineEdit *eReplace = nullptr;
    QCheckBox *cbxMatchCase = nullptr;
    QCheckBox *cbxWholeWord = nullptr;
    QRadioButton *rbUp = nullptr;
    QRadioButton *rbDown = nullptr;
};
