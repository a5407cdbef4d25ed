#pragma once

#include "scripts/run_outline.h"

#include <QAbstractTableModel>

#include <functional>

// The Outline list of an SQL editor window: the rows of a RunOutline, one per statement of the
// last run, updated as the run reports its statements.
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

    void clear();
    void started(const SqlStatement &statement, qint64 bufferLine);
    void ended(const StatementOutcome &outcome);
    void notRun(const SqlStatement &statement);
    void finish();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant
    headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void appendRow(const std::function<void()> &add);
    void rowChanged(int row);

    RunOutline m_outline;
};
