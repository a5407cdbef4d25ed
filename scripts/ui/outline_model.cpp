/*
 * Presents a RunOutline as a table while separating what is recorded from what the view has been
 * told. Calls from the run update the outline at once and only start a 100 ms timer; publish()
 * then announces the collected changes and new rows together. Until then m_shown, not the
 * outline's size, is the row count the view sees. finish() publishes without waiting, and clear()
 * resets both sides.
 */
#include "scripts/ui/outline_model.h"

#include "scripts/script_run.h"

#include <algorithm>

OutlineModel::OutlineModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    m_publish.setSingleShot(true);
    m_publish.setInterval(100);
    connect(&m_publish, &QTimer::timeout, this, [this] { publish(); });
}

void OutlineModel::clear()
{
    m_publish.stop();
    beginResetModel();
    m_outline.clear();
    m_shown = 0;
    m_changedFrom = m_changedTo = -1;
    endResetModel();
}

// Widens the one pending range to take in the row: changes to rows 3 and 7 are announced as 3 to
// 7. A row of -1, or one not yet shown, needs no range, since the insertion will show its current
// state.
void OutlineModel::changed(int row)
{
    if (row >= 0 && row < m_shown) {
        m_changedFrom = m_changedFrom < 0 ? row : std::min(m_changedFrom, row);
        m_changedTo = std::max(m_changedTo, row);
    }
    // A running timer is not restarted, or a steady flow of statements would keep putting the
    // update off.
    if (!m_publish.isActive())
        m_publish.start();
}

void OutlineModel::publish()
{
    m_publish.stop();
    // Changes go first, while their rows lie within the count the view knows.
    if (m_changedFrom >= 0) {
        Q_EMIT dataChanged(index(m_changedFrom, 0), index(m_changedTo, ColumnCount - 1));
        m_changedFrom = m_changedTo = -1;
    }
    if (m_outline.size() > m_shown) {
        // The view must still see the old count here, so m_shown grows only after this call. With
        // 10 rows shown and 12 recorded, rows 10 to 11 are inserted.
        beginInsertRows(QModelIndex(), m_shown, m_outline.size() - 1);
        m_shown = m_outline.size();
        endInsertRows();
    }
}

void OutlineModel::started(const SqlStatement &statement, qint64 bufferLine)
{
    m_outline.started(statement, bufferLine);
    changed(-1);
}

void OutlineModel::ended(const StatementOutcome &outcome)
{
    changed(m_outline.ended(outcome));
}

void OutlineModel::notRun(const SqlStatement &statement)
{
    m_outline.notRun(statement);
    changed(-1);
}

// Everything from the returned row to the last shown one is marked as changed; a negative result
// marks nothing. Rows beyond m_shown are covered by the insertion in publish().
void OutlineModel::finish()
{
    const int first = m_outline.finish();
    if (first >= 0 && first < m_shown) {
        m_changedFrom = m_changedFrom < 0 ? first : std::min(m_changedFrom, first);
        m_changedTo = m_shown - 1;
    }
    publish();
}

int OutlineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

int OutlineModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OutlineModel::data(const QModelIndex &index, int role) const
{
    // The outline may already hold rows that have not been announced; they stay hidden here.
    if (!index.isValid() || index.row() >= m_shown)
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
        return entry.statement.span.line > 0 ? QVariant(entry.statement.span.line) : QVariant();
    case StatusColumn:
        return RunOutline::statusText(entry.status);
    case RowsColumn:
        // A negative count leaves the cell empty, while 0 is shown as a real result; the time
        // column follows the same rule.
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
