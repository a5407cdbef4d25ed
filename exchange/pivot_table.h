#pragma once

#include "session/dataset.h"

#include <QHash>
#include <QList>
#include <QVariant>

#include <functional>
#include <vector>

// The in-memory table a 2D pivot is built into: a first column of row keys and one column
// per distinct horizontal value, each row holding only the cells that occurred. Read like
// any dataset from its first row (first() goes back there). Bound to no connection.
class PivotTable : public Dataset
{
public:
    PivotTable();

    void clear();
    void first() { m_row = 0; }
    qint64 rowCount() const { return qint64(m_rows.size()); }
    // Cells held in memory (each row up to the last column it has a value in).
    qint64 cellCount() const;

    void close() override { m_row = m_rows.size(); }
    bool active() const override { return true; }
    const FieldDefs &fields() const override { return m_fields; }
    bool eof() const override { return m_row >= m_rows.size(); }
    void next() override;
    bool isNull(int field) override;
    QVariant value(int field) override;
    QString text(int field) override;
    QByteArray bytes(int field) override;

private:
    friend class PivotBuilder;
    const QVariant &cell(int field) const;

    FieldDefs m_fields;
    std::vector<QList<QVariant>> m_rows; // each as long as the columns it has reached
    size_t m_row = 0;
};

// Called after each source row with the rows read so far; false stops the build
// (ExportCancelled).
using PivotProgress = std::function<bool(qint64 sourceRows)>;

// Fills target from the source's rows (from its current row to the end): rows are the
// distinct values of the vertical field, columns those of the horizontal field, in the order
// they first occur, both compared ignoring letter case; each cell holds the value field's
// value of the last row with that pair, a pair that never occurs stays NULL. The first column
// is named "vertical/horizontal" and typed as the vertical field, the others as the value
// field; a NULL horizontal value makes a column with an empty name. Raises LayerError for a
// field name the source lacks.
void BuildPivotTable(const QString &verticalField,
                     const QString &horizontalField,
                     const QString &valueField,
                     PivotTable &target,
                     Dataset &source,
                     const PivotProgress &progress = {});
