/*
 * Presents a database table as a dataset with a current record, moved through, edited, sorted and
 * filtered. open() asks the driver for the columns, builds the select and fills the row store,
 * either whole or in pages for a large table. edit() and append() set up a buffer, the setters
 * change only that buffer, and post() sends it through a RowWriter before the store is updated.
 * Moves, sorts and filters first settle a pending edit through checkBrowseMode(). afterScroll
 * tells the owner that another record may be current.
 */
#include "session/table.h"

#include "session/connection.h"
#include "session/db_error.h"
#include "session/field_value.h"
#include "session/row_store.h"
#include "session/row_writer.h"
#include "session/sql_dialect.h"
#include "session/table_rows.h"

#include <algorithm>
#include <memory>

namespace {

// Object types get no field of their own.
bool getsField(TFieldType type)
{
    return type != ftUnknown && type != ftADT && type != ftArray && type != ftReference
           && type != ftDataSet;
}

} // namespace

// The facade keeps the edit state and the defined fields; the rows live in the store and
// every write goes through a writer.
struct Table::Impl
{
    explicit Impl(Connection *connection)
        : store(connection, shape)
    {}

    // Declared before store because members are built in declaration order and the store's
    // constructor takes the shape.
    TableShape shape;
    RowStore store;
    // Defined fields: when there are some, only these columns are read, in this order.
    FieldDefs fieldDefs;
    // Made from fieldDefs by createFields(). Open fields take their names, order and flags from
    // here, but their types from the query result.
    FieldDefs definedFields;

    DatasetState state = DatasetState::Inactive;
    // Working copy of the record being edited or inserted, one value per field; empty in the other
    // states.
    QVariantList buffer;
    // Runs parallel to buffer: true for each field set since edit() or append().
    QList<bool> changed;

    FieldDefs &fields() { return shape.fields; }
    int count() const { return store.count(); }
    TableRecord *current() { return store.current(); }
    // A row being inserted is not in the store yet, so it answers 0, which stands for no record.
    Bookmark currentId() { return state == DatasetState::Insert ? 0 : store.currentId(); }
    Bookmark currentBookmark()
    {
        return state == DatasetState::Insert ? 0 : store.currentBookmark();
    }
    void reset()
    {
        shape.clear();
        store.clear();
        state = DatasetState::Inactive;
        buffer.clear();
        changed.clear();
    }
};

Table::Table(Connection *connection)
    : Dataset(connection)
    , d(new Impl(connection))
{}

Table::~Table()
{
    close();
    delete d;
}

void Table::setTableName(const QString &schema, const QString &name)
{
    // Naming the same table again leaves it open, with its position and any pending edit.
    if (name == m_tableName && schema == m_schemaName)
        return;
    close();
    // Bookmarks must outlast close(), since refresh() looks one up after reopening. Under another
    // table's name they would mean nothing.
    d->store.forgetBookmarks();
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
    // While closed, callers see the defined fields; while open, the fields built from the query
    // result.
    return active() ? d->shape.fields : d->definedFields;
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
    // open() builds its fields anew, so the flag is also stored in the defined field of the same
    // name. Without such a field it is lost on close().
    if (active()) {
        FieldDefs &open = d->fields();
        open[field].readOnly = readOnly;
        const int defined = findField(d->definedFields, open[field].name);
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
    // An edit in which no field was set does not count, so checkBrowseMode() cancels it instead of
    // writing it.
    return (d->state == DatasetState::Edit || d->state == DatasetState::Insert)
           && d->changed.contains(true);
}

// Fills the store in one of three ways: no rows when only fields are wanted, a probing read that
// may turn into paging, or a plain read capped by m_maxRecords. A failure while reading or showing
// rows resets everything, so the table is left closed.
void Table::open()
{
    if (active())
        return;
    TableShape &shape = d->shape;
    RowStore &store = d->store;
    shape.schema = m_schemaName;
    shape.name = m_tableName;
    if (shape.name.trimmed().isEmpty())
        throw LayerError(QStringLiteral("Missing table name."));

    DriverConnection &db = connection()->driver();
    const SqlDialect dialect(db);
    try {
        const FieldDefs columns = db.columns(shape.schema, shape.name);
        // Read at most one row more than is held: a larger table is paged. Its rows are
        // counted only then, so that a small table or view is read once.
        const bool mayPage
            = !m_fieldsOnly && m_maxRecords <= 0 && !store.filter() && dialect.canPage();
        QString sql = QLatin1String("select * from ") + shape.qualifiedName(db);
        if (m_fieldsOnly)
            sql += dialect.fieldsOnlyClause();
        else if (m_maxRecords <= 0)
            sql += shape.keyOrder(db, columns);
        // With a cache limit of 1000 this asks for 1001 rows: receiving all of them proves that
        // the table is larger than what may be held.
        if (mayPage)
            sql += SqlDialect::limitClause(qint64(m_cacheLimit) + 1);
        else if (!m_fieldsOnly && m_maxRecords > 0 && dialect.canPage())
            sql += SqlDialect::limitClause(m_maxRecords);
        qint64 rows = 0;
        auto cursor = db.execute(sql, {}, &rows);
        if (!cursor)
            throw LayerError(QStringLiteral("CommandText does not return a result set."));
        const FieldDefs &result = cursor->fields();
        // columnMap gives the result column of each field. Without defined fields it is the
        // identity; with fields B, A over a result A, B it becomes 1, 0.
        if (d->definedFields.isEmpty()) {
            shape.fields = result;
            for (int c = 0; c < result.size(); ++c)
                shape.columnMap.append(c);
        } else {
            for (const FieldDef &defined : std::as_const(d->definedFields)) {
                const int c = columnOf(result, defined.name);
                if (c < 0)
                    throw LayerError(QStringLiteral("Field '%1' not found").arg(defined.name));
                FieldDef field = result[c];
                field.required = defined.required;
                field.readOnly = defined.readOnly;
                shape.fields.append(field);
                shape.columnMap.append(c);
            }
        }
        // Flags are combined with "or": the catalog can make a field required or read-only but
        // cannot lift what is already set. A result column unknown to the catalog keeps what it
        // has.
        for (FieldDef &field : shape.fields) {
            const int c = columnOf(columns, field.name);
            if (c < 0)
                continue;
            field.required = field.required || columns[c].required;
            field.readOnly = field.readOnly || columns[c].readOnly;
            field.constraintText = columns[c].constraintText;
            field.defaultText = columns[c].defaultText;
        }
        if (m_fieldsOnly) {
            cursor.reset();
        } else if (mayPage) {
            store.readAll(*cursor, m_cacheLimit + 1);
            // Closes the cursor before the count or the second select runs on the same connection.
            cursor.reset();
            if (store.heldRecords() > m_cacheLimit) {
                store.clear();
                // Stays -1 when counting fails, which is never above the limit and so leads to the
                // full read.
                qint64 total = -1;
                try {
                    total = store.countRows(db, false);
                } catch (const ProviderError &) {
                    // Not countable here: every row is read instead.
                }
                if (total > m_cacheLimit) {
                    shape.loadKeys(db);
                    store.startPaged(total, m_cacheLimit);
                } else {
                    // Reached when the count failed or now gives no more than the limit. The first
                    // select stopped after limit + 1 rows, so the table is read again without a
                    // limit clause.
                    auto all = db.execute(QLatin1String("select * from ") + shape.qualifiedName(db)
                                              + shape.keyOrder(db, columns),
                                          {},
                                          &rows);
                    if (!all)
                        throw LayerError(
                            QStringLiteral("CommandText does not return a result set."));
                    store.readAll(*all, 0);
                }
            }
        } else {
            // The cap is passed here as well, because a dialect that cannot page got no limit
            // clause in the statement.
            store.readAll(*cursor, m_maxRecords);
        }
    } catch (...) {
        // The shape may be half filled by now; clearing it keeps a later open() from appending to
        // leftovers.
        d->reset();
        throw;
    }
    d->state = DatasetState::Browse;
    try {
        store.setSort(m_sort);
    } catch (const LayerError &) {
        // A sort set for another table's fields does not apply here.
        store.clearSort();
        m_sort.clear();
    }
    try {
        store.show();
    } catch (...) {
        d->reset();
        throw;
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
    const Bookmark keep = d->store.paged() ? 0 : d->currentBookmark();
    // Fallback for when the record is gone or is not searched for.
    const int position = d->store.pos();
    // Taken out so that open() does not report a scroll to the first record. It is put back on
    // both paths and then called once, at the final position.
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
    RowStore &store = d->store;
    const int index = keep && !store.paged() ? store.indexOf(keep) : -1;
    // The old position is limited to the rows left: position 9 in a table that now has 4 rows
    // becomes 3.
    if (index >= 0)
        store.setPosition(index, false, false);
    else if (store.count() > 0 && position >= 0)
        store.setPosition(std::min(position, store.count() - 1), false, false);
    if (afterScroll)
        afterScroll();
}

QList<IndexDef> Table::indexDefs()
{
    // Asks the driver on each call and uses the table's set names, so it also works while the
    // table is closed, provided the connection is open.
    return connection()->driver().indexes(m_schemaName, m_tableName);
}

void Table::requireActive() const
{
    if (!active())
        throw LayerError(QStringLiteral("Cannot perform this operation on a closed dataset."));
}

// Settles a pending edit before the current record may change. When post() throws, the exception
// also stops the calling move, and the edit stays as it was.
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
    d->store.setPosition(pos, bof, eof);
    // Compares record ids, so moving to the record that is already current calls nothing.
    if (afterScroll && d->currentId() != before)
        afterScroll();
}

void Table::first()
{
    requireActive();
    checkBrowseMode();
    // An empty table has position -1 and is at its beginning and its end at once.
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
    // On the last record the position stays and only the end flag is set, so a loop runs until
    // eof() and still has a current record afterwards.
    if (d->store.pos() + 1 < d->count())
        moveTo(d->store.pos() + 1, false, false);
    else
        d->store.setEof();
}

void Table::prior()
{
    requireActive();
    checkBrowseMode();
    if (d->store.pos() > 0)
        moveTo(d->store.pos() - 1, false, false);
    else
        d->store.setBof();
}

bool Table::eof() const
{
    // A closed table is at its end, as it is at its beginning, so a loop over it stops at once.
    return !active() || d->store.eof();
}

bool Table::bof() const
{
    return !active() || d->store.bof();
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
    return d->store.pos() + 1;
}

void Table::setRecNo(int recNo)
{
    requireActive();
    checkBrowseMode();
    // std::clamp below needs an upper bound of at least 1.
    if (d->count() == 0)
        return;
    // Record numbers count from 1 and positions from 0. With 5 records, 0 leads to position 0 and
    // 9 to position 4.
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
    // A bookmark of 0 means none. When nothing is found the position stays, though a pending edit
    // has been settled by then.
    const int index = bookmark ? d->store.indexOf(bookmark) : -1;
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
    const TableRecord *record = d->current();
    // With no current record there is nothing to change, so editing turns into adding a row.
    if (!record) {
        append();
        return;
    }
    // A copy, so cancel() only has to drop the buffer and the stored record is untouched until
    // post() succeeds.
    d->buffer = record->values;
    d->changed = QList<bool>(d->fields().size(), false);
    d->state = DatasetState::Edit;
}

void Table::append()
{
    requireModifiable();
    checkBrowseMode();
    // Fields start as invalid values, which stand for null, and as unchanged, so the writer can
    // tell an untouched field from one set to null.
    d->buffer = QVariantList(d->fields().size());
    d->changed = QList<bool>(d->fields().size(), false);
    d->state = DatasetState::Insert;
    if (afterScroll)
        afterScroll();
}

void Table::cancel()
{
    if (d->state == DatasetState::Edit) {
        d->state = DatasetState::Browse;
    } else if (d->state == DatasetState::Insert) {
        // The state goes back first so that afterScroll sees the store's current record again.
        // Leaving Edit calls nothing, since the record stays the same.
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
    TableRecord *record = d->current();
    if (!record)
        throw LayerError(QStringLiteral("Cannot perform this operation on an empty dataset."));
    RowWriter writer(connection()->driver(), d->shape);
    // When the writer throws, state and buffer are kept, so the values can be corrected and posted
    // again. The stored record takes the new values only when update() returns true.
    if (writer.update(*record, d->buffer, d->changed)) {
        record->values = d->buffer;
        // Worked out anew, because an edit may have replaced the cell that held an error.
        record->hasErrors
            = std::any_of(record->values.cbegin(), record->values.cend(), isCellError);
        d->store.updatedCurrent();
    }
    d->state = DatasetState::Browse;
    d->buffer.clear();
    d->changed.clear();
}

void Table::postInsert()
{
    RowWriter writer(connection()->driver(), d->shape);
    auto record = std::make_unique<TableRecord>();
    // The record is filled from what the writer returns, not from the buffer. If insert() throws,
    // the table stays in Insert state with the buffer intact.
    record->values = writer.insert(d->buffer, d->changed);
    record->hasErrors = std::any_of(record->values.cbegin(), record->values.cend(), isCellError);
    // Back to Browse before the store and the callbacks run, so both callbacks find the new record
    // through the store.
    d->state = DatasetState::Browse;
    d->buffer.clear();
    d->changed.clear();
    d->store.inserted(std::move(record));
    if (afterInsert)
        afterInsert();
    if (afterScroll)
        afterScroll();
}

void Table::deleteRecord()
{
    requireModifiable();
    // The new row exists only in the buffer, so dropping it is the whole deletion and the database
    // is not asked.
    if (d->state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (d->state == DatasetState::Edit)
        cancel();
    const TableRecord *record = d->current();
    if (!record)
        throw LayerError(QStringLiteral("Cannot perform this operation on an empty dataset."));
    // The database comes first: if it refuses, the exception leaves the row in the store too.
    RowWriter(connection()->driver(), d->shape).remove(*record);
    d->store.removedCurrent();
    if (afterDelete)
        afterDelete();
    if (afterScroll)
        afterScroll();
}

// Turns the names into field indexes and the values into comparable form once, then lets the store
// look for the first match. The current record changes only on success. caseInsensitive and
// partialKey affect only values compared as text.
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
        const FieldDef &field = d->fields()[columns[i]];
        const QVariant &want = values.at(i);
        // An invalid value marks a search for null, which matches null cells only.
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
    const auto matches = [&](const TableRecord &record) {
        bool match = true;
        for (int i = 0; i < columns.size() && match; ++i) {
            const FieldDef &field = d->fields()[columns[i]];
            const QVariant &cell = record.values.at(columns[i]);
            const Wanted &want = wanted.at(i);
            // The order matters: a cell holding an error matches nothing, not even a search for
            // null, and a null cell must be ruled out before its content is compared.
            if (isCellError(cell)) {
                match = false;
            } else if (!want.value.isValid()) {
                match = isNullCell(cell);
            } else if (isNullCell(cell)) {
                match = false;
            } else if (want.asText) {
                const QString text = valueToText(field.type, cell);
                const QString key = want.value.toString();
                // With partialKey, "Sm" finds "Smith"; without it the whole text has to be equal.
                match = partialKey ? text.startsWith(key, cs) : text.compare(key, cs) == 0;
            } else {
                match = compareFieldValues(field.type, cell, want.value) == 0;
            }
        }
        return match;
    };
    const int found = d->store.find(matches);
    if (found < 0)
        return false;
    moveTo(found, false, false);
    return true;
}

void Table::setSort(const QString &sort)
{
    // While closed there are no fields to check the sort against; open() applies it or drops it.
    if (!active()) {
        m_sort = sort;
        return;
    }
    checkBrowseMode();
    // May throw on a bad sort, so m_sort is assigned only afterwards and keeps the last accepted
    // one.
    d->store.setSort(sort);
    m_sort = sort;
    showAgain(false);
}

void Table::showAgain(bool recount)
{
    // No bookmark is taken for a paged table, as finding the record again could mean reading every
    // row.
    const Bookmark keep = d->store.paged() ? 0 : d->currentBookmark();
    d->store.showAgain(keep, recount);
    // Paged, the table is read again from its first row.
    if (afterScroll && (d->store.paged() || d->currentBookmark() != keep))
        afterScroll();
}

void Table::setPrefixFilter(int field, const QString &prefix)
{
    // The field index cannot be checked yet, since the fields are known only after open().
    if (!active()) {
        d->store.setPrefix(field, prefix);
        return;
    }
    checkBrowseMode();
    if (field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    // Kept so that a failure while showing the rows can put the former prefix back, show the table
    // as before and pass the error on.
    const int previousField = d->store.prefixField();
    const QString previous = d->store.prefix();
    d->store.setPrefix(field, prefix);
    try {
        showAgain(true);
    } catch (...) {
        d->store.setPrefix(previousField, previous);
        showAgain(true);
        throw;
    }
}

void Table::setFilter(RecordFilter filter)
{
    RowStore &store = d->store;
    if (!active()) {
        store.setFilter(std::move(filter));
        return;
    }
    checkBrowseMode();
    if (store.paged() && filter) {
        // A filter of any kind sees every record: the table is read whole from here on.
        store.setFilter(std::move(filter));
        // With a filter set open() does not page, so closing and opening again replaces the pages
        // by the records themselves. open() also calls afterScroll.
        close();
        open();
        return;
    }
    const Bookmark keep = d->currentBookmark();
    // A copy for the way back: when showing the records fails, the former filter is restored and
    // applied before the error goes on.
    RecordFilter previous = store.filter();
    store.setFilter(std::move(filter));
    try {
        store.showAgain(keep, false);
    } catch (...) {
        store.setFilter(std::move(previous));
        store.showAgain(keep, false);
        throw;
    }
    if (afterScroll && d->currentBookmark() != keep)
        afterScroll();
}

// Reads the buffer while editing and the stored record otherwise. The result is a reference, so it
// must not be kept across a change of record, state or buffer.
const QVariant &Table::cell(int field) const
{
    requireActive();
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    if (d->state == DatasetState::Edit || d->state == DatasetState::Insert)
        return d->buffer.at(field);
    // Gives the reference something to point to when there is no current record.
    static const QVariant null;
    const TableRecord *record = d->current();
    return record ? record->values.at(field) : null;
}

// Reads the stored record even while it is being edited, unlike cell(). A record number out of
// range gives null, whereas a bad field index raises an error.
const QVariant &Table::cellAt(int recNo, int field) const
{
    requireActive();
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    static const QVariant null;
    if (recNo < 1 || recNo > d->count())
        return null;
    const TableRecord *record = d->store.recordAt(recNo - 1);
    return record ? record->values.at(field) : null;
}

QVariant Table::valueAt(int recNo, int field) const
{
    const QVariant &v = cellAt(recNo, field);
    // A cell that could not be read carries its error as its value; the error surfaces here, when
    // the cell is asked for.
    if (isCellError(v))
        throw ValueError(cellErrorMessage(v));
    return isNullCell(v) ? QVariant() : v;
}

QString Table::textAt(int recNo, int field) const
{
    // The arguments may be evaluated in either order, so the type is fetched with value(), which
    // accepts any index, and valueAt() raises the error for a bad one.
    return valueToText(d->fields().value(field).type, valueAt(recNo, field));
}

bool Table::paged() const
{
    return active() && d->store.paged();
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
    return valueToText(d->fields().value(field).type, value(field));
}

QByteArray Table::bytes(int field)
{
    const QVariant v = value(field);
    // Binary content is returned unchanged; other types give the UTF-8 form of what text() shows.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return text(field).toUtf8();
}

// The other setters end here. Only the buffer changes, and the database sees the value on post().
// The value has to be in the field's own form already, as nothing is converted here.
void Table::setCell(int field, const QVariant &value)
{
    requireActive();
    if (d->state != DatasetState::Edit && d->state != DatasetState::Insert)
        throw LayerError(QStringLiteral("Dataset not in edit or insert mode."));
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    if (d->fields()[field].readOnly)
        throw LayerError(
            QStringLiteral("Field '%1' cannot be modified.").arg(d->fields()[field].name));
    d->buffer[field] = value;
    // Set even when the new value equals the old one.
    d->changed[field] = true;
}

void Table::setText(int field, const QString &text)
{
    requireActive();
    // Checked here as well as in setCell(), because the conversion needs the field's definition
    // first.
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    setCell(field, textToFieldValue(d->fields()[field], text));
}

void Table::setValue(int field, const QVariant &value)
{
    requireActive();
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    setCell(field, toFieldValue(d->fields()[field], value));
}

void Table::setNull(int field)
{
    setCell(field, QVariant());
}

void Table::setBytes(int field, const QByteArray &bytes)
{
    requireActive();
    if (field < 0 || field >= d->fields().size())
        throw LayerError(QStringLiteral("Field index %1 out of range").arg(field));
    const FieldDef &def = d->fields()[field];
    // A null byte array becomes an empty one that is not null, which keeps empty content apart
    // from setNull(). For other field types the bytes are read as UTF-8 text and converted.
    if (isBlobType(def.type) || def.type == ftBytes || def.type == ftVarBytes)
        setCell(field, bytes.isNull() ? QByteArray("", 0) : bytes);
    else
        setCell(field, textToFieldValue(def, QString::fromUtf8(bytes)));
}
