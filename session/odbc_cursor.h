#pragma once

#include "session/driver.h"
#include "session/odbc_handle.h"
#include "session/value_text_format.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <QVariant>

#include <memory>
#include <vector>

class OdbcSession;

// A forward-only result set of an executed ODBC statement. Owns the statement handle and
// keeps the session alive. Where the driver allows it, rows come a block at a time into
// bound buffers for the columns of short values; the other columns, and values longer than
// their buffer, are read with SQLGetData on demand. Values are cached for the current row,
// so they can be read in any order and more than once; reading a column also reads the
// columns before it (drivers only read forward). The statement's cursor is closed as soon
// as the last row has been passed.
class OdbcCursor : public DriverCursor
{
public:
    OdbcCursor(std::shared_ptr<OdbcSession> session, OdbcHandle statement);
    ~OdbcCursor() override;

    const FieldDefs &fields() const override { return m_fields; }
    bool fetch() override;

    bool isNull(int col) override;
    QVariant value(int col) override;
    QString text(int col) override;
    bool appendUtf8Text(int col, QByteArray &out) override;
    QByteArray bytes(int col) override;

private:
    enum class Reader {
        Text,
        Memo,
        Binary,
        Integer,
        Double,
        Bit,
        Date,
        Time,
        Timestamp,
        PgDateTime // psqlODBC's text of a date, time or timestamp: its struct forms lose data
    };

    struct Cell
    {
        bool null = true;
        QVariant value; // memo content is kept as QString; none for a timestamp
        QDate date;     // a timestamp's parts: its QDateTime is made only when asked for
        QTime time;
        QString error;  // a value that could not be converted
        QString shown;  // the text of a value beyond QDate (infinity, BC)
        QString suffix; // after the seconds: the fraction when it has more than 3 digits, zone
        bool fractionInSuffix = false; // time keeps the milliseconds for value(), texts not
        // A text lent by the block's buffer (valid until the next fetch) instead of value.
        QStringView lent;
        bool isLent = false;

        // The time as the texts write it before the suffix.
        QTime textTime() const { return fractionInSuffix ? time.addMSecs(-time.msec()) : time; }

        // Back to a fresh cell, touching only what holds something.
        void clear()
        {
            null = true;
            if (value.isValid())
                value = QVariant();
            date = QDate();
            time = QTime();
            if (!error.isNull())
                error = QString();
            if (!shown.isNull())
                shown = QString();
            if (!suffix.isNull())
                suffix = QString();
            lent = QStringView();
            isLent = false;
            fractionInSuffix = false;
        }
    };

    // A column read from the block's buffers: width bytes a row.
    struct Binding
    {
        SQLSMALLINT cType = 0;
        SQLLEN width = 0;
        std::vector<char> data;
        std::vector<SQLLEN> lengths;
    };

    void describe();
    void bindColumns(std::vector<Binding> plan);
    void unbind();
    const Cell &cell(int col);
    const Cell &ownedCell(int col);
    void readCell(int col, Cell &cell);
    bool readBound(int col, Cell &cell, bool *null);
    void readUnbound(int col, Cell &cell, bool *null);
    void positionRow();
    void parsePgDateTime(int col, Cell &cell, const char *text, qsizetype length);
    QString readText(SQLUSMALLINT column, bool *null);
    void readPgDateTime(int col, Cell &cell, bool *null);
    QTimeZone sessionTimeZone();
    QByteArray readBinary(SQLUSMALLINT column, bool *null);
    template<typename T>
    bool readFixed(SQLUSMALLINT column, SQLSMALLINT cType, T *out);
    [[noreturn]] void raiseGetData();
    void closeCursor();

    std::shared_ptr<OdbcSession> m_session;
    OdbcHandle m_stmt;
    FieldDefs m_fields;
    std::vector<Reader> m_readers;
    // Per column: the zone of a timestamptz column's values (psqlODBC drops the offset).
    std::vector<QTimeZone> m_zones;
    std::vector<Cell> m_cells;
    int m_readCount = 0; // columns of the current row already read
    bool m_onRow = false;
    bool m_done = false;
    std::vector<char> m_buffer;
    // Block fetching: per column the index into m_bindings, -1 for SQLGetData.
    std::vector<int> m_bound;
    std::vector<Binding> m_bindings;
    std::vector<SQLUSMALLINT> m_rowStatus;
    SQLULEN m_blockRows = 0;   // rows a fetch asks for; 0 without bound columns
    SQLULEN m_fetched = 0;     // rows the last fetch brought
    SQLULEN m_row = 0;         // the current row within the block
    bool m_positioned = false; // the driver's position is on m_row (SQLGetData reads it)
    bool m_rowError = false;   // the driver could not fill the row's buffers
    std::shared_ptr<const ValueTextFormat> m_format; // read once per result set
};
