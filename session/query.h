#pragma once

#include "session/dataset.h"
#include "session/driver.h"

#include <QVariantList>

#include <memory>

// A statement on the connection. open() gives a forward-only, streaming result set: rows are
// fetched as the caller moves, never all held. execSql() runs a command; execute() runs
// either and tells which it was.
class Query : public Dataset
{
public:
    explicit Query(Connection *connection);
    ~Query() override;

    void setSql(const QString &sql) { m_sql = sql; }
    const QString &sql() const { return m_sql; }
    void setParams(const QVariantList &params) { m_params = params; }
    // The rows are read once to the end (or the query closed) before the connection runs
    // anything else: the driver may stream them (a listing, an export).
    void setStreamed(bool streamed) { m_streamed = streamed; }
    // The rows will be read once, start to end (an export): the driver may use its bulk path.
    void setBulk(bool bulk) { m_bulk = bulk; }

    // Opens and moves to the first row. Raises LayerError for an empty command text or a
    // statement that returns no result set, ProviderError for the database's errors.
    void open();
    // Executes a command; returns the rows it changed (0 for statements that change none).
    qint64 execSql();
    // Executes the statement once, whatever it is. When it yields a result set the query is
    // open on its first row and true is returned; otherwise rowsAffected holds what the
    // command changed and the query stays closed.
    bool execute(qint64 &rowsAffected);

    void close() override;
    bool active() const override { return m_cursor != nullptr; }
    const FieldDefs &fields() const override;
    bool eof() const override { return m_eof; }
    void next() override;
    bool isNull(int field) override;
    QVariant value(int field) override;
    QString text(int field) override;
    bool appendText(int field, QString &out) override;
    bool appendUtf8Text(int field, QByteArray &out) override;
    QByteArray bytes(int field) override;
    QByteArrayView bytesView(int field, QByteArray &scratch) override;
    QByteArrayView plainDateTimeText(int field) override;

private:
    std::unique_ptr<DriverCursor> run(qint64 *rowsAffected);
    void requireRow() const;

    QString m_sql;
    QVariantList m_params;
    bool m_streamed = false;
    std::unique_ptr<DriverCursor> m_cursor;
    bool m_eof = true;
    bool m_bulk = false;
};
