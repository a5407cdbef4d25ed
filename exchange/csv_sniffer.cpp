/*
 * Works out how a CSV file is written from a sample of its bytes: encoding, separator, header
 * line, decimal mark and date orders. The steps build on each other: the encoding gives the text,
 * the text is cut into records, the separator splits them into cells, and the cells show what each
 * column holds. The column kinds then decide whether the first line is a header, and the columns
 * are read again if it is not. Choices made by the caller replace the matching guesses. The file
 * also converts between encodings or date orders and their names, and turns file bytes into UTF-8.
 */
#include "exchange/csv_sniffer.h"

#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"

#include <QRegularExpression>

#include <algorithm>
#include <langinfo.h>
#include <map>

namespace {

// Windows-1252 at 0x80 to 0x9F; 0 where the code page has no character (read as Latin-1).
constexpr char16_t Windows1252High[32]
    = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
       0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
       0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ISO-8859-15 differs from Latin-1 in just these eight positions; any other byte is its own code
// point.
char16_t latin9(uchar c)
{
    switch (c) {
    case 0xA4:
        return 0x20AC;
    case 0xA6:
        return 0x0160;
    case 0xA8:
        return 0x0161;
    case 0xB4:
        return 0x017D;
    case 0xB8:
        return 0x017E;
    case 0xBC:
        return 0x0152;
    case 0xBD:
        return 0x0153;
    case 0xBE:
        return 0x0178;
    default:
        return c;
    }
}

QString eightBitText(QByteArrayView bytes, CsvEncoding encoding)
{
    // One byte gives exactly one UTF-16 unit, so the text can be sized up front; the loop must
    // fill every position because the buffer starts uninitialized.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        char16_t u = c;
        // For example 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
        // Latin-1 takes neither branch, as its bytes equal their code points.
        if (encoding == CsvEncoding::Windows1252 && c >= 0x80 && c < 0xA0)
            u = Windows1252High[c - 0x80] ? Windows1252High[c - 0x80] : c;
        else if (encoding == CsvEncoding::Latin9)
            u = latin9(c);
        out[i] = QChar(u);
    }
    return text;
}

// The records of a text, up to limit, with line ends inside quotes kept.
QStringList sampleRecords(QStringView text, int limit)
{
    QStringList records;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size() && records.size() < limit; ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            // A doubled quote inside a quoted cell flips the state twice and so leaves it
            // unchanged.
            quoted = !quoted;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            records.append(text.mid(start, i - start).toString());
            // CR LF counts as one line end; without the skip each such line would be followed by
            // an empty record.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // The last record may have no line end after it.
    if (records.size() < limit && start < text.size())
        records.append(text.mid(start).toString());
    // Empty lines are dropped only now, so they count towards the limit and fewer records than
    // that may come back.
    records.removeIf([](const QString &r) { return r.isEmpty(); });
    return records;
}

// How well sep splits the records: the share of records that have the most common number of
// cells, and that number.
std::pair<double, qsizetype> consistency(const QStringList &records, QChar sep)
{
    // Maps a number of cells to how many records have it. Records of 3, 3 and 2 cells give a share
    // of 2/3 and 3 cells; on a tie the larger number of cells wins.
    std::map<qsizetype, int> counts;
    for (const QString &record : records)
        ++counts[splitCsvRecord(record, sep).size()];
    qsizetype cells = 0;
    int most = 0;
    for (const auto &[n, count] : counts) {
        if (count > most || (count == most && n > cells)) {
            most = count;
            cells = n;
        }
    }
    if (records.isEmpty())
        return {0, 0};
    return {double(most) / double(records.size()), cells};
}

// What one value may be.
struct ValueLook
{
    bool integer = false;
    bool number = false;                        // a number in some decimal mark
    bool commaMark = false;                     // only with ',' as the decimal mark
    bool pointMark = false;                     // only with '.' as the decimal mark
    bool date = false;                          // d?m?yyyy or yyyy-m-d
    CsvDateOrder order = CsvDateOrder::Unknown; // YearMonthDay, or what the day tells
    bool ambiguousOrder = false;                // day and month both 12 or less
    QChar dateSeparator;
};

// Tries the patterns from the narrowest on, and the first that fits decides. Text that fits none
// returns with every flag false. The value must already be trimmed, since the patterns are
// anchored at both ends.
ValueLook look(const QString &value)
{
    static const QRegularExpression integer(QStringLiteral(R"(^[+-]?\d+$)"));
    static const QRegularExpression commaGrouped(
        QStringLiteral(R"(^[+-]?\d{1,3}(\.\d{3})+(,\d+)?$)"));
    static const QRegularExpression pointGrouped(
        QStringLiteral(R"(^[+-]?\d{1,3}(,\d{3})+(\.\d+)?$)"));
    static const QRegularExpression oneMark(QStringLiteral(R"(^[+-]?(\d+)([.,])(\d+)$)"));
    static const QRegularExpression dayMonth(
        QStringLiteral(R"(^(\d{1,2})([./-])(\d{1,2})\2\d{4}([ T]\d{1,2}:\d\d(:\d\d(\.\d+)?)?)?$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d{1,2}-\d{1,2}([ T]\d{1,2}:\d\d(:\d\d(\.\d+)?)?)?$)"));
    ValueLook v;
    if (integer.match(value).hasMatch()) {
        v.integer = v.number = true;
        return v;
    }
    if (const QRegularExpressionMatch m = oneMark.match(value); m.hasMatch()) {
        v.number = true;
        // "1,234" and "1.234" may be a thousand grouped as well as a fraction.
        const bool maybeGrouped = m.capturedLength(1) <= 3 && m.capturedLength(3) == 3;
        if (!maybeGrouped)
            (m.captured(2) == QLatin1String(",") ? v.commaMark : v.pointMark) = true;
        return v;
    }
    // Values with a single mark and no other were settled above, so this sees "1.234,5" or
    // "1.234.567", where the points can only group and the decimal mark must be a comma.
    if (commaGrouped.match(value).hasMatch()) {
        v.number = v.commaMark = true;
        return v;
    }
    if (pointGrouped.match(value).hasMatch()) {
        v.number = v.pointMark = true;
        return v;
    }
    if (iso.match(value).hasMatch()) {
        v.date = true;
        v.order = CsvDateOrder::YearMonthDay;
        v.dateSeparator = QLatin1Char('-');
        return v;
    }
    if (const QRegularExpressionMatch m = dayMonth.match(value); m.hasMatch()) {
        const int a = m.captured(1).toInt();
        const int b = m.captured(3).toInt();
        // One part has to be able to be a month: 13/14/2024 is no date in either order.
        if (a < 1 || b < 1 || (a > 12 && b > 12) || a > 31 || b > 31)
            return v;
        v.date = true;
        v.dateSeparator = m.captured(2).at(0);
        // 25.03.2024 can only start with the day and 03/25/2024 only with the month, while
        // 05/04/2024 fits both and leaves the order open.
        if (a > 12)
            v.order = CsvDateOrder::DayMonthYear;
        else if (b > 12)
            v.order = CsvDateOrder::MonthDayYear;
        else
            v.ambiguousOrder = true;
    }
    return v;
}

// A column is of a kind when more than half of its values read as it: a few bad cells do not
// hide what the others are.
CsvColumnSniff sniffColumn(const QList<QStringList> &rows, qsizetype column, qsizetype from)
{
    CsvColumnSniff c;
    int values = 0;
    int integers = 0;
    int numbers = 0;
    int dates = 0;
    bool comma = false;
    bool point = false;
    std::optional<CsvDateOrder> order;
    bool orderClash = false;
    for (qsizetype r = from; r < rows.size(); ++r) {
        // A row too short for this column gives an empty text here and is skipped like an empty
        // cell, so neither weighs against the kind.
        const QString value = rows[r].value(column).trimmed();
        if (value.isEmpty())
            continue;
        ++values;
        const ValueLook v = look(value);
        integers += v.integer;
        numbers += v.number;
        dates += v.date;
        comma = comma || v.commaMark;
        point = point || v.pointMark;
        if (v.date) {
            if (c.dateSeparator.isNull())
                c.dateSeparator = v.dateSeparator;
            if (v.order != CsvDateOrder::Unknown) {
                // Two values that prove different orders, such as 25.03.2024 and 03.25.2024, leave
                // no single order for the column, which then is not taken as dates.
                if (order && *order != v.order)
                    orderClash = true;
                order = v.order;
            }
        }
    }
    if (values == 0)
        return c;
    const auto most = [&](int n) {
        // Strictly more than half: 6 of 10 values are enough, 5 are not.
        return 2 * n > values;
    };
    // A single fraction makes the column Decimal: with 9 integers and one "2.5", integers is 9 but
    // numbers is 10.
    if (most(integers) && integers == numbers) {
        c.kind = CsvColumnSniff::Kind::Integer;
    } else if (most(numbers) && !(comma && point)) {
        c.kind = CsvColumnSniff::Kind::Decimal;
        if (comma)
            c.format.decimalMark = QLatin1Char(',');
        else if (point)
            c.format.decimalMark = QLatin1Char('.');
    } else if (most(dates) && !orderClash) {
        c.kind = CsvColumnSniff::Kind::Date;
        if (order)
            c.format.dateOrder = *order;
        else
            c.ambiguousDate = true;
    } else {
        c.kind = CsvColumnSniff::Kind::Text;
    }
    return c;
}

// Whether a first-line cell could be a value of the column, which is how sniffCsv tells data from
// a header. An empty cell fits any kind, so it never speaks for a header.
bool readsAs(const CsvColumnSniff &column, const QString &cell)
{
    const QString value = cell.trimmed();
    if (value.isEmpty())
        return true;
    const ValueLook v = look(value);
    switch (column.kind) {
    case CsvColumnSniff::Kind::Integer:
        return v.integer;
    case CsvColumnSniff::Kind::Decimal:
        return v.number;
    case CsvColumnSniff::Kind::Date:
        return v.date;
    case CsvColumnSniff::Kind::Empty:
    case CsvColumnSniff::Kind::Text:
        return true;
    }
    return true;
}

// Tries the byte order mark first, then the pattern of NUL bytes, then UTF-8 validity, and falls
// back to the locale's eight-bit encoding. The NUL test has to come before the UTF-8 one, because
// ASCII text in UTF-16 is also valid UTF-8 with NULs in it.
CsvEncoding sniffEncoding(QByteArrayView sample, bool complete, bool &bom)
{
    bom = false;
    if (sample.startsWith("\xEF\xBB\xBF")) {
        bom = true;
        return CsvEncoding::Utf8;
    }
    if (sample.startsWith("\xFF\xFE")) {
        bom = true;
        return CsvEncoding::Utf16LE;
    }
    if (sample.startsWith("\xFE\xFF")) {
        bom = true;
        return CsvEncoding::Utf16BE;
    }
    // UTF-16 of mostly ASCII text: a NUL at every other byte.
    const qsizetype pairs = std::min<qsizetype>(sample.size() / 2, 4096);
    qsizetype evenNuls = 0;
    qsizetype oddNuls = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenNuls += sample[2 * i] == 0;
        oddNuls += sample[2 * i + 1] == 0;
    }
    // An ASCII character in little-endian order has its NUL second, at the odd offset. At least 30
    // percent of the pairs must have it there and fewer than 10 percent at the even one, so text
    // with some non-ASCII characters still passes.
    if (pairs > 0 && oddNuls * 10 >= pairs * 3 && evenNuls * 10 < pairs)
        return CsvEncoding::Utf16LE;
    if (pairs > 0 && evenNuls * 10 >= pairs * 3 && oddNuls * 10 < pairs)
        return CsvEncoding::Utf16BE;
    const qsizetype invalid = firstInvalidUtf8(sample);
    // A sample cut inside a character is still UTF-8.
    if (invalid < 0 || (!complete && invalid >= sample.size() - 3))
        return CsvEncoding::Utf8;
    return localeEightBitEncoding();
}

} // namespace

QString csvEncodingName(CsvEncoding encoding)
{
    switch (encoding) {
    case CsvEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case CsvEncoding::Utf16LE:
        return QStringLiteral("UTF-16LE");
    case CsvEncoding::Utf16BE:
        return QStringLiteral("UTF-16BE");
    case CsvEncoding::Windows1252:
        return QStringLiteral("Windows-1252");
    case CsvEncoding::Latin1:
        return QStringLiteral("ISO-8859-1");
    case CsvEncoding::Latin9:
        return QStringLiteral("ISO-8859-15");
    }
    return {};
}

// Ignores case, hyphens and underscores, so "ISO-8859-15", "iso_8859_15" and "iso885915" are the
// same name. Plain "utf16" means little-endian, and an unknown name gives nullopt. The names
// csvEncodingName returns all read back.
std::optional<CsvEncoding> csvEncodingFromName(QStringView name)
{
    QString key = name.trimmed().toString().toLower();
    key.remove(QLatin1Char('-'));
    key.remove(QLatin1Char('_'));
    if (key == QLatin1String("utf8"))
        return CsvEncoding::Utf8;
    if (key == QLatin1String("utf16le") || key == QLatin1String("utf16"))
        return CsvEncoding::Utf16LE;
    if (key == QLatin1String("utf16be"))
        return CsvEncoding::Utf16BE;
    if (key == QLatin1String("windows1252") || key == QLatin1String("cp1252"))
        return CsvEncoding::Windows1252;
    if (key == QLatin1String("iso88591") || key == QLatin1String("latin1"))
        return CsvEncoding::Latin1;
    if (key == QLatin1String("iso885915") || key == QLatin1String("latin9"))
        return CsvEncoding::Latin9;
    return std::nullopt;
}

// The eight-bit encoding to assume for bytes that are not UTF-8. A locale that itself uses UTF-8,
// or a codeset not known here, says nothing about such bytes and gives Windows-1252.
CsvEncoding localeEightBitEncoding()
{
    const std::optional<CsvEncoding> codeset
        = csvEncodingFromName(QString::fromLatin1(nl_langinfo(CODESET)));
    if (codeset == CsvEncoding::Latin1 || codeset == CsvEncoding::Latin9)
        return *codeset;
    return CsvEncoding::Windows1252;
}

// Only UTF-16 needs a decoder that keeps state between calls; the eight-bit encodings convert byte
// by byte.
CsvTranscoder::CsvTranscoder(CsvEncoding encoding)
    : m_encoding(encoding)
{
    if (encoding == CsvEncoding::Utf16LE)
        m_decoder.emplace(QStringConverter::Utf16LE);
    else if (encoding == CsvEncoding::Utf16BE)
        m_decoder.emplace(QStringConverter::Utf16BE);
}

// Pass the chunks in file order: a UTF-16 character split between two chunks is completed by the
// decoder on the next call. UTF-8 input is returned as it is, unchecked and with its byte order
// mark.
QByteArray CsvTranscoder::toUtf8(QByteArrayView bytes)
{
    if (m_encoding == CsvEncoding::Utf8)
        return bytes.toByteArray();
    QString text = m_decoder ? m_decoder->decode(bytes) : eightBitText(bytes, m_encoding);
    // Only the very first character can be a byte order mark; a U+FEFF later on is content and is
    // kept. An empty result does not count as the start, since the first chunk may hold just half
    // a character.
    if (!m_started && !text.isEmpty()) {
        m_started = true;
        if (text.front() == QChar::ByteOrderMark)
            text.remove(0, 1);
    }
    return text.toUtf8();
}

QString csvDateOrderText(CsvDateOrder order, QChar separator)
{
    const QChar sep = separator.isNull() ? QLatin1Char('.') : separator;
    switch (order) {
    case CsvDateOrder::DayMonthYear:
        return QStringLiteral("dd%1mm%1yyyy").arg(sep);
    case CsvDateOrder::MonthDayYear:
        // With no separator seen, month-first dates are shown with '/' and day-first ones with
        // '.'.
        return QStringLiteral("mm%1dd%1yyyy").arg(separator.isNull() ? QChar(u'/') : sep);
    case CsvDateOrder::YearMonthDay:
        return QStringLiteral("yyyy-mm-dd");
    case CsvDateOrder::Unknown:
        break;
    }
    return {};
}

std::optional<CsvDateOrder> csvDateOrderFromName(QStringView name)
{
    const QString key = name.trimmed().toString().toLower();
    if (key == QLatin1String("dmy"))
        return CsvDateOrder::DayMonthYear;
    if (key == QLatin1String("mdy"))
        return CsvDateOrder::MonthDayYear;
    if (key == QLatin1String("ymd"))
        return CsvDateOrder::YearMonthDay;
    return std::nullopt;
}

// One format per file column, in column order, so the list is indexed by cell position.
QList<CsvCellFormat> CsvSniff::cellFormats() const
{
    QList<CsvCellFormat> formats;
    for (const CsvColumnSniff &c : columns) {
        CsvCellFormat f = c.format;
        // Only a comma is passed on. Where the file's mark is '.', a column that proved no mark
        // stays unset and its cells get the general reading.
        if (f.decimalMark.isNull() && decimalMark == QLatin1Char(','))
            f.decimalMark = decimalMark; // a column that does not tell follows the file
        formats.append(f);
    }
    return formats;
}

// Gives readable lines for the findings. Among the columns only those of dates are listed, as
// theirs is the one finding that may still need a decision.
QStringList CsvSniff::describe() const
{
    QStringList lines;
    lines.append(
        QStringLiteral("Encoding: %1%2")
            .arg(csvEncodingName(encoding), byteOrderMark ? QStringLiteral(" (BOM)") : QString()));
    lines.append(
        QStringLiteral("Separator: %1")
            .arg(separator == QLatin1Char('\t') ? QStringLiteral("tab") : QString(separator)));
    lines.append(QStringLiteral("Decimal mark: %1").arg(decimalMark));
    lines.append(
        QStringLiteral("Header: %1").arg(header ? QStringLiteral("yes") : QStringLiteral("no")));
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const CsvColumnSniff &c = columns[i];
        if (c.kind != CsvColumnSniff::Kind::Date)
            continue;
        // A column without a header name is called by its index counted from 0, so the first one
        // is Column0.
        const QString name = header && !firstRecord.value(i).isEmpty()
                                 ? firstRecord.value(i)
                                 : QStringLiteral("Column%1").arg(i);
        if (c.format.dateOrder != CsvDateOrder::Unknown)
            lines.append(QStringLiteral("Date order of %1: %2")
                             .arg(name, csvDateOrderText(c.format.dateOrder, c.dateSeparator)));
        else if (c.ambiguousDate)
            lines.append(QStringLiteral("Date order of %1: ambiguous, no day in the sample is "
                                        "above 12; --date-order decides")
                             .arg(name));
    }
    return lines;
}

CsvSniff sniffCsv(QByteArrayView sample, bool complete, const CsvSniffChoices &chosen)
{
    CsvSniff s;
    bool bom = false;
    s.encoding = chosen.encoding ? *chosen.encoding : sniffEncoding(sample, complete, bom);
    // sniffEncoding did not run for a chosen encoding, so the mark is looked for here, and only
    // the one that belongs to that encoding counts.
    if (chosen.encoding) {
        bom = (s.encoding == CsvEncoding::Utf8 && sample.startsWith("\xEF\xBB\xBF"))
              || (s.encoding == CsvEncoding::Utf16LE && sample.startsWith("\xFF\xFE"))
              || (s.encoding == CsvEncoding::Utf16BE && sample.startsWith("\xFE\xFF"));
    }
    s.byteOrderMark = bom;
    CsvTranscoder transcoder(s.encoding);
    QString text = QString::fromUtf8(transcoder.toUtf8(sample));
    // The transcoder leaves the mark in UTF-8 text; kept, it would become part of the first cell.
    if (!text.isEmpty() && text.front() == QChar::ByteOrderMark)
        text.remove(0, 1);
    if (!complete) {
        // The last line may be cut short.
        const qsizetype end
            = std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r')));
        // A sample without any line end is kept whole, since cutting it would leave nothing to
        // look at.
        if (end > 0)
            text.truncate(end);
    }
    const QStringList records = sampleRecords(text, 100);

    if (!chosen.separator.isNull()) {
        s.separator = chosen.separator;
    } else {
        double best = -1;
        qsizetype bestCells = 0;
        for (const QChar sep : {QChar(u','), QChar(u';'), QChar(u'\t'), QChar(u'|')}) {
            const auto [share, cells] = consistency(records, sep);
            // A separator that mostly leaves records in one piece is no candidate, although its
            // share could be a perfect 1. If none qualifies, s.separator keeps its initial value.
            if (cells < 2)
                continue;
            // The share of even records counts first and the number of cells second. If ',' and
            // ';' both split all records evenly, into 2 and 5 cells, ';' wins; on a full tie the
            // earlier one in the list stays.
            if (share > best || (share == best && cells > bestCells)) {
                best = share;
                bestCells = cells;
                s.separator = sep;
            }
        }
    }

    QList<QStringList> rows;
    for (const QString &record : records)
        rows.append(splitCsvRecord(record, s.separator));
    if (!rows.isEmpty())
        s.firstRecord = rows.first();
    s.records = rows;
    qsizetype width = 0;
    for (const QStringList &row : std::as_const(rows))
        width = std::max(width, row.size());
    for (qsizetype c = 0; c < width; ++c)
        s.columns.append(sniffColumn(rows, c, 1));

    if (chosen.header) {
        s.header = *chosen.header;
    } else if (rows.size() > 1) {
        bool typed = false;
        bool allRead = true;
        for (qsizetype c = 0; c < width; ++c) {
            const CsvColumnSniff &column = s.columns[c];
            if (column.kind == CsvColumnSniff::Kind::Text
                || column.kind == CsvColumnSniff::Kind::Empty)
                continue;
            // Text and empty columns would accept any first line, so only integer, decimal and
            // date columns can tell.
            typed = true;
            allRead = allRead && readsAs(column, s.firstRecord.value(c));
        }
        // Above "a,5" the line "name,qty" is a header because "qty" is no integer, while "b,7"
        // would be data. With no typed column there is nothing to compare, and a header is
        // assumed.
        s.header = !(typed && allRead);
    }
    if (!s.header) {
        // The first line is data: it tells as much as the others.
        for (qsizetype c = 0; c < width; ++c)
            s.columns[c] = sniffColumn(rows, c, 0);
    }

    bool comma = false;
    bool point = false;
    for (const CsvColumnSniff &c : std::as_const(s.columns)) {
        comma = comma || c.format.decimalMark == QLatin1Char(',');
        point = point || c.format.decimalMark == QLatin1Char('.');
    }
    // The file's mark is a comma only if some column proves it and none proves a point.
    s.decimalMark = comma && !point ? QLatin1Char(',') : QLatin1Char('.');
    if (!chosen.decimalMark.isNull()) {
        s.decimalMark = chosen.decimalMark;
        for (CsvColumnSniff &c : s.columns) {
            // Integer columns take the chosen mark too, as rows beyond the sample may hold
            // fractions.
            if (c.kind == CsvColumnSniff::Kind::Decimal || c.kind == CsvColumnSniff::Kind::Integer)
                c.format.decimalMark = chosen.decimalMark;
        }
    }
    if (chosen.dateOrder) {
        for (CsvColumnSniff &c : s.columns) {
            // Text columns are included because a column with clashing orders ends up as Text, and
            // the chosen order may still read its cells. The choice also replaces an order the
            // sample seemed to prove.
            if (c.kind == CsvColumnSniff::Kind::Date || c.kind == CsvColumnSniff::Kind::Text) {
                c.format.dateOrder = *chosen.dateOrder;
                c.ambiguousDate = false;
            }
        }
    }
    return s;
}

// Sets only the encoding and separator on the reader. The header, cell formats and the rest are
// for the caller to apply from the result.
CsvSniff sniffSource(CsvImportReader &reader, const CsvSniffChoices &chosen)
{
    bool atEnd = false;
    const QByteArray sample = reader.peekBytes(CsvSniffBytes, atEnd);
    // atEnd tells sniffCsv whether the sample is the whole input; if not, a last line cut short is
    // left out of the guess.
    const CsvSniff found = sniffCsv(sample, atEnd, chosen);
    reader.setEncoding(found.encoding);
    reader.setSeparator(found.separator);
    return found;
}
