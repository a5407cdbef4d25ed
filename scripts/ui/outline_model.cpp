#include "scripts/ui/outline_model.h"

#include "scripts/script_run.h"

OutlineModel::OutlineModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void OutlineModel::clear()
{
    beginResetModel();
    m_outline.clear();
    endResetModel();
}

void OutlineModel::appendRow(const std::function<void()> &add)
{
    const int row = m_outline.size();
    beginInsertRows(QModelIndex(), row, row);
    add();
    endInsertRows();
}

void OutlineModel::rowChanged(int row)
{
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void OutlineModel::started(const SqlStatement &statement, qint64 bufferLine)
{
    appendRow([&] { m_outline.started(statement, bufferLine); });
}

void OutlineModel::ended(const StatementOutcome &outcome)
{
    rowChanged(m_outline.ended(outcome));
}

void OutlineModel::notRun(const SqlStatement &statement)
{
    appendRow([&] { m_outline.notRun(statement); });
}

void OutlineModel::finish()
{
    const int first = m_outline.finish();
    if (first >= 0)
        Q_EMIT dataChanged(index(first, 0), index(m_outline.size() - 1, ColumnCount - 1));
}

int OutlineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_outline.size();
}

int OutlineModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OutlineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_outline.size())
        return {};
    const RunOutline::Entry &entry = m_outline.at(index.row());
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() != StatementColumn && index.column() != StatusColumn;
        return int(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case NumberColumn:
        return entry.statement.number;
    case StatementColumn:
        return entry.firstLine;
    case LineColumn:
        return entry.statement.line > 0 ? QVariant(entry.statement.line) : QVariant();
    case StatusColumn:
        return RunOutline::statusText(entry.status);
    case RowsColumn:
        return entry.rows >= 0 ? QVariant(entry.rows) : QVariant();
    case TimeColumn:
        return entry.milliseconds >= 0
                   ? QVariant(runSeconds(entry.milliseconds) + QStringLiteral(" s"))
                   : QVariant();
    default:
        return {};
    }
}

QVariant OutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NumberColumn:
        return QStringLiteral("#");
    case StatementColumn:
        return QStringLiteral("Statement");
    case LineColumn:
        return QStringLiteral("Line");
    case StatusColumn:
        return QStringLiteral("Status");
    case RowsColumn:
        return QStringLiteral("Rows");
    case TimeColumn:
        return QStringLiteral("Time");
    default:
        return {};
    }
}
