#include "session/table.h"

#include "session/connection.h"
#include "session/db_error.h"
#include "session/field_value.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Stands in the cache for a value that could not be read; reading it raises again.
struct CellError
{
    QString message;
};

bool isCellError(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<CellError>();
}

QVariant cellError(const QString &message)
{
    return QVariant::fromValue(CellError{message});
}

QString cellErrorMessage(const QVariant &v)
{
    return v.value<CellError>().message;
}

bool isNullCell(const QVariant &v)
{
    return !v.isValid() || (!isCellError(v) && v.isNull());
}

const QString rowNotFound = QStringLiteral(
    "Row cannot be located for updating. Some values may have been changed since it was last "
    "read.");

struct Record
{
    Table::Bookmark bookmark = 0;
    QVariantList values;
    bool hasErrors = false;
};

struct SortKey
{
    int field = -1;
    bool descending = false;
};

// "[NAME] ASC, OTHER DESC": a comma list of names, bracketed or plain, each with an
// optional direction.
QList<std::pair<QString, bool>> parseSort(const QString &sort)
{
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
        if (name.isEmpty())
            throw LayerError(QStringLiteral("Invalid sort order: %1").arg(sort));
        keys.append({name, descending});
    }
    return keys;
}

// Memo content is cached as bytes but must reach a text column as text.
QVariant bindValue(const FieldDef &field, const QVariant &value)
{
    if (isMemoType(field.type) && value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value;
}

// Position of a column by name: exact spelling first, then ignoring case; -1 when absent.
int columnOf(const FieldDefs &columns, const QString &name)
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name)
            return i;
    }
    return findField(columns, name);
}

// Object types get no field of their own.
bool getsField(TFieldType type)
{
    return type != ftUnknown && type != ftADT && type != ftArray && type != ftReference
           && type != ftDataSet;
}

bool isSqlite(const DriverConnection &db)
{
    return db.dbmsName().contains(QLatin1String("SQLite"), Qt::CaseInsensitive);
}

bool isPostgres(const DriverConnection &db)
{
    return db.dbmsName().contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive);
}

// Makes one write undoable: a savepoint where the database has one (SQLite always; PostgreSQL
// inside an open transaction), else a transaction of the layer's own. A transaction the user
// opened stays open either way. Undone unless kept, also when the write raises.
class WriteGuard
{
public:
    explicit WriteGuard(DriverConnection &db)
        : m_db(db)
    {
        if (isSqlite(db)) {
            run(QStringLiteral("SAVEPOINT welkor_write"));
            return;
        }
        if (isPostgres(db)) {
            try {
                run(QStringLiteral("SAVEPOINT welkor_write"));
                return;
            } catch (const ProviderError &) {
                // No transaction block open: a savepoint is refused there.
            }
        }
        // Elsewhere a savepoint in autocommit may be accepted and then protect nothing.
        db.beginTransaction();
        m_ownTransaction = true;
    }
    ~WriteGuard()
    {
        if (m_open) {
            try {
                undo();
            } catch (const DbError &) {
                // The write's own error is the one to report.
            }
        }
    }
    WriteGuard(const WriteGuard &) = delete;
    WriteGuard &operator=(const WriteGuard &) = delete;

    void keep()
    {
        if (m_ownTransaction)
            m_db.commit();
        else
            run(QStringLiteral("RELEASE SAVEPOINT welkor_write"));
        m_open = false;
    }
    void undo()
    {
        m_open = false;
        if (m_ownTransaction) {
            m_db.rollback();
            return;
        }
        run(QStringLiteral("ROLLBACK TO SAVEPOINT welkor_write"));
        run(QStringLiteral("RELEASE SAVEPOINT welkor_write"));
    }

private:
    void run(const QString &sql)
    {
        qint64 rows = 0;
        m_db.execute(sql, {}, &rows);
    }

    DriverConnection &m_db;
    bool m_ownTransaction = false;
    bool m_open = true;
};

} // namespace

struct Table::Impl
{
    QString schema;
    QString name;
    FieldDefs fields;
    // Defined fields: when there are some, only these columns are read, in this order.
    FieldDefs fieldDefs;
    FieldDefs definedFields;
    QList<int> columnMap; // field -> column of "select *"
    // Columns of the primary key; read on first need, valid while open.
    bool keysKnown = false;
    QList<int> keyColumns;

    std::vector<std::unique_ptr<Record>> records; // in read order
    std::vector<Record *> visible;                // filtered and sorted
    int pos = -1;

    // Paged reading of a large table (see the class comment).
    Connection *connection = nullptr;
    int cacheLimit = Table::DefaultCacheLimit;
    bool paged = false;
    qint64 pagedCount = 0;
    struct Block
    {
        std::vector<std::unique_ptr<Record>> rows;
        quint64 used = 0;
    };
    std::map<int, Block> blocks;
    quint64 useTick = 0;
    // Bookmarks of paged records: the values that find the record again.
    std::map<Bookmark, QVariantList> pagedMarks;
    // Prefix search: the field (-1 none) and the text its values must begin with.
    int prefixField = -1;
    QString prefix;
    bool eof = true;
    bool bof = true;
    Bookmark nextBookmark = 1;

    DatasetState state = DatasetState::Inactive;
    QVariantList buffer;
    QList<bool> changed;

    RecordFilter filter;
    QList<SortKey> sortKeys;

    int count() const { return paged ? int(pagedCount) : int(visible.size()); }
    Record *current()
    {
        if (pos < 0 || pos >= count())
            return nullptr;
        return recordAt(pos);
    }
    // Identifies the current record for change notices without making a bookmark.
    Bookmark currentId()
    {
        if (paged)
            return state == DatasetState::Insert || pos < 0 || pos >= count() ? 0 : pos + 1;
        return currentBookmark();
    }
    Bookmark currentBookmark()
    {
        Record *r = current();
        if (state == DatasetState::Insert || !r)
            return 0;
        if (paged && !r->bookmark) {
            r->bookmark = nextBookmark++;
            pagedMarks[r->bookmark] = identity(*r);
        }
        return r->bookmark;
    }
    int indexOf(Bookmark bookmark)
    {
        if (paged) {
            const auto mark = pagedMarks.find(bookmark);
            return mark == pagedMarks.end() ? -1 : findIdentity(mark->second);
        }
        for (size_t i = 0; i < visible.size(); ++i) {
            if (visible[i]->bookmark == bookmark)
                return int(i);
        }
        return -1;
    }
    void reset()
    {
        fields.clear();
        columnMap.clear();
        keysKnown = false;
        keyColumns.clear();
        visible.clear();
        visible.shrink_to_fit();
        records.clear();
        records.shrink_to_fit();
        paged = false;
        pagedCount = 0;
        blocks.clear();
        pos = -1;
        eof = bof = true;
        if (pagedMarks.empty())
            nextBookmark = 1; // paged bookmarks outlive a reopen: their numbers go on
        state = DatasetState::Inactive;
        buffer.clear();
        changed.clear();
    }

    QString qualifiedName(const DriverConnection &db) const
    {
        if (schema.isEmpty())
            return db.quoteIdentifier(name);
        return db.quoteIdentifier(schema) + QLatin1Char('.') + db.quoteIdentifier(name);
    }

    Record *readRecord(DriverCursor &cursor)
    {
        auto record = makeRecord(cursor);
        record->bookmark = nextBookmark++;
        records.push_back(std::move(record));
        return records.back().get();
    }

    std::unique_ptr<Record> makeRecord(DriverCursor &cursor) const
    {
        auto record = std::make_unique<Record>();
        record->values.reserve(fields.size());
        for (int c = 0; c < fields.size(); ++c) {
            try {
                record->values.append(cursor.value(columnMap.at(c)));
            } catch (const ValueError &e) {
                record->values.append(cellError(e.message()));
                record->hasErrors = true;
            }
        }
        return record;
    }

    bool passesPrefix(const Record &record) const
    {
        if (prefixField < 0 || prefix.isEmpty())
            return true;
        const QVariant &v = record.values.at(prefixField);
        if (isNullCell(v) || isCellError(v))
            return false;
        return valueToText(fields[prefixField].type, v).startsWith(prefix, Qt::CaseInsensitive);
    }

    bool passes(const Record &record) const
    {
        if (!passesPrefix(record))
            return false;
        if (!filter)
            return true;
        if (!record.hasErrors)
            return filter(record.values);
        QVariantList values = record.values;
        for (QVariant &v : values) {
            if (isCellError(v))
                v = QVariant();
        }
        return filter(values);
    }

    // Rebuilds the visible list; keeps the record of keep current when it stays visible.
    void rebuildView(Bookmark keep)
    {
        std::vector<Record *> view;
        view.reserve(records.size());
        for (const auto &record : records) {
            if (passes(*record))
                view.push_back(record.get());
        }
        if (!sortKeys.isEmpty()) {
            const QList<SortKey> keys = sortKeys;
            const auto less = [this, &keys](const Record *a, const Record *b) {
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
        visible = std::move(view);
        const int index = keep ? indexOf(keep) : -1;
        if (index >= 0) {
            pos = index;
            eof = bof = false;
        } else {
            pos = visible.empty() ? -1 : 0;
            bof = true;
            eof = visible.empty();
        }
    }

    void applySort(const QString &sort)
    {
        // "[NAME] DESC" for one field whose name may hold ']' or ','.
        static const QRegularExpression single(
            QStringLiteral("^\\s*\\[(.*)\\]\\s*(ASC|DESC)?\\s*$"),
            QRegularExpression::CaseInsensitiveOption
                | QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = single.match(sort);
        if (match.hasMatch()) {
            const int field = findField(fields, match.captured(1));
            if (field >= 0) {
                sortKeys = {
                    {field,
                     match.captured(2).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0}};
                return;
            }
        }
        QList<SortKey> keys;
        const auto parsed = parseSort(sort);
        for (const auto &[fieldName, descending] : parsed) {
            const int field = findField(fields, fieldName);
            if (field < 0)
                throw LayerError(QStringLiteral("Field '%1' not found").arg(fieldName));
            keys.append({field, descending});
        }
        sortKeys = keys;
    }

    void loadKeys(DriverConnection &db)
    {
        if (keysKnown)
            return;
        QList<int> columns;
        const QList<IndexDef> indexes = db.indexes(schema, name);
        for (const IndexDef &index : indexes) {
            if (!index.primary)
                continue;
            for (const QString &fieldName : index.fieldNames) {
                const int field = columnOf(fields, fieldName);
                if (field < 0) {
                    // A key we cannot see in the result: find rows by their values instead.
                    columns.clear();
                    break;
                }
                columns.append(field);
            }
            break;
        }
        keyColumns = columns;
        keysKnown = true;
    }

    // The WHERE clause that finds the record's row by its original values.
    QString
    whereClause(const DriverConnection &db, const Record &record, QVariantList &params) const
    {
        QStringList terms;
        // A key value that is NULL tells the row from none: some drivers report a UNIQUE
        // index as the primary key, and SQLite lets a primary key other than INTEGER hold NULL.
        const bool byKey = !keyColumns.isEmpty()
                           && std::none_of(keyColumns.begin(), keyColumns.end(), [&](int c) {
                                  return isNullCell(record.values.at(c));
                              });
        QList<int> columns = byKey ? keyColumns : QList<int>();
        if (!byKey) {
            for (int c = 0; c < fields.size(); ++c) {
                if (!isBlobType(fields[c].type))
                    columns.append(c);
            }
        }
        for (int c : columns) {
            const QVariant &original = record.values.at(c);
            if (isCellError(original)) {
                if (byKey)
                    throw LayerError(rowNotFound);
                continue; // unreadable: cannot be compared
            }
            const QString column = db.quoteIdentifier(fields[c].name);
            if (isNullCell(original)) {
                terms.append(column + QLatin1String(" IS NULL"));
            } else {
                terms.append(column + QLatin1String(" = ?"));
                params.append(bindValue(fields[c], original));
            }
        }
        if (terms.isEmpty())
            return {};
        return QLatin1String(" WHERE ") + terms.join(QLatin1String(" AND "));
    }

    // Runs an UPDATE or DELETE meant for one row; any other count is undone and raised.
    static void writeOneRow(DriverConnection &db, const QString &sql, const QVariantList &params)
    {
        WriteGuard guard(db);
        qint64 rows = 0;
        db.execute(sql, params, &rows);
        if (rows == 1) {
            guard.keep();
            return;
        }
        guard.undo();
        if (rows == 0)
            throw LayerError(rowNotFound);
        throw LayerError(QStringLiteral("Row cannot be located for updating: %1 rows would have "
                                        "been changed where one was expected. Nothing was changed.")
                             .arg(rows));
    }

    // Reads one row back into values; false when the cursor's shape does not fit.
    bool readBack(DriverCursor &cursor, QVariantList &values) const
    {
        QList<int> map;
        for (const FieldDef &field : fields) {
            const int column = columnOf(cursor.fields(), field.name);
            if (column < 0)
                return false;
            map.append(column);
        }
        if (!cursor.fetch())
            return false;
        values.clear();
        for (int c = 0; c < fields.size(); ++c) {
            try {
                values.append(cursor.value(map.at(c)));
            } catch (const ValueError &e) {
                values.append(cellError(e.message()));
            }
        }
        return true;
    }

    // After an insert: the new row as the database holds it (defaults, generated keys).
    bool rereadInserted(DriverConnection &db, QVariantList &values) const
    {
        if (isSqlite(db)) {
            for (const QString &alias :
                 {QStringLiteral("_rowid_"), QStringLiteral("rowid"), QStringLiteral("oid")}) {
                if (findField(fields, alias) >= 0)
                    continue;
                try {
                    qint64 rows = 0;
                    auto cursor = db.execute(QLatin1String("SELECT * FROM ") + qualifiedName(db)
                                                 + QLatin1String(" WHERE ") + alias
                                                 + QLatin1String(" = last_insert_rowid()"),
                                             {},
                                             &rows);
                    if (cursor && readBack(*cursor, values))
                        return true;
                } catch (const DbError &) {
                    // WITHOUT ROWID table or a view: try the key below.
                }
                break;
            }
        }
        if (keyColumns.isEmpty())
            return false;
        QStringList terms;
        QVariantList params;
        for (int c : keyColumns) {
            if (!buffer.at(c).isValid() || isNullCell(buffer.at(c)))
                return false;
            terms.append(db.quoteIdentifier(fields[c].name) + QLatin1String(" = ?"));
            params.append(bindValue(fields[c], buffer.at(c)));
        }
        try {
            qint64 rows = 0;
            auto cursor
                = db.execute(QLatin1String("SELECT * FROM ") + qualifiedName(db)
                                 + QLatin1String(" WHERE ") + terms.join(QLatin1String(" AND ")),
                             params,
                             &rows);
            return cursor && readBack(*cursor, values);
        } catch (const DbError &) {
            return false;
        }
    }

    // Databases whose SELECT takes LIMIT and OFFSET.
    static bool canPage(const DriverConnection &db)
    {
        const QString dbms = db.dbmsName();
        return isSqlite(db) || isPostgres(db)
               || dbms.contains(QLatin1String("MySQL"), Qt::CaseInsensitive)
               || dbms.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
    }

    bool searching() const
    {
        return prefixField >= 0 && prefixField < fields.size() && !prefix.isEmpty()
               && !isBlobType(fields[prefixField].type);
    }

    // " WHERE ..." of the prefix search (letters compared in lower case), or "".
    QString searchClause(const DriverConnection &db, QVariantList &params) const
    {
        if (!searching())
            return {};
        const FieldDef &field = fields[prefixField];
        QString column = db.quoteIdentifier(field.name);
        if (!isTextType(field.type) && !isMemoType(field.type)) {
            const bool mysql = !isSqlite(db) && !isPostgres(db);
            column = QLatin1String("CAST(") + column
                     + (mysql ? QLatin1String(" AS CHAR)") : QLatin1String(" AS TEXT)"));
        }
        const auto pattern = [](const QString &text) {
            QString escaped;
            for (const QChar c : text) {
                if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
                    escaped += QLatin1Char('!');
                escaped += c;
            }
            return escaped + QLatin1Char('%');
        };
        const bool ascii = std::all_of(
            prefix.cbegin(), prefix.cend(), [](QChar c) { return c.unicode() < 128; });
        if (isSqlite(db) && ascii) { // its LIKE ignores the case of ASCII letters
            params.append(pattern(prefix));
            return QLatin1String(" WHERE ") + column + QLatin1String(" LIKE ? ESCAPE '!'");
        }
        if (isSqlite(db)) {
            // Its LIKE ignores the case of ASCII letters only: other letters are tried as
            // typed in lower and in upper case.
            params.append(pattern(prefix.toLower()));
            params.append(pattern(prefix.toUpper()));
            return QLatin1String(" WHERE (") + column + QLatin1String(" LIKE ? ESCAPE '!' OR ")
                   + column + QLatin1String(" LIKE ? ESCAPE '!')");
        }
        params.append(pattern(prefix.toLower()));
        return QLatin1String(" WHERE lower(") + column + QLatin1String(") LIKE ? ESCAPE '!'");
    }

    // The sort order, then the key so that blocks never overlap.
    QString orderClause(const DriverConnection &db) const
    {
        QStringList terms;
        QList<int> used;
        for (const SortKey &key : sortKeys) {
            terms.append(db.quoteIdentifier(fields[key.field].name)
                         + (key.descending ? QLatin1String(" DESC") : QLatin1String(" ASC")));
            used.append(key.field);
        }
        for (int c : keyColumns) {
            if (!used.contains(c))
                terms.append(db.quoteIdentifier(fields[c].name));
        }
        return terms.isEmpty() ? QString()
                               : QLatin1String(" ORDER BY ") + terms.join(QLatin1String(", "));
    }

    QString selectSql(const DriverConnection &db, QVariantList &params) const
    {
        return QLatin1String("SELECT * FROM ") + qualifiedName(db) + searchClause(db, params)
               + orderClause(db);
    }

    qint64 countRows(DriverConnection &db, bool withSearch) const
    {
        QVariantList params;
        QString sql = QLatin1String("SELECT count(*) FROM ") + qualifiedName(db);
        if (withSearch)
            sql += searchClause(db, params);
        qint64 rows = 0;
        auto cursor = db.execute(sql, params, &rows);
        if (!cursor || !cursor->fetch())
            throw LayerError(QStringLiteral("The rows of %1 cannot be counted.").arg(name));
        return cursor->value(0).toLongLong();
    }

    int blockSize() const { return std::clamp(cacheLimit, 1, 200); }
    int maxBlocks() const { return std::max(4, cacheLimit / blockSize()); }

    Record *recordAt(int p)
    {
        if (!paged)
            return visible[size_t(p)];
        const int size = blockSize();
        auto it = blocks.find(p / size);
        if (it == blocks.end())
            it = loadBlock(p / size);
        it->second.used = ++useTick;
        const auto &rows = it->second.rows;
        const size_t offset = size_t(p % size);
        // The database may hold fewer rows than counted by now.
        return offset < rows.size() ? rows[offset].get() : nullptr;
    }

    std::map<int, Block>::iterator loadBlock(int index)
    {
        while (int(blocks.size()) >= maxBlocks()) {
            blocks.erase(std::min_element(blocks.begin(), blocks.end(), [](auto &a, auto &b) {
                return a.second.used < b.second.used;
            }));
        }
        DriverConnection &db = connection->driver();
        QVariantList params;
        const QString sql = selectSql(db, params)
                            + QStringLiteral(" LIMIT %1 OFFSET %2")
                                  .arg(blockSize())
                                  .arg(qint64(index) * blockSize());
        qint64 rows = 0;
        auto cursor = db.execute(sql, params, &rows);
        Block block;
        while (cursor && cursor->fetch())
            block.rows.push_back(makeRecord(*cursor));
        return blocks.emplace(index, std::move(block)).first;
    }

    // A new order or search: counted again when the search changed, read from the first row.
    void requery(bool recount)
    {
        blocks.clear();
        if (recount)
            pagedCount = countRows(connection->driver(), true);
        pos = pagedCount > 0 ? 0 : -1;
        bof = true;
        eof = pagedCount == 0;
    }

    QList<int> identityColumns() const
    {
        if (!keyColumns.isEmpty())
            return keyColumns;
        QList<int> all;
        for (int c = 0; c < fields.size(); ++c)
            all.append(c);
        return all;
    }
    QVariantList identity(const Record &record) const
    {
        QVariantList values;
        for (int c : identityColumns())
            values.append(record.values.at(c));
        return values;
    }
    bool hasIdentity(const Record &record, const QVariantList &id) const
    {
        const QList<int> columns = identityColumns();
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant &a = record.values.at(columns[i]);
            const QVariant &b = id.at(i);
            if (isCellError(a) || isCellError(b) || isNullCell(a) != isNullCell(b))
                return false;
            if (!isNullCell(a) && compareFieldValues(fields[columns[i]].type, a, b) != 0)
                return false;
        }
        return true;
    }

    // Position of the first record in the current order that matches; -1 when none. Reads
    // the rows one by one; nothing is held.
    int scan(const std::function<bool(const Record &)> &match)
    {
        DriverConnection &db = connection->driver();
        QVariantList params;
        qint64 rows = 0;
        auto cursor = db.execute(selectSql(db, params), params, &rows);
        for (int p = 0; cursor && cursor->fetch(); ++p) {
            if (match(*makeRecord(*cursor)))
                return p;
        }
        return -1;
    }

    int findIdentity(const QVariantList &id)
    {
        const int size = blockSize();
        for (const auto &[index, block] : blocks) {
            for (size_t i = 0; i < block.rows.size(); ++i) {
                if (hasIdentity(*block.rows[i], id))
                    return index * size + int(i);
            }
        }
        return scan([&](const Record &record) { return hasIdentity(record, id); });
    }
};

Table::Table(Connection *connection)
    : Dataset(connection)
    , d(new Impl)
{
    d->connection = connection;
}

Table::~Table()
{
    close();
    delete d;
}

void Table::setTableName(const QString &schema, const QString &name)
{
    if (name == m_tableName && schema == m_schemaName)
        return;
    close();
    d->pagedMarks.clear();
    m_schemaName = schema;
    m_tableName = name;
}

bool Table::active() const
{
    return d->state != DatasetState::Inactive;
}

bool Table::canModify() const
{
    return active() && !m_readOnly;
}

const FieldDefs &Table::fields() const
{
    return active() ? d->fields : d->definedFields;
}

void Table::clearFieldDefs()
{
    close();
    d->fieldDefs.clear();
    d->definedFields.clear();
}

void Table::addFieldDef(const FieldDef &def)
{
    d->fieldDefs.append(def);
}

const FieldDefs &Table::fieldDefs() const
{
    return d->fieldDefs;
}

void Table::createFields()
{
    close();
    d->definedFields.clear();
    for (const FieldDef &def : std::as_const(d->fieldDefs)) {
        if (getsField(def.type))
            d->definedFields.append(def);
    }
}

void Table::setFieldReadOnly(int field, bool readOnly)
{
    if (field < 0 || field >= fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    if (active()) {
        d->fields[field].readOnly = readOnly;
        const int defined = findField(d->definedFields, d->fields[field].name);
        if (defined >= 0)
            d->definedFields[defined].readOnly = readOnly;
    } else {
        d->definedFields[field].readOnly = readOnly;
    }
}

DatasetState Table::state() const
{
    return d->state;
}

bool Table::modified() const
{
    return (d->state == DatasetState::Edit || d->state == DatasetState::Insert)
           && d->changed.contains(true);
}

void Table::open()
{
    if (active())
        return;
    d->schema = m_schemaName;
    d->name = m_tableName;
    d->cacheLimit = m_cacheLimit;
    if (d->name.trimmed().isEmpty())
        throw LayerError(QStringLiteral("Missing table name."));

    DriverConnection &db = connection()->driver();
    qint64 total = -1;
    try {
        const FieldDefs columns = db.columns(d->schema, d->name);
        // Counted first: a provider may hold a whole result in memory once it is opened.
        if (m_maxRecords <= 0 && !d->filter && Impl::canPage(db)) {
            try {
                total = d->countRows(db, false);
            } catch (const ProviderError &) {
                // Not countable here: every row is read instead.
            }
        }
        d->paged = total > m_cacheLimit;
        QString sql = QLatin1String("select * from ") + d->qualifiedName(db);
        if (d->paged)
            sql += QLatin1String(" LIMIT 1");
        else if (m_maxRecords > 0 && Impl::canPage(db))
            sql += QStringLiteral(" LIMIT %1").arg(m_maxRecords);
        qint64 rows = 0;
        auto cursor = db.execute(sql, {}, &rows);
        if (!cursor)
            throw LayerError(QStringLiteral("CommandText does not return a result set."));
        const FieldDefs &result = cursor->fields();
        if (d->definedFields.isEmpty()) {
            d->fields = result;
            for (int c = 0; c < result.size(); ++c)
                d->columnMap.append(c);
        } else {
            for (const FieldDef &defined : std::as_const(d->definedFields)) {
                const int c = columnOf(result, defined.name);
                if (c < 0)
                    throw LayerError(QStringLiteral("Field '%1' not found").arg(defined.name));
                FieldDef field = result[c];
                field.required = defined.required;
                field.readOnly = defined.readOnly;
                d->fields.append(field);
                d->columnMap.append(c);
            }
        }
        for (FieldDef &field : d->fields) {
            const int c = columnOf(columns, field.name);
            if (c < 0)
                continue;
            field.required = field.required || columns[c].required;
            field.readOnly = field.readOnly || columns[c].readOnly;
            field.constraintText = columns[c].constraintText;
            field.defaultText = columns[c].defaultText;
        }
        if (d->paged) {
            cursor.reset();
            d->loadKeys(db);
        } else {
            while ((m_maxRecords <= 0 || int(d->records.size()) < m_maxRecords) && cursor->fetch())
                d->readRecord(*cursor);
        }
    } catch (...) {
        d->reset();
        throw;
    }
    d->state = DatasetState::Browse;
    try {
        d->applySort(m_sort);
    } catch (const LayerError &) {
        // A sort set for another table's fields does not apply here.
        d->sortKeys.clear();
        m_sort.clear();
    }
    if (d->paged) {
        d->pagedCount = total;
        try {
            d->requery(d->searching());
        } catch (...) {
            d->reset();
            throw;
        }
    } else {
        d->rebuildView(0);
    }
    if (afterScroll)
        afterScroll();
}

void Table::close()
{
    if (!active())
        return;
    d->reset();
}

void Table::refresh()
{
    requireActive();
    checkBrowseMode();
    const Bookmark keep = d->paged ? 0 : d->currentBookmark();
    const int position = d->pos;
    const auto scroll = std::move(afterScroll);
    afterScroll = nullptr;
    close();
    try {
        open();
    } catch (...) {
        afterScroll = scroll;
        throw;
    }
    afterScroll = scroll;
    // A large table keeps the position: finding the record again could read every row.
    const int index = keep && !d->paged ? d->indexOf(keep) : -1;
    if (index >= 0) {
        d->pos = index;
        d->eof = d->bof = false;
    } else if (d->count() > 0 && position >= 0) {
        d->pos = std::min(position, d->count() - 1);
        d->eof = d->bof = false;
    }
    if (afterScroll)
        afterScroll();
}

QList<IndexDef> Table::indexDefs()
{
    return connection()->driver().indexes(m_schemaName, m_tableName);
}

void Table::requireActive() const
{
    if (!active())
        throw LayerError(QStringLiteral("Cannot perform this operation on a closed dataset."));
}

void Table::checkBrowseMode()
{
    if (d->state == DatasetState::Edit || d->state == DatasetState::Insert) {
        if (modified())
            post();
        else
            cancel();
    }
}

void Table::moveTo(int pos, bool bof, bool eof)
{
    const Bookmark before = d->currentId();
    d->pos = pos;
    d->bof = bof;
    d->eof = eof;
    if (afterScroll && d->currentId() != before)
        afterScroll();
}

void Table::first()
{
    requireActive();
    checkBrowseMode();
    moveTo(d->count() == 0 ? -1 : 0, true, d->count() == 0);
}

void Table::last()
{
    requireActive();
    checkBrowseMode();
    moveTo(d->count() - 1, d->count() == 0, true);
}

void Table::next()
{
    requireActive();
    checkBrowseMode();
    if (d->pos + 1 < d->count())
        moveTo(d->pos + 1, false, false);
    else
        d->eof = true;
}

void Table::prior()
{
    requireActive();
    checkBrowseMode();
    if (d->pos > 0)
        moveTo(d->pos - 1, false, false);
    else
        d->bof = true;
}

bool Table::eof() const
{
    return !active() || d->eof;
}

bool Table::bof() const
{
    return !active() || d->bof;
}

int Table::recordCount() const
{
    return active() ? d->count() : 0;
}

int Table::recNo() const
{
    requireActive();
    if (d->state == DatasetState::Insert || !d->current())
        return -1;
    return d->pos + 1;
}

void Table::setRecNo(int recNo)
{
    requireActive();
    checkBrowseMode();
    if (d->count() == 0)
        return;
    const int pos = std::clamp(recNo, 1, d->count()) - 1;
    moveTo(pos, false, false);
}

Table::Bookmark Table::bookmark() const
{
    return active() ? d->currentBookmark() : 0;
}

bool Table::gotoBookmark(Bookmark bookmark)
{
    requireActive();
    checkBrowseMode();
    const int index = bookmark ? d->indexOf(bookmark) : -1;
    if (index < 0)
        return false;
    moveTo(index, false, false);
    return true;
}

void Table::requireModifiable() const
{
    requireActive();
    if (m_readOnly)
        throw LayerError(QStringLiteral("Cannot modify a read-only dataset."));
}

void Table::edit()
{
    requireModifiable();
    if (d->state == DatasetState::Edit || d->state == DatasetState::Insert)
        return;
    const Record *record = d->current();
    if (!record) {
        append();
        return;
    }
    d->buffer = record->values;
    d->changed = QList<bool>(d->fields.size(), false);
    d->state = DatasetState::Edit;
}

void Table::append()
{
    requireModifiable();
    checkBrowseMode();
    d->buffer = QVariantList(d->fields.size());
    d->changed = QList<bool>(d->fields.size(), false);
    d->state = DatasetState::Insert;
    if (afterScroll)
        afterScroll();
}

void Table::cancel()
{
    if (d->state == DatasetState::Edit) {
        d->state = DatasetState::Browse;
    } else if (d->state == DatasetState::Insert) {
        d->state = DatasetState::Browse;
        if (afterScroll)
            afterScroll();
    } else {
        return;
    }
    d->buffer.clear();
    d->changed.clear();
}

void Table::post()
{
    requireActive();
    if (d->state == DatasetState::Insert)
        postInsert();
    else if (d->state == DatasetState::Edit)
        postUpdate();
    else
        throw LayerError(QStringLiteral("Dataset not in edit or insert mode."));
}

void Table::postUpdate()
{
    Record *record = d->current();
    QStringList assignments;
    QVariantList params;
    DriverConnection &db = connection()->driver();
    for (int c = 0; c < d->fields.size(); ++c) {
        if (!d->changed.at(c))
            continue;
        assignments.append(db.quoteIdentifier(d->fields[c].name) + QLatin1String(" = ?"));
        params.append(bindValue(d->fields[c], d->buffer.at(c)));
    }
    if (!assignments.isEmpty()) {
        d->loadKeys(db);
        QVariantList whereParams;
        const QString where = d->whereClause(db, *record, whereParams);
        params.append(whereParams);
        Impl::writeOneRow(db,
                          QLatin1String("UPDATE ") + d->qualifiedName(db) + QLatin1String(" SET ")
                              + assignments.join(QLatin1String(", ")) + where,
                          params);
        record->values = d->buffer;
        record->hasErrors
            = std::any_of(record->values.cbegin(), record->values.cend(), isCellError);
        // The row may have moved in the order: the held blocks no longer match the positions.
        if (d->paged)
            d->blocks.clear();
    }
    d->state = DatasetState::Browse;
    d->buffer.clear();
    d->changed.clear();
}

void Table::postInsert()
{
    DriverConnection &db = connection()->driver();
    d->loadKeys(db);
    QStringList columns;
    QStringList marks;
    QVariantList params;
    for (int c = 0; c < d->fields.size(); ++c) {
        if (!d->changed.at(c) || isNullCell(d->buffer.at(c)))
            continue;
        columns.append(db.quoteIdentifier(d->fields[c].name));
        marks.append(QStringLiteral("?"));
        params.append(bindValue(d->fields[c], d->buffer.at(c)));
    }
    QString sql = QLatin1String("INSERT INTO ") + d->qualifiedName(db);
    if (columns.isEmpty())
        sql += QLatin1String(" DEFAULT VALUES");
    else
        sql += QLatin1String(" (") + columns.join(QLatin1String(", ")) + QLatin1String(") VALUES (")
               + marks.join(QLatin1String(", ")) + QLatin1Char(')');
    const bool returning = isPostgres(db);
    if (returning)
        sql += QLatin1String(" RETURNING *");

    QVariantList values;
    bool reread = false;
    qint64 rows = 0;
    auto cursor = db.execute(sql, params, &rows);
    if (cursor) {
        reread = d->readBack(*cursor, values);
        cursor.reset();
    }
    if (!reread)
        reread = d->rereadInserted(db, values);
    if (!reread)
        values = d->buffer;

    auto record = std::make_unique<Record>();
    record->bookmark = d->nextBookmark++;
    record->values = values;
    record->hasErrors = std::any_of(values.cbegin(), values.cend(), isCellError);
    d->state = DatasetState::Browse;
    d->buffer.clear();
    d->changed.clear();
    if (d->paged) {
        // The new row takes its place in the database's order: counted and found again.
        const QVariantList id = d->identity(*record);
        d->requery(true);
        const int found = d->pagedCount > 0 ? d->findIdentity(id) : -1;
        d->pos = found >= 0 ? found : d->count() - 1;
    } else {
        d->visible.push_back(record.get());
        d->records.push_back(std::move(record));
        d->pos = int(d->visible.size()) - 1;
    }
    d->eof = d->bof = d->count() == 0;
    if (afterInsert)
        afterInsert();
    if (afterScroll)
        afterScroll();
}

void Table::deleteRecord()
{
    requireModifiable();
    if (d->state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (d->state == DatasetState::Edit)
        cancel();
    Record *record = d->current();
    if (!record)
        throw LayerError(QStringLiteral("Cannot perform this operation on an empty dataset."));

    DriverConnection &db = connection()->driver();
    d->loadKeys(db);
    QVariantList params;
    const QString where = d->whereClause(db, *record, params);
    Impl::writeOneRow(db, QLatin1String("DELETE FROM ") + d->qualifiedName(db) + where, params);

    if (d->paged) {
        d->blocks.clear();
        d->pagedCount = std::max<qint64>(0, d->pagedCount - 1);
    } else {
        d->visible.erase(d->visible.begin() + d->pos);
        const auto owned = std::find_if(d->records.begin(),
                                        d->records.end(),
                                        [record](const auto &r) { return r.get() == record; });
        d->records.erase(owned);
    }
    if (d->pos >= d->count())
        d->pos = d->count() - 1;
    d->eof = d->count() == 0;
    d->bof = d->count() == 0;
    if (afterDelete)
        afterDelete();
    if (afterScroll)
        afterScroll();
}

bool Table::locate(const QStringList &fieldNames,
                   const QVariantList &values,
                   bool caseInsensitive,
                   bool partialKey)
{
    requireActive();
    checkBrowseMode();
    if (fieldNames.size() != values.size())
        throw LayerError(QStringLiteral("Locate needs one value per field."));
    QList<int> columns;
    for (const QString &name : fieldNames) {
        const int field = fieldIndex(name);
        if (field < 0)
            throw LayerError(QStringLiteral("Field '%1' not found").arg(name));
        columns.append(field);
    }
    // Convert the searched values once; what does not convert is compared as text.
    struct Wanted
    {
        QVariant value;
        bool asText = false;
    };
    QList<Wanted> wanted;
    for (int i = 0; i < columns.size(); ++i) {
        const FieldDef &field = d->fields[columns[i]];
        const QVariant &want = values.at(i);
        if (!want.isValid() || want.isNull()) {
            wanted.append({QVariant(), false});
        } else if (isTextType(field.type) || isMemoType(field.type)) {
            wanted.append({want.toString(), true});
        } else {
            try {
                wanted.append({toFieldValue(field, want), false});
            } catch (const ValueError &) {
                wanted.append({want.toString(), true});
            }
        }
    }
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto matches = [&](const Record &record) {
        bool match = true;
        for (int i = 0; i < columns.size() && match; ++i) {
            const FieldDef &field = d->fields[columns[i]];
            const QVariant &cell = record.values.at(columns[i]);
            const Wanted &want = wanted.at(i);
            if (isCellError(cell)) {
                match = false;
            } else if (!want.value.isValid()) {
                match = isNullCell(cell);
            } else if (isNullCell(cell)) {
                match = false;
            } else if (want.asText) {
                const QString text = valueToText(field.type, cell);
                const QString key = want.value.toString();
                match = partialKey ? text.startsWith(key, cs) : text.compare(key, cs) == 0;
            } else {
                match = compareFieldValues(field.type, cell, want.value) == 0;
            }
        }
        return match;
    };
    if (d->paged) {
        const int found = d->scan(matches);
        if (found < 0)
            return false;
        moveTo(found, false, false);
        return true;
    }
    for (size_t r = 0; r < d->visible.size(); ++r) {
        if (matches(*d->visible[r])) {
            moveTo(int(r), false, false);
            return true;
        }
    }
    return false;
}

void Table::setSort(const QString &sort)
{
    if (!active()) {
        m_sort = sort;
        return;
    }
    checkBrowseMode();
    d->applySort(sort);
    m_sort = sort;
    showAgain(false);
}

void Table::showAgain(bool recount)
{
    if (d->paged) {
        d->requery(recount);
        if (afterScroll)
            afterScroll();
        return;
    }
    const Bookmark keep = d->currentBookmark();
    d->rebuildView(keep);
    if (afterScroll && d->currentBookmark() != keep)
        afterScroll();
}

void Table::setPrefixFilter(int field, const QString &prefix)
{
    if (!active()) {
        d->prefixField = field;
        d->prefix = prefix;
        return;
    }
    checkBrowseMode();
    if (field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    const int previousField = d->prefixField;
    const QString previous = d->prefix;
    d->prefixField = field;
    d->prefix = prefix;
    try {
        showAgain(true);
    } catch (...) {
        d->prefixField = previousField;
        d->prefix = previous;
        showAgain(true);
        throw;
    }
}

void Table::setFilter(RecordFilter filter)
{
    if (!active()) {
        d->filter = std::move(filter);
        return;
    }
    checkBrowseMode();
    if (d->paged && filter) {
        // A filter of any kind sees every record: the table is read whole from here on.
        d->filter = std::move(filter);
        const int search = d->prefixField;
        const QString prefix = d->prefix;
        close();
        d->prefixField = search;
        d->prefix = prefix;
        open();
        return;
    }
    const Bookmark keep = d->currentBookmark();
    RecordFilter previous = std::move(d->filter);
    d->filter = std::move(filter);
    try {
        d->rebuildView(keep);
    } catch (...) {
        d->filter = std::move(previous);
        d->rebuildView(keep);
        throw;
    }
    if (afterScroll && d->currentBookmark() != keep)
        afterScroll();
}

const QVariant &Table::cell(int field) const
{
    requireActive();
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    if (d->state == DatasetState::Edit || d->state == DatasetState::Insert)
        return d->buffer.at(field);
    static const QVariant null;
    const Record *record = d->current();
    return record ? record->values.at(field) : null;
}

const QVariant &Table::cellAt(int recNo, int field) const
{
    requireActive();
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    static const QVariant null;
    if (recNo < 1 || recNo > d->count())
        return null;
    const Record *record = d->recordAt(recNo - 1);
    return record ? record->values.at(field) : null;
}

QVariant Table::valueAt(int recNo, int field) const
{
    const QVariant &v = cellAt(recNo, field);
    if (isCellError(v))
        throw ValueError(cellErrorMessage(v));
    return isNullCell(v) ? QVariant() : v;
}

QString Table::textAt(int recNo, int field) const
{
    return valueToText(d->fields.value(field).type, valueAt(recNo, field));
}

bool Table::paged() const
{
    return active() && d->paged;
}

bool Table::isNull(int field)
{
    const QVariant &v = cell(field);
    if (isCellError(v))
        throw ValueError(cellErrorMessage(v));
    return isNullCell(v);
}

QVariant Table::value(int field)
{
    const QVariant &v = cell(field);
    if (isCellError(v))
        throw ValueError(cellErrorMessage(v));
    return isNullCell(v) ? QVariant() : v;
}

QString Table::text(int field)
{
    return valueToText(d->fields.value(field).type, value(field));
}

QByteArray Table::bytes(int field)
{
    const QVariant v = value(field);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return text(field).toUtf8();
}

void Table::setCell(int field, const QVariant &value)
{
    requireActive();
    if (d->state != DatasetState::Edit && d->state != DatasetState::Insert)
        throw LayerError(QStringLiteral("Dataset not in edit or insert mode."));
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    if (d->fields[field].readOnly)
        throw LayerError(
            QStringLiteral("Field '%1' cannot be modified.").arg(d->fields[field].name));
    d->buffer[field] = value;
    d->changed[field] = true;
}

void Table::setText(int field, const QString &text)
{
    requireActive();
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    setCell(field, textToFieldValue(d->fields[field], text));
}

void Table::setValue(int field, const QVariant &value)
{
    requireActive();
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    setCell(field, toFieldValue(d->fields[field], value));
}

void Table::setNull(int field)
{
    setCell(field, QVariant());
}

void Table::setBytes(int field, const QByteArray &bytes)
{
    requireActive();
    if (field < 0 || field >= d->fields.size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    const FieldDef &def = d->fields[field];
    if (isBlobType(def.type) || def.type == ftBytes || def.type == ftVarBytes)
        setCell(field, bytes.isNull() ? QByteArray("", 0) : bytes);
    else
        setCell(field, textToFieldValue(def, QString::fromUtf8(bytes)));
}
