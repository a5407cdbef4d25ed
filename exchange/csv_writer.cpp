#include "exchange/csv_writer.h"

#include "session/field_value.h"

#include <vector>

namespace {

// Removes every CR LF pair from text after start: one inside a value would break the row in
// two. Works alike on UTF-16 and UTF-8 text (both are ASCII there).
template<typename Text, typename Pair>
void removeLineBreaks(Text &text, qsizetype start, Pair pair)
{
    qsizetype pairAt = text.indexOf(pair, start);
    while (pairAt >= 0) {
        text.remove(pairAt, 2);
        pairAt = text.indexOf(pair, pairAt);
    }
}

QStringView viewOf(const QString &text)
{
    return text;
}
QByteArrayView viewOf(const QByteArray &text)
{
    return text;
}
QLatin1Char quoteOf(const QString &)
{
    return QLatin1Char('"');
}
char quoteOf(const QByteArray &)
{
    return '"';
}

// Quotes the cell at the end of text (from start) as the options say.
template<typename Text, typename Separator>
void quoteCell(
    Text &text, qsizetype start, bool characters, const CsvOptions &options, Separator separator)
{
    if (!options.quoteStrings)
        return;
    const auto quote = quoteOf(text);
    const auto cell = viewOf(text).sliced(start);
    const bool hasQuote = cell.contains(quote);
    if (!characters && !hasQuote && !cell.contains(separator))
        return;
    if (options.doubleQuotes && hasQuote) {
        for (qsizetype i = text.size() - 1; i >= start; --i) {
            if (text.at(i) == quote)
                text.insert(i, quote);
        }
    }
    text.insert(start, quote);
    text += quote;
}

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
    removeLineBreaks(line, start, QLatin1String("\r\n"));
    quoteCell(line, start, characters, options, options.separator);
}

// The same cell as UTF-8, straight into the file's bytes: the bytes of appendCell's text.
void appendUtf8Cell(QByteArray &out,
                    Dataset &dataset,
                    int field,
                    bool characters,
                    const CsvOptions &options,
                    QByteArrayView separator)
{
    const qsizetype start = out.size();
    try {
        dataset.appendUtf8Text(field, out);
    } catch (const ValueError &) {
        out.truncate(start);
    }
    removeLineBreaks(out, start, QByteArrayView("\r\n"));
    quoteCell(out, start, characters, options, separator);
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

    // A separator inside UTF-8 text is found by its bytes: no character ends in another's.
    const QByteArray separator = QString(options.separator).toUtf8();
    qint64 rows = 0;
    for (; !dataset.eof(); dataset.next()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out += separator;
            appendUtf8Cell(out, dataset, columns[c], characters[c], options, separator);
        }
        out += "\r\n";
        ++rows;
        buffer.rowDone();
        if (progress && !progress(rows))
            throw ExportCancelled();
    }
    buffer.flush();
    return rows;
}
