#pragma once

#include "exchange/import_engine.h"
#include "session/field_def.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BulkWriter;
class DriverConnection;

// The batches of a CSV run written set-based, where the connection has a bulk path
// (PostgreSQL's COPY), with the rows, counts and refusals that writing line by line gives.
//
// Append: the rows go by COPY straight into the table, one statement for each run of lines that
// write the same fields.
// Append and Update, Update: begin() copies the batch's keys into a temporary table and one
// query tells which lines find their record (and which of the fields "only null fields" asks
// about are null there); lookup() answers the engine from that and from the lines before, so
// the engine prepares every line as it would line by line. The rows go by COPY into a second
// temporary table, and finish() writes them with one INSERT ... SELECT and one UPDATE ... FROM
// per round. A round holds a key once: a key's later lines go to later rounds, run in order.
//
// Whatever the database refuses, and anything that does not add up (a count the statements
// do not match), raises DbError: the engine then writes the batch again line by line. The
// temporary tables are made once for the run, outside the batches' transactions, and dropped
// when this goes. Runs on the engine's thread; the connection must outlive it.
class BulkImport
{
public:
    struct Setup
    {
        QString schema; // as the run names the table
        QString table;
        FieldDefs columns;
        ImportMode mode = ImportMode::Append;
        QList<int> written;    // the columns lines may write
        QList<int> keyFields;  // the key's columns
        QList<int> findFields; // the columns whose nullness a found line needs, in this order
    };
    // nullptr when the connection has no bulk path, or the table and mode do not allow
    // exact set-based writes (a keyed mode needs a unique index on exactly the key and no
    // other unique index, whose checks would depend on the order of the lines).
    static std::unique_ptr<BulkImport> make(DriverConnection &db, const Setup &setup);
    ~BulkImport();
    BulkImport(const BulkImport &) = delete;
    BulkImport &operator=(const BulkImport &) = delete;

    // A record number and the key its line looks up.
    using LineKey = std::pair<qint64, QVariantList>;

    // One batch inside the engine's batch transaction (nested: a savepoint, which no commit
    // ends): begun at construction (keys: the batch's lines that look up a key), finished by
    // finish(); gone unfinished, the statement in progress is abandoned before the
    // transaction is rolled back.
    class Batch
    {
    public:
        Batch(BulkImport &bulk, const std::vector<LineKey> &keys, bool nested);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

        // The line's record found: the null flags of the find fields (empty without them);
        // nullopt when none is found.
        std::optional<std::vector<bool>> lookup(qint64 record, const QVariantList &key)
        {
            return m_bulk.lookup(record, key);
        }
        // A prepared line: the columns it writes with their values, edit or append.
        void add(qint64 record,
                 const QList<int> &fields,
                 const QVariantList &values,
                 bool edit,
                 const QVariantList &key)
        {
            m_bulk.add(record, fields, values, edit, key);
        }
        void finish();

    private:
        BulkImport &m_bulk;
        bool m_done = false;
    };

private:
    // What the batch so far did to a key's record.
    struct KeyState
    {
        bool exists = false;
        int round = 0;           // of the last line written for it; 0 for none
        std::vector<char> nulls; // by find field: 1 null, 0 not, 2 unknown (a default)
    };
    struct Round
    {
        QHash<quint64, qint64> inserts; // field mask to lines
        qint64 edits = 0;
        quint64 editsAny = 0; // fields some edit sets
        quint64 editsAll = ~quint64(0);
    };

    BulkImport(DriverConnection &db, const Setup &setup);
    bool keyed() const { return m_setup.mode != ImportMode::Append; }
    void createTables();
    void begin(const std::vector<LineKey> &keys, bool nested);
    std::optional<std::vector<bool>> lookup(qint64 record, const QVariantList &key);
    void add(qint64 record,
             const QList<int> &fields,
             const QVariantList &values,
             bool edit,
             const QVariantList &key);
    void finish();
    void reset();
    void finishWriter();
    void writeRounds();
    void run(const QString &sql, qint64 expected);
    QString quoted(int column) const;
    // In a transaction the session holds, a statement of the setup in a savepoint of its own,
    // so that its failure leaves the transaction usable.
    void runGuarded(const QString &sql);

    DriverConnection &m_db;
    Setup m_setup;
    QString m_target;    // qualified name
    QString m_keysTable; // pg_temp.name
    QString m_rowsTable;
    QList<int> m_rowColumns; // the table's columns in the rows table, by position
    std::unique_ptr<BulkWriter> m_writer;
    QList<int> m_writerFields;                // Append: the columns the writer has
    qint64 m_written = 0;                     // rows given to the writer
    QHash<qint64, std::vector<bool>> m_found; // record to null flags
    QHash<qint64, QString> m_lookedUp;        // record to the key it looked up
    QHash<QString, KeyState> m_keys;
    std::vector<Round> m_rounds;
    bool m_tables = false;
};
