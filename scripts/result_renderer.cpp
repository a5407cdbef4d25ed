#include "scripts/result_renderer.h"

#include "common/append_utf8.h"
#include "common/text_rules.h"
#include "scripts/result_page.h"
#include "scripts/run_control.h"
#include "session/dataset.h"
#include "session/db_error.h"
#include "session/field_type_names.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace {

constexpr int ProgressRows = 1000;
const QLatin1String CrLf("\r\n");

QString exceptionMessage(const std::exception &error)
{
    if (const auto *db = dynamic_cast<const DbError *>(&error))
        return db->message();
    return QString::fromLocal8Bit(error.what());
}

void pad(QString &row, qsizetype to)
{
    if (row.size() < to)
        row.resize(to, QLatin1Char(' '));
}

struct Column
{
    QString name;
    QByteArray label; // "name: " of the column format, UTF-8
    int width = 0;
    bool blob = false;
};

// The row is built as UTF-8; widths count UTF-16 units, as the text the pages show does.

// Characters 0 to 32 go from both ends of row[at..].
void trimControlBytes(QByteArray &row, qsizetype at)
{
    const char *data = row.constData();
    qsizetype end = row.size();
    while (end > at && static_cast<unsigned char>(data[end - 1]) <= 32)
        --end;
    qsizetype begin = at;
    while (begin < end && static_cast<unsigned char>(data[begin]) <= 32)
        ++begin;
    row.truncate(end);
    if (begin > at)
        row.remove(at, begin - at);
}

// Every line break in row[at..] becomes one blank; returns the units of row[at..].
qsizetype flattenAndCount(QByteArray &row, qsizetype at)
{
    const qsizetype size = row.size() - at;
    const char *value = row.constData() + at;
    if (std::memchr(value, '\r', size_t(size)) || std::memchr(value, '\n', size_t(size))) {
        char *out = row.data() + at; // detaches once, only for values that hold a break
        qsizetype to = 0;
        for (qsizetype i = 0; i < size; ++i) {
            const char c = out[i];
            if (c == '\r' && i + 1 < size && out[i + 1] == '\n')
                ++i;
            out[to++] = (c == '\r' || c == '\n') ? ' ' : c;
        }
        row.truncate(at + to);
        value = row.constData() + at;
    }
    return utf16Units(QByteArrayView(value, row.size() - at));
}

// Every line break (CR LF, LF or CR) in row[from..] becomes one blank: a value never breaks
// its row of the table layout.
void flattenLineBreaks(QString &row, qsizetype from)
{
    const qsizetype size = row.size();
    const char16_t *data = reinterpret_cast<const char16_t *>(row.constData());
    qsizetype i = from;
    while (i < size && data[i] != u'\r' && data[i] != u'\n')
        ++i;
    if (i == size)
        return;
    QChar *out = row.data(); // detaches once, only for values that hold a break
    qsizetype to = i;
    for (; i < size; ++i) {
        const QChar c = out[i];
        if (c == QLatin1Char('\r') && i + 1 < size && out[i + 1] == QLatin1Char('\n'))
            ++i;
        out[to++] = (c == QLatin1Char('\r') || c == QLatin1Char('\n')) ? QLatin1Char(' ') : c;
    }
    row.truncate(to);
}

bool startsWithBom(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

QByteArrayView upToZero(QByteArrayView content)
{
    const qsizetype zero = content.indexOf('\0');
    return zero >= 0 ? content.first(zero) : content;
}

} // namespace

// A BLOB's content in a table cell: its first width units, line breaks as blanks and the one
// that closes the text dropped. Returns the units appended.
qsizetype ResultRenderer::appendBlobCell(QByteArray &row, QByteArrayView content, int width)
{
    content = upToZero(content);
    const qsizetype at = row.size();
    if (!startsWithBom(content)) {
        QByteArrayView text = content;
        if (text.endsWith("\r\n"))
            text.chop(2);
        else if (text.endsWith('\r') || text.endsWith('\n'))
            text.chop(1);
        const char *p = text.data();
        const char *end = p + text.size();
        qsizetype units = 0;
        bool valid = true;
        while (p < end && units < width) {
            const char c = *p;
            if (c == '\r' || c == '\n') {
                row.append(' ');
                p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
                ++units;
                continue;
            }
            const int length = utf8SequenceLength(p, end);
            if (length == 0) {
                valid = false;
                break;
            }
            if (length == 4 && units + 2 > width) {
                // Half a surrogate pair fits: the page writes it as a replacement character.
                row.append("\xEF\xBF\xBD");
                ++units;
                break;
            }
            row.append(p, length);
            p += length;
            units += length == 4 ? 2 : 1;
        }
        if (valid)
            return units;
        row.truncate(at);
    }
    // Not well-formed: the decoder's reading of it, as the text path gives.
    QString text;
    appendBlobText(text, content, width);
    if (text.endsWith(CrLf))
        text.chop(2);
    flattenLineBreaks(text, 0);
    if (text.size() > width)
        text.truncate(width);
    appendUtf16AsUtf8(row, text);
    return text.size();
}

// A BLOB's content in the column format: its lines, the last one closed.
void ResultRenderer::appendBlobLines(QByteArray &row, QByteArrayView content)
{
    content = upToZero(content);
    if (content.isEmpty())
        return;
    const char *p = content.data();
    const char *end = p + content.size();
    bool valid = !startsWithBom(content);
    while (valid && p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        valid = length > 0;
        p += length;
    }
    if (!valid) {
        QString text;
        appendBlobText(text, content);
        appendUtf16AsUtf8(row, text);
        return;
    }
    // The breaks stay as they are: every page reads CR LF, CR and LF alike.
    row.append(content.data(), content.size());
    if (content.back() == '\r')
        row.append('\n');
    else if (content.back() != '\n')
        row.append('\n');
}

QString singleLine(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            result.append(QLatin1Char(' '));
        } else if (c == QLatin1Char('\n')) {
            result.append(QLatin1Char(' '));
        } else {
            result.append(c);
        }
    }
    return result;
}

ResultRenderer::ResultRenderer(ResultPage &page, const RenderOptions &options, RunControl &control)
    : m_page(page)
    , m_options(options)
    , m_control(control)
{}

bool ResultRenderer::isRenderedBlob(TFieldType type)
{
    return type >= ftBlob && type <= ftTypedBinary;
}

int ResultRenderer::columnWidth(const FieldDef &field, bool extendBlob)
{
    // 64-bit: a declared size of INT_MAX must not wrap when one is added.
    qint64 width = field.size == -1 ? 50 : qint64(field.size) + 1;
    width = std::max<qint64>(width, 6);
    switch (field.type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        width = 12;
        break;
    default:
        break;
    }
    if (extendBlob && isRenderedBlob(field.type))
        width = 128;
    if (width > 255 || width < 1)
        width = 255;
    switch (field.type) {
    case ftDateTime:
    case ftTimeStamp:
        width = 22;
        break;
    case ftDate:
    case ftTime:
        width = 14;
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftLargeint:
        width = 25;
        break;
    default:
        break;
    }
    const qsizetype longest = std::max(field.name.size(), FieldTypeName(field, true).size());
    return int(std::max<qint64>(width, longest));
}

QString ResultRenderer::blobText(const QByteArray &content, qsizetype maxChars)
{
    QString text;
    appendBlobText(text, content, maxChars);
    return text;
}

void ResultRenderer::appendBlobText(QString &out, QByteArrayView bytes, qsizetype maxChars)
{
    // A UTF-16 unit takes at most 3 bytes, so this prefix holds more than maxChars units even
    // when it ends inside a sequence; a large BLOB is not decoded for a few characters.
    bool cut = false;
    if (maxChars >= 0 && bytes.size() > 3 * maxChars + 6) {
        bytes = bytes.first(3 * maxChars + 6);
        cut = true;
    }
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes = bytes.first(zero);
        cut = false;
    }
    if (bytes.isEmpty())
        return;
    const qsizetype at = out.size();
    appendUtf8(out, bytes);
    const QStringView text = QStringView(out).sliced(at);
    if (std::any_of(text.begin(), text.end(), [](QChar c) {
            return c == QLatin1Char('\r') || c == QLatin1Char('\n');
        })) {
        QString lines;
        lines.reserve(text.size() + 16);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                if (c == QLatin1Char('\r') && i + 1 < text.size()
                    && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                lines.append(CrLf);
            } else {
                lines.append(c);
            }
        }
        out.truncate(at);
        out.append(lines);
    }
    const qsizetype size = out.size() - at;
    if (!cut
        && !(size >= 2 && out.at(out.size() - 2) == QLatin1Char('\r')
             && out.back() == QLatin1Char('\n')))
        out.append(CrLf);
}

void ResultRenderer::recordDataError(const QString &field, const QString &message)
{
    m_dataErrors.append(
        QStringLiteral("%1[%2]: %3").arg(field, QString::number(m_listed), singleLine(message)));
}

void ResultRenderer::print(Dataset &dataset)
{
    m_fetched = 0;
    m_listed = 0;
    m_stopped = false;
    m_dataErrors.clear();
    m_nextRowFailure = nullptr;

    const FieldDefs &fields = dataset.fields();
    QList<Column> columns;
    columns.reserve(fields.size());
    qsizetype rowWidth = 0;
    for (const FieldDef &field : fields) {
        Column column;
        column.name = field.name;
        appendUtf16AsUtf8(column.label, field.name + QLatin1String(": "));
        column.blob = isRenderedBlob(field.type);
        column.width = columnWidth(field, m_options.extendBlob);
        rowWidth += column.width + 2;
        columns.append(column);
    }

    const bool table = !m_options.columnFormat;
    if (table) {
        QString header;
        QString types;
        header.reserve(rowWidth);
        types.reserve(rowWidth);
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const qsizetype to = header.size() + columns[i].width + 2;
            header.append(columns[i].name);
            pad(header, to);
            const qsizetype typesTo = types.size() + columns[i].width + 2;
            types.append(FieldTypeName(fields[i], true));
            pad(types, typesTo);
        }
        m_page.addLine(header);
        m_page.addLine(types);
        m_page.addLine(QString(header.size(), QLatin1Char('-')));
    }

    static constexpr QByteArrayView nullText("(null)");
    static constexpr QByteArrayView errorText("(ERROR)");
    // The row is written as UTF-8 straight into one buffer: no string per value, and the
    // pages take the bytes as they are.
    QByteArray row;
    row.reserve(2 * rowWidth + 256);
    QByteArray scratch;
    while (!dataset.eof()) {
        row.resize(0);
        qsizetype units = 0; // of the row so far, table layout
        bool rowHasError = false;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const Column &column = columns[i];
            const int field = int(i);
            const qsizetype lineUnits = units;
            if (!table)
                row.append(column.label);
            const qsizetype at = row.size();
            try {
                if (column.blob) {
                    if (dataset.isNull(field)) {
                        row.append(nullText);
                        units += nullText.size();
                    } else {
                        const QByteArrayView content = dataset.bytesView(field, scratch);
                        if (table)
                            units += appendBlobCell(row, content, column.width);
                        else
                            appendBlobLines(row, content);
                    }
                } else if (!dataset.appendUtf8Text(field, row)) {
                    row.append(nullText);
                    units += nullText.size();
                } else {
                    trimControlBytes(row, at);
                    if (table)
                        units += flattenAndCount(row, at);
                }
            } catch (const std::exception &error) {
                rowHasError = true;
                row.truncate(at);
                units = lineUnits;
                const QString message = exceptionMessage(error);
                if (table) {
                    const QByteArrayView shown
                        = errorText.first(std::min<qsizetype>(errorText.size(), column.width));
                    row.append(shown);
                    units += shown.size();
                } else {
                    row.append("(ERROR): ");
                    appendUtf16AsUtf8(row, message);
                }
                recordDataError(column.name, message);
            }
            if (table) {
                const qsizetype to = lineUnits + column.width + 2;
                if (units < to) {
                    const qsizetype end = row.size();
                    row.resize(end + (to - units));
                    std::memset(row.data() + end, ' ', size_t(to - units));
                    units = to;
                }
            } else if (row.size() > at && row.back() == '\r') {
                // LF is cheaper for the pages to split, but after a CR it would join it into
                // one break.
                row.append("\r\n");
            } else {
                row.append('\n');
            }
        }
        if (!m_options.onlyErrors || rowHasError) {
            // Column format: the last field's line end and the next starts the empty line
            // that closes the row.
            m_page.addUtf8Line(row);
            ++m_listed;
        }
        ++m_fetched;
        if (m_fetched % ProgressRows == 0)
            m_page.showRunStatus(QStringLiteral("Fetching: %1").arg(m_fetched));
        if (!m_control.running()) {
            m_stopped = true;
            m_page.addLine(QStringLiteral("Cancelled."));
            break;
        }
        m_control.yield();
        try {
            dataset.next();
        } catch (const std::exception &error) {
            // A row that cannot be reached ends the listing: trying the same row again could
            // fail for ever. The column format prints no data-error list, so show it here.
            const QString field = columns.isEmpty() ? QString() : columns.last().name;
            recordDataError(field, exceptionMessage(error));
            m_nextRowFailure = std::current_exception();
            if (!table)
                m_page.addLine(m_dataErrors.last());
            break;
        }
    }

    m_page.addLine(QString());
    if (table && !m_dataErrors.isEmpty()) {
        m_page.addLine(QStringLiteral("Data errors: (%1)").arg(m_dataErrors.size()));
        for (const QString &line : std::as_const(m_dataErrors))
            m_page.addLine(line);
        m_page.addLine(QString());
    }
}
