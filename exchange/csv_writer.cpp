#include "exchange/csv_writer.h"

#include "session/field_value.h"

#include <vector>

namespace {

// Appends the cell of one field to line; the text is read straight into the line.
void appendCell(
    QString &line, Dataset &dataset, int field, bool characters, const CsvOptions &options)
{
    const qsizetype start = line.size();
    try {
        dataset.appendText(field, line);
    } catch (const ValueError &) {
        line.truncate(start);
    }
    // A CR LF pair inside a value would break the row in two.
    qsizetype pairAt = line.indexOf(QLatin1String("\r\n"), start);
    while (pairAt >= 0) {
        line.remove(pairAt, 2);
        pairAt = line.indexOf(QLatin1String("\r\n"), pairAt);
    }
    if (!options.quoteStrings)
        return;
    const QStringView cell = QStringView(line).sliced(start);
    const bool hasQuote = cell.contains(QLatin1Char('"'));
    if (!characters && !hasQuote && !cell.contains(options.separator))
        return;
    if (options.doubleQuotes && hasQuote) {
        for (qsizetype i = line.size() - 1; i >= start; --i) {
            if (line.at(i) == QLatin1Char('"'))
                line.insert(i, QLatin1Char('"'));
        }
    }
    line.insert(start, QLatin1Char('"'));
    line += QLatin1Char('"');
}

// Character fields: "Quote strings" always quotes them.
bool isCharacterField(const FieldDef &field)
{
    return isTextType(field.type) && field.type != ftGuid;
}

} // namespace

bool isCsvField(const FieldDef &field)
{
    switch (field.type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
        return false;
    default:
        return true;
    }
}

QString CSVValue(Dataset &dataset, int field, const CsvOptions &options)
{
    QString cell;
    appendCell(cell, dataset, field, isCharacterField(dataset.fields().at(field)), options);
    return cell;
}

qint64 WriteCSV(Dataset &dataset,
                QIODevice &device,
                const CsvOptions &options,
                const ExportProgress &progress)
{
    ExportBuffer buffer(device);
    QByteArray &out = buffer.bytes();
    if (options.byteOrderMark)
        out += "\xEF\xBB\xBF";

    const FieldDefs &fields = dataset.fields();
    std::vector<int> columns;
    std::vector<bool> characters;
    QString line;
    for (int i = 0; i < fields.size(); ++i) {
        if (!isCsvField(fields[i]))
            continue;
        if (!columns.empty())
            line += options.separator;
        line += fields[i].name; // names are never quoted
        columns.push_back(i);
        characters.push_back(isCharacterField(fields[i]));
    }
    out += line.toUtf8();
    out += "\r\n";

    qint64 rows = 0;
    for (; !dataset.eof(); dataset.next()) {
        line.resize(0);
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                line += options.separator;
            appendCell(line, dataset, columns[c], characters[c], options);
        }
        out += line.toUtf8();
        out += "\r\n";
        ++rows;
        buffer.rowDone();
        if (progress && !progress(rows))
            throw ExportCancelled();
    }
    buffer.flush();
    return rows;
}
