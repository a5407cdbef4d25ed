/*
 * Cuts a record into cells in one forward pass with the index i, copying whole runs found by
 * indexOf(). At the top of each round i is below n and stands on the first character of a cell;
 * each branch returns once i reaches n, which keeps record[i] in range. For example, 1,"a""b",
 * gives three cells: 1, a"b and an empty one.
 */
#include "exchange/csv_import_splitter.h"

QStringList splitCsvRecord(QStringView record, QChar sep)
{
    QStringList cells;
    const qsizetype n = record.size();
    if (n == 0)
        return cells;
    const QChar quote = QLatin1Char('"');
    cells.reserve(16);
    qsizetype i = 0;
    while (true) {
        QString cell;
        if (record[i] == quote) {
            ++i;
            bool closed = false;
            // A quoted cell without doubled quotes: taken whole.
            const qsizetype end = record.indexOf(quote, i);
            // A quote right after this one means a doubled quote, which the loop below must reduce
            // to one.
            if (end >= 0 && (end + 1 >= n || record[end + 1] != quote)) {
                cell = record.mid(i, end - i).toString();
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
                cells.append(cell);
                return cells;
            }
            cells.append(cell);
            if (i >= n)
                return cells;
            // No separator is skipped here: "a"b,c gives a, b and c.
            if (record[i] != sep)
                continue; // text after the closing quote forms a further cell
        } else {
            const qsizetype start = i;
            const qsizetype at = record.indexOf(sep, i);
            i = at < 0 ? n : at;
            cells.append(record.mid(start, i - start).toString());
            if (i >= n)
                return cells;
        }
        // Reaching n here means the record ended in a separator: a, gives a and an empty cell.
        ++i; // the separator
        if (i >= n) {
            cells.append(QString());
            return cells;
        }
    }
}

QChar detectCsvSeparator(QStringView firstLine, QChar chosen)
{
    if (chosen == QLatin1Char(',') || chosen == QLatin1Char(';'))
        return chosen;
    return firstLine.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
}
