/*
 * Writes batches of import lines with bulk copies and set-based statements, raising an error where
 * the result could differ from writing the lines in order. A keyed batch first copies its keys to
 * a temporary table and joins them to the target. Then lookup answers from that join and from
 * lines already added, add copies each line to a second temporary table, and finish turns those
 * rows into INSERT and UPDATE statements. Without keys, add copies straight into the target.
 * lookup and add share the state of each key, so lines must come in order, with lookup before add.
 */
#include "exchange/bulk_import.h"

#include "session/db_error.h"
#include "session/driver.h"
#include "session/sql_dialect.h"

#include <QSet>

#include <algorithm>
#include <atomic>

namespace {

// A key's lines beyond this many in one batch: written line by line instead.
constexpr int MaxRounds = 16;
// Field masks are 64-bit.
constexpr qsizetype MaxRowColumns = 63;

// A key as text for comparing keys in memory: type and value.
QString memoryKey(const QVariantList &key)
{
    QString text;
    for (const QVariant &v : key) {
        text += QString::number(v.typeId()) + QLatin1Char(':');
        // Bytes go in as hex because decoding them as text could make different values look equal.
        // The type number keeps an integer 1 apart from the text "1".
        text += v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                    : v.toString();
        text += QChar(0x1F);
    }
    return text;
}

LayerError notExact(const char *why)
{
    return LayerError(QStringLiteral("set-based writing cannot keep the lines' order: %1")
                          .arg(QLatin1String(why)));
}

} // namespace

// A null result means that this import cannot be written set-based and the caller has to write
// line by line. Append mode needs only bulk insert support; the other modes also need a suitable
// key and the temporary tables.
std::unique_ptr<BulkImport> BulkImport::make(DriverConnection &db, const Setup &setup)
{
    if (!db.hasBulkInsert())
        return nullptr;
    if (setup.mode != ImportMode::Append) {
        if (setup.keyFields.isEmpty())
            return nullptr;
        QSet<QString> key;
        for (int c : setup.keyFields)
            key.insert(setup.columns[c].name);
        bool keyIndex = false;
        for (const IndexDef &index : db.indexes(setup.schema, setup.table)) {
            if (!index.primary && !index.unique)
                continue;
            const QSet<QString> fields(index.fieldNames.begin(), index.fieldNames.end());
            // Each primary or unique index must cover exactly the key fields, in whatever order,
            // and there must be at least one. With the key (a, b), an index on (b, a) is accepted,
            // while an additional unique index on (a) refuses the import.
            if (fields != key)
                return nullptr;
            keyIndex = true;
        }
        if (!keyIndex)
            return nullptr;
    }
    std::unique_ptr<BulkImport> bulk(new BulkImport(db, setup));
    if (bulk->keyed()) {
        // The mask also travels as a signed bigint, so 63 columns use bits 0 to 62 and leave the
        // sign bit clear.
        if (bulk->m_rowColumns.size() > MaxRowColumns)
            return nullptr;
        try {
            bulk->createTables();
        } catch (const DbError &) {
            return nullptr; // no temporary tables here: line by line
        }
    }
    return bulk;
}

BulkImport::BulkImport(DriverConnection &db, const Setup &setup)
    : m_db(db)
    , m_setup(setup)
    , m_target(SqlDialect(db).qualifiedName(setup.schema, setup.table))
{
    // The position in m_rowColumns is both the number in the column name c0, c1 and so on and the
    // bit in the field mask. Key fields that are not written are added too, because the UPDATE
    // joins on them.
    for (int c : setup.written) {
        if (!m_rowColumns.contains(c))
            m_rowColumns.append(c);
    }
    for (int c : setup.keyFields) {
        if (!m_rowColumns.contains(c))
            m_rowColumns.append(c);
    }
}

BulkImport::~BulkImport()
{
    m_writer.reset();
    if (!m_tables || !m_db.alive())
        return;
    try {
        runGuarded(QStringLiteral("DROP TABLE IF EXISTS %1, %2").arg(m_keysTable, m_rowsTable));
    } catch (const DbError &) {
        // A session in a failed transaction drops them when it ends.
    }
}

QString BulkImport::quoted(int column) const
{
    return m_db.quoteIdentifier(m_setup.columns[column].name);
}

// Inside a transaction a failing statement would make PostgreSQL refuse everything after it, so
// the statement runs under a savepoint. The error still reaches the caller, but the transaction
// stays usable.
void BulkImport::runGuarded(const QString &sql)
{
    qint64 rows = 0;
    if (!m_db.inTransaction()) {
        m_db.execute(sql, {}, &rows);
        return;
    }
    const QString name = QStringLiteral("welkor_import_bulk");
    m_db.execute(SqlDialect::savepoint(name), {}, &rows);
    try {
        m_db.execute(sql, {}, &rows);
    } catch (const DbError &) {
        m_db.execute(SqlDialect::rollbackToSavepoint(name), {}, &rows);
        // Rolling back to a savepoint leaves it in place, so it has to be released as well.
        m_db.execute(SqlDialect::releaseSavepoint(name), {}, &rows);
        throw;
    }
    m_db.execute(SqlDialect::releaseSavepoint(name), {}, &rows);
}

void BulkImport::createTables()
{
    // The counter is shared by the whole process, so two imports on one session get different
    // table names.
    static std::atomic<int> counter = 0;
    const QString suffix = QString::number(++counter);
    m_keysTable = QStringLiteral("pg_temp.welkor_import_keys_") + suffix;
    m_rowsTable = QStringLiteral("pg_temp.welkor_import_rows_") + suffix;
    // The table's own types and lengths, without its constraints: a line that sets no value
    // for a field leaves it empty here.
    QStringList keys{QStringLiteral("0::bigint AS line")};
    for (qsizetype k = 0; k < m_setup.keyFields.size(); ++k)
        keys.append(QStringLiteral("t.%1 AS c%2").arg(quoted(m_setup.keyFields[k])).arg(k));
    QStringList rows{QStringLiteral("0::bigint AS line"),
                     QStringLiteral("0 AS r"),
                     QStringLiteral("false AS e"),
                     QStringLiteral("0::bigint AS m")};
    for (qsizetype i = 0; i < m_rowColumns.size(); ++i)
        rows.append(QStringLiteral("t.%1 AS c%2").arg(quoted(m_rowColumns[i])).arg(i));
    const QString create = QStringLiteral(
        "CREATE TEMPORARY TABLE %1 ON COMMIT DELETE ROWS AS SELECT %2 FROM %3 AS t WITH NO DATA");
    runGuarded(create.arg(m_keysTable, keys.join(QLatin1String(", ")), m_target));
    try {
        runGuarded(create.arg(m_rowsTable, rows.join(QLatin1String(", ")), m_target));
    } catch (const DbError &) {
        // m_tables is still false here, so the destructor would not drop the keys table.
        runGuarded(QStringLiteral("DROP TABLE IF EXISTS ") + m_keysTable);
        throw;
    }
    m_tables = true;
}

BulkImport::Batch::Batch(BulkImport &bulk, const std::vector<LineKey> &keys, bool nested)
    : m_bulk(bulk)
{
    try {
        m_bulk.begin(keys, nested);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the half-started
        // batch is cleared here.
        m_bulk.reset();
        throw;
    }
}

BulkImport::Batch::~Batch()
{
    if (!m_done)
        m_bulk.reset();
}

void BulkImport::Batch::finish()
{
    m_bulk.finish();
    // Set only after success: when finish throws, the destructor still resets the shared state.
    m_done = true;
}

void BulkImport::reset()
{
    m_writer.reset();
    m_writerFields.clear();
    m_written = 0;
    m_found.clear();
    m_lookedUp.clear();
    m_keys.clear();
    m_rounds.clear();
}

void BulkImport::begin(const std::vector<LineKey> &keys, bool nested)
{
    reset();
    if (!keyed())
        return;
    qint64 rows = 0;
    if (nested) // no commit empties them between batches
        m_db.execute(QStringLiteral("TRUNCATE %1, %2").arg(m_keysTable, m_rowsTable), {}, &rows);
    if (!keys.empty()) {
        QStringList columns{QStringLiteral("line")};
        for (qsizetype k = 0; k < m_setup.keyFields.size(); ++k)
            columns.append(QStringLiteral("c%1").arg(k));
        m_writer = m_db.bulkInsert(m_keysTable, columns);
        QVariantList row;
        for (const LineKey &key : keys) {
            row.clear();
            row.append(key.first);
            // Appends the key's values one by one, matching columns c0, c1 and so on.
            row.append(key.second);
            m_writer->addRow(row);
            ++m_written;
            m_lookedUp.insert(key.first, memoryKey(key.second));
        }
        // The join below reads the keys table, so the copy has to be complete first. This also
        // sets the row count back to zero for the next copy.
        finishWriter();
        // Column 0 is the line and column i + 1 tells whether find field i is null. A line whose
        // key is not in the target yields no row and so gets no entry in m_found.
        QStringList select{QStringLiteral("k.line")};
        for (int c : std::as_const(m_setup.findFields))
            select.append(QStringLiteral("t.%1 IS NULL").arg(quoted(c)));
        QStringList on;
        for (qsizetype k = 0; k < m_setup.keyFields.size(); ++k)
            on.append(QStringLiteral("t.%1 = k.c%2").arg(quoted(m_setup.keyFields[k])).arg(k));
        std::unique_ptr<DriverCursor> found
            = m_db.execute(QStringLiteral("SELECT %1 FROM %2 AS k JOIN %3 AS t ON %4")
                               .arg(select.join(QLatin1String(", ")),
                                    m_keysTable,
                                    m_target,
                                    on.join(QLatin1String(" AND "))),
                           {},
                           &rows);
        while (found && found->fetch()) {
            std::vector<bool> nulls;
            for (qsizetype i = 0; i < m_setup.findFields.size(); ++i)
                nulls.push_back(found->value(int(i) + 1).toBool());
            m_found.insert(found->value(0).toLongLong(), std::move(nulls));
        }
    }
    QStringList columns{
        QStringLiteral("line"), QStringLiteral("r"), QStringLiteral("e"), QStringLiteral("m")};
    for (qsizetype i = 0; i < m_rowColumns.size(); ++i)
        columns.append(QStringLiteral("c%1").arg(i));
    m_writer = m_db.bulkInsert(m_rowsTable, columns);
}

std::optional<std::vector<bool>> BulkImport::lookup(qint64 record, const QVariantList &key)
{
    const QString text = memoryKey(key);
    auto state = m_keys.find(text);
    if (state == m_keys.end()) {
        const auto asked = m_lookedUp.constFind(record);
        // The record must carry the same key that begin was given for it, otherwise the join says
        // nothing about this key.
        if (asked == m_lookedUp.constEnd() || *asked != text)
            throw notExact("a key that was not looked up");
        KeyState fresh;
        if (const auto found = m_found.constFind(record); found != m_found.constEnd()) {
            fresh.exists = true;
            for (const bool null : *found)
                fresh.nulls.push_back(null ? 1 : 0);
        }
        state = m_keys.insert(text, fresh);
    }
    if (!state->exists)
        return std::nullopt;
    std::vector<bool> nulls;
    for (const char null : state->nulls) {
        // States are 0 for a value, 1 for null and 2 for a column default whose result is not
        // known here.
        if (null == 2)
            throw notExact("a field the line before left to its default");
        nulls.push_back(null == 1);
    }
    return nulls;
}

void BulkImport::add(qint64 record,
                     const QList<int> &fields,
                     const QVariantList &values,
                     bool edit,
                     const QVariantList &key)
{
    if (!keyed()) {
        // One copy has one column list. A line with other fields ends the running copy and starts
        // a new one, which keeps the lines in order.
        if (!m_writer || fields != m_writerFields) {
            finishWriter();
            QStringList names;
            for (int c : fields)
                names.append(quoted(c));
            m_writer = m_db.bulkInsert(m_target, names);
            m_writerFields = fields;
        }
        m_writer->addRow(values);
        ++m_written;
        return;
    }
    // Key state: a key that was looked up has one; a line without a usable key appends.
    int round = 1;
    const QString text = memoryKey(key);
    const auto state = m_keys.find(text);
    if (state != m_keys.end()) {
        // The nth line of a key in the batch goes to round n, so a round holds a key at most once.
        // The 17th line of one key raises the error.
        round = state->round + 1;
        if (round > MaxRounds)
            throw notExact("too many lines of one key");
        state->round = round;
        state->exists = true;
        state->nulls.resize(size_t(m_setup.findFields.size()), 1);
        for (qsizetype i = 0; i < m_setup.findFields.size(); ++i) {
            const int c = m_setup.findFields[i];
            // A field the line sets takes that value's null state. An edit leaves the other fields
            // as they were, while a new record gives them null or the column's default.
            const qsizetype at = fields.indexOf(c);
            char &null = state->nulls[size_t(i)];
            if (at >= 0)
                null = values[at].isNull() ? 1 : 0;
            else if (!edit)
                null = m_setup.columns[c].defaultText.isEmpty() ? 1 : 2;
        }
    } else if (edit) {
        throw notExact("an edited record that was not looked up");
    }
    quint64 mask = 0;
    QVariantList row;
    row.reserve(4 + m_rowColumns.size());
    row.append(record);
    row.append(round);
    row.append(edit);
    // Holds the place of the mask, which is known only after the loop.
    row.append(QVariant());
    for (qsizetype i = 0; i < m_rowColumns.size(); ++i) {
        const int c = m_rowColumns[i];
        const qsizetype at = fields.indexOf(c);
        if (at >= 0) {
            // Bit i marks column i as set by the line: setting columns 0 and 2 gives 1 + 4 = 5.
            mask |= quint64(1) << i;
            row.append(values[at]);
        } else if (const qsizetype k = m_setup.keyFields.indexOf(c); k >= 0 && k < key.size()) {
            // The key value is stored for the join, but without its mask bit, so it is not written
            // to the target.
            row.append(key[k]);
        } else {
            row.append(QVariant());
        }
    }
    row[3] = qint64(mask);
    if (m_rounds.size() < size_t(round))
        m_rounds.resize(size_t(round));
    Round &r = m_rounds[size_t(round - 1)];
    if (edit) {
        ++r.edits;
        r.editsAny |= mask;
        r.editsAll &= mask;
    } else {
        // Counts new records by mask; the count is later compared with the rows the INSERT
        // reports.
        ++r.inserts[mask];
    }
    m_writer->addRow(row);
    ++m_written;
}

void BulkImport::finishWriter()
{
    if (!m_writer)
        return;
    // Moved out first, so that m_writer is empty even when finish throws.
    const std::unique_ptr<BulkWriter> writer = std::move(m_writer);
    const qint64 taken = writer->finish();
    if (taken != m_written)
        throw notExact("the copy took another number of rows");
    m_written = 0;
}

void BulkImport::run(const QString &sql, qint64 expected)
{
    qint64 rows = 0;
    m_db.execute(sql, {}, &rows);
    // A count that differs, such as an UPDATE whose record is no longer there, raises an error
    // instead of passing unnoticed.
    if (rows != expected)
        throw notExact("a statement wrote another number of records");
}

void BulkImport::finish()
{
    // The statements of writeRounds read the rows table, so its copy must be complete before they
    // run.
    finishWriter();
    if (keyed())
        writeRounds();
    reset();
}

void BulkImport::writeRounds()
{
    QStringList on;
    // The constructor put each key field into m_rowColumns, so indexOf finds it.
    for (int c : std::as_const(m_setup.keyFields))
        on.append(QStringLiteral("t.%1 = s.c%2").arg(quoted(c)).arg(m_rowColumns.indexOf(c)));
    // Rounds run in ascending order, so a later line of a key works on what the earlier one wrote.
    // Index r holds the round stored as r + 1.
    for (size_t r = 0; r < m_rounds.size(); ++r) {
        const Round &round = m_rounds[r];
        // One INSERT a round keeps the lines' order, and so the values of sequences.
        if (round.inserts.size() > 1)
            throw notExact("new records that set different fields");
        // New records first: a line that finds its record in this round found it before.
        for (auto it = round.inserts.constBegin(); it != round.inserts.constEnd(); ++it) {
            QStringList names;
            QStringList values;
            for (qsizetype i = 0; i < m_rowColumns.size(); ++i) {
                // Columns outside the mask are left out of the INSERT, so the table's own defaults
                // apply to them.
                if (it.key() & (quint64(1) << i)) {
                    names.append(quoted(m_rowColumns[i]));
                    values.append(QStringLiteral("s.c%1").arg(i));
                }
            }
            run(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 AS s WHERE s.r = %5 AND "
                               "NOT s.e AND s.m = %6 ORDER BY s.line")
                    .arg(m_target,
                         names.join(QLatin1String(", ")),
                         values.join(QLatin1String(", ")),
                         m_rowsTable)
                    .arg(r + 1)
                    .arg(qint64(it.key())),
                it.value());
        }
        if (round.edits == 0)
            continue;
        QStringList sets;
        for (qsizetype i = 0; i < m_rowColumns.size(); ++i) {
            const quint64 bit = quint64(1) << i;
            if (!(round.editsAny & bit))
                continue;
            const QString name = quoted(m_rowColumns[i]);
            // A column set by each edit of the round is assigned directly; one set by only some
            // needs the CASE, which keeps the old value for the rest. With masks 5 and 1, column 0
            // is assigned directly and column 2 goes through the CASE.
            if (round.editsAll & bit)
                sets.append(QStringLiteral("%1 = s.c%2").arg(name).arg(i));
            else
                sets.append(QStringLiteral("%1 = CASE WHEN s.m & %2 <> 0 THEN s.c%3 ELSE t.%1 END")
                                .arg(name)
                                .arg(qint64(bit))
                                .arg(i));
        }
        // No order is needed here, since a round has at most one line for each key.
        run(QStringLiteral("UPDATE %1 AS t SET %2 FROM %3 AS s WHERE s.r = %4 AND s.e AND %5")
                .arg(m_target, sets.join(QLatin1String(", ")), m_rowsTable)
                .arg(r + 1)
                .arg(on.join(QLatin1String(" AND "))),
            round.edits);
    }
}
