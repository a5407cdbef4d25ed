#include "exchange/csv_writer.h"

#include "session/field_value.h"

#include <vector>

namespace {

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
QLatin1StringView lineBreakOf(const QString &)
{
    return QLatin1StringView("\r\n");
}
QByteArrayView lineBreakOf(const QByteArray &)
{
    return QByteArrayView("\r\n");
}
bool appendValue(QString &text, Dataset &dataset, int field)
{
    return dataset.appendText(field, text);
}
bool appendValue(QByteArray &text, Dataset &dataset, int field)
{
    return dataset.appendUtf8Text(field, text);
}

// Appends the cell of one field to text, read straight into it: UTF-16 text, or the file's
// UTF-8 bytes (the same cell: CR, LF and '"' are single bytes there, and a separator outside
// ASCII is found by its bytes, as no character's bytes end inside another's).
template<typename Text, typename Separator>
void appendCell(Text &text,
                Dataset &dataset,
                int field,
                bool characters,
                const CsvOptions &options,
                Separator separator)
{
    const qsizetype start = text.size();
    try {
        appendValue(text, dataset, field);
    } catch (const ValueError &) {
        text.truncate(start);
    }
    // A CR LF pair inside a value would break the row in two.
    const auto lineBreak = lineBreakOf(text);
    qsizetype pairAt = text.indexOf(lineBreak, start);
    while (pairAt >= 0) {
        text.remove(pairAt, 2);
        pairAt = text.indexOf(lineBreak, pairAt);
    }
    const auto quote = quoteOf(text);
    const auto cell = viewOf(text).sliced(start);
    const bool hasQuote = cell.contains(quote);
    if (options.quoteStrings) {
        if (!characters && !hasQuote && !cell.contains(separator))
            return;
    } else if (!hasQuote && !cell.contains(separator) && !cell.contains(lineBreak.first(1))
               && !cell.contains(lineBreak.last(1))) {
        // Bare cells as long as a reader cannot take them for more than one.
        return;
    }
    // A cell wrapped only because of what it holds is read back only with its quotes doubled.
    if ((options.doubleQuotes || !options.quoteStrings) && hasQuote) {
        for (qsizetype i = text.size() - 1; i >= start; --i) {
            if (text.at(i) == quote)
                text.insert(i, quote);
        }
    }
    text.insert(start, quote);
    text += quote;
}

// Character fields: "Quote strings" always quotes them.
bool isCharacterField(const FieldDef &field)
{
    // GUIDs follow the rule for non-character fields and get quotes only when their content needs
    // them.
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

// Reads the current row without moving the dataset; field must be a valid index, and isCsvField()
// is not consulted.
QString CSVValue(Dataset &dataset, int field, const CsvOptions &options)
{
    QString cell;
    appendCell(cell,
               dataset,
               field,
               isCharacterField(dataset.fields().at(field)),
               options,
               options.separator);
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
    // Parallel lists: characters[c] belongs to the field with index columns[c]. With a blob as the
    // second of three fields, columns holds 0 and 2.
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

    // Encoded once for all rows; the views passed to appendCell() point into it.
    const QByteArray separator = QString(options.separator).toUtf8();
    qint64 rows = 0;
    for (; !dataset.eof(); dataset.next()) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0)
                out += separator;
            appendCell(out, dataset, columns[c], characters[c], options, QByteArrayView(separator));
        }
        out += "\r\n";
        ++rows;
        buffer.rowDone();
        // Asked after each row with the count so far; false leaves by exception, so the flush()
        // below is not reached.
        if (progress && !progress(rows))
            throw ExportCancelled();
    }
    buffer.flush();
    return rows;
}
