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
// keeps the session alive. Values are read with SQLGetData on demand and cached for the
// current row, so they can be read in any order and more than once; reading a column also
// reads the columns before it (drivers only read forward). The statement's cursor is closed
// as soon as the last row has been passed.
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
        QString suffix; // after the seconds: fraction digits past the milliseconds, zone
    };

    void describe();
    const Cell &cell(int col);
    void readCell(int col, Cell &cell);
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
    std::shared_ptr<const ValueTextFormat> m_format; // read once per result set
};
