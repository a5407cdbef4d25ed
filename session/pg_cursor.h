#pragma once

#include "session/driver.h"
#include "session/odbc_support.h"
#include "session/pg_session.h"
#include "session/value_text_format.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// A forward-only result set of the native PostgreSQL provider. Rows come in libpq's
// single-row mode, one at a time, so a large result never sits in memory; when the
// connection must serve another statement first, the rest is read into memory (settle).
// Values arrive as the server's text and are turned into the forms the ODBC path gives.
class PgCursor : public DriverCursor
{
public:
    // first: the result that brought the columns (a single row, or a whole result);
    // streaming: more results follow on the connection.
    PgCursor(std::shared_ptr<PgSession> session, PgResultPtr first, bool streaming);
    // The rows of a COPY ... TO STDOUT under way, in its text format; description: the
    // statement's columns (PQdescribePrepared).
    struct Copy
    {
    };
    PgCursor(std::shared_ptr<PgSession> session, const PGresult *description, Copy);
    ~PgCursor() override;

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

    // A column that cannot hold NULL (a NOT NULL column of a table).
    void markRequired(int col) { m_fields[col].required = true; }

    // Reads every row still on the connection into memory.
    void settle();

private:
    enum class Kind {
        Text,
        Integer,
        Float,
        Money,
        Bool,
        Numeric,
        Date,
        Time,
        DateTime,
        Bytea,
        Guid
    };

    void describe(const PGresult *r);
    // The next line of the COPY (from the connection or the settled lines) into the values;
    // false at the end.
    bool fetchCopyRow();
    // Reads the rest of a COPY into m_copyLines; the end's error is kept for later.
    void settleCopy();
    void finishCopy();
    // Raises LayerError without a current row or for a column out of range.
    void check(int col) const;
    QByteArrayView raw(int col) const;
    // Takes the next result off the connection (or the settled queue); nullptr at the end.
    PgResultPtr nextResult();
    void finishStream();
    double floatValue(int col) const;
    PgDateTimeParts dateTime(int col) const;
    QByteArray byteaValue(int col) const;

    std::shared_ptr<PgSession> m_session;
    PgResultPtr m_result;
    int m_row = -1;
    int m_rows = 0;
    bool m_streaming = false;
    bool m_done = false;
    std::deque<PgResultPtr> m_settled;
    std::optional<ProviderError> m_settledError;
    FieldDefs m_fields;
    std::vector<Kind> m_kinds;
    std::vector<unsigned> m_oids;
    // COPY: the current line, unescaped, and each value's place in it.
    bool m_copy = false;
    bool m_onCopyRow = false;
    std::deque<QByteArray> m_copyLines;
    QByteArray m_line;
    std::vector<QByteArrayView> m_copyValues;
    std::vector<char> m_copyNulls;
    std::shared_ptr<const ValueTextFormat> m_format;
};
