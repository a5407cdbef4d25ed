/*
 * Translates between grid cells, counted from 0, and a table's records, counted from 1. A read
 * first asks whether the row is the one in the edit buffer and takes the value from there,
 * otherwise from the record with that number. Writes all pass through one function that puts the
 * row into edit state, makes the change and reports a refusal by signal. While detached or closed,
 * the model answers as empty without reading rows or fields.
 */
#include "browse/ui/table_data_model.h"

#include "browse/table_props.h"
#include "common/ui/theme.h"
#include "session/db_error.h"
#include "session/field_value.h"
#include "session/table.h"

#include <QGuiApplication>
#include <QPalette>

#include <QBrush>
#include <QColor>

TableDataModel::TableDataModel(Table &table, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{}

void TableDataModel::detach()
{
    // The flag changes inside the reset, so the view asks for the size again afterwards, gets 0
    // rows and 0 columns, and has no cell left to read.
    beginResetModel();
    m_detached = true;
    endResetModel();
}

bool TableDataModel::attached() const
{
    return !m_detached && m_table.active();
}

void TableDataModel::reload()
{
    beginResetModel();
    endResetModel();
}

void TableDataModel::refreshValues()
{
    // An empty grid has no last cell to name in the signal.
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    Q_EMIT headerDataChanged(Qt::Vertical, 0, std::max(0, rowCount() - 1));
}

int TableDataModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !attached())
        return 0;
    // With 10 records and one being appended the grid has 11 rows; the new one is row 10.
    return m_table.recordCount() + (m_table.state() == DatasetState::Insert ? 1 : 0);
}

int TableDataModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !attached())
        return 0;
    return m_table.fieldCount();
}

bool TableDataModel::isNullAt(const QModelIndex &index) const
{
    try {
        if (isBufferRow(index.row()))
            return const_cast<Table &>(m_table).isNull(index.column());
        return !m_table.valueAt(index.row() + 1, index.column()).isValid();
    } catch (const DbError &) {
        // A failed read counts as not NULL, so data() goes on to read the text and deals with the
        // error there.
        return false;
    }
}

// While record 3 is edited the buffer row is 2. While a record is appended to 10 others it is row
// 10, just past the stored ones. In other states no row uses the buffer.
bool TableDataModel::isBufferRow(int row) const
{
    switch (m_table.state()) {
    case DatasetState::Insert:
        return row == m_table.recordCount();
    case DatasetState::Edit:
        return row + 1 == m_table.recNo();
    default:
        return false;
    }
}

QVariant TableDataModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !attached() || index.column() >= m_table.fieldCount())
        return {};
    if (role == NullRole)
        return isNullAt(index);
    if (role == Qt::BackgroundRole) {
        // The colour depends on the field and the key names alone, so it is the same down the
        // whole column.
        switch (columnColour(m_table.fields().at(index.column()), m_keys)) {
        case ColumnColour::Key:
            return QBrush(themedBackground(QColor(192, 220, 192), QGuiApplication::palette()));
        case ColumnColour::Required:
            return QBrush(themedBackground(QColor(255, 251, 240), QGuiApplication::palette()));
        case ColumnColour::Plain:
            return {};
        }
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    try {
        // A NULL gives an empty text here; the delegate tells it from a real empty text by
        // NullRole.
        if (isNullAt(index))
            return QString();
        const FieldDef &field = m_table.fields().at(index.column());
        if (isBlobEditorType(field.type) && !isMemoType(field.type)) {
            // Binary content is for the BLOB editor, not for a grid cell.
            const QVariant v = isBufferRow(index.row())
                                   ? const_cast<Table &>(m_table).value(index.column())
                                   : m_table.valueAt(index.row() + 1, index.column());
            return v.isNull() ? QString() : QStringLiteral("(BLOB)");
        }
        if (isBufferRow(index.row()))
            return const_cast<Table &>(m_table).text(index.column());
        return m_table.textAt(index.row() + 1, index.column());
    } catch (const ValueError &e) {
        // A value that cannot be shown as text puts its error into its own cell; the other cells
        // are not affected.
        return e.message();
    } catch (const DbError &) {
        return {}; // the table went away: the next refresh says why
    }
}

QVariant TableDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !attached())
        return {};
    if (orientation == Qt::Horizontal)
        return section < m_table.fieldCount() ? m_table.fields().at(section).name : QVariant();
    // The row indicator: the current record, and a star for the one being appended.
    if (isBufferRow(section) && m_table.state() == DatasetState::Insert)
        return QStringLiteral("*");
    // The append case has returned above, so this marks a record under edit.
    if (isBufferRow(section))
        return QStringLiteral("I");
    return section + 1 == m_table.recNo() ? QStringLiteral("\u25b6") : QString();
}

Qt::ItemFlags TableDataModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && attached() && m_table.canModify()
        && index.column() < m_table.fieldCount()) {
        const FieldDef &field = m_table.fields().at(index.column());
        // Memo fields count as BLOB editor types too, so they show their text in the grid but are
        // not typed into there.
        if (!field.readOnly && !isBlobEditorType(field.type))
            f |= Qt::ItemIsEditable;
    }
    return f;
}

bool TableDataModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !attached())
        return false;
    // An editor left empty on a NULL cell keeps the NULL; only Set to NULL makes one.
    if (value.toString().isEmpty() && isNullAt(index))
        return true;
    return write(index, [&] { m_table.setText(index.column(), value.toString()); });
}

bool TableDataModel::setNull(const QModelIndex &index)
{
    // This call does not come through a cell editor, so the view has not checked the flags;
    // read-only and BLOB fields are refused here.
    if (!index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    return write(index, [&] { m_table.setNull(index.column()); });
}

bool TableDataModel::write(const QModelIndex &index, const std::function<void()> &change)
{
    try {
        // Moving comes before editing because edit() works on the table's current record. For the
        // buffer row both are skipped, as its edit is already under way.
        if (!isBufferRow(index.row())) {
            m_table.setRecNo(index.row() + 1);
            m_table.edit();
        }
        change();
    } catch (const DbError &e) {
        // When the change itself is refused, the row stays in edit state with its earlier changes.
        Q_EMIT editRefused(e.message());
        return false;
    }
    Q_EMIT dataChanged(index, index);
    // The row's indicator may just have turned into the edit mark.
    Q_EMIT headerDataChanged(Qt::Vertical, index.row(), index.row());
    return true;
}
