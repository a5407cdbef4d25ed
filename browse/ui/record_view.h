#pragma once

#include "browse/table_props.h"

#include <QDialog>

class QPushButton;
class QTableWidget;
class Table;

// The current record of a table as a list of fields with type and value; copies the record
// to the clipboard as "name = value" lines. Shows only.
class Tdlg_welk_RecordView : public QDialog
{
    Q_OBJECT

public:
    // Reads the table's current record; raises when the table is not open.
    Tdlg_welk_RecordView(Table &table, QWidget *parent = nullptr);

    void Button1Click();
    const QList<RecordViewLine> &lines() const { return m_lines; }

    QTableWidget *List = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *bOK = nullptr;

private:
    QList<RecordViewLine> m_lines;
};

// Builds the record view for the table's current record and shows it modally, centred on the
// main window.
void ShowRecordView(Table &table, QWidget *parent);
