#pragma once

#include "session/table_rows.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Connection;

// The records of an open table and the position among them, held in memory or read in
// blocks from the database as they are reached (paged). Both modes behave the same to the
// caller: positions count in the current order and search, bookmarks find their record
// again, the sort, the prefix search and the record filter apply alike (a BLOB field is never
// searched). In memory the order, search and filter are applied to the held records; paged,
// they become the ORDER BY and WHERE of the block reads (ending with the key, so that blocks
// neither overlap nor skip), and at most cacheLimit rows are held, the least recently used
// block going first. Raises what the database raises; LayerError for an order it cannot read.
class RowStore
{
public:
    using Bookmark = quint64;
    using RecordFilter = std::function<bool(const QVariantList &values)>;
    using Match = std::function<bool(const TableRecord &record)>;

    // Both must outlive the store; shape describes the open table.
    RowStore(Connection *connection, TableShape &shape);

    // Filling after open. readAll holds the cursor's rows in read order (at most maxRecords;
    // 0: all); startPaged holds none and knows total rows. show() then shows them from the
    // first record in the current order and search.
    void readAll(DriverCursor &cursor, int maxRecords);
    void startPaged(qint64 total, int cacheLimit);
    void show();
    // The table's rows, or those of the prefix search.
    qint64 countRows(DriverConnection &db, bool withSearch) const;
    // Drops every record. Bookmarks of a paged table outlive it (they name values); forget
    // them when the table itself changes.
    void clear();
    void forgetBookmarks() { m_pagedMarks.clear(); }

    bool paged() const { return m_paged; }
    int heldRecords() const { return int(m_records.size()); }
    int count() const { return m_paged ? int(m_pagedCount) : int(m_visible.size()); }
    // The record at a position (0-based); nullptr outside the records, or where the database
    // holds fewer rows than counted by now.
    TableRecord *recordAt(int pos);

    int pos() const { return m_pos; }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    void setPosition(int pos, bool bof, bool eof);
    void setBof() { m_bof = true; }
    void setEof() { m_eof = true; }
    TableRecord *current();
    // Identifies the current record for change notices without making a bookmark.
    Bookmark currentId();
    Bookmark currentBookmark();
    // Position of the bookmark's record; -1 when it is not among the records.
    int indexOf(Bookmark bookmark);

    // "[NAME] ASC" and the like; raises LayerError for a field the table lacks. Takes effect
    // with the next showAgain().
    void setSort(const QString &sort);
    void clearSort() { m_sortKeys.clear(); }
    int prefixField() const { return m_prefixField; }
    const QString &prefix() const { return m_prefix; }
    void setPrefix(int field, const QString &prefix);
    const RecordFilter &filter() const { return m_filter; }
    void setFilter(RecordFilter filter) { m_filter = std::move(filter); }
    // Shows the records again in the current order and search. In memory keeps the record
    // of keep current while it stays visible; paged reads again from the first row (counted
    // again when recount).
    void showAgain(Bookmark keep, bool recount);
    // Position of the first record in the current order that matches; -1 when none. Paged,
    // reads the rows one by one, holding none.
    int find(const Match &match);

    // After writes. inserted() takes the new record and makes it current (paged: at its
    // place in the order, found again); removedCurrent() drops the current record.
    void inserted(std::unique_ptr<TableRecord> record);
    void removedCurrent();
    // The current record was changed in the database: a paged store drops its held blocks, as
    // the row may have moved in the order and the positions no longer match.
    void updatedCurrent();

private:
    struct SortKey
    {
        int field = -1;
        bool descending = false;
    };
    struct Block
    {
        std::vector<std::unique_ptr<TableRecord>> rows;
        quint64 used = 0;
    };

    bool searching() const;
    bool passes(const TableRecord &record) const;
    void rebuildView(Bookmark keep);
    QString searchClause(const DriverConnection &db, QVariantList &params) const;
    // reversed: every term the other way round, for a block read from the end.
    QString orderClause(const DriverConnection &db, bool reversed = false) const;
    QString
    selectSql(const DriverConnection &db, QVariantList &params, bool reversed = false) const;
    int blockSize() const;
    int maxBlocks() const;
    std::map<int, Block>::iterator loadBlock(int index);
    void requery(bool recount);
    int scan(const Match &match);
    int findIdentity(const QVariantList &id);

    Connection *m_connection;
    TableShape &m_shape;

    std::vector<std::unique_ptr<TableRecord>> m_records; // in read order
    std::vector<TableRecord *> m_visible;                // filtered and sorted

    bool m_paged = false;
    int m_cacheLimit = 1;
    qint64 m_pagedCount = 0;
    std::map<int, Block> m_blocks;
    quint64 m_useTick = 0;
    // Bookmarks of paged records: the values that find the record again.
    std::map<Bookmark, QVariantList> m_pagedMarks;
    Bookmark m_nextBookmark = 1;

    int m_pos = -1;
    bool m_bof = true;
    bool m_eof = true;

    QList<SortKey> m_sortKeys;
    // Prefix search: the field (-1 none) and the text its values must begin with.
    int m_prefixField = -1;
    QString m_prefix;
    RecordFilter m_filter;
};
