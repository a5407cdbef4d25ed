#pragma once

#include "session/field_def.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

// The seam between the dataset classes and one database provider (native SQLite, ODBC).
// Every call runs on the calling thread; a connection and its cursors belong to one thread.
// Failures raise ProviderError (database) or LayerError (this layer); nothing is returned
// as an error code.

// One row of the tables schema rowset. type is exactly "TABLE", "VIEW" or "SYSTEM TABLE"
// for those kinds; other kinds are passed on as the driver names them. NULL reads as "".
struct SchemaTableRow
{
    QString schema;
    QString name;
    QString type;
};

// One row of the procedures schema rowset.
struct SchemaProcRow
{
    QString schema;
    QString name;
};

struct IndexDef
{
    QString name;
    QString fields;         // field names joined by ";", for display
    QStringList fieldNames; // the same names one by one: a name may hold ';'
    bool primary = false;
    bool unique = false;
};

// Direction: 1 input, 2 output, 3 input/output, 4 return value. size is the declared one,
// -1 where the database keeps none.
struct ProcParam
{
    QString name;
    int direction = 1;
    TFieldType type = ftUnknown;
    int size = 0;
};

// A forward-only result set. Before the first fetch() no row is current.
class DriverCursor
{
public:
    virtual ~DriverCursor() = default;

    virtual const FieldDefs &fields() const = 0;
    // Moves to the next row; false when there is none (then no row is current).
    virtual bool fetch() = 0;

    // Values of the current row. value() gives the typed value (QVariant() for NULL):
    // qint64 for integer types, double for float types, QString for BCD (with '.'),
    // texts, QDate/QTime/QDateTime, bool, QByteArray for binary and memo content.
    // A value that cannot be converted to the field's type raises ValueError.
    virtual bool isNull(int col) = 0;
    virtual QVariant value(int col) = 0;
    // The value as display text (see valueToText); "" for NULL.
    virtual QString text(int col);
    // Appends text(col) to out and returns true; false for NULL, and nothing appended then or
    // when it raises.
    virtual bool appendText(int col, QString &out)
    {
        if (isNull(col))
            return false;
        out.append(text(col));
        return true;
    }
    // appendText with the text as UTF-8 (well-formed).
    virtual bool appendUtf8Text(int col, QByteArray &out)
    {
        if (isNull(col))
            return false;
        out.append(text(col).toUtf8());
        return true;
    }
    // The raw content: bytes of a binary value, UTF-8 of a text value.
    virtual QByteArray bytes(int col);
    // bytes(col) without a copy where the driver can lend them (valid until the next fetch);
    // scratch holds them otherwise.
    virtual QByteArrayView bytesView(int col, QByteArray &scratch)
    {
        scratch = bytes(col);
        return scratch;
    }
    // A date-time value's own stored text when it is exactly "YYYY-MM-DD HH:MM:SS" (valid,
    // no fraction, no zone), valid until the next fetch; empty otherwise. Writers that need
    // other forms can rearrange such text instead of going through QDateTime.
    virtual QByteArrayView plainDateTimeText(int col)
    {
        (void)col;
        return {};
    }
};

// ---------------------------------------------------------------------------------------------
// Prepared statements

// What a prepared query's results are like. Small: a handful of rows at most (a lookup by
// key), read whole at once rather than through a server-side cursor.
enum class ResultSize { Any, Small };

// One statement of a connection, prepared once and run as often as wanted with new parameter
// values. It must not outlive its connection. execute() behaves as DriverConnection::execute
// with the same text: the same cursor or rowsAffected, the same errors (message, native code,
// source), and a failed run leaves the statement ready for the next one. A cursor of one run
// should be gone before the next run; while it lives, the next run uses a statement of its own.
class PreparedStatement
{
public:
    virtual ~PreparedStatement() = default;

    virtual std::unique_ptr<DriverCursor> execute(const QVariantList &params, qint64 *rowsAffected)
        = 0;
    // Runs a query for its first row alone (a lookup by key): true when it has one, and then
    // nulls holds, for each of the row's first columns, whether it is NULL. The same errors as
    // execute(); nothing of the run outlives the call. The default reads the row through
    // execute().
    virtual bool firstRow(const QVariantList &params, int columns, std::vector<bool> &nulls);
};

// Rows written into a table through a driver's bulk path (PostgreSQL's COPY ... FROM STDIN),
// in order, as one statement: nothing else may run on the connection until finish() returns or
// the writer is gone. Values are typed as execute()'s parameters are. A row the database refuses
// fails the whole statement, at addRow() or at finish(), with the database's error; a writer
// destroyed unfinished ends the statement as failed (the rows written are not kept).
class BulkWriter
{
public:
    virtual ~BulkWriter() = default;

    virtual void addRow(const QVariantList &values) = 0;
    // Ends the statement; returns the rows the database took.
    virtual qint64 finish() = 0;
};

class DriverConnection
{
public:
    virtual ~DriverConnection() = default;

    // The database product's name, used as the source of provider errors.
    virtual QString dbmsName() const = 0;
    // The connection string as the provider reports it after opening.
    virtual QString connectionString() const = 0;
    // The files on this machine that hold the database (without their journals); empty for a
    // database on a server. Nothing may be written onto them but the database itself.
    virtual QStringList databaseFiles() const { return {}; }

    // Quotes one identifier (no schema splitting); the default doubles '"'.
    virtual QString quoteIdentifier(const QString &name) const;

    // True when a date and time bound as the text "yyyy-MM-dd HH:mm:ss" is stored exactly as
    // the QDateTime of that wall-clock time would be: writers may pass such text on unread.
    virtual bool storesDateTimeAsText() const { return false; }

    // Runs one statement with positional parameters ('?'), once. When the statement yields a
    // result set, returns its cursor (rowsAffected untouched beyond 0). Otherwise returns
    // nullptr and sets rowsAffected to the rows an INSERT/UPDATE/DELETE changed, 0 for any
    // other statement (a 0-row UPDATE is success with 0). A statement refuseUnsendable()
    // rejects raises RefusedStatement and never reaches the driver.
    virtual std::unique_ptr<DriverCursor>
    execute(const QString &sql, const QVariantList &params, qint64 *rowsAffected) = 0;

    // execute() without parameters for a result read once from start to end (an export): the
    // driver may take a bulk path for it (PostgreSQL's COPY). The same cursor forms, texts and
    // errors as execute(); the default is execute().
    virtual std::unique_ptr<DriverCursor> executeBulk(const QString &sql, qint64 *rowsAffected)
    {
        return execute(sql, {}, rowsAffected);
    }

    // True when bulkInsert() writes through a bulk path of the driver's own.
    virtual bool hasBulkInsert() const { return false; }
    // A bulk writer into the columns (quoted names) of a table (qualified name), started at
    // once; nullptr when the driver has no bulk path (then rows go by INSERT). Raises as
    // execute() would for a statement the database refuses.
    virtual std::unique_ptr<BulkWriter> bulkInsert(const QString &table, const QStringList &columns)
    {
        (void)table;
        (void)columns;
        return nullptr;
    }

    // Prepares one statement with positional parameters ('?') for many runs. Raises as
    // execute() would for a statement the database refuses (some drivers only tell at the first
    // run). The default sends the text again at every run.
    virtual std::unique_ptr<PreparedStatement> prepare(const QString &sql,
                                                       ResultSize size = ResultSize::Any);

    virtual QList<SchemaTableRow> tables() = 0;
    virtual QList<SchemaProcRow> procedures() = 0;
    // Columns of a table or view, with required flags, defaults and check constraints.
    // schema may be "" (the default schema).
    virtual FieldDefs columns(const QString &schema, const QString &table) = 0;
    virtual QList<IndexDef> indexes(const QString &schema, const QString &table) = 0;
    virtual QList<ProcParam> procedureParams(const QString &schema, const QString &name) = 0;

    // Starts a transaction of the layer's own while none is open; commit() or rollback()
    // ends it. The default runs BEGIN.
    virtual void beginTransaction();
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // True while the session holds an open transaction (begun by a statement or the layer).
    virtual bool inTransaction() = 0;

    // The result of the next execute() will be read to its end, or closed, before any other
    // statement runs on the connection: a driver that can then streams its rows instead of
    // holding them all. Other results stay as they are.
    virtual void streamNextResult() {}

    // Asked after an error: false when the connection to the database is gone.
    virtual bool alive() { return true; }
    // Seconds a statement may run before it is cancelled and fails with a timeout error; 0
    // for no limit. Holds for statements started afterwards.
    virtual void setCommandTimeout(int seconds) = 0;
    // Asks the database to stop the statement running now; the only call that may come from
    // another thread. Does nothing when no statement runs. False when the driver refused to
    // cancel (it cannot): the statement then runs to its end.
    virtual bool cancel() = 0;

    // The messages the server sent with the last statement run (and its fetches) that are not
    // errors: PostgreSQL's NOTICE, WARNING and INFO ("SEVERITY:  text" as psql shows them), MySQL's
    // and MariaDB's notes and warnings; each worded as the server gives it, oldest first. Taking
    // them empties the list. Asked after a statement ended and its cursor closed; may run a
    // statement of its own (SHOW WARNINGS). The default has none.
    virtual QStringList takeServerMessages() { return {}; }
};

// The message of a statement that ran past the command timeout.
QString commandTimeoutMessage(int seconds);

// Display text of a typed value of the given field type, in the default QLocale:
// dates and times in the locale's short date and long time formats (ISO in the C locale),
// numbers with the locale's decimal separator and no grouping, booleans "True"/"False".
QString valueToText(TFieldType type, const QVariant &value);
