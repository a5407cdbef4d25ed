#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

class Table;

// The rows of a Table for the Data tab's grid. Rows are read from the table by number as the
// grid paints them (a large table reads its blocks then); the record being edited or appended
// shows the edit buffer, and a record being appended is one more row at the end. Edits go
// into the table's edit buffer; the window posts them.
class TableDataModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // True for a NULL value (drawn apart from an empty text, never shown as text).
    static constexpr int NullRole = Qt::UserRole + 1;

    explicit TableDataModel(Table &table, QObject *parent = nullptr);

    // While detached the model shows nothing and never touches the table (it is being read
    // on another thread). attach() only ends that: reload() then shows the table again.
    void detach();
    void attach() { m_detached = false; }
    bool detached() const { return m_detached; }
    // Sets the cell's field to NULL in the table's edit buffer (editing the row first).
    bool setNull(const QModelIndex &index);

    // The key names that colour their columns light green (case ignored).
    void setPrimaryKeyFields(const QStringList &names) { m_keys = names; }
    // The table's rows or fields changed: the grid reads everything again.
    void reload();
    // Only values changed.
    void refreshValues();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

Q_SIGNALS:
    // A value typed into a cell was refused (it does not fit the field, or the row could not
    // be reached); the text says why.
    void editRefused(const QString &message);

private:
    bool isBufferRow(int row) const;
    bool isNullAt(const QModelIndex &index) const;
    // Puts the row into the edit buffer (editing it first) and makes the change there.
    bool write(const QModelIndex &index, const std::function<void()> &change);
    bool attached() const;

    Table &m_table;
    QStringList m_keys;
    bool m_detached = false;
};
