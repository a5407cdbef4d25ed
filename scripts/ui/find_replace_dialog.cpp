/*
 * Builds a small form for the search text, the replacement and the search settings, and does no
 * searching itself. The buttons emit findRequested() or replaceRequested(), and whoever is
 * connected can then read options() and replaceText() to do the work. The widgets themselves hold
 * the state: getters and setters go straight to them, so values last as long as the dialog and can
 * be set while it is hidden.
 */
#include "scripts/ui/find_replace_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

FindReplaceDialog::FindReplaceDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("rd"));
    setWindowTitle(QStringLiteral("Replace"));
    setModal(false);

    eFind = new QLineEdit(this);
    eReplace = new QLineEdit(this);
    auto *findLabel = new QLabel(QStringLiteral("Fi&nd what:"), this);
    // The buddy makes the label's mnemonic, Alt+N here, move the focus to the field.
    findLabel->setBuddy(eFind);
    auto *replaceLabel = new QLabel(QStringLiteral("Re&place with:"), this);
    replaceLabel->setBuddy(eReplace);

    cbxWholeWord = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    cbxMatchCase = new QCheckBox(QStringLiteral("Match &case"), this);
    auto *direction = new QGroupBox(QStringLiteral("Direction"), this);
    // Both radio buttons have the group box as parent, which makes them exclusive: checking one
    // unchecks the other.
    rbUp = new QRadioButton(QStringLiteral("&Up"), direction);
    rbDown = new QRadioButton(QStringLiteral("&Down"), direction);
    rbDown->setChecked(true);
    auto *directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(rbUp);
    directionLayout->addWidget(rbDown);

    auto *bFind = new QPushButton(QStringLiteral("&Find Next"), this);
    bFind->setDefault(true);
    auto *bReplace = new QPushButton(QStringLiteral("&Replace"), this);
    auto *bReplaceAll = new QPushButton(QStringLiteral("Replace &All"), this);
    auto *bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(bFind);
    buttons->addWidget(bReplace);
    buttons->addWidget(bReplaceAll);
    buttons->addWidget(bCancel);
    buttons->addStretch(1);

    auto *grid = new QGridLayout;
    grid->addWidget(findLabel, 0, 0);
    grid->addWidget(eFind, 0, 1);
    grid->addWidget(replaceLabel, 1, 0);
    grid->addWidget(eReplace, 1, 1);
    auto *options = new QVBoxLayout;
    options->addWidget(cbxWholeWord);
    options->addWidget(cbxMatchCase);
    auto *lower = new QHBoxLayout;
    lower->addLayout(options);
    lower->addWidget(direction);
    // Row 2, column 0, one row high and two columns wide, so the options run under both labels and
    // fields.
    grid->addLayout(lower, 2, 0, 1, 2);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    connect(bFind, &QPushButton::clicked, this, &FindReplaceDialog::findRequested);
    connect(bReplace, &QPushButton::clicked, this, [this] { Q_EMIT replaceRequested(false); });
    connect(bReplaceAll, &QPushButton::clicked, this, [this] { Q_EMIT replaceRequested(true); });
    // reject() hides the dialog without deleting it, so the entries are still there when it is
    // shown again.
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString FindReplaceDialog::findText() const
{
    return eFind->text();
}

void FindReplaceDialog::setFindText(const QString &text)
{
    eFind->setText(text);
}

QString FindReplaceDialog::replaceText() const
{
    return eReplace->text();
}

void FindReplaceDialog::setReplaceText(const QString &text)
{
    eReplace->setText(text);
}

bool FindReplaceDialog::matchCase() const
{
    return cbxMatchCase->isChecked();
}

void FindReplaceDialog::setMatchCase(bool on)
{
    cbxMatchCase->setChecked(on);
}

bool FindReplaceDialog::wholeWord() const
{
    return cbxWholeWord->isChecked();
}

void FindReplaceDialog::setWholeWord(bool on)
{
    cbxWholeWord->setChecked(on);
}

bool FindReplaceDialog::searchDown() const
{
    return rbDown->isChecked();
}

// Checks the wanted button instead of passing the flag to rbDown: Qt ignores an attempt to uncheck
// the checked button of an exclusive group, so setChecked(false) would leave Down selected.
void FindReplaceDialog::setSearchDown(bool down)
{
    (down ? rbDown : rbUp)->setChecked(true);
}

SearchOptions FindReplaceDialog::options() const
{
    SearchOptions result;
    result.text = findText();
    result.matchCase = matchCase();
    result.wholeWord = wholeWord();
    result.forward = searchDown();
    return result;
}

void FindReplaceDialog::showDialog()
{
    // show() changes nothing for a dialog that is already visible; raise() and activateWindow()
    // then bring it to the front.
    show();
    raise();
    activateWindow();
    eFind->setFocus();
    eFind->selectAll();
}
