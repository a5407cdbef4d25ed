#pragma once

#include "scripts/run_outline.h"

#include <QAbstractTableModel>
#include <QTimer>

// The Outline list of an SQL editor window: the rows of a RunOutline, one per statement of the
// last run, updated as the run reports its statements. New rows and changes reach the view a
// few times a second, not once a statement: a script of many short statements runs at the
// speed it ran without the Outline.
class OutlineModel : public QAbstractTableModel
{
public:
    enum Column {
        NumberColumn,
        StatementColumn,
        LineColumn,
        StatusColumn,
        RowsColumn,
        TimeColumn,
        ColumnCount
    };

    explicit OutlineModel(QObject *parent = nullptr);

    const RunOutline &outline() const { return m_outline; }
    void setTextBudget(qsizetype chars) { m_outline.setTextBudget(chars); }

    void clear();
    void started(const SqlStatement &statement, qint64 bufferLine);
    void ended(const StatementOutcome &outcome);
    void notRun(const SqlStatement &statement);
    // Also shows at once what waits to be shown.
    void finish();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant
    headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void changed(int row);
    void publish();

    RunOutline m_outline;
    int m_shown = 0; // rows the view knows of
    int m_changedFrom = -1;
    int m_changedTo = -1;
    QTimer m_publish;
};
