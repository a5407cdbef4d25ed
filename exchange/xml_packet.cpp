#include "exchange/xml_packet.h"

#include "common/append_utf8.h"
#include "common/text_rules.h"
#include "session/field_value.h"
#include "session/table.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Used by appendUtf8Line only; the literals in ExportDataSetToXML spell out their own line ends,
// so a change has to cover both.
const char *const LineEnd = "\r\n";

// Code points above the BMP come in two halves; one reference names the whole character.
void appendReference(QString &out, char32_t code)
{
    out += QLatin1String("&#");
    out += QString::number(quint32(code));
    out += QLatin1Char(';');
}

// What stands for an ASCII character in a value: an entity, "" for CR and LF (dropped), "_"
// for other control characters; nullptr for the characters written as they are.
QLatin1StringView escapeOf(char16_t c)
{
    switch (c) {
    case u'&':
        return QLatin1StringView("&amp;");
    case u'"':
        return QLatin1StringView("&quot;");
    case u'\'':
        return QLatin1StringView("&apos;");
    case u'>':
        return QLatin1StringView("&gt;");
    case u'<':
        return QLatin1StringView("&lt;");
    case u'\r':
    case u'\n':
        // Empty but not null: appendEscaped tests isNull, so this drops the character, while the
        // default-constructed view below means "write it as it is".
        return QLatin1StringView("");
    default:
        return c < 32 ? QLatin1StringView("_") : QLatin1StringView();
    }
}

void appendEscaped(QString &out, QStringView text)
{
    // Most values need nothing: copy them at once.
    qsizetype i = 0;
    // The condition has to cover whatever escapeOf replaces, plus the codes from 128 up. A
    // character added to escapeOf alone would still be copied raw when it stands in this leading
    // run.
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 32 || c >= 128 || c == u'&' || c == u'"' || c == u'\'' || c == u'<' || c == u'>')
            break;
    }
    out.append(text.first(i));
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (const QLatin1StringView escape = escapeOf(c); !escape.isNull()) {
            out += escape;
        } else if (c < 128) {
            out += QChar(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                   && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Example: the halves D83D and DE00 make U+1F600, written once as "&#128512;"; the
            // extra step of i skips the half already used.
            appendReference(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            appendReference(out, c);
        }
    }
}

// The bytes of one ROW line, appended without a library call each: a line takes dozens of
// small pieces.
class RowBytes
{
public:
    void clear() { m_size = 0; }
    qsizetype size() const { return m_size; }
    // The view points into the buffer, so it holds only until the next append or room call that
    // makes the buffer grow.
    QByteArrayView view(qsizetype from = 0) const
    {
        return QByteArrayView(m_data.data() + from, m_size - from);
    }
    // Sets the size without checking it. It also serves to lengthen the content: callers write
    // into room() first and then count those bytes in with a larger size.
    void truncate(qsizetype size) { m_size = size; }
    void append(const char *bytes, qsizetype count)
    {
        // The bytes must not come from this same buffer, because room() may move the storage
        // before they are copied.
        std::memcpy(room(count), bytes, size_t(count));
        m_size += count;
    }
    void append(QByteArrayView bytes) { append(bytes.data(), bytes.size()); }
    // For string literals: N - 1 leaves out the terminating NUL. A plain char array passed without
    // a count would lose its last character.
    template<size_t N>
    void append(const char (&text)[N])
    {
        append(text, qsizetype(N - 1));
    }
    void append(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    // Space for count more bytes at the end.
    char *room(qsizetype count)
    {
        // Doubling keeps growth rare, and the maximum covers a piece larger than that: 1000 bytes
        // used of 1024 and 1500 more give 2500, not 2048. The content size stays as it was; the
        // caller counts the bytes in.
        if (m_size + count > qsizetype(m_data.size()))
            m_data.resize(std::max(m_data.size() * 2, size_t(m_size + count)));
        return m_data.data() + m_size;
    }

private:
    // The vector's size, not its capacity, is the usable room; m_size says how much of it is
    // content. Clearing the row therefore keeps the storage for the next one.
    std::vector<char> m_data = std::vector<char>(1024);
    qsizetype m_size = 0;
};

// appendEscaped for well-formed UTF-8 text: the same ASCII, the code points decoded from the
// bytes.
void appendEscapedUtf8(RowBytes &out, QByteArrayView text)
{
    const char *p = text.data();
    const char *const end = p + text.size();
    // Each pass copies a run of plain characters in one piece and then handles the single
    // character that ended the run.
    while (p < end) {
        const char *run = p;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 32 || c >= 128 || c == '&' || c == '"' || c == '\'' || c == '<' || c == '>')
                break;
            ++p;
        }
        out.append(run, p - run);
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 128) {
            // Needs no null test: a byte below 128 that ended the run is one for which escapeOf
            // has a replacement.
            const QLatin1StringView escape = escapeOf(c);
            out.append(escape.data(), escape.size());
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        // Stands for a byte that starts no usable sequence; it comes out as "&#65533;".
        char32_t code = 0xFFFD;
        if (length > 0) {
            // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four. Example: C3 A9 gives 3, then 3 * 64 + 41 = 233, written "&#233;".
            code = c & (0x7F >> length);
            for (int k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
        }
        // At least one byte is consumed even when the sequence is unusable, otherwise the loop
        // would not end.
        p += std::max(length, 1);
        // A 32-bit number has at most ten digits, so the conversion cannot run out of room.
        char digits[16];
        const char *last = std::to_chars(digits, digits + sizeof digits, quint32(code)).ptr;
        out.append("&#");
        out.append(digits, last - digits);
        out.append(';');
    }
}

// trimControl on UTF-8: the blanks and control characters are single bytes there.
QByteArrayView trimControlUtf8(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The cast matters: where char is signed, bytes of multi-byte characters are negative and
    // would be trimmed as if they were blanks.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

// Pads with zeros to width but never shortens: 7 at width 2 gives "07", 12345 at width 4 stays
// whole. The sign is extra, so -5 at width 4 gives "-0005".
void appendDigits(QString &out, int value, int width)
{
    char16_t digits[12];
    int n = 0;
    unsigned v = unsigned(value < 0 ? -value : value);
    // Digits come out lowest first and are written backwards below; testing at the end lets 0
    // produce one digit.
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 12);
    if (value < 0)
        out += QLatin1Char('-');
    for (int pad = n; pad < width; ++pad)
        out += QLatin1Char('0');
    while (n > 0)
        out += QChar(digits[--n]);
}

// Writes "yyyymmdd" without separators: 5 March 2024 becomes "20240305".
void appendDate(QString &out, QDate date)
{
    appendDigits(out, date.year(), 4);
    appendDigits(out, date.month(), 2);
    appendDigits(out, date.day(), 2);
}

// The types whose value text is formatted here rather than escaped.
bool isFormattedType(TFieldType type)
{
    // Must name the same types as the cases of appendFormatted. appendXMLValueUtf8 chooses its
    // route by this list, so a type missing here would be written as its plain text in the export
    // but formatted by XMLValue.
    switch (type) {
    case ftBoolean:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

// The value text of the types that are not escaped (isFormattedType); false for the others.
bool appendFormatted(QString &out, Dataset &dataset, int field, TFieldType type)
{
    switch (type) {
    case ftBoolean:
        out += dataset.value(field).toBool() ? QLatin1String("TRUE") : QLatin1String("FALSE");
        return true;
    case ftDate:
        appendDate(out, dataset.value(field).toDate());
        return true;
    case ftTime: {
        // No separators and no milliseconds, unlike the time part of a date-time below: 09:05:07
        // becomes "090507".
        const QTime time = dataset.value(field).toTime();
        appendDigits(out, time.hour(), 2);
        appendDigits(out, time.minute(), 2);
        appendDigits(out, time.second(), 2);
        return true;
    }
    case ftDateTime:
    case ftTimeStamp: {
        const QDateTime value = dataset.value(field).toDateTime();
        appendDate(out, value.date());
        const QTime time = value.time();
        // Exact midnight leaves the date alone. Otherwise the milliseconds follow the seconds with
        // no separator: 5 March 2024 14:30:15.250 becomes "20240305T14:30:15250".
        if (time != QTime(0, 0)) {
            out += QLatin1Char('T');
            appendDigits(out, time.hour(), 2);
            out += QLatin1Char(':');
            appendDigits(out, time.minute(), 2);
            out += QLatin1Char(':');
            appendDigits(out, time.second(), 2);
            appendDigits(out, time.msec(), 3);
        }
        return true;
    }
    default:
        return false;
    }
}

// Where a cut of text at MaxXMLValueLength must fall so that no entity is cut in two. The
// escaped text is ASCII: its bytes are its characters.
template<typename View, typename Char>
qsizetype cutPositionOf(View text, Char ampersand, Char semicolon)
{
    if (text.size() <= MaxXMLValueLength)
        return text.size();
    qsizetype cut = MaxXMLValueLength;
    // Escaping leaves no bare ampersand, so the last one before the cut starts the last entity.
    // With "&amp;" at 252 its semicolon is at 256, beyond the cut, and the text ends at 252; with
    // it at 250 the semicolon is at 254 and all 255 characters stay.
    const qsizetype amp = text.first(cut).lastIndexOf(ampersand);
    if (amp >= 0 && text.indexOf(semicolon, amp) >= cut)
        cut = amp;
    return cut;
}

qsizetype cutPosition(QStringView text)
{
    return cutPositionOf(text, QLatin1Char('&'), QLatin1Char(';'));
}

qsizetype cutPosition(QByteArrayView text)
{
    return cutPositionOf(text, '&', ';');
}

// The types read as their stored bytes, each byte one character.
bool isBinaryBlob(TFieldType type)
{
    // Memo types are not listed: they are read as text, so their characters are decoded instead of
    // being taken byte by byte.
    switch (type) {
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        return true;
    default:
        return false;
    }
}

// The result brings its own quotes so that further attributes can follow the type: size 20 gives
// "string" width="20". A negative size leaves the width out; 0 is written.
QString stringType(int size)
{
    if (size < 0)
        return QStringLiteral("\"string\"");
    return QStringLiteral("\"string\" width=\"%1\"").arg(size);
}

bool nameStartChar(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool nameChar(QChar c)
{
    return nameStartChar(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.')
           || c.category() == QChar::Mark_NonSpacing
           || c.category() == QChar::Mark_SpacingCombining;
}

// Lower case counts too, although XMLAttributeName writes upper case, so a field name that holds
// "_x00e9_" is protected as well.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
           || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// "_xHHHH_" in the name itself: its '_' is encoded so the name reads back unchanged.
bool startsEncoding(const QString &name, qsizetype i)
{
    // The pattern takes seven characters, i to i + 6, and the length test comes first to keep the
    // indexes below inside the name.
    if (i + 6 >= name.size() || name[i] != QLatin1Char('_') || name[i + 1] != QLatin1Char('x')
        || name[i + 6] != QLatin1Char('_'))
        return false;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        if (!isHexDigit(name[k]))
            return false;
    }
    return true;
}

// Moves the dataset of a Table to its first record and back afterwards.
class TablePosition
{
public:
    // Datasets that are not a Table are left where they stand. An inactive Table keeps m_recNo at
    // -1, which tells the destructor to do nothing.
    explicit TablePosition(Dataset &dataset)
        : m_table(dynamic_cast<Table *>(&dataset))
    {
        if (!m_table || !m_table->active())
            return;
        // Must be read before first(), which changes it.
        m_recNo = m_table->recNo();
        m_table->first();
    }
    ~TablePosition()
    {
        if (!m_table || m_recNo < 1)
            return;
        // An exception leaving a destructor would end the program, above all while the export's
        // own exception is unwinding.
        try {
            if (m_table->active())
                m_table->setRecNo(m_recNo);
        } catch (...) {
            // The export's own error (if any) is the one to report.
        }
    }
    TablePosition(const TablePosition &) = delete;
    TablePosition &operator=(const TablePosition &) = delete;

private:
    Table *m_table = nullptr;
    int m_recNo = -1;
};

void appendUtf8Line(QByteArray &out, const QString &line)
{
    out += line.toUtf8();
    out += LineEnd;
}

// A date-time stored as "YYYY-MM-DD HH:MM:SS" (checked), rearranged into the packet's form:
// what appendFormatted writes for it, without the trip through QDateTime.
void appendPlainDateTime(RowBytes &out, QByteArrayView text)
{
    const char *t = text.data();
    // The text must be exactly 19 characters long: the time is compared from position 11 to the
    // end and copied as eight bytes.
    const bool midnight = text.sliced(11) == QByteArrayView("00:00:00");
    // Room for the longest form: 8 for the date, 1 for "T", 8 for the time and 3 for the
    // milliseconds. "2024-03-05 14:30:15" becomes "20240305T14:30:15000", while "2024-03-05
    // 00:00:00" becomes "20240305".
    char *bytes = out.room(20);
    char *start = bytes;
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9})
        *bytes++ = t[i];
    if (!midnight) {
        *bytes++ = 'T';
        std::memcpy(bytes, t + 11, 8);
        bytes += 8;
        std::memcpy(bytes, "000", 3);
        bytes += 3;
    }
    out.truncate(out.size() + (bytes - start));
}

// appendXMLValue straight into the file's bytes (ASCII): text values are read as UTF-8.
void appendXMLValueUtf8(RowBytes &out, Dataset &dataset, int field)
{
    const TFieldType type = dataset.fields().at(field).type;
    if (type == ftDateTime || type == ftTimeStamp) {
        // An empty answer means there is no text in the plain form; the value then takes the
        // general route at the end, which also tests for NULL.
        const QByteArrayView plain = dataset.plainDateTimeText(field);
        if (!plain.isEmpty()) {
            appendPlainDateTime(out, plain);
            return;
        }
    }
    if (!isBinaryBlob(type) && !isFormattedType(type)) {
        static thread_local QByteArray scratch;
        scratch.resize(0);
        // When the dataset reports false nothing is appended, and the caller sees an empty value.
        if (dataset.appendUtf8Text(field, scratch))
            appendEscapedUtf8(out, trimControlUtf8(scratch));
        return;
    }
    // Separate from the scratch string inside appendXMLValue, which is in use while this one is
    // being appended to.
    static thread_local QString text;
    text.resize(0);
    appendXMLValue(text, dataset, field);
    // ASCII: one byte a character.
    char *bytes = out.room(text.size());
    for (const QChar c : std::as_const(text))
        *bytes++ = char(c.unicode());
    // Lengthens the row by the bytes just written into its room.
    out.truncate(out.size() + text.size());
}

} // namespace

QString XMLEscape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

// Returns the type with its quotes, then the optional attributes, ready to stand behind
// "fieldtype=": a required string of size 20 gives "string" width="20" required="true".
QString XMLFieldType(const FieldDef &field)
{
    QString text;
    switch (field.type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
        text = stringType(field.size);
        break;
    case ftGuid:
        // The width is fixed for this type; the size in the field definition is not used.
        text = stringType(38);
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
        text = QStringLiteral("\"i4\"");
        break;
    case ftLargeint:
        text = QStringLiteral("\"i8\"");
        break;
    case ftBoolean:
        text = QStringLiteral("\"boolean\"");
        break;
    case ftFloat:
    case ftBCD:
    case ftFMTBcd:
        text = QStringLiteral("\"r8\"");
        break;
    case ftCurrency:
        text = QStringLiteral("\"r8\" subtype=\"Money\"");
        break;
    case ftDate:
        text = QStringLiteral("\"date\"");
        break;
    case ftTime:
        text = QStringLiteral("\"time\"");
        break;
    case ftDateTime:
    case ftTimeStamp:
        text = QStringLiteral("\"datetime\"");
        break;
    case ftBytes:
        text = QStringLiteral("\"bin.hex\"");
        break;
    case ftVarBytes:
    case ftBlob:
    case ftOraBlob:
        text = QStringLiteral("\"bin.hex\" subtype=\"Binary\"");
        break;
    case ftAutoInc:
        text = QStringLiteral("\"i4\" subtype=\"Autoinc\"");
        break;
    case ftMemo:
    case ftWideMemo:
    case ftOraClob:
        text = QStringLiteral("\"bin.hex\" subtype=\"Text\"");
        break;
    case ftGraphic:
    case ftTypedBinary:
        text = QStringLiteral("\"bin.hex\" subtype=\"Graphics\"");
        break;
    case ftFmtMemo:
        text = QStringLiteral("\"bin.hex\" subtype=\"Formatted\"");
        break;
    case ftParadoxOle:
    case ftDBaseOle:
        text = QStringLiteral("\"bin.hex\" subtype=\"Ole\"");
        break;
    default:
        // Values of the remaining types are written as their text.
        text = QStringLiteral("\"string\"");
        break;
    }
    if (field.required)
        text += QLatin1String(" required=\"true\"");
    if (field.readOnly)
        text += QLatin1String(" readonly=\"true\"");
    return text;
}

QString XMLValue(Dataset &dataset, int field)
{
    QString text;
    appendXMLValue(text, dataset, field);
    return text;
}

void appendXMLValue(QString &out, Dataset &dataset, int field)
{
    // Comes first so that no value is fetched or formatted for NULL; out stays as it was.
    if (dataset.isNull(field))
        return;
    const TFieldType type = dataset.fields().at(field).type;
    // Formatted values skip trimming and escaping: they consist of digits, signs, colons, "T" or
    // the words TRUE and FALSE.
    if (appendFormatted(out, dataset, field, type))
        return;
    if (isBinaryBlob(type)) {
        // Latin-1 maps each byte to the character of the same code, so byte E9 becomes "&#233;".
        // The temporary string lives to the end of the statement, so the view on it must not be
        // kept in a variable.
        appendEscaped(out, trimControl(QStringView(QString::fromLatin1(dataset.bytes(field)))));
        return;
    }
    // Read into a buffer that keeps its room from value to value.
    static thread_local QString scratch;
    scratch.resize(0);
    dataset.appendText(field, scratch);
    appendEscaped(out, trimControl(QStringView(scratch)));
}

// Expects escaped text and counts escaped characters: of 100 "<" signs, each written as four
// characters, 63 remain, because the cut falls back from 255 to 252.
QString cutXMLValue(QString text)
{
    text.truncate(cutPosition(text));
    return text;
}

QString XMLAttributeName(const QString &fieldName)
{
    QString name;
    name.reserve(fieldName.size());
    for (qsizetype i = 0; i < fieldName.size(); ++i) {
        const QChar c = fieldName[i];
        // The first character follows a stricter rule, so a leading digit is encoded: "2 b"
        // becomes "_x0032__x0020_b".
        const bool fits = i == 0 ? nameStartChar(c) : nameChar(c);
        // An underscore that would read as the start of an encoding is itself encoded: "a_x0020_"
        // becomes "a_x005F_x0020_".
        if (fits && !startsEncoding(fieldName, i) && !c.isSurrogate()) {
            name += c;
            continue;
        }
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < fieldName.size() && fieldName[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, fieldName[i + 1]);
            ++i;
        }
        name += QLatin1String("_x")
                + QString::number(quint32(code), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                + QLatin1Char('_');
    }
    return name;
}

QStringList XMLFieldNames(const FieldDefs &fields)
{
    QStringList names;
    names.reserve(fields.size());
    QSet<QString> taken; // folded: readers match names without regard to letter case
    for (int i = 0; i < fields.size(); ++i) {
        const QString name
            = fields[i].name.isEmpty() ? QStringLiteral("COLUMN%1").arg(i + 1) : fields[i].name;
        QString unique = name;
        for (int n = 2; taken.contains(unique.toCaseFolded()); ++n)
            unique = name + QLatin1Char('_') + QString::number(n);
        taken.insert(unique.toCaseFolded());
        names.append(unique);
    }
    return names;
}

qint64 ExportDataSetToXML(Dataset &dataset, QIODevice &device, const ExportProgress &progress)
{
    ExportBuffer buffer(device);
    QByteArray &out = buffer.bytes();
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
           "<DATAPACKET Version=\"2.0\">\r\n"
           "<METADATA>\r\n"
           "<FIELDS>\r\n";
    const FieldDefs fields = dataset.fields();
    const QStringList names = XMLFieldNames(fields);
    QList<QByteArray> attributes;
    for (int i = 0; i < fields.size(); ++i) {
        appendUtf8Line(out,
                       QStringLiteral("<FIELD attrname=\"%1\" fieldtype=%2/>")
                           .arg(XMLEscape(names.at(i)), XMLFieldType(fields[i])));
        attributes.append(
            (QLatin1Char(' ') + XMLAttributeName(names.at(i)) + QLatin1String("=\"")).toUtf8());
    }
    out += "</FIELDS>\r\n"
           "<PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/>\r\n"
           "</METADATA>\r\n"
           "<ROWDATA>\r\n";

    TablePosition position(dataset);
    qint64 rows = 0;
    RowBytes row;
    for (; !dataset.eof(); dataset.next()) {
        row.clear();
        row.append("<ROW");
        for (int i = 0; i < fields.size(); ++i) {
            // The value goes straight into the line behind its attribute name; an empty one
            // takes the name away again.
            const qsizetype attributeStart = row.size();
            row.append(attributes.at(i));
            const qsizetype valueStart = row.size();
            appendXMLValueUtf8(row, dataset, i);
            if (row.size() == valueStart) {
                row.truncate(attributeStart);
                continue;
            }
            row.truncate(valueStart + cutPosition(row.view(valueStart)));
            row.append('"');
        }
        row.append("/>\r\n");
        out.append(row.view());
        ++rows;
        buffer.rowDone();
        if (progress && !progress(rows))
            throw ExportCancelled();
    }
    out += "</ROWDATA>\r\n"
           "</DATAPACKET>\r\n";
    buffer.flush();
    return rows;
}
