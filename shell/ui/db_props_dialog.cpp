/*
 * Shows a connection's properties in a modal, read-only dialog: a two-column list of names and
 * values above a small box with the connection string. The constructor builds the widgets and
 * leaves them empty; showProperties fills them, and ShowDatabaseProperties does both in turn and
 * returns once the dialog is closed. Both texts go through the masking functions on their way in,
 * so the widgets hold only what those functions return.
 */
#include "shell/ui/db_props_dialog.h"

#include "session/connection_description.h"
#include "session/password_mask.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

Tdlg_welk_Props::Tdlg_welk_Props(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlg_welk_Props"));
    setWindowTitle(QStringLiteral("Database Properties"));
    setModal(true);

    auto *pages = new QTabWidget(this);
    auto *general = new QWidget(pages);
    pages->addTab(general, QStringLiteral(" General "));

    PropList = new QTreeWidget(general);
    PropList->setColumnCount(2);
    PropList->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    PropList->setRootIsDecorated(false);
    PropList->setItemsExpandable(false);
    PropList->setSortingEnabled(false);
    PropList->header()->setSectionsClickable(false);
    PropList->setSelectionMode(QAbstractItemView::SingleSelection);
    PropList->setSelectionBehavior(QAbstractItemView::SelectRows);
    PropList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PropList->setAllColumnsShowFocus(true);
    PropList->setColumnWidth(0, 150);
    PropList->setColumnWidth(1, 200);

    mCS = new QPlainTextEdit(general);
    mCS->setReadOnly(true);
    // Room for three text lines plus 12 pixels: a line spacing of 16 gives 16 * 3 + 12 = 60.
    // Longer strings scroll.
    mCS->setFixedHeight(mCS->fontMetrics().lineSpacing() * 3 + 12);

    auto *pageLayout = new QVBoxLayout(general);
    pageLayout->addWidget(PropList, 1);
    pageLayout->addWidget(mCS);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pages, 1);
    layout->addWidget(buttons);
    setFixedSize(420, 400);
}

void Tdlg_welk_Props::showProperties(const QString &propertiesSource,
                                     const QString &connectionString)
{
    // Removes the rows of an earlier call, so the method can be called again on the same dialog.
    PropList->clear();
    for (const PropertyRow &property : maskedPropertyRows(propertiesSource)) {
        // Naming the tree as parent appends the row and gives the tree ownership of it, so nothing
        // is deleted here.
        auto *row = new QTreeWidgetItem(PropList);
        row->setText(0, property.name);
        row->setText(1, property.value);
    }
    mCS->setPlainText(maskConnectionPasswords(connectionString));
}

void ShowDatabaseProperties(QWidget *parent,
                            const QString &propertiesSource,
                            const QString &connectionString)
{
    Tdlg_welk_Props dialog(parent);
    dialog.showProperties(propertiesSource, connectionString);
    dialog.exec();
}
