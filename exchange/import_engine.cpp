#include "exchange/import_engine.h"

#include "exchange/bulk_import.h"
#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_values.h"
#include "exchange/xml_dataset_reader.h"
#include "session/db_error.h"
#include "session/driver.h"
#include "session/event_log.h"
#include "session/field_value.h"
#include "session/sql_dialect.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

namespace {

// The values go into the event log as they are, and the command line import compares against 3 for
// its exit status, so they must not be renumbered.
enum Kind : std::uint8_t { KindInfo = 1, KindValue = 2, KindError = 3, KindSettings = 5 };

QString errorText(const std::exception &e)
{
    // A DbError carries its text as a QString; other exceptions offer only the bytes of what().
    if (const auto *db = dynamic_cast<const DbError *>(&e))
        return db->message();
    return QString::fromLocal8Bit(e.what());
}

bool isPostgresDb(const DriverConnection &db)
{
    return SqlDialect(db).product() == SqlProduct::PostgreSQL;
}

// PostgreSQL text cannot hold a NUL character: its drivers cut the value there.
bool holdsNul(const QVariant &value)
{
    return value.typeId() == QMetaType::QString && value.toString().contains(QChar(u'\0'));
}

bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// A write that gave up waiting: the database's own lock timeout, or the command timeout.
enum class Wait { None, Lock, Timeout };
Wait waitOf(const DbError &e)
{
    const QString timeout = commandTimeoutMessage(0);
    if (e.message().startsWith(timeout.left(timeout.indexOf(QLatin1String(" of ")))))
        return Wait::Timeout;
    const auto *provider = dynamic_cast<const ProviderError *>(&e);
    if (!provider)
        return Wait::None;
    const QString &source = provider->source();
    const int code = provider->code();
    if (source.contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) {
        // SQLITE_BUSY and SQLITE_LOCKED, with their extended codes.
        if ((code & 0xFF) == 5 || (code & 0xFF) == 6)
            return Wait::Lock;
    } else if (source.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive)
               || source.contains(QLatin1String("MySQL"), Qt::CaseInsensitive)) {
        if (code == 1205) // lock wait timeout exceeded
            return Wait::Lock;
    } else if (source.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)) {
        if (e.message().contains(QLatin1String("lock timeout"), Qt::CaseInsensitive))
            return Wait::Lock;
    }
    return Wait::None;
}

QString lockWaitText(qint64 record, const DbError &e, Wait wait)
{
    const QString why = wait == Wait::Timeout
                            ? QStringLiteral("the write waited longer than the command timeout, "
                                             "most likely for a lock another session holds")
                            : QStringLiteral("another session holds a lock the write needs");
    return QStringLiteral("Lock wait at record %1: %2; the import stops. %3")
        .arg(record)
        .arg(why, e.message());
}

// The first line of an error message without its digits.
QString errorKind(const QString &message)
{
    QString line = message.section(QLatin1Char('\n'), 0, 0);
    line.remove(QRegularExpression(QStringLiteral("[0-9]+")));
    return line;
}

QString cancelledText(qint64 handled)
{
    return QStringLiteral("Import cancelled after %1 records processed").arg(handled);
}

class ImportCancelled : public std::runtime_error
{
public:
    ImportCancelled()
        : std::runtime_error("cancelled")
    {}
};

// Memo values are held as bytes but a text column must get text.
QVariant boundValue(const FieldDef &field, QVariant value)
{
    if (isMemoType(field.type) && value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value;
}

// A date and time in the form a database that keeps them as text stores them: it can go to the
// bind as written, without being read and written back.
bool isStoredDateTime(const FieldDef &field, QStringView text)
{
    return (field.type == ftDateTime || field.type == ftTimeStamp || field.type == ftOraTimeStamp)
           && isStoredDateTimeText(text);
}

void run(DriverConnection &db, const QString &sql, const QVariantList &params = {})
{
    qint64 rows = 0;
    db.execute(sql, params, &rows);
}

// Prepared statements by the columns they write, each made at its first use.
class StatementCache
{
public:
    explicit StatementCache(DriverConnection &db)
        : m_db(db)
    {}

    // The key is the ordered column list, so the same columns in another order get another
    // statement, matching the order of their parameters. The text is built through a callable,
    // only when the statement is missing. The returned reference holds until a later get() clears
    // the cache, so it must not be kept across calls.
    PreparedStatement &get(const QList<int> &fields, const std::function<QString()> &sql)
    {
        auto it = m_statements.find(fields);
        if (it == m_statements.end()) {
            // Only null fields vary the columns line by line: the set stays bounded.
            if (m_statements.size() >= MaxStatements)
                m_statements.clear();
            // Nothing is stored when prepare() raises, so the next call tries again.
            it = m_statements.emplace(fields, m_db.prepare(sql())).first;
        }
        return *it->second;
    }

private:
    static constexpr size_t MaxStatements = 64;
    DriverConnection &m_db;
    std::map<QList<int>, std::unique_ptr<PreparedStatement>> m_statements;
};

void run(PreparedStatement &statement, const QVariantList &params)
{
    qint64 rows = 0;
    statement.execute(params, &rows);
}

// One transaction per batch; inside a transaction the session holds already, a savepoint.
class BatchTransaction
{
public:
    BatchTransaction(DriverConnection &db,
                     bool nested,
                     const QString &name = QStringLiteral("welkor_import_batch"))
        : m_db(db)
        , m_nested(nested)
        , m_name(name)
    {
        if (m_nested)
            run(m_db, SqlDialect::savepoint(m_name));
        else
            run(m_db, SqlDialect(m_db).beginWriteStatement());
    }
    ~BatchTransaction()
    {
        if (!m_open)
            return;
        try {
            rollback();
        } catch (...) {
            // The error that brought us here is the one worth reporting.
        }
    }
    void commit()
    {
        m_open = false;
        run(m_db, m_nested ? SqlDialect::releaseSavepoint(m_name) : QStringLiteral("COMMIT"));
    }
    void rollback()
    {
        m_open = false;
        if (m_nested) {
            run(m_db, SqlDialect::rollbackToSavepoint(m_name));
            run(m_db, SqlDialect::releaseSavepoint(m_name));
        } else {
            run(m_db, QStringLiteral("ROLLBACK"));
        }
    }

private:
    DriverConnection &m_db;
    bool m_nested;
    QString m_name;
    bool m_open = true;
};

// A log entry held back until its batch is committed; entries of an attempt that was rolled back
// are thrown away.
struct PendingLog
{
    std::uint8_t kind;
    QString text;
};

// One line read from the source.
struct SourceLine
{
    qint64 record = 0; // lines handled before it
    qint64 fileLine = 0;
    QStringList cells;
    QString problem; // set for a line that could not be read
};

// The run of one CSV source.
class CsvRun
{
public:
    CsvRun(DriverConnection &db, const CsvImportSetup &setup, const FieldDefs &columns)
        : m_db(db)
        , m_setup(setup)
        , m_columns(columns)
        , m_table(SqlDialect(db).qualifiedName(setup.schema, setup.table))
        , m_postgres(isPostgresDb(db))
        , m_datesAsText(db.storesDateTimeAsText())
        , m_inserts(db)
        , m_gatheredInserts(db)
        , m_updates(db)
        , m_newInserts(db)
        , m_gatheredNewInserts(db)
    {}

    // Maps the lists to columns; "" when the mode can run, else why not.
    QString prepare();
    // After prepare(): batches go set-based where the connection and the table allow it.
    void startBulk();
    bool bulk() const { return m_bulk != nullptr; }

    struct Outcome
    {
        size_t handled = 0; // lines of the batch dealt with; fewer when the run stops
        bool cancelled = false;
        QString stop; // why the run ends here, "" to go on
    };
    // Writes one batch and adds its log lines and counts; a database error other than a
    // refused write raises (the rows before it are kept).
    Outcome writeBatch(std::span<const SourceLine> lines, bool nested);

    std::vector<PendingLog> log;
    qint64 updated = 0;
    qint64 appended = 0;
    const std::atomic<bool> *cancel = nullptr;
    int maxSameErrors = 100;

private:
    struct Assignment
    {
        int position = 0;       // in the target list
        int field = -1;         // column of the table, -1 when the table lacks it
        int cell = -1;          // header position of the source column, -1 when none matches
        bool keyNamed = false;  // the source column is named like a key field
        bool keyTarget = false; // the target field is a key field
        QString targetName;
    };
    struct Prepared
    {
        QList<int> fields; // columns to write
        QVariantList values;
        bool edit = false;
        QVariantList key;
    };

    QVariant cellValue(const FieldDef &field, const QStringList &cells, int cell) const
    {
        const QString &text = cells[cell];
        // Forms that go to the bind as they are written, without being read and written back.
        if (isMemoType(field.type)) {
            // A lone surrogate would not survive the round trip through UTF-8 unchanged.
            if (!text.isEmpty() && text.isValidUtf16())
                return text;
        } else if (m_datesAsText && isStoredDateTime(field, text)) {
            return text;
        }
        return cell < m_setup.cellFormats.size()
                   ? csvCellValueIn(field, cells[cell], m_setup.cellFormats[cell])
                   : csvCellValue(field, cells[cell]);
    }
    // What one line writes, into p (its lists keep their room from line to line); false when
    // it writes nothing.
    bool prepareLine(const SourceLine &line, std::vector<PendingLog> &out, Prepared &p);
    // The keys the lines of a batch look up, for a set-based batch.
    std::vector<BulkImport::LineKey> bulkKeys(std::span<const SourceLine> lines) const;
    void write(const Prepared &p);
    void flushInserts();
    QString insertSql(const QList<int> &fields, int rows) const;
    // True when an insert into the table fails for every key a lookup would find.
    bool insertFailsOnFoundKeys();

    DriverConnection &m_db;
    const CsvImportSetup &m_setup;
    const FieldDefs &m_columns;
    QString m_table;
    bool m_postgres;
    bool m_datesAsText;
    // Refused writes in a row that carry one native error: their count, code, source and kind.
    int m_sameErrors = 0;
    std::int32_t m_sameCode = 0;
    QString m_sameSource;
    std::vector<Assignment> m_assigned;
    QList<int> m_keyFields; // columns
    QList<int> m_keyCells;  // header positions
    std::unique_ptr<PreparedStatement> m_find;
    Prepared m_line;                  // the line being written
    QList<int> m_findFields;          // assigned columns read back for "only null fields"
    StatementCache m_inserts;         // one row
    StatementCache m_gatheredInserts; // RowsPerInsert rows
    StatementCache m_updates;
    // Inserts that fail on any conflict, whatever the table's own conflict clauses say.
    StatementCache m_newInserts;
    StatementCache m_gatheredNewInserts;
    // Append and Update: a line's key is taken as new without a lookup until a batch shows
    // otherwise. A key the table holds makes the insert fail, and the batch is written again
    // with the lookups, as if nothing had been assumed.
    bool m_assumeNewKeys = false;
    bool m_skipLookups = false; // in the attempt running now
    std::unique_ptr<BulkImport> m_bulk;
    BulkImport::Batch *m_bulkBatch = nullptr; // set while a batch goes set-based

    // Append lines gathered into multi-row INSERTs while no line failed.
    static constexpr int RowsPerInsert = 100;
    // The gathered rows share the columns in m_gatherFields, and their values lie one row after
    // another in m_gatherValues.
    bool m_gather = false;
    QList<int> m_gatherFields;
    QVariantList m_gatherValues;
    int m_gatherRows = 0;
};

QString CsvRun::prepare()
{
    const QStringList &targets = m_setup.targetFields;
    for (int j = 0; j < targets.size(); ++j) {
        const std::optional<QString> source = m_setup.sourceColumns.value(j);
        if (!source)
            continue;
        Assignment a;
        a.position = j;
        a.targetName = targets[j];
        a.field = findField(m_columns, targets[j]);
        for (int h = 0; h < m_setup.header.size(); ++h) {
            if (m_setup.header[h].compare(*source, Qt::CaseInsensitive) == 0) {
                a.cell = h; // the first equal name
                break;
            }
        }
        a.keyNamed = m_setup.keyFields.contains(*source, Qt::CaseInsensitive);
        a.keyTarget = a.field >= 0 && m_setup.keyFields.contains(targets[j], Qt::CaseInsensitive);
        m_assigned.push_back(a);
    }
    if (m_setup.mode == ImportMode::Append)
        return {};

    if (m_setup.keyFields.isEmpty())
        return QStringLiteral("the table has no primary key");
    for (const QString &key : m_setup.keyFields) {
        int position = -1;
        for (int j = 0; j < targets.size(); ++j) {
            if (targets[j].compare(key, Qt::CaseInsensitive) == 0)
                position = j;
        }
        const int field = findField(m_columns, key);
        const auto it = std::find_if(m_assigned.begin(),
                                     m_assigned.end(),
                                     [&](const Assignment &a) { return a.position == position; });
        if (position < 0 || field < 0 || it == m_assigned.end() || it->cell < 0)
            return QStringLiteral("the key field %1 is not assigned to a source column").arg(key);
        m_keyFields.append(field);
        m_keyCells.append(it->cell);
    }
    QStringList where;
    for (int f : std::as_const(m_keyFields))
        where.append(m_db.quoteIdentifier(m_columns[f].name) + QLatin1String(" = ?"));
    QStringList select;
    for (const Assignment &a : m_assigned) {
        if (a.field >= 0 && !m_findFields.contains(a.field)) {
            m_findFields.append(a.field);
            select.append(m_db.quoteIdentifier(m_columns[a.field].name));
        }
    }
    if (!m_setup.onlyNullFields || select.isEmpty()) {
        m_findFields.clear();
        select = QStringList{QStringLiteral("1")};
    }
    m_find = m_db.prepare(QLatin1String("SELECT ") + select.join(QLatin1String(", "))
                              + QLatin1String(" FROM ") + m_table + QLatin1String(" WHERE ")
                              + where.join(QLatin1String(" AND ")),
                          ResultSize::Small);
    m_assumeNewKeys = m_setup.mode == ImportMode::AppendUpdate && !m_setup.onlyNullFields
                      && insertFailsOnFoundKeys();
    return {};
}

bool CsvRun::insertFailsOnFoundKeys()
{
    // SQLite only: its INSERT OR ABORT overrides the table's conflict clauses, so an insert of
    // a key the table holds always fails. Triggers could make such an insert succeed (or
    // vanish) where a lookup would have led to an update; a virtual table has its own rules.
    if (SqlDialect(m_db).product() != SqlProduct::SQLite)
        return false;
    // The key lines are found by must hold the primary key, or a row found need not conflict.
    bool primaryInKey = false;
    for (const IndexDef &index : m_db.indexes(m_setup.schema, m_setup.table)) {
        if (!index.primary)
            continue;
        primaryInKey = !index.fieldNames.isEmpty();
        for (const QString &name : index.fieldNames)
            primaryInKey = primaryInKey && m_setup.keyFields.contains(name, Qt::CaseInsensitive);
    }
    if (!primaryInKey)
        return false;
    const QString schema = m_setup.schema.isEmpty() ? QStringLiteral("main") : m_setup.schema;
    const QString master = m_db.quoteIdentifier(schema) + QLatin1String(".sqlite_master");
    const auto any = [&](const QString &sql) {
        qint64 rows = 0;
        std::unique_ptr<DriverCursor> cursor = m_db.execute(sql, {m_setup.table}, &rows);
        return cursor && cursor->fetch();
    };
    const QString triggers
        = QStringLiteral(" WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE");
    return any(QLatin1String("SELECT 1 FROM ") + master
               + QLatin1String(" WHERE type = 'table' AND name = ? COLLATE NOCASE AND sql NOT "
                               "LIKE 'CREATE VIRTUAL%'"))
           && !any(QLatin1String("SELECT 1 FROM ") + master + triggers)
           && !any(QLatin1String("SELECT 1 FROM sqlite_temp_master") + triggers);
}

bool CsvRun::prepareLine(const SourceLine &line, std::vector<PendingLog> &out, Prepared &p)
{
    p.fields.clear();
    p.values.clear();
    p.key.clear();
    p.edit = false;
    std::vector<bool> nullNow; // by position in m_findFields
    const auto refuseNul = [&](const QString &field) {
        out.push_back({KindError,
                       QStringLiteral("Post Error at record %1: the value for field %2 holds a NUL "
                                      "character, which PostgreSQL text cannot store")
                           .arg(line.record)
                           .arg(field)});
        return false;
    };
    const auto refuseKey = [&](const QString &field, const QString &why) {
        out.push_back({KindError,
                       QStringLiteral("Record %1 refused: its key field %2 cannot be read: %3")
                           .arg(line.record)
                           .arg(field, why)});
        return false;
    };
    // A key cell that is missing or does not convert refuses the line in every mode: stored,
    // it would get a key the database makes up.
    for (const Assignment &a : m_assigned) {
        if (!a.keyTarget)
            continue;
        if (a.cell < 0 || a.cell >= line.cells.size())
            return refuseKey(a.targetName,
                             QStringLiteral("List index out of bounds (%1)").arg(a.cell));
        if (m_setup.mode == ImportMode::Append) {
            try {
                cellValue(m_columns[a.field], line.cells, a.cell);
            } catch (const ValueError &e) {
                return refuseKey(a.targetName, e.message());
            }
        }
    }
    if (m_setup.mode != ImportMode::Append) {
        bool usable = true;
        for (int k = 0; usable && k < m_keyFields.size(); ++k) {
            const int cell = m_keyCells[k];
            if (cell >= line.cells.size()) {
                usable = false;
                break;
            }
            try {
                const QVariant v = cellValue(m_columns[m_keyFields[k]], line.cells, cell);
                usable = !v.isNull();
                p.key.append(boundValue(m_columns[m_keyFields[k]], v));
                if (m_postgres && holdsNul(p.key.constLast()))
                    return refuseNul(m_columns[m_keyFields[k]].name);
            } catch (const ValueError &e) {
                // Appended, the line would get a key the database makes up.
                return refuseKey(m_columns[m_keyFields[k]].name, e.message());
            }
        }
        if (usable && m_bulkBatch) {
            if (std::optional<std::vector<bool>> found = m_bulkBatch->lookup(line.record, p.key)) {
                p.edit = true;
                nullNow = std::move(*found);
            }
        } else if (usable && !m_skipLookups) {
            p.edit = m_find->firstRow(p.key, int(m_findFields.size()), nullNow);
        }
        if (!p.edit && m_setup.mode == ImportMode::Update)
            return false;
    }
    for (const Assignment &a : m_assigned) {
        if (p.edit && a.keyNamed)
            continue;
        if (p.edit && m_setup.onlyNullFields && a.field >= 0) {
            const qsizetype at = m_findFields.indexOf(a.field);
            if (at >= 0 && !nullNow[size_t(at)])
                continue;
        }
        try {
            if (a.field < 0)
                throw LayerError(QStringLiteral("Field '%1' not found").arg(a.targetName));
            if (a.cell < 0 || a.cell >= line.cells.size())
                throw LayerError(QStringLiteral("List index out of bounds (%1)").arg(a.cell));
            const FieldDef &field = m_columns[a.field];
            if (field.readOnly)
                throw LayerError(QStringLiteral("Field '%1' cannot be modified.").arg(field.name));
            QVariant v = boundValue(field, cellValue(field, line.cells, a.cell));
            if (m_postgres && holdsNul(v))
                return refuseNul(field.name);
            const qsizetype at = p.fields.indexOf(a.field);
            if (at >= 0) {
                p.values[at] = std::move(v);
            } else {
                p.fields.append(a.field);
                p.values.append(std::move(v));
            }
        } catch (const DbError &e) {
            out.push_back({KindValue,
                           QStringLiteral("Record %1 field %2: %3")
                               .arg(line.record)
                               .arg(a.position)
                               .arg(e.message())});
        }
    }
    return !p.fields.isEmpty();
}

void CsvRun::startBulk()
{
    BulkImport::Setup setup;
    setup.schema = m_setup.schema;
    setup.table = m_setup.table;
    setup.columns = m_columns;
    setup.mode = m_setup.mode;
    for (const Assignment &a : m_assigned) {
        if (a.field >= 0)
            setup.written.append(a.field);
    }
    setup.keyFields = m_keyFields;
    setup.findFields = m_findFields;
    m_bulk = BulkImport::make(m_db, setup);
}

std::vector<BulkImport::LineKey> CsvRun::bulkKeys(std::span<const SourceLine> lines) const
{
    std::vector<BulkImport::LineKey> keys;
    if (m_setup.mode == ImportMode::Append)
        return keys;
    keys.reserve(lines.size());
    for (const SourceLine &line : lines) {
        if (!line.problem.isEmpty())
            continue;
        QVariantList key;
        for (int k = 0; k < m_keyFields.size(); ++k) {
            const int cell = m_keyCells[k];
            const FieldDef &field = m_columns[m_keyFields[k]];
            if (cell >= line.cells.size())
                break;
            try {
                const QVariant v = cellValue(field, line.cells, cell);
                if (v.isNull() || holdsNul(v))
                    break;
                key.append(boundValue(field, v));
            } catch (const ValueError &) {
                break;
            }
        }
        if (key.size() == m_keyFields.size())
            keys.emplace_back(line.record, std::move(key));
    }
    return keys;
}

QString CsvRun::insertSql(const QList<int> &fields, int rows) const
{
    const QString insert
        = m_skipLookups ? QStringLiteral("INSERT OR ABORT INTO ") : QStringLiteral("INSERT INTO ");
    QStringList names;
    QString marks = QStringLiteral("(");
    for (int i = 0; i < fields.size(); ++i) {
        names.append(m_db.quoteIdentifier(m_columns[fields[i]].name));
        marks += i ? QLatin1String(", ?") : QLatin1String("?");
    }
    marks += QLatin1Char(')');
    QString sql = insert + m_table + QLatin1String(" (") + names.join(QLatin1String(", "))
                  + QLatin1String(") VALUES ") + marks;
    for (int r = 1; r < rows; ++r)
        sql += QLatin1String(", ") + marks;
    return sql;
}

void CsvRun::write(const Prepared &p)
{
    if (!p.edit) {
        run(m_inserts.get(p.fields, [&] { return insertSql(p.fields, 1); }), p.values);
        return;
    }
    PreparedStatement &update = m_updates.get(p.fields, [&] {
        QStringList sets;
        for (int f : p.fields)
            sets.append(m_db.quoteIdentifier(m_columns[f].name) + QLatin1String(" = ?"));
        QStringList where;
        for (int f : std::as_const(m_keyFields))
            where.append(m_db.quoteIdentifier(m_columns[f].name) + QLatin1String(" = ?"));
        return QLatin1String("UPDATE ") + m_table + QLatin1String(" SET ")
               + sets.join(QLatin1String(", ")) + QLatin1String(" WHERE ")
               + where.join(QLatin1String(" AND "));
    });
    // The values for SET come first and the key follows, in the order of the question marks in the
    // statement.
    QVariantList params = p.values;
    params.append(p.key);
    run(update, params);
}

void CsvRun::flushInserts()
{
    if (m_gatherRows == RowsPerInsert) {
        StatementCache &gathered = m_skipLookups ? m_gatheredNewInserts : m_gatheredInserts;
        run(gathered.get(m_gatherFields, [&] { return insertSql(m_gatherFields, RowsPerInsert); }),
            m_gatherValues);
    } else if (m_gatherRows > 0) {
        // The rest of a batch: row by row through the one-row statement.
        StatementCache &single = m_skipLookups ? m_newInserts : m_inserts;
        PreparedStatement &insert
            = single.get(m_gatherFields, [&] { return insertSql(m_gatherFields, 1); });
        const qsizetype width = m_gatherFields.size();
        for (int row = 0; row < m_gatherRows; ++row)
            run(insert, m_gatherValues.mid(row * width, width));
    }
    m_gatherRows = 0;
    m_gatherValues.clear();
}

CsvRun::Outcome CsvRun::writeBatch(std::span<const SourceLine> lines, bool nested)
{
    const auto attempt = [&](bool fast) {
        Outcome outcome;
        outcome.handled = lines.size();
        std::vector<PendingLog> out;
        qint64 updates = 0;
        qint64 appends = 0;
        int sameErrors = m_sameErrors;
        std::int32_t sameCode = m_sameCode;
        QString sameSource = m_sameSource;
        BatchTransaction transaction(m_db, nested);
        // Gone before the transaction: an unfinished copy ends first.
        std::optional<BulkImport::Batch> bulk;
        if (fast && m_bulk)
            bulk.emplace(*m_bulk, bulkKeys(lines), nested);
        m_bulkBatch = bulk ? &*bulk : nullptr;
        m_skipLookups = fast && !bulk && m_assumeNewKeys;
        m_gather = fast && !bulk && (m_setup.mode == ImportMode::Append || m_skipLookups);
        m_gatherRows = 0;
        m_gatherValues.clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            const SourceLine &line = lines[i];
            if (isCancelled(cancel)) {
                outcome.handled = i;
                outcome.cancelled = true;
                break;
            }
            if (!line.problem.isEmpty()) {
                out.push_back(
                    {KindError,
                     QStringLiteral("Line %1 skipped: %2").arg(line.fileLine).arg(line.problem)});
                continue;
            }
            if (!m_setup.header.isEmpty() && line.cells.size() != m_setup.header.size()) {
                out.push_back({KindValue,
                               QStringLiteral("Record %1: line %2 has %3 cells, the header %4")
                                   .arg(line.record)
                                   .arg(line.fileLine)
                                   .arg(line.cells.size())
                                   .arg(m_setup.header.size())});
            }
            Prepared *const p = &m_line;
            if (!prepareLine(line, out, m_line))
                continue;
            if (bulk) {
                bulk->add(line.record, p->fields, p->values, p->edit, p->key);
                sameErrors = 0;
                ++(p->edit ? updates : appends);
                continue;
            }
            if (m_gather) {
                const bool sameFields = m_gatherFields == p->fields;
                if (m_gatherRows > 0 && (!sameFields || m_gatherRows >= RowsPerInsert))
                    flushInserts();
                // Assigned only when it changes: shared, the line's list would lose its room.
                if (!sameFields)
                    m_gatherFields = p->fields;
                // Moved: the line's list is filled anew for the next line.
                for (QVariant &value : p->values)
                    m_gatherValues.append(std::move(value));
                ++m_gatherRows;
                ++appends;
                continue;
            }
            if (fast) {
                write(*p);
            } else {
                run(m_db, QStringLiteral("SAVEPOINT welkor_import_row"));
                try {
                    write(*p);
                    run(m_db, QStringLiteral("RELEASE SAVEPOINT welkor_import_row"));
                } catch (const TimeoutError &) {
                    throw;
                } catch (const DbError &e) {
                    run(m_db, QStringLiteral("ROLLBACK TO SAVEPOINT welkor_import_row"));
                    run(m_db, QStringLiteral("RELEASE SAVEPOINT welkor_import_row"));
                    if (isCancelled(cancel)) {
                        outcome.handled = i;
                        outcome.cancelled = true;
                        break;
                    }
                    if (const Wait wait = waitOf(e); wait != Wait::None) {
                        outcome.handled = i;
                        outcome.stop = lockWaitText(line.record, e, wait);
                        break;
                    }
                    out.push_back({KindError,
                                   QStringLiteral("Post Error at record %1: %2")
                                       .arg(line.record)
                                       .arg(e.message())});
                    const auto *provider = dynamic_cast<const ProviderError *>(&e);
                    // Some drivers give every server error one native code: the message,
                    // less its numbers (keys, offsets), tells them apart.
                    const QString kind
                        = provider ? provider->source() + QLatin1Char('\n') + errorKind(e.message())
                                   : QString();
                    if (provider && sameErrors > 0 && provider->code() == sameCode
                        && kind == sameSource) {
                        ++sameErrors;
                    } else if (provider) {
                        sameErrors = 1;
                        sameCode = provider->code();
                        sameSource = kind;
                    } else {
                        sameErrors = 0;
                    }
                    if (sameErrors >= maxSameErrors) {
                        outcome.handled = i + 1;
                        outcome.stop = QStringLiteral("Import stopped at record %1: the last %2 "
                                                      "records were all refused with the same "
                                                      "error (native code %3): %4")
                                           .arg(line.record)
                                           .arg(sameErrors)
                                           .arg(sameCode)
                                           .arg(e.message());
                        break;
                    }
                    continue;
                }
            }
            sameErrors = 0;
            ++(p->edit ? updates : appends);
        }
        if (m_gather)
            flushInserts();
        if (bulk)
            bulk->finish();
        m_bulkBatch = nullptr;
        transaction.commit();
        log.insert(log.end(), out.begin(), out.end());
        updated += updates;
        appended += appends;
        m_sameErrors = sameErrors;
        m_sameCode = sameCode;
        m_sameSource = sameSource;
        return outcome;
    };
    while (true) {
        const bool assumed = m_assumeNewKeys;
        try {
            return attempt(true);
        } catch (const TimeoutError &e) {
            // Line by line each would wait as long again; a closed connection takes no line.
            if (e.connectionLost())
                throw;
            Outcome outcome;
            if (isCancelled(cancel))
                outcome.cancelled = true;
            else
                outcome.stop = lockWaitText(lines.front().record, e, Wait::Timeout);
            return outcome;
        } catch (const DbError &e) {
            Outcome outcome;
            if (isCancelled(cancel)) {
                outcome.cancelled = true;
                return outcome;
            }
            // Waiting once more line by line would only wait again.
            if (const Wait wait = waitOf(e); wait != Wait::None) {
                outcome.stop = lockWaitText(lines.front().record, e, wait);
                return outcome;
            }
            if (!assumed)
                break;
            // A key taken as new may be in the table: the batch again, and every line from now
            // on, with its lookup.
            m_assumeNewKeys = false;
        }
    }
    // Written again line by line: only the lines the database refuses are left out.
    return attempt(false);
}

// The table an XML run appends to: the rows of a run of the same fields in one INSERT, the
// rows in batches of one transaction each. A row the database refuses ends the load; the rows
// before it in its batch are written again without it, so every row counted is in the table.
class XmlTableTarget : public TXMLDatasetTarget
{
public:
    XmlTableTarget(DriverConnection &db,
                   const QString &schema,
                   const QString &table,
                   int batchSize,
                   const std::atomic<bool> *cancel)
        : m_db(db)
        , m_table(SqlDialect(db).qualifiedName(schema, table))
        , m_columns(db.columns(schema, table))
        , m_postgres(isPostgresDb(db))
        , m_datesAsText(db.storesDateTimeAsText())
        , m_nested(db.inTransaction())
        , m_bulk(db.hasBulkInsert())
        , m_batchSize(std::max(batchSize, 1))
        , m_cancel(cancel)
    {
        if (m_columns.isEmpty())
            throw LayerError(QStringLiteral("Table %1 not found or has no fields").arg(table));
    }

    ~XmlTableTarget() override
    {
        // An unfinished copy ends before the transaction is rolled back.
        m_copy.reset();
    }

    // Commits the rows of the last batch.
    void finish() { commitBatch(); }
    // Rows committed.
    qint64 committed() const { return m_committed; }

    void defineFields(const QList<TXMLFieldDef> &defs) override
    {
        m_defined.clear();
        m_readOnly.clear();
        m_byName.clear();
        for (const TXMLFieldDef &d : defs) {
            if (!xmlDefinitionGetsField(d.type))
                continue;
            const int c = findField(m_columns, d.name);
            if (c < 0)
                throw LayerError(QStringLiteral("Field '%1' not found").arg(d.name));
            m_defined.append(c);
            m_readOnly.append(d.readOnly || m_columns[c].readOnly);
        }
    }
    void appendRecord() override
    {
        m_fields.clear();
        m_values.clear();
    }
    void setFieldText(const QString &name, const QString &text) override
    {
        const int c = column(name);
        if (m_datesAsText && isStoredDateTime(m_columns[c], text))
            set(c, text);
        else
            set(c, xmlTextToFieldValue(m_columns[c], text, true));
    }
    void setFieldNull(const QString &name) override { set(column(name), QVariant()); }
    void setFieldBytes(const QString &name, const QByteArray &bytes) override
    {
        const int c = column(name);
        const TFieldType type = m_columns[c].type;
        if (isBlobType(type) || type == ftBytes || type == ftVarBytes)
            set(c, boundValue(m_columns[c], bytes));
        else
            set(c, xmlTextToFieldValue(m_columns[c], QString::fromUtf8(bytes), true));
    }
    void postRecord() override
    {
        if (isCancelled(m_cancel))
            throw ImportCancelled();
        m_rowFields.clear();
        for (int i = 0; i < m_fields.size(); ++i) {
            if (!m_values[i].isNull())
                m_rowFields.append(m_fields[i]);
        }
        // Rows of the same fields go RowsPerInsert to one INSERT.
        if (m_written < m_pending.size() && m_pending.back().fields != m_rowFields)
            writeGroup();
        if (m_written == m_pending.size()) {
            Group &group = m_pending.emplace_back();
            // The fields of the group before, shared when they are the same.
            if (m_pending.size() > 1 && m_pending[m_pending.size() - 2].fields == m_rowFields)
                group.fields = m_pending[m_pending.size() - 2].fields;
            else
                group.fields = QList<int>(m_rowFields.cbegin(), m_rowFields.cend());
            // Room for a whole run where the run before filled one: the export's short runs
            // keep no room they do not use.
            if (m_pending.size() > 1
                && m_pending[m_pending.size() - 2].rows == qsizetype(RowsPerInsert))
                group.params.reserve(qsizetype(RowsPerInsert) * m_rowFields.size());
        }
        Group &group = m_pending.back();
        for (QVariant &v : m_values) {
            if (v.isNull())
                continue;
            m_pendingBytes += v.typeId() == QMetaType::QByteArray
                                  ? static_cast<const QByteArray *>(v.constData())->size()
                              : v.typeId() == QMetaType::QString
                                  ? 2 * static_cast<const QString *>(v.constData())->size()
                                  : 16;
            group.params.append(std::move(v));
        }
        ++group.rows;
        ++m_pendingRows;
        if (group.rows >= qsizetype(RowsPerInsert))
            writeGroup();
        if (m_pendingRows >= m_batchSize || m_pendingBytes >= MaxPendingBytes)
            commitBatch();
        appendRecord();
    }
    void cancelRecord() override { appendRecord(); }

private:
    // Rows of the batch in runs of the same fields, at most RowsPerInsert to a run: the values
    // of its rows one after the other.
    struct Group
    {
        QList<int> fields;
        QVariantList params;
        qsizetype rows = 0;
    };
    static constexpr qsizetype MaxPendingBytes = qsizetype(64) << 20;
    static constexpr size_t RowsPerInsert = 100;

    // Writes the rows of the batch not written yet, all of the same fields; closing, also
    // ends the copy they went to.
    void writeGroup(bool closing = false)
    {
        const bool unwritten = m_written < m_pending.size();
        if (!unwritten && !(closing && m_copy))
            return;
        if (!m_transaction)
            m_transaction = std::make_unique<BatchTransaction>(m_db, m_nested);
        try {
            const QList<int> &fields = unwritten ? m_pending.back().fields : m_copyFields;
            if (m_copy && (m_copyFields != fields || !unwritten)) {
                m_copy->finish();
                m_copy.reset();
            }
            if (!unwritten) {
                // Closing: only the copy had to end.
            } else if (m_bulk && !fields.isEmpty()) {
                // The rows go by COPY while the fields stay the same.
                const Group &group = m_pending.back();
                if (!m_copy) {
                    QStringList names;
                    for (int c : fields)
                        names.append(m_db.quoteIdentifier(m_columns[c].name));
                    m_copy = m_db.bulkInsert(m_table, names);
                    m_copyFields = fields;
                }
                const qsizetype width = fields.size();
                for (qsizetype r = 0; r < group.rows; ++r)
                    m_copy->addRow(group.params.mid(r * width, width));
                if (closing) {
                    m_copy->finish();
                    m_copy.reset();
                }
            } else if (const Group &group = m_pending.back(); group.rows > 1 && !fields.isEmpty()) {
                // By its fields and its number of rows (fields are never negative).
                QList<int> key = fields;
                key.append(-int(group.rows));
                run(m_groupInserts.get(key, [&] { return insertSql(fields, int(group.rows)); }),
                    group.params);
            } else {
                for (qsizetype r = 0; r < group.rows; ++r)
                    insert(group, r);
            }
        } catch (const DbError &) {
            // Written again row by row: the rows before the one refused stay, and its error
            // ends the load.
            m_copy.reset();
            m_transaction->rollback();
            m_transaction.reset();
            m_transaction = std::make_unique<BatchTransaction>(m_db, m_nested);
            for (size_t g = 0; g < m_pending.size(); ++g) {
                for (qsizetype r = 0; r < m_pending[g].rows; ++r) {
                    try {
                        insert(m_pending[g], r);
                    } catch (const DbError &) {
                        m_transaction->rollback();
                        m_transaction.reset();
                        keepRowsBefore(g, r);
                        replay();
                        throw;
                    }
                }
            }
        }
        m_written = m_pending.size();
    }
    void commitBatch()
    {
        writeGroup(true);
        if (!m_transaction)
            return;
        m_transaction->commit();
        m_transaction.reset();
        m_committed += m_pendingRows;
        m_pending.clear();
        m_written = 0;
        m_pendingRows = 0;
        m_pendingBytes = 0;
    }
    // Drops row r of group g and the rows after it.
    void keepRowsBefore(size_t g, qsizetype r)
    {
        Group &group = m_pending[g];
        group.params.resize(r * group.fields.size());
        group.rows = r;
        m_pending.resize(r > 0 ? g + 1 : g);
        m_pendingRows = 0;
        for (const Group &kept : m_pending)
            m_pendingRows += kept.rows;
        m_written = m_pending.size();
    }
    // After a refused row: the rows before it, in a transaction of their own.
    void replay()
    {
        if (m_pending.empty())
            return;
        m_transaction = std::make_unique<BatchTransaction>(m_db, m_nested);
        for (const Group &group : m_pending) {
            for (qsizetype r = 0; r < group.rows; ++r)
                insert(group, r);
        }
        m_written = m_pending.size();
        commitBatch();
    }
    QString insertSql(const QList<int> &written, int rows) const
    {
        QStringList names;
        QStringList marks;
        for (int c : written) {
            names.append(m_db.quoteIdentifier(m_columns[c].name));
            marks.append(QStringLiteral("?"));
        }
        QString sql = QLatin1String("INSERT INTO ") + m_table;
        if (names.isEmpty())
            return sql + QLatin1String(" DEFAULT VALUES");
        const QString values
            = QLatin1Char('(') + marks.join(QLatin1String(", ")) + QLatin1Char(')');
        sql += QLatin1String(" (") + names.join(QLatin1String(", ")) + QLatin1String(") VALUES ")
               + values;
        for (int r = 1; r < rows; ++r)
            sql += QLatin1String(", ") + values;
        return sql;
    }
    // Row r of the group, in an INSERT of its own.
    void insert(const Group &group, qsizetype r)
    {
        const qsizetype width = group.fields.size();
        m_rowParams.clear();
        for (qsizetype i = r * width; i < (r + 1) * width; ++i)
            m_rowParams.append(group.params[i]);
        run(m_inserts.get(group.fields, [&] { return insertSql(group.fields, 1); }), m_rowParams);
    }
    int column(const QString &name)
    {
        // Every row names the same fields: the names found are kept.
        if (const auto known = m_byName.constFind(name); known != m_byName.constEnd())
            return *known;
        const int c = findDefined(name);
        m_byName.insert(name, c);
        return c;
    }
    int findDefined(const QString &name) const
    {
        for (int i = 0; i < m_defined.size(); ++i) {
            if (m_columns[m_defined[i]].name.compare(name, Qt::CaseInsensitive) == 0) {
                if (m_readOnly[i])
                    throw LayerError(QStringLiteral("Field '%1' cannot be modified.").arg(name));
                return m_defined[i];
            }
        }
        throw LayerError(QStringLiteral("Field '%1' not found").arg(name));
    }
    void set(int c, QVariant value)
    {
        if (m_postgres && holdsNul(value))
            throw LayerError(QStringLiteral("The value for field %1 holds a NUL character, which "
                                            "PostgreSQL text cannot store")
                                 .arg(m_columns[c].name));
        const qsizetype at = m_fields.indexOf(c);
        if (at >= 0) {
            m_values[at] = std::move(value);
        } else {
            m_fields.append(c);
            m_values.append(std::move(value));
        }
    }

    DriverConnection &m_db;
    QString m_table;
    FieldDefs m_columns;
    QList<int> m_defined;
    QList<bool> m_readOnly;
    QHash<QString, int> m_byName; // a field name as a row gives it, to its column
    // The record being read; kept from record to record with their room.
    QList<int> m_fields;
    QVariantList m_values;
    QList<int> m_rowFields;   // its fields that are not null
    QVariantList m_rowParams; // one row's values written alone
    StatementCache m_inserts{m_db};
    StatementCache m_groupInserts{m_db};
    bool m_postgres;
    bool m_datesAsText;
    bool m_nested;
    bool m_bulk; // rows go by the driver's bulk path
    std::unique_ptr<BulkWriter> m_copy;
    QList<int> m_copyFields;
    qsizetype m_batchSize;
    const std::atomic<bool> *m_cancel;
    std::unique_ptr<BatchTransaction> m_transaction;
    std::vector<Group> m_pending; // the rows of the batch
    size_t m_written = 0;         // of its groups, written in the open transaction
    qsizetype m_pendingRows = 0;
    qsizetype m_pendingBytes = 0;
    qint64 m_committed = 0;
};

} // namespace

QString importModeCaption(ImportMode mode)
{
    switch (mode) {
    case ImportMode::Append:
        return QStringLiteral("Append");
    case ImportMode::AppendUpdate:
        return QStringLiteral("Append and Update");
    case ImportMode::Update:
        return QStringLiteral("Update");
    }
    return {};
}

ImportEngine::ImportEngine(DriverConnection &db, TEventLog &log)
    : m_db(db)
    , m_log(log)
{}

void ImportEngine::add(std::uint8_t kind, const QString &text, int level)
{
    m_log.Add(kind, oneLogLine(text), level);
}

void ImportEngine::importCsv(CsvImportReader &source, const CsvImportSetup &setup)
{
    m_handled = m_updated = m_appended = 0;
    add(KindInfo, QStringLiteral("CSV Import: %1").arg(setup.fileName), 0);
    add(KindSettings, QStringLiteral("Mode: %1").arg(importModeCaption(setup.mode)), 1);
    if (setup.onlyNullFields)
        add(KindSettings, QStringLiteral("Update only null fields"), 1);
    if (dryRun)
        add(KindSettings, QStringLiteral("Dry run: nothing is kept in the database"), 1);

    const auto summary = [&] {
        add(KindInfo, QStringLiteral("%1 records processed").arg(m_handled), 1);
        add(KindInfo,
            QStringLiteral("%1 records imported (%2 updated, %3 appended)")
                .arg(m_updated + m_appended)
                .arg(m_updated)
                .arg(m_appended),
            1);
    };
    if (!setup.headerProblem.isEmpty()) {
        add(KindError,
            QStringLiteral("The header line cannot be read: %1: nothing imported")
                .arg(setup.headerProblem),
            1);
        summary();
        return;
    }
    try {
        const FieldDefs columns = m_db.columns(setup.schema, setup.table);
        if (columns.isEmpty())
            throw LayerError(
                QStringLiteral("Table %1 not found or has no fields").arg(setup.table));
        CsvRun csv(m_db, setup, columns);
        csv.cancel = cancel;
        csv.maxSameErrors = maxSameErrors;
        const QString refusal = csv.prepare();
        if (!refusal.isEmpty()) {
            add(KindError,
                QStringLiteral("Mode %1 needs the record's key, but %2: nothing imported")
                    .arg(importModeCaption(setup.mode), refusal),
                1);
            summary();
            return;
        }
        csv.startBulk();
        std::optional<BatchTransaction> dryRunScope;
        if (dryRun)
            dryRunScope.emplace(
                m_db, m_db.inTransaction(), QStringLiteral("welkor_import_dry_run"));
        const bool nested = m_db.inTransaction();
        // The lines of a batch; kept from batch to batch, so that their strings are reused.
        std::vector<SourceLine> lines;
        size_t count = 0;
        bool end = false;
        std::optional<QString> readError;
        bool cancelled = false;
        const auto flushLog = [&] {
            for (const PendingLog &entry : csv.log)
                add(entry.kind, entry.text, 1);
            csv.log.clear();
        };
        // A batch of lines from the source, numbered from first, into the lines of an earlier
        // batch, so that their strings are reused.
        struct Read
        {
            std::vector<SourceLine> lines;
            size_t count = 0;
            bool end = false;
            bool cancelled = false;
            std::optional<QString> error;
        };
        const auto read = [this, &source](qint64 first, std::vector<SourceLine> reuse) {
            Read r;
            r.lines = std::move(reuse);
            while (qint64(r.count) < std::max(batchSize, 1)) {
                if (isCancelled(cancel)) {
                    r.cancelled = true;
                    r.end = true;
                    break;
                }
                if (r.count == r.lines.size())
                    r.lines.emplace_back();
                SourceLine &line = r.lines[r.count];
                line.record = first + qint64(r.count);
                try {
                    if (source.next(line.cells, line.fileLine, line.problem)
                        == CsvImportReader::Status::End) {
                        r.end = true;
                        break;
                    }
                } catch (const std::exception &e) {
                    // What was read before stays: it is written first.
                    r.error = errorText(e);
                    r.end = true;
                    break;
                }
                ++r.count;
            }
            return r;
        };
        // Set-based batches leave the server working after the program has sent them: the
        // next batch is read meanwhile, on a thread of its own (the source is used by one
        // thread at a time).
        std::future<Read> ahead;
        std::vector<SourceLine> spare; // the lines of the batch before, for the next read
        while (!end) {
            Read r = ahead.valid() ? ahead.get() : read(m_handled, std::move(spare));
            spare = std::move(lines);
            lines = std::move(r.lines);
            count = r.count;
            end = r.end;
            cancelled = r.cancelled;
            if (r.error)
                readError = std::move(r.error);
            if (!end && csv.bulk())
                ahead = std::async(
                    std::launch::async, read, m_handled + qint64(count), std::move(spare));
            CsvRun::Outcome outcome;
            if (count > 0) {
                try {
                    outcome
                        = csv.writeBatch(std::span<const SourceLine>(lines.data(), count), nested);
                } catch (...) {
                    flushLog();
                    throw;
                }
            }
            flushLog();
            const qint64 before = m_handled;
            m_handled += qint64(outcome.handled);
            m_updated = csv.updated;
            m_appended = csv.appended;
            if (onProgress) {
                for (qint64 n = (before / 100 + 1) * 100; n <= m_handled; n += 100)
                    onProgress(n);
            }
            if (!outcome.stop.isEmpty()) {
                add(KindError, outcome.stop, 1);
                break;
            }
            if (outcome.cancelled || cancelled) {
                add(KindError, cancelledText(m_handled), 1);
                break;
            }
            if (readError) {
                add(KindError,
                    QStringLiteral("Error at record %1: %2").arg(m_handled).arg(*readError),
                    1);
                break;
            }
        }
        if (dryRunScope)
            dryRunScope->rollback();
    } catch (const std::exception &e) {
        if (isCancelled(cancel))
            add(KindError, cancelledText(m_handled), 1);
        else
            add(KindError,
                QStringLiteral("Error at record %1: %2").arg(m_handled).arg(errorText(e)),
                1);
    }
    summary();
}

void ImportEngine::importXml(const QString &fileName, const QString &schema, const QString &table)
{
    m_handled = m_updated = m_appended = 0;
    add(KindInfo, QStringLiteral("XML Import: %1").arg(fileName), 0);
    try {
        XmlTableTarget target(m_db, schema, table, batchSize, cancel);
        TXMLDataset reader;
        reader.DataSet = &target;
        reader.LoadFromFile(fileName);
        QString stop = reader.stopReason();
        try {
            target.finish();
        } catch (const DbError &e) {
            if (stop.isEmpty())
                stop = e.message();
        }
        m_appended = target.committed();
        m_handled = m_appended;
        if (isCancelled(cancel))
            add(KindError, cancelledText(m_handled), 1);
        else if (!stop.isEmpty())
            add(KindError, stop, 1);
        add(KindInfo,
            QStringLiteral("Import finished: %1 of %2 records processed")
                .arg(m_handled)
                .arg(reader.RecordCount),
            1);
    } catch (const std::exception &e) {
        add(KindError, errorText(e), 1);
    }
}

// Builds the list that pairs each target field with a source column by position; entries past the
// last target are spare columns and blanks. Targets id, name, age with the header Name, id, note
// give by name: id, Name, empty, note, empty, empty. Either way the length is the header's size
// plus the number of targets, here 6.
QList<std::optional<QString>>
initialSourceList(const QStringList &targetFields, const QStringList &header, bool byName)
{
    QList<std::optional<QString>> list;
    int empties = 0;
    if (byName) {
        // Marks columns already assigned, so that one column does not serve two targets and a
        // repeated header name can go to a second one.
        QList<bool> taken(header.size(), false);
        for (const QString &target : targetFields) {
            int found = -1;
            for (int h = 0; h < header.size() && found < 0; ++h) {
                if (!taken[h] && header[h].compare(target, Qt::CaseInsensitive) == 0)
                    found = h;
            }
            if (found >= 0) {
                taken[found] = true;
                list.append(header[found]);
            } else {
                list.append(std::nullopt);
                ++empties;
            }
        }
        for (int h = 0; h < header.size(); ++h) {
            if (!taken[h])
                list.append(header[h]);
        }
    } else {
        for (const QString &name : header)
            list.append(name);
    }
    // Tops up to one blank per target; those put in for unmatched targets are counted already.
    for (; empties < targetFields.size(); ++empties)
        list.append(std::nullopt);
    return list;
}

QString oneLogLine(const QString &text)
{
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QStringList parts;
    for (const QString &part : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.join(QLatin1Char(' '));
}

QString elapsedTimeText(double seconds)
{
    // Written as a negation so that NaN, for which comparisons are false, becomes 0 as well.
    if (!(seconds >= 0))
        seconds = 0;
    const qint64 whole = qint64(seconds);
    const int hours = int((whole / 3600) % 24);
    const int minutes = int((whole / 60) % 60);
    // Takes off the whole minutes and keeps the fraction. For 3725.5 seconds that leaves 5.5 with
    // 1 hour and 2 minutes, shown as 01:02:05.50 where the locale uses a point. Hours start again
    // at 0 after 24.
    const double rest = seconds - double(whole - whole % 60);
    QString secs = QLocale().toString(rest, 'f', 2);
    while (secs.size() < 5)
        secs.prepend(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs);
}

void runImport(DriverConnection &db,
               TEventLog &log,
               const ImportRequest &request,
               CsvImportReader *source,
               const std::function<void(qint64)> &onProgress)
{
    const auto start = std::chrono::steady_clock::now();
    const QString suffix = QFileInfo(request.setup.fileName).suffix();
    try {
        ImportEngine engine(db, log);
        engine.onProgress = onProgress;
        engine.cancel = request.cancel;
        engine.dryRun = request.dryRun;
        if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) {
            if (source) {
                engine.importCsv(*source, request.setup);
            } else {
                QFile file(request.setup.fileName);
                if (!file.open(QIODevice::ReadOnly))
                    throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                                 .arg(request.setup.fileName, file.errorString())
                                                 .toStdString());
                CsvImportReader reader(&file, request.separator);
                reader.setEncoding(request.encoding);
                CsvImportSetup setup = request.setup;
                if (request.firstLineIsHeader && setup.headerProblem.isEmpty()) {
                    QStringList cells;
                    qint64 line = 0;
                    try {
                        if (reader.next(cells, line, setup.headerProblem)
                            == CsvImportReader::Status::Record)
                            setup.headerProblem.clear();
                    } catch (const std::exception &e) {
                        setup.headerProblem = errorText(e);
                    }
                }
                engine.importCsv(reader, setup);
            }
        } else if (suffix.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0) {
            engine.importXml(request.setup.fileName, request.setup.schema, request.setup.table);
        }
    } catch (const std::exception &e) {
        log.Add(KindError, oneLogLine(errorText(e)), 1);
    }
    const double seconds = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count())
                           / 1000.0;
    log.Add(KindInfo, QStringLiteral("Elapsed time: %1").arg(elapsedTimeText(seconds)), 1);
}
