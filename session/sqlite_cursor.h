#pragma once

#include "session/driver.h"
#include "session/sqlite_datetime.h"
#include "session/value_text_format.h"

#include <memory>
#include <vector>

struct sqlite3_stmt;

// Finalises the statement; one lent by a prepared statement (owner set) is reset instead, and
// owner keeps it alive until then.
struct SqliteStatementDeleter
{
    std::shared_ptr<sqlite3_stmt> owner;
    void operator()(sqlite3_stmt *statement) const noexcept;
};
using SqliteStatementPtr = std::unique_ptr<sqlite3_stmt, SqliteStatementDeleter>;

// A forward-only result set over one prepared statement, which it owns and finalises.
// The constructor steps the first row (kept for the first fetch()): the statement's work is
// done by then (INSERT ... RETURNING, PRAGMA with results), errors of the first row surface
// at once, and columns without a usable declared type are typed from their first value;
// their later values pass through as stored. A failed step ends the result set.
class SqliteCursor : public DriverCursor
{
public:
    // Raises ProviderError when the first step fails.
    explicit SqliteCursor(SqliteStatementPtr statement);
    ~SqliteCursor() override;

    const FieldDefs &fields() const override { return m_fields; }
    bool fetch() override;

    bool isNull(int col) override;
    QVariant value(int col) override;
    QString text(int col) override;
    bool appendText(int col, QString &out) override;
    bool appendUtf8Text(int col, QByteArray &out) override;
    QByteArray bytes(int col) override;
    QByteArrayView bytesView(int col, QByteArray &scratch) override;
    QByteArrayView plainDateTimeText(int col) override;

private:
    enum class RowState { FirstPending, Current, Done };

    // appendText and appendUtf8Text: one set of forms for either output.
    template<typename Out>
    bool appendValueText(int col, Out &out, const ValueTextFormat &format);

    int storageOf(int col) const;
    bool step();
    QString storedText(int col) const;
    QByteArray storedBytes(int col, int storage) const;
    QVariant storedValue(int col, int storage) const;
    [[noreturn]] void raiseUnreadable(int col, int storage, const QString &what) const;

    QVariant integerValue(int col, int storage) const;
    QVariant floatValue(int col, int storage) const;
    QVariant bcdValue(int col, int storage) const;
    QVariant booleanValue(int col, int storage) const;
    // The date and/or time of a value of a date, time or date-and-time column: a time only for
    // time columns, a date (and a time, midnight when absent) otherwise. Raises ValueError.
    SqliteDateTime dateTimeParts(int col, int storage, TFieldType type) const;
    QVariant dateTimeValue(int col, int storage, TFieldType type) const;

    SqliteStatementPtr m_statement;
    FieldDefs m_fields;
    std::vector<bool> m_loose; // typed from the first value
    RowState m_state = RowState::Done;
    std::shared_ptr<const ValueTextFormat> m_format; // read once per result set
};
