/*
 * Copies the current record of a table into a list of lines and shows them in a modal dialog. The
 * copy is made once in the constructor; the grid and the clipboard text are both built from it, so
 * they agree and the table is not read again while the dialog is open.
 */
#include "browse/ui/record_view.h"

#include "common/ui/window_host.h"
#include "session/table.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

Tdlg_welk_RecordView::Tdlg_welk_RecordView(Table &table, QWidget *parent)
    : QDialog(parent)
{
    // The caption first: a closed table raises here, before anything is shown.
    setWindowTitle(recordViewCaption(table));
    m_lines = recordViewLines(table);
    resize(538, 475);

    auto *layout = new QVBoxLayout(this);
    // The row count is fixed from the copied lines, and the loop below fills each of the three
    // cells in every row.
    List = new QTableWidget(int(m_lines.size()), 3, this);
    List->setHorizontalHeaderLabels(
        {QStringLiteral("Field"), QStringLiteral("Type"), QStringLiteral("Value")});
    List->setColumnWidth(0, 100);
    List->setColumnWidth(1, 125);
    List->setColumnWidth(2, 250);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSortingEnabled(false);
    List->verticalHeader()->hide();
    List->verticalHeader()->setDefaultSectionSize(17);
    for (int r = 0; r < m_lines.size(); ++r) {
        const RecordViewLine &line = m_lines[r];
        const QString texts[3] = {line.field, line.type, line.value};
        for (int c = 0; c < 3; ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            // The tooltip gives the whole text where the column is too narrow for it.
            item->setToolTip(texts[c]);
            List->setItem(r, c, item);
        }
    }
    layout->addWidget(List, 1);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto *bar = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Copy to Clipboard"), this);
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setDefault(true);
    bar->addWidget(Button1);
    bar->addStretch(1);
    bar->addWidget(bOK);
    layout->addLayout(bar);
    connect(Button1, &QPushButton::clicked, this, &Tdlg_welk_RecordView::Button1Click);
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
}

void Tdlg_welk_RecordView::Button1Click()
{
    QGuiApplication::clipboard()->setText(recordViewClipboardText(m_lines));
}

void ShowRecordView(Table &table, QWidget *parent)
{
    WindowHost *host = WindowHost::current();
    // The main window is preferred over the given parent as owner. If both are null, the dialog is
    // left where Qt places it.
    QWidget *owner = host ? host->hostWidget() : parent;
    Tdlg_welk_RecordView dialog(table, owner);
    // For an owner at (100, 100) of 1000 by 800 the centre is (599, 499); a dialog of 538 by 475
    // has its own at (268, 237), so it moves to (331, 262).
    if (owner)
        dialog.move(owner->geometry().center() - dialog.rect().center());
    dialog.exec();
}
