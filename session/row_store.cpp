/*
 * Keeps an open table's rows and the current position in one of two modes. In memory, readAll()
 * fills the owned records and rebuildView() filters and sorts pointers to them. Paged, recordAt()
 * fetches numbered blocks through loadBlock() on demand, and sort and search go into the SQL that
 * selectSql() builds. Block reads and scan() share that SQL, so a position means the same place in
 * both. Showing the rows again drops the held blocks, while paged bookmarks stay because they hold
 * identity values instead of positions.
 */
#include "session/row_store.h"

#include "session/connection.h"
#include "session/db_error.h"
#include "session/field_value.h"
#include "session/sql_dialect.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// "[NAME] ASC, OTHER DESC": a comma list of names, bracketed or plain, each with an
// optional direction.
QList<std::pair<QString, bool>> parseSort(const QString &sort)
{
    // The flag of a pair is true for descending: "[NAME] ASC, OTHER DESC" gives NAME with false
    // and OTHER with true.
    QList<std::pair<QString, bool>> keys;
    int i = 0;
    const int n = int(sort.size());
    auto skipBlanks = [&] {
        while (i < n && sort.at(i).isSpace())
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString name;
        if (sort.at(i) == QLatin1Char('[')) {
            // The first ']' ends the name here, so a name that holds one is left to the
            // single-field pattern in setSort().
            const int close = int(sort.indexOf(QLatin1Char(']'), i + 1));
            if (close < 0)
                throw LayerError(QStringLiteral("Invalid sort order: %1").arg(sort));
            name = sort.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const int start = i;
            while (i < n && !sort.at(i).isSpace() && sort.at(i) != QLatin1Char(','))
                ++i;
            name = sort.mid(start, i - start);
        }
        skipBlanks();
        bool descending = false;
        const int start = i;
        while (i < n && sort.at(i).isLetter())
            ++i;
        const QString direction = sort.mid(start, i - start);
        if (direction.compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0)
            descending = true;
        else if (!direction.isEmpty()
                 && direction.compare(QLatin1String("ASC"), Qt::CaseInsensitive) != 0)
            throw LayerError(QStringLiteral("Invalid sort order: %1").arg(sort));
        skipBlanks();
        if (i < n) {
            if (sort.at(i) != QLatin1Char(','))
                throw LayerError(QStringLiteral("Invalid sort order: %1").arg(sort));
            ++i;
            skipBlanks();
        }
        // "A,,B" ends up here: at the second comma the plain name is empty. A comma at the very
        // end passes, as the loop stops before looking for another name.
        if (name.isEmpty())
            throw LayerError(QStringLiteral("Invalid sort order: %1").arg(sort));
        keys.append({name, descending});
    }
    return keys;
}

} // namespace

RowStore::RowStore(Connection *connection, TableShape &shape)
    : m_connection(connection)
    , m_shape(shape)
{}

void RowStore::readAll(DriverCursor &cursor, int maxRecords)
{
    // The limit is tested before fetch(), so no row beyond maxRecords is taken from the cursor.
    while ((maxRecords <= 0 || int(m_records.size()) < maxRecords) && cursor.fetch()) {
        auto record = m_shape.makeRecord(cursor);
        record->bookmark = m_nextBookmark++;
        m_records.push_back(std::move(record));
    }
}

void RowStore::startPaged(qint64 total, int cacheLimit)
{
    m_paged = true;
    m_pagedCount = total;
    // At least 1, because blockSize() derives from it and positions are divided by the block size.
    m_cacheLimit = std::max(1, cacheLimit);
}

void RowStore::show()
{
    // The total given to startPaged() stands unless a search narrows the rows; then they are
    // counted again.
    if (m_paged)
        requery(searching());
    else
        rebuildView(0);
}

void RowStore::clear()
{
    // The visible list holds plain pointers into m_records, so it goes before the records it
    // points to. Sort, prefix and filter are not touched and apply to the next filling.
    m_visible.clear();
    m_visible.shrink_to_fit();
    m_records.clear();
    m_records.shrink_to_fit();
    m_paged = false;
    m_pagedCount = 0;
    m_blocks.clear();
    m_pos = -1;
    m_eof = m_bof = true;
    if (m_pagedMarks.empty())
        m_nextBookmark = 1; // paged bookmarks outlive a reopen: their numbers go on
}

// The store keeps ownership. Paged, a later call may load a block and evict the one this record
// sits in, so do not hold the pointer across calls.
TableRecord *RowStore::recordAt(int pos)
{
    if (pos < 0 || pos >= count())
        return nullptr;
    if (!m_paged)
        return m_visible[size_t(pos)];
    const int size = blockSize();
    // With blocks of 200, position 450 is row 50 of block 2.
    auto it = m_blocks.find(pos / size);
    if (it == m_blocks.end())
        it = loadBlock(pos / size);
    // The tick grows with each paged access, so the smallest used value marks the block left alone
    // the longest.
    it->second.used = ++m_useTick;
    const auto &rows = it->second.rows;
    const size_t offset = size_t(pos % size);
    // The database may hold fewer rows than counted by now.
    return offset < rows.size() ? rows[offset].get() : nullptr;
}

void RowStore::setPosition(int pos, bool bof, bool eof)
{
    m_pos = pos;
    m_bof = bof;
    m_eof = eof;
}

TableRecord *RowStore::current()
{
    return recordAt(m_pos);
}

RowStore::Bookmark RowStore::currentId()
{
    // Paged, the number is the position plus one, which needs no block read and leaves 0 to mean
    // no record. It is not a bookmark: indexOf() cannot look it up.
    if (m_paged)
        return m_pos < 0 || m_pos >= count() ? 0 : Bookmark(m_pos + 1);
    return currentBookmark();
}

RowStore::Bookmark RowStore::currentBookmark()
{
    TableRecord *r = current();
    if (!r)
        return 0;
    // A paged record gets its number on the first request, with the identity values stored under
    // it. When its block is dropped and read again the row may get a second number; the earlier
    // one still finds it by those values.
    if (m_paged && !r->bookmark) {
        r->bookmark = m_nextBookmark++;
        m_pagedMarks[r->bookmark] = m_shape.identity(*r);
    }
    return r->bookmark;
}

int RowStore::indexOf(Bookmark bookmark)
{
    if (m_paged) {
        // The stored values are searched for anew, which can cost a pass over the table when the
        // row is in no held block.
        const auto mark = m_pagedMarks.find(bookmark);
        return mark == m_pagedMarks.end() ? -1 : findIdentity(mark->second);
    }
    for (size_t i = 0; i < m_visible.size(); ++i) {
        if (m_visible[i]->bookmark == bookmark)
            return int(i);
    }
    return -1;
}

void RowStore::setSort(const QString &sort)
{
    const FieldDefs &fields = m_shape.fields;
    // "[NAME] DESC" for one field whose name may hold ']' or ','.
    static const QRegularExpression single(QStringLiteral("^\\s*\\[(.*)\\]\\s*(ASC|DESC)?\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::DotMatchesEverythingOption);
    // The pattern is greedy: "[A] ASC, [B] DESC" also matches, with the name "A] ASC, [B". That is
    // why a match counts only when such a field exists; otherwise the text goes on to parseSort().
    const QRegularExpressionMatch match = single.match(sort);
    if (match.hasMatch()) {
        const int field = findField(fields, match.captured(1));
        if (field >= 0) {
            m_sortKeys
                = {{field,
                    match.captured(2).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0}};
            return;
        }
    }
    // Collected apart from m_sortKeys, so an unknown field raises with the former order still in
    // place.
    QList<SortKey> keys;
    const auto parsed = parseSort(sort);
    for (const auto &[fieldName, descending] : parsed) {
        const int field = findField(fields, fieldName);
        if (field < 0)
            throw LayerError(QStringLiteral("Field '%1' not found").arg(fieldName));
        keys.append({field, descending});
    }
    m_sortKeys = keys;
}

void RowStore::setPrefix(int field, const QString &prefix)
{
    m_prefixField = field;
    m_prefix = prefix;
}

bool RowStore::searching() const
{
    const FieldDefs &fields = m_shape.fields;
    // The prefix outlasts clear(), so its field index is checked against the fields of the table
    // now open.
    return m_prefixField >= 0 && m_prefixField < fields.size() && !m_prefix.isEmpty()
           && !isBlobType(fields[m_prefixField].type);
}

bool RowStore::passes(const TableRecord &record) const
{
    if (searching()) {
        const QVariant &v = record.values.at(m_prefixField);
        // A NULL or unreadable cell has no text to compare and fails the search.
        if (isNullCell(v) || isCellError(v)
            || !valueToText(m_shape.fields[m_prefixField].type, v)
                    .startsWith(m_prefix, Qt::CaseInsensitive))
            return false;
    }
    if (!m_filter)
        return true;
    if (!record.hasErrors)
        return m_filter(record.values);
    // The filter sees unreadable cells as NULL. This is done on a copy so that the record keeps
    // its error cells, and only for records marked as having errors.
    QVariantList values = record.values;
    for (QVariant &v : values) {
        if (isCellError(v))
            v = QVariant();
    }
    return m_filter(values);
}

void RowStore::showAgain(Bookmark keep, bool recount)
{
    if (m_paged)
        requery(recount);
    else
        rebuildView(keep);
}

// Rebuilds the visible list; keeps the record of keep current when it stays visible.
void RowStore::rebuildView(Bookmark keep)
{
    // Built aside and moved in at the end, so an exception from the filter leaves the old view
    // whole.
    std::vector<TableRecord *> view;
    view.reserve(m_records.size());
    for (const auto &record : m_records) {
        if (passes(*record))
            view.push_back(record.get());
    }
    if (!m_sortKeys.isEmpty()) {
        const QList<SortKey> keys = m_sortKeys;
        const FieldDefs &fields = m_shape.fields;
        // The first key that differs decides; for a descending key the larger value comes first.
        // Unreadable cells sort as NULL. Records equal in all keys return false both ways, and the
        // stable sort leaves them in read order.
        const auto less = [&fields, &keys](const TableRecord *a, const TableRecord *b) {
            for (const SortKey &key : keys) {
                const QVariant &va = a->values.at(key.field);
                const QVariant &vb = b->values.at(key.field);
                const int c = compareFieldValues(fields[key.field].type,
                                                 isCellError(va) ? QVariant() : va,
                                                 isCellError(vb) ? QVariant() : vb);
                if (c != 0)
                    return key.descending ? c > 0 : c < 0;
            }
            return false;
        };
        std::stable_sort(view.begin(), view.end(), less);
    }
    m_visible = std::move(view);
    // Bookmarks start at 1, so 0 means there is nothing to keep and the view starts on its first
    // record.
    const int index = keep ? indexOf(keep) : -1;
    if (index >= 0)
        setPosition(index, false, false);
    else
        setPosition(m_visible.empty() ? -1 : 0, true, m_visible.empty());
}

// " WHERE ..." of the prefix search, or "".
QString RowStore::searchClause(const DriverConnection &db, QVariantList &params) const
{
    // The condition's values go into params, so the caller must pass that same list along with the
    // SQL text.
    if (!searching())
        return {};
    const FieldDef &field = m_shape.fields[m_prefixField];
    return QLatin1String(" WHERE ")
           + SqlDialect(db).prefixCondition(db.quoteIdentifier(field.name),
                                            isTextType(field.type) || isMemoType(field.type),
                                            m_prefix,
                                            params);
}

// The sort order, then the key so that blocks never overlap.
QString RowStore::orderClause(const DriverConnection &db, bool reversed) const
{
    const FieldDefs &fields = m_shape.fields;
    QStringList terms;
    QList<int> used;
    for (const SortKey &key : m_sortKeys) {
        // The inequality flips the direction when reversed. NAME DESC with key ID gives "NAME
        // DESC, ID" forwards and "NAME ASC, ID DESC" backwards, an exact mirror.
        terms.append(
            db.quoteIdentifier(fields[key.field].name)
            + (key.descending != reversed ? QLatin1String(" DESC") : QLatin1String(" ASC")));
        used.append(key.field);
    }
    for (int c : m_shape.keyColumns()) {
        // A key column that is already a sort term is not named twice.
        if (!used.contains(c))
            terms.append(db.quoteIdentifier(fields[c].name)
                         + (reversed ? QLatin1String(" DESC") : QString()));
    }
    return terms.isEmpty() ? QString()
                           : QLatin1String(" ORDER BY ") + terms.join(QLatin1String(", "));
}

QString RowStore::selectSql(const DriverConnection &db, QVariantList &params, bool reversed) const
{
    return QLatin1String("SELECT * FROM ") + m_shape.qualifiedName(db) + searchClause(db, params)
           + orderClause(db, reversed);
}

qint64 RowStore::countRows(DriverConnection &db, bool withSearch) const
{
    QVariantList params;
    QString sql = QLatin1String("SELECT count(*) FROM ") + m_shape.qualifiedName(db);
    if (withSearch)
        sql += searchClause(db, params);
    qint64 rows = 0;
    auto cursor = db.execute(sql, params, &rows);
    // A count yields one row even for an empty table, so a missing row is an error and not zero.
    if (!cursor || !cursor->fetch())
        throw LayerError(QStringLiteral("The rows of %1 cannot be counted.").arg(m_shape.name));
    return cursor->value(0).toLongLong();
}

int RowStore::blockSize() const
{
    // A cache limit of 50 gives blocks of 50 rows, a limit of 1000 blocks of 200. The value must
    // stay the same while blocks are held, as their indexes are multiples of it.
    return std::clamp(m_cacheLimit, 1, 200);
}

int RowStore::maxBlocks() const
{
    // A limit of 1000 allows 1000 / 200 = 5 blocks; small limits still get four, so that moving
    // back and forth across a block border does not read again each time.
    return std::max(4, m_cacheLimit / blockSize());
}

std::map<int, RowStore::Block>::iterator RowStore::loadBlock(int index)
{
    // Room is made before the read. The new block starts with used 0, and recordAt() stamps it
    // right after the return, before another eviction can take it.
    while (int(m_blocks.size()) >= maxBlocks()) {
        m_blocks.erase(std::min_element(m_blocks.begin(), m_blocks.end(), [](auto &a, auto &b) {
            return a.second.used < b.second.used;
        }));
    }
    DriverConnection &db = m_connection->driver();
    QVariantList params;
    const qint64 first = qint64(index) * blockSize();
    // The last block may be short: of 950 rows, block 4 covers 800 up to 950.
    const qint64 end = std::min(first + blockSize(), m_pagedCount);
    // A block in the second half is read from the end, in the reversed order: a server walks
    // every row an OFFSET skips, which near the end of a large table is all of them. Without
    // an order there is no end to read from.
    const bool fromEnd = first > m_pagedCount / 2 && end > first && !orderClause(db).isEmpty();
    // The first argument of limitClause() is the row count, the second the rows to skip. With 950
    // rows, block 3 covers 600 to 800 and is read backwards as 200 rows after skipping 150; block
    // 4 as 150 rows after skipping none.
    const QString sql = fromEnd
                            ? selectSql(db, params, true)
                                  + SqlDialect::limitClause(end - first, m_pagedCount - end)
                            : selectSql(db, params) + SqlDialect::limitClause(blockSize(), first);
    qint64 rows = 0;
    auto cursor = db.execute(sql, params, &rows);
    Block block;
    while (cursor && cursor->fetch())
        block.rows.push_back(m_shape.makeRecord(*cursor));
    // Rows read backwards are turned round, so offsets within the block count forwards again.
    if (fromEnd)
        std::reverse(block.rows.begin(), block.rows.end());
    return m_blocks.emplace(index, std::move(block)).first;
}

// A new order or search: counted again when the search changed, read from the first row.
void RowStore::requery(bool recount)
{
    m_blocks.clear();
    if (recount)
        m_pagedCount = countRows(m_connection->driver(), true);
    // Without rows the position is -1 with bof and eof both set; otherwise it is 0 with bof alone.
    setPosition(m_pagedCount > 0 ? 0 : -1, true, m_pagedCount == 0);
}

int RowStore::find(const Match &match)
{
    if (m_paged)
        return scan(match);
    for (size_t r = 0; r < m_visible.size(); ++r) {
        if (match(*m_visible[r]))
            return int(r);
    }
    return -1;
}

// Reads the rows one by one in the current order; nothing is held.
int RowStore::scan(const Match &match)
{
    DriverConnection &db = m_connection->driver();
    QVariantList params;
    qint64 rows = 0;
    auto cursor = db.execute(selectSql(db, params), params, &rows);
    // p counts the rows of the same SELECT the blocks are cut from, so it can be used directly as
    // a position.
    for (int p = 0; cursor && cursor->fetch(); ++p) {
        if (match(*m_shape.makeRecord(*cursor)))
            return p;
    }
    return -1;
}

int RowStore::findIdentity(const QVariantList &id)
{
    const int size = blockSize();
    // Held blocks are tried first because a hit there saves the query. Row 50 of block 2 with
    // blocks of 200 is position 450.
    for (const auto &[index, block] : m_blocks) {
        for (size_t i = 0; i < block.rows.size(); ++i) {
            if (m_shape.hasIdentity(*block.rows[i], id))
                return index * size + int(i);
        }
    }
    return scan([&](const TableRecord &record) { return m_shape.hasIdentity(record, id); });
}

void RowStore::inserted(std::unique_ptr<TableRecord> record)
{
    if (m_paged) {
        // The new row takes its place in the database's order: counted and found again.
        const QVariantList id = m_shape.identity(*record);
        requery(true);
        const int found = m_pagedCount > 0 ? findIdentity(id) : -1;
        // A row the search leaves out is not found; the last row becomes current instead, or -1
        // when there is none.
        m_pos = found >= 0 ? found : count() - 1;
    } else {
        record->bookmark = m_nextBookmark++;
        // The pointer is taken before the move below, which empties record. The new row stands at
        // the end of the view, whatever the sort or filter, until the view is rebuilt.
        m_visible.push_back(record.get());
        m_records.push_back(std::move(record));
        m_pos = int(m_visible.size()) - 1;
    }
    m_eof = m_bof = count() == 0;
}

void RowStore::removedCurrent()
{
    if (m_paged) {
        m_blocks.clear();
        m_pagedCount = std::max<qint64>(0, m_pagedCount - 1);
    } else {
        // In memory there must be a current record, as m_pos is used as an index unchecked. The
        // pointer is saved first because the view entry is erased before the owner is looked up.
        const TableRecord *record = m_visible[size_t(m_pos)];
        m_visible.erase(m_visible.begin() + m_pos);
        const auto owned = std::find_if(m_records.begin(),
                                        m_records.end(),
                                        [record](const auto &r) { return r.get() == record; });
        m_records.erase(owned);
    }
    // The position stays, so the following record becomes current. Removing the last of 5 moves
    // from 4 to 3; removing the sole record gives -1.
    if (m_pos >= count())
        m_pos = count() - 1;
    m_eof = m_bof = count() == 0;
}

void RowStore::updatedCurrent()
{
    // In memory the record keeps its place, even if the new values sort elsewhere, until the next
    // showAgain().
    if (m_paged)
        m_blocks.clear();
}
