#include "shell/ui/open_dialog.h"

#include "common/ui/error_guard.h"
#include "session/connection_description.h"
#include "session/password_mask.h"
#include "shell/main_window_rules.h"
#include "shell/masked_passwords.h"
#include "shell/ui/build_connection_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

Tdlg_welk_Open::Tdlg_welk_Open(QWidget *parent, const QString &dataLinkFolder)
    : QDialog(parent)
    , m_dataLinkFolder(dataLinkFolder)
{
    setObjectName(QStringLiteral("dlg_welk_Open"));
    setWindowTitle(QLatin1String(ProductName));
    setModal(true);

    auto *group = new QGroupBox(QStringLiteral(" Source of Connection "), this);
    rbDLF = new QRadioButton(QStringLiteral("Use Data &Link File"), group);
    cbDLF = new QComboBox(group);
    cbDLF->setEditable(true);
    cbDLF->setInsertPolicy(QComboBox::NoInsert);
    cbDLF->setMinimumWidth(340);
    // The data link files the folder holds now, by their own names.
    const QStringList files
        = QDir(m_dataLinkFolder).entryList({QStringLiteral("*.udl")}, QDir::Files, QDir::Name);
    cbDLF->addItems(files);
    // Filling an empty combo box selects its first item. Index and text are reset so that the
    // field starts blank and no file counts as chosen before the user picks one.
    cbDLF->setCurrentIndex(-1);
    cbDLF->setEditText(QString());
    bBrowse = new QPushButton(QStringLiteral("&Browse..."), group);
    rbCS = new QRadioButton(QStringLiteral("Use &Connection String"), group);
    eCS = new QLineEdit(group);
    eCS->setMinimumWidth(340);
    bBuild = new QPushButton(QStringLiteral("B&uild..."), group);
    rbCS->setChecked(true);

    auto *grid = new QGridLayout(group);
    grid->setColumnMinimumWidth(0, 16);
    grid->addWidget(rbDLF, 0, 0, 1, 3);
    grid->addWidget(cbDLF, 1, 1);
    grid->addWidget(bBrowse, 1, 2);
    grid->addItem(new QSpacerItem(0, 8), 2, 0);
    grid->addWidget(rbCS, 3, 0, 1, 3);
    grid->addWidget(eCS, 4, 1);
    grid->addWidget(bBuild, 4, 2);
    grid->setColumnStretch(1, 1);

    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setDefault(true);
    bOK->setEnabled(false);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The two radio buttons share a parent and so exclude each other; a change of either one
    // toggles rbDLF, and one connection covers both.
    connect(rbDLF, &QRadioButton::toggled, this, [this] {
        applyOptionRule();
        applyOkRule();
    });
    connect(cbDLF, &QComboBox::editTextChanged, this, [this] { applyOkRule(); });
    connect(eCS, &QLineEdit::textChanged, this, [this] { applyOkRule(); });
    connect(bBrowse, &QPushButton::clicked, this, guarded(this, [this] { bBrowseClick(); }));
    connect(bBuild, &QPushButton::clicked, this, guarded(this, [this] { bBuildClick(); }));
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    applyOptionRule();
    applyOkRule();
}

void Tdlg_welk_Open::setSource(const QString &source)
{
    const ConnectionSource parts = splitConnectionSource(source, m_dataLinkFolder);
    if (parts.useDataLink) {
        rbDLF->setChecked(true);
        cbDLF->setEditText(parts.dataLinkName);
    } else {
        setConnectionText(parts.connString);
        rbCS->setChecked(true);
    }
    // setChecked emits no toggled signal when the button already has that state, so the rules are
    // applied here explicitly. They must run before the focus is set, because a disabled widget
    // does not accept focus.
    applyOptionRule();
    applyOkRule();
    // Typing goes into the selected option's text box.
    if (rbDLF->isChecked())
        cbDLF->setFocus();
    else
        eCS->setFocus();
}

QString Tdlg_welk_Open::source() const
{
    return composeConnectionSource(
        rbDLF->isChecked(), cbDLF->currentText(), connectionText(), m_dataLinkFolder);
}

void Tdlg_welk_Open::setConnectionText(const QString &text)
{
    // Both copies change together: connectionText needs the full text that belongs to the masked
    // one on screen. Writing to eCS directly would pair the new text with an old m_connString.
    m_connString = text;
    eCS->setText(maskConnectionPasswords(text));
}

QString Tdlg_welk_Open::connectionText() const
{
    return restoreMaskedPasswords(eCS->text(), m_connString);
}

void Tdlg_welk_Open::applyOptionRule()
{
    const bool dataLink = rbDLF->isChecked();
    cbDLF->setEnabled(dataLink);
    bBrowse->setEnabled(dataLink);
    eCS->setEnabled(!dataLink);
    bBuild->setEnabled(!dataLink);
}

void Tdlg_welk_Open::applyOkRule()
{
    // Only emptiness is tested, on the selected option's text; a single space is enough to enable
    // OK, and a file name is not checked for existence.
    const QString text = rbDLF->isChecked() ? cbDLF->currentText() : eCS->text();
    bOK->setEnabled(!text.isEmpty());
}

QString Tdlg_welk_Open::browseFolder() const
{
    // A name with a path opens the browser in that path's folder: on Windows, "D:/links/sales.udl"
    // gives "D:/links". A bare "sales.udl" gives the data link folder, or an empty string if that
    // folder does not exist, which leaves the starting place to the file dialog.
    const QString name = cbDLF->currentText();
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QFileInfo(name).absolutePath();
    return QDir(m_dataLinkFolder).exists() ? m_dataLinkFolder : QString();
}

void Tdlg_welk_Open::bBrowseClick()
{
    const QString file = QFileDialog::getOpenFileName(this,
                                                      QStringLiteral("Data Link File"),
                                                      browseFolder(),
                                                      QStringLiteral("Data Links (*.udl)"));
    // The name is empty when the user cancels; the text already entered then stays.
    if (!file.isEmpty())
        cbDLF->setEditText(file);
    applyOkRule();
}

void Tdlg_welk_Open::bBuildClick()
{
    // The builder edits a local copy with the passwords restored, so a false result leaves both
    // the field and m_connString as they were.
    QString text = connectionText();
    if (EditConnectionString(this, text))
        setConnectionText(text);
    applyOkRule();
}

// Returns true only after OK; on Cancel the caller's string is left untouched.
bool EditConnectionSource(QWidget *parent, QString &connectionString)
{
    Tdlg_welk_Open dialog(parent, dataLinkFolder());
    dialog.setSource(connectionString);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    connectionString = dialog.source();
    return true;
}
