#include "exchange/csv_import_splitter.h"

namespace {

// The cells of the record being split, written over the strings the list holds already so
// that their room serves again.
class CellWriter
{
public:
    explicit CellWriter(QStringList &cells)
        : m_cells(cells)
    {}
    ~CellWriter() { m_cells.resize(m_count); }

    // The next cell, empty but not null.
    QString &next()
    {
        if (m_count == m_cells.size())
            m_cells.emplaceBack();
        QString &cell = m_cells[m_count++];
        cell.resize(0);
        return cell;
    }
    void append(QStringView text) { next().append(text); }
    void appendNull()
    {
        if (m_count == m_cells.size())
            m_cells.emplaceBack();
        m_cells[m_count++] = QString();
    }

private:
    QStringList &m_cells;
    qsizetype m_count = 0;
};

} // namespace

void splitCsvRecord(QStringView record, QChar sep, QStringList &cells)
{
    CellWriter out(cells);
    const qsizetype n = record.size();
    if (n == 0)
        return;
    const QChar quote = QLatin1Char('"');
    qsizetype i = 0;
    while (true) {
        if (record[i] == quote) {
            ++i;
            bool closed = false;
            QString &cell = out.next();
            // A quoted cell without doubled quotes: taken whole.
            const qsizetype end = record.indexOf(quote, i);
            if (end >= 0 && (end + 1 >= n || record[end + 1] != quote)) {
                cell.append(record.mid(i, end - i));
                closed = true;
                i = end + 1;
            }
            while (!closed && i < n) {
                // Whole runs up to the next quote at once.
                const qsizetype at = record.indexOf(quote, i);
                if (at < 0) {
                    cell.append(record.mid(i));
                    i = n;
                    break;
                }
                cell.append(record.mid(i, at - i));
                if (at + 1 < n && record[at + 1] == quote) {
                    cell.append(quote);
                    i = at + 2;
                    continue;
                }
                closed = true;
                i = at + 1;
                break;
            }
            if (!closed) {
                // Runs to the end of the text, less its last character.
                cell.chop(1);
                return;
            }
            if (i >= n)
                return;
            if (record[i] != sep)
                continue; // text after the closing quote forms a further cell
        } else {
            const qsizetype start = i;
            const qsizetype at = record.indexOf(sep, i);
            i = at < 0 ? n : at;
            out.append(record.mid(start, i - start));
            if (i >= n)
                return;
        }
        ++i; // the separator
        if (i >= n) {
            out.appendNull();
            return;
        }
    }
}

QStringList splitCsvRecord(QStringView record, QChar sep)
{
    QStringList cells;
    splitCsvRecord(record, sep, cells);
    return cells;
}

QChar detectCsvSeparator(QStringView firstLine, QChar chosen)
{
    if (chosen == QLatin1Char(',') || chosen == QLatin1Char(';'))
        return chosen;
    return firstLine.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
}
