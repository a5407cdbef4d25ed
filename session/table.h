#pragma once

#include "session/dataset.h"
#include "session/driver.h"

#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <functional>

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A table (or view) as a cached, editable dataset: all rows are read on open (a static
// cursor, in key order where there is a primary key, so that rows read again after a write
// keep their places), then navigated, sorted, filtered and edited in memory; post() writes
// the change with bound parameters and quoted identifiers, finding the row by its primary key
// (by all original values when the table has none). An update or delete that changes other
// than exactly one row is undone and raises LayerError. Inside a transaction the user holds,
// every write takes a savepoint: the transaction stays open, with the user's own work in it;
// otherwise a write is a transaction of its own.
// The facade over a row store (session/row_store.h, the records in memory or paged) and a
// row writer (session/row_writer.h, the statements).
// The table name is one name as given, never split: "main.t" is a table of that name. A
// schema is named apart, as the catalog lists it.
// Editing follows the usual dataset rules: moving, sorting, filtering or locating while a
// record is being edited posts it when it was changed and cancels it otherwise.
// Bookmarks stay valid while the table is open; after a reopen a bookmark names the record
// at the same read position.
//
// Large tables. open() reads at most cacheLimit() + 1 rows, so that a table (or a slow view) of
// up to cacheLimit() rows is read once, whole, as above. A larger one is paged: those rows are
// dropped, the rows are counted (count(*)), and rows are read in blocks (LIMIT/OFFSET in the
// current order, always ending with the key columns so that blocks neither overlap nor skip) as
// they are reached; at most cacheLimit() rows are held, the least recently used block goes first.
// In a paged table:
// - setSort() and setPrefixFilter() become the ORDER BY and a WHERE with a bound,
//   case-insensitive prefix test (SQL lower(), so SQLite folds only ASCII letters); the table
//   is read again from its first row;
// - recordCount() is the database's count for the search; recNo() and setRecNo() address
//   positions in that order;
// - a bookmark holds the record's key values (all values without a key) and gotoBookmark()
//   and locate() look in the held blocks, then read the rows in order until found;
// - edits post as always; an insert or delete drops the held blocks, an insert moves to the
//   new row's place in the order; refresh() keeps the position rather than the record;
// - setFilter() with a record filter needs every record: the table is read whole again.
class Table : public Dataset
{
public:
    using Bookmark = quint64;
    // Sees the values of one record (in field order); true keeps it visible.
    using RecordFilter = std::function<bool(const QVariantList &values)>;

    explicit Table(Connection *connection);
    ~Table() override;

    void setTableName(const QString &name) { setTableName(QString(), name); }
    // schema "" is the default schema.
    void setTableName(const QString &schema, const QString &name);
    const QString &tableName() const { return m_tableName; }
    const QString &schemaName() const { return m_schemaName; }
    // At most this many records are read (0: all).
    void setMaxRecords(int count) { m_maxRecords = count; }
    // Opens with the fields and no record: the rows are not read (a view is not run, on SQLite
    // up to its first row only, which types its columns).
    void setFieldsOnly(bool fieldsOnly) { m_fieldsOnly = fieldsOnly; }
    // A table of more rows than this is paged (see above); holds for the next open().
    static constexpr int DefaultCacheLimit = 10000;
    void setCacheLimit(int rows) { m_cacheLimit = std::max(1, rows); }
    int cacheLimit() const { return m_cacheLimit; }
    // True while open and paged.
    bool paged() const;
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // Open and not read-only: records may be edited, appended and deleted.
    bool canModify() const;

    void open();
    void close() override;
    void refresh();
    bool active() const override;
    // The fields of the open table; while closed, the fields made by createFields().
    const FieldDefs &fields() const override;

    // Defined fields. Without them the table shows every column. After createFields() it
    // shows only the defined fields (in their order, bound to the columns of the same name;
    // open() raises LayerError for a name the table lacks), typed as the database reports
    // the columns, with the required and read-only flags of the definition added.
    // clearFieldDefs() and createFields() close the table.
    void clearFieldDefs();
    void addFieldDef(const FieldDef &def);
    const FieldDefs &fieldDefs() const;
    // One field per definition, except ftUnknown and the object types (ADT, array,
    // reference, dataset).
    void createFields();
    void setFieldReadOnly(int field, bool readOnly);
    QList<IndexDef> indexDefs();

    void first();
    void last();
    void next() override;
    void prior();
    bool eof() const override;
    bool bof() const;
    int recordCount() const;
    // 1-based; -1 when the table is empty or a new record is being appended. Raises
    // LayerError when the table is closed.
    int recNo() const;
    void setRecNo(int recNo);
    Bookmark bookmark() const;
    bool gotoBookmark(Bookmark bookmark);

    DatasetState state() const;
    // True while editing or appending once a field was set.
    bool modified() const;
    void edit();
    void append();
    void post();
    void cancel();
    void deleteRecord();

    // Moves to the first visible record whose fields hold the values; false when none.
    bool locate(const QStringList &fieldNames,
                const QVariantList &values,
                bool caseInsensitive = false,
                bool partialKey = false);
    // "[NAME] ASC" or "[NAME] DESC"; "" for the order of the database.
    void setSort(const QString &sort);
    const QString &sort() const { return m_sort; }
    void setFilter(RecordFilter filter);
    void clearFilter() { setFilter({}); }
    // Shows only the records whose field's display text begins with prefix, letters compared
    // without regard to case; "" or field -1 shows all. BLOB fields are not filtered.
    void setPrefixFilter(int field, const QString &prefix);

    // The value of a field of the record at recNo (1-based) without moving; NULL outside the
    // records. Raises like value().
    QVariant valueAt(int recNo, int field) const;
    QString textAt(int recNo, int field) const;

    bool isNull(int field) override;
    QVariant value(int field) override;
    QString text(int field) override;
    QByteArray bytes(int field) override;
    // Setters need the Edit or Insert state. Text is converted to the field's type
    // (raises ValueError when it does not fit).
    void setText(int field, const QString &text);
    void setValue(int field, const QVariant &value);
    void setNull(int field);
    void setBytes(int field, const QByteArray &bytes);

    std::function<void()> afterInsert;
    std::function<void()> afterDelete;
    std::function<void()> afterScroll;

private:
    void requireActive() const;
    void requireModifiable() const;
    void checkBrowseMode();
    // After a new order or search: the records shown again (a paged table counts them again
    // when recount).
    void showAgain(bool recount);
    void moveTo(int pos, bool bof, bool eof);
    void postUpdate();
    void postInsert();
    const QVariant &cell(int field) const;
    const QVariant &cellAt(int recNo, int field) const;
    void setCell(int field, const QVariant &value);

    struct Impl;
    Impl *d;
    QString m_schemaName;
    QString m_tableName;
    QString m_sort;
    int m_maxRecords = 0;
    int m_cacheLimit = DefaultCacheLimit;
    bool m_readOnly = false;
    bool m_fieldsOnly = false;
};
