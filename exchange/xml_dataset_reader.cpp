#include "exchange/xml_dataset_reader.h"

#include "session/db_error.h"
#include "session/field_value.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <optional>

namespace {

// Folding for searches without regard to case: ASCII letters only, so that bytes of a UTF-8
// sequence never fold onto others.
constexpr std::array<uchar, 256> makeLowerTable()
{
    std::array<uchar, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = uchar(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    return table;
}
constexpr std::array<uchar, 256> LowerTable = makeLowerTable();

struct ParamAndValue
{
    QString name;
    QString value;
};
using LocalFieldList = QList<ParamAndValue>;
constexpr int MaxParams = 256;
constexpr int MaxFieldDefs = 256;

struct Element
{
    qint64 start = -1;  // first byte of the start text
    qint64 end = -1;    // first byte of the end text
    qint64 tagEnd = -1; // the '>' closing the start tag
};

std::optional<QString> attribute(const LocalFieldList &list, const QString &name)
{
    for (const ParamAndValue &p : list) {
        if (p.name == name)
            return p.value;
    }
    return std::nullopt;
}

int toInteger(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw XmlDatasetError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Bits of the RFC 2045 alphabet; characters outside it (line breaks, blanks, '=') are skipped.
QByteArray decodeBase64(const uchar *p, qint64 n)
{
    QByteArray out;
    out.reserve(qsizetype(n / 4 * 3 + 3));
    quint32 bits = 0;
    int count = 0;
    for (qint64 i = 0; i < n; ++i) {
        const uchar c = p[i];
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        if (v < 0)
            continue;
        bits = (bits << 6) | quint32(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.append(char((bits >> count) & 0xFF));
        }
    }
    return out;
}

class Reader
{
public:
    Reader(TSeekInXMLFile &seek)
        : m_seek(seek)
    {}

    // Start and end of an element inside [from, to); nullopt when absent.
    std::optional<Element>
    find(const QByteArray &startText, const QByteArray &endText, qint64 from, qint64 to)
    {
        Element e;
        try {
            e.start = m_seek.Search(startText, from, to);
            if (e.start < 0 || e.start < from)
                return std::nullopt;
            e.end = m_seek.Search(endText, e.start, to);
        } catch (const XmlDatasetError &) {
            return std::nullopt;
        }
        if (e.end < 0 || e.end > to || e.end <= e.start)
            return std::nullopt;
        try {
            e.tagEnd = m_seek.Search(QByteArrayLiteral(">"), e.start, e.end + endText.size());
        } catch (const XmlDatasetError &) {
            e.tagEnd = -1;
        }
        if (e.tagEnd < 0)
            e.tagEnd = e.end;
        return e;
    }

    // The attributes between '<' at lt and the closing '>' at gt.
    LocalFieldList attributes(qint64 lt, qint64 gt) const
    {
        LocalFieldList list;
        const uchar *d = m_seek.data();
        const auto findByte = [&](uchar c, qint64 from) {
            for (qint64 i = from; i < gt; ++i) {
                if (d[i] == c)
                    return i;
            }
            return qint64(-1);
        };
        qint64 blank = findByte(' ', lt + 1);
        while (blank >= 0 && list.size() < MaxParams) {
            const qint64 eq = findByte('=', blank + 1);
            if (eq < 0)
                break;
            const qint64 q1 = findByte('"', eq + 1);
            if (q1 < 0)
                break;
            const qint64 q2 = findByte('"', q1 + 1);
            if (q2 < 0)
                break;
            list.append({QString::fromUtf8(reinterpret_cast<const char *>(d + blank + 1),
                                           qsizetype(eq - blank - 1)),
                         QString::fromUtf8(reinterpret_cast<const char *>(d + q1 + 1),
                                           qsizetype(q2 - q1 - 1))});
            blank = findByte(' ', q2 + 1);
        }
        return list;
    }

private:
    TSeekInXMLFile &m_seek;
};

// Ends a load quietly with a reason.
struct Stop
{
    QString reason;
};

} // namespace

TSeekInXMLFile::TSeekInXMLFile() = default;

TSeekInXMLFile::~TSeekInXMLFile()
{
    release();
}

void TSeekInXMLFile::release()
{
    if (m_data)
        m_file.unmap(m_data);
    m_data = nullptr;
    m_size = 0;
    m_file.close();
    m_pattern.clear();
    m_afterMatch = 0;
}

void TSeekInXMLFile::setFileName(const QString &fileName)
{
    release();
    m_fileName = fileName;
    if (fileName.isEmpty())
        throw XmlDatasetError(QStringLiteral("No FileName Given..."));
    if (!QFileInfo::exists(fileName))
        throw XmlDatasetError(fileName + QStringLiteral("\rDoes NOT Exist..."));
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::ReadOnly))
        throw XmlDatasetError(fileName + QStringLiteral("\rCould NOT be Opened For Reading..."));
    const qint64 size = m_file.size();
    uchar *data = size > 0 ? m_file.map(0, size) : nullptr;
    if (!data) {
        m_file.close();
        throw XmlDatasetError(QStringLiteral("MapFile Could not be opened."));
    }
    m_data = data;
    m_size = size;
}

void TSeekInXMLFile::setPattern(const QByteArray &pattern)
{
    QByteArray folded = pattern;
    if (!CaseSensitive) {
        for (char &c : folded)
            c = char(LowerTable[uchar(c)]);
    }
    if (folded == m_pattern && m_patternFolded == !CaseSensitive)
        return;
    m_pattern = folded;
    m_patternFolded = !CaseSensitive;
    const qint64 m = m_pattern.size();
    m_shift.fill(m);
    for (qint64 j = 1; j <= m - 1; ++j)
        m_shift[uchar(m_pattern[j - 1])] = m - j;
    const uchar last = uchar(m_pattern[m - 1]);
    m_lastShift = m_shift[last];
    m_shift[last] = 0;
}

qint64 TSeekInXMLFile::Search(const QByteArray &pattern, qint64 from, qint64 to)
{
    if (!m_data)
        throw XmlDatasetError(QStringLiteral("Nothing to search in..."));
    if (pattern.isEmpty())
        throw XmlDatasetError(QStringLiteral("Nothing to search For..."));
    if (from < 0)
        from = 0;
    if (to > m_size)
        to = m_size;
    if (from >= to)
        throw XmlDatasetError(QStringLiteral("Begin position can not exceed End position"));
    setPattern(pattern);
    const qint64 m = m_pattern.size();
    if (to - from < m)
        return -1;
    const auto fold = [this](uchar b) {
        return CaseSensitive ? b : LowerTable[b];
    };
    const uchar *pat = reinterpret_cast<const uchar *>(m_pattern.constData());
    qint64 ptr = from + m - 1;
    while (ptr < to) {
        const qint64 shift = m_shift[fold(m_data[ptr])];
        if (shift != 0) {
            ptr += shift;
            continue;
        }
        qint64 k = 1;
        while (k < m && fold(m_data[ptr - k]) == pat[m - 1 - k])
            ++k;
        if (k == m) {
            m_afterMatch = ptr - m + 2;
            return ptr - m + 1;
        }
        ptr += m_lastShift;
    }
    return -1;
}

QByteArray TSeekInXMLFile::TextBetween(qint64 a, qint64 b) const
{
    if (!m_data || b - a <= 1 || a + 1 >= m_size)
        return {};
    const qint64 start = std::max<qint64>(a + 1, 0);
    const qint64 end = std::min(b, m_size);
    return QByteArray(reinterpret_cast<const char *>(m_data + start), qsizetype(end - start));
}

TFieldType xmlDataTypeCode(const QString &name)
{
    static const QList<std::pair<QString, TFieldType>> names = {
        {QStringLiteral("adt"), ftADT},
        {QStringLiteral("array"), ftArray},
        {QStringLiteral("autoinc"), ftAutoInc},
        {QStringLiteral("bcd"), ftBCD},
        {QStringLiteral("blob"), ftBlob},
        {QStringLiteral("boolean"), ftBoolean},
        {QStringLiteral("bytes"), ftBytes},
        {QStringLiteral("currency"), ftCurrency},
        {QStringLiteral("cursor"), ftCursor},
        {QStringLiteral("dataset"), ftDataSet},
        {QStringLiteral("date"), ftDate},
        {QStringLiteral("datetime"), ftDateTime},
        {QStringLiteral("dbaseole"), ftDBaseOle},
        {QStringLiteral("fixedchar"), ftFixedChar},
        {QStringLiteral("float"), ftFloat},
        {QStringLiteral("fmtmemo"), ftFmtMemo},
        {QStringLiteral("graphic"), ftGraphic},
        {QStringLiteral("integer"), ftInteger},
        {QStringLiteral("largeint"), ftLargeint},
        {QStringLiteral("widestring"), ftWideString},
        {QStringLiteral("memo"), ftMemo},
        {QStringLiteral("paradoxole"), ftParadoxOle},
        {QStringLiteral("reference"), ftReference},
        {QStringLiteral("smallint"), ftSmallint},
        {QStringLiteral("string"), ftString},
        {QStringLiteral("time"), ftTime},
        {QStringLiteral("typedbinary"), ftTypedBinary},
        {QStringLiteral("unknown"), ftUnknown},
        {QStringLiteral("varbytes"), ftVarBytes},
        {QStringLiteral("word"), ftWord},
    };
    for (const auto &[text, code] : names) {
        if (text == name)
            return code;
    }
    return ftUnknown;
}

bool xmlDefinitionGetsField(TFieldType type)
{
    return type != ftUnknown && type != ftADT && type != ftArray && type != ftReference
           && type != ftDataSet;
}

namespace {

[[noreturn]] void notValid(const FieldDef &field, const QString &text, const char *what)
{
    throw ValueError(QStringLiteral("'%1' is not a valid %2 for field '%3'")
                         .arg(text, QLatin1String(what), field.name));
}

int fullYear(const QString &digits)
{
    const int year = digits.toInt();
    if (digits.size() > 2)
        return year;
    // The hundred years that begin 50 years before the current year.
    const int first = QDate::currentDate().year() - 50;
    int full = first - first % 100 + year;
    if (full < first)
        full += 100;
    return full;
}

std::optional<QDate> fixedDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(fullYear(m.captured(1)), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

std::optional<QTime> fixedTime(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[:.](\\d{1,3}))?)?\\s*(AM|PM)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int hour = m.captured(1).toInt();
    const QString marker = m.captured(5).toUpper();
    if (!marker.isEmpty()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (marker == QLatin1String("PM") ? 12 : 0);
    }
    QString ms = m.captured(4);
    while (!ms.isEmpty() && ms.size() < 3)
        ms.append(QLatin1Char('0'));
    const QTime time(hour, m.captured(2).toInt(), m.captured(3).toInt(), ms.toInt());
    return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
}

} // namespace

QVariant xmlTextToFieldValue(const FieldDef &field, const QString &raw)
{
    const QString text = raw.trimmed();
    const QLocale c = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        return l;
    }();
    switch (field.type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        if (text.isEmpty())
            return {};
        bool ok = false;
        const qint64 v = c.toLongLong(text, &ok);
        if (!ok)
            notValid(field, raw, "integer value");
        return textToFieldValue(field, QString::number(v));
    }
    case ftFloat:
    case ftCurrency: {
        if (text.isEmpty())
            return {};
        bool ok = false;
        const double v = c.toDouble(text, &ok);
        if (!ok)
            notValid(field, raw, "floating point value");
        return v;
    }
    case ftBCD:
    case ftFMTBcd: {
        if (text.isEmpty())
            return {};
        bool ok = false;
        c.toDouble(text, &ok);
        if (!ok)
            notValid(field, raw, "BCD value");
        return text;
    }
    case ftDate: {
        if (text.isEmpty())
            return {};
        if (const auto d = fixedDate(text))
            return *d;
        notValid(field, raw, "date");
    }
    case ftTime: {
        if (text.isEmpty())
            return {};
        if (const auto t = fixedTime(text))
            return *t;
        notValid(field, raw, "time");
    }
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: {
        if (text.isEmpty())
            return {};
        const qsizetype split = text.indexOf(QRegularExpression(QStringLiteral("[ T]")));
        const auto d = fixedDate(split < 0 ? text : text.left(split));
        const auto t = split < 0 ? std::optional<QTime>(QTime(0, 0))
                                 : fixedTime(text.mid(split + 1).trimmed());
        if (d && t)
            return QDateTime(*d, *t);
        notValid(field, raw, "date and time");
    }
    default:
        return textToFieldValue(field, raw);
    }
}

int TXMLDataset::LoadFromFile(const QString &fileName)
{
    if (!DataSet)
        throw XmlDatasetError(QStringLiteral("Dataset not assigned"));
    if (!QFileInfo::exists(fileName))
        throw XmlDatasetError(QStringLiteral("File does not exist"));
    TSeekInXMLFile seek;
    seek.setFileName(fileName);
    m_stopReason.clear();

    int posted = 0;
    bool recordOpen = false;
    Reader reader(seek);
    try {
        const qint64 size = seek.size();
        const auto packet = reader.find(
            QByteArrayLiteral("<datapacket"), QByteArrayLiteral("</datapacket>"), 0, size);
        if (!packet)
            throw Stop{QStringLiteral("The file holds no complete data packet")};
        const LocalFieldList packetAttrs = reader.attributes(packet->start, packet->tagEnd);
        PacketVersion = FileVersion;
        if (const auto version = attribute(packetAttrs, QStringLiteral("version"))) {
            bool ok = false;
            PacketVersion = QLocale::c().toDouble(version->trimmed(), &ok);
            if (!ok)
                throw XmlDatasetError(
                    QStringLiteral("'%1' is not a valid floating point value").arg(*version));
        }
        if (PacketVersion > FileVersion)
            throw XmlDatasetError(QStringLiteral("Incompatible file verion"));
        const auto number = [&](const char *name) {
            const auto value = attribute(packetAttrs, QLatin1String(name));
            return value ? toInteger(*value) : 0;
        };
        // Without day, month and year the date is invalid: such a packet is not read.
        const QDate date(number("year"), number("month"), number("day"));
        if (!date.isValid())
            throw XmlDatasetError(QStringLiteral("Invalid packet date"));
        const QTime time(number("hour"), number("min"), number("sec"), number("msec"));
        if (!time.isValid())
            throw XmlDatasetError(QStringLiteral("Invalid packet time"));
        PacketTime = QDateTime(date, time);

        const auto metadata = reader.find(QByteArrayLiteral("<metadata"),
                                          QByteArrayLiteral("</metadata>"),
                                          packet->tagEnd + 1,
                                          packet->end);
        if (!metadata)
            throw Stop{QStringLiteral("The data packet has no metadata")};
        const LocalFieldList metaAttrs = reader.attributes(metadata->start, metadata->tagEnd);
        const auto yes = [&](const char *name) {
            return attribute(metaAttrs, QLatin1String(name)) == QStringLiteral("yes");
        };
        HasFieldDefs = yes("fielddefs");
        HasIndexDefs = yes("indexdefs");
        HasRecordData = yes("recorddata");
        HasChanges = yes("changes");

        const auto fieldDefs = reader.find(QByteArrayLiteral("<fielddefs"),
                                           QByteArrayLiteral("</fielddefs>"),
                                           metadata->tagEnd + 1,
                                           metadata->end);
        if (!fieldDefs)
            throw Stop{QStringLiteral("The metadata holds no field definitions")};
        if (const auto count = attribute(reader.attributes(fieldDefs->start, fieldDefs->tagEnd),
                                         QStringLiteral("count")))
            FieldDefCount = toInteger(*count);

        QList<TXMLFieldDef> defs;
        qint64 pos = fieldDefs->tagEnd + 1;
        while (pos < fieldDefs->end) {
            const auto def = reader.find(
                QByteArrayLiteral("<fielddef"), QByteArrayLiteral("/>"), pos, fieldDefs->end);
            if (!def)
                break;
            if (defs.size() >= MaxFieldDefs)
                throw XmlDatasetError(
                    QStringLiteral("More than %1 field definitions").arg(MaxFieldDefs));
            const LocalFieldList a = reader.attributes(def->start, def->end);
            TXMLFieldDef d;
            d.name = attribute(a, QStringLiteral("name")).value_or(QString());
            d.type = xmlDataTypeCode(attribute(a, QStringLiteral("datatype")).value_or(QString()));
            const auto optionalInt = [&](const QString &name) {
                const QString v = attribute(a, name).value_or(QString());
                return v.isEmpty() ? 0 : toInteger(v);
            };
            d.size = optionalInt(QStringLiteral("fieldsize"));
            d.required = attribute(a, QStringLiteral("required")) == QStringLiteral("true");
            const QString kind = attribute(a, QStringLiteral("fieldkind")).value_or(QString());
            static const QStringList kinds = {QStringLiteral("data"),
                                              QStringLiteral("calculated"),
                                              QStringLiteral("lookup"),
                                              QStringLiteral("internalcalc"),
                                              QStringLiteral("aggregate")};
            d.fieldKind = kinds.contains(kind) ? kind : QStringLiteral("data");
            d.displayLabel = attribute(a, QStringLiteral("displaylabel")).value_or(QString());
            d.editMask = attribute(a, QStringLiteral("editmask")).value_or(QString());
            d.displayWidth = optionalInt(QStringLiteral("displaywidth"));
            d.readOnly = attribute(a, QStringLiteral("readonly")) == QStringLiteral("true");
            defs.append(d);
            pos = def->end + 2;
        }
        DataSet->defineFields(defs);
        // Applying the definitions' settings needs a field for each of them.
        for (const TXMLFieldDef &d : std::as_const(defs)) {
            if (!xmlDefinitionGetsField(d.type))
                throw XmlDatasetError(QStringLiteral("Field '%1' not found").arg(d.name));
        }

        qint64 after = fieldDefs->end + qint64(sizeof("</fielddefs>") - 1);
        if (const auto indexDefs = reader.find(QByteArrayLiteral("<indexdefs"),
                                               QByteArrayLiteral("</indexdefs>"),
                                               after,
                                               metadata->end)) {
            if (const auto count = attribute(reader.attributes(indexDefs->start, indexDefs->tagEnd),
                                             QStringLiteral("count")))
                IndexDefCount = toInteger(*count);
            after = indexDefs->end + qint64(sizeof("</indexdefs>") - 1);
        }

        const auto rows = reader.find(QByteArrayLiteral("<recorddata"),
                                      QByteArrayLiteral("</recorddata>"),
                                      after,
                                      packet->end);
        if (!rows)
            throw Stop{QStringLiteral("The data packet has no row section")};
        if (const auto count
            = attribute(reader.attributes(rows->start, rows->tagEnd), QStringLiteral("count")))
            RecordCount = toInteger(*count);

        int read = 0;
        pos = rows->tagEnd + 1;
        while (pos < rows->end) {
            const auto row = reader.find(
                QByteArrayLiteral("<row>"), QByteArrayLiteral("</row>"), pos, rows->end);
            if (!row)
                break;
            ++read;
            DataSet->appendRecord();
            recordOpen = true;
            qint64 fieldPos = row->start + 5;
            while (fieldPos < row->end) {
                const auto field = reader.find(
                    QByteArrayLiteral("<field"), QByteArrayLiteral(">"), fieldPos, row->end);
                if (!field)
                    break;
                const LocalFieldList a = reader.attributes(field->start, field->end);
                if (a.size() != 2)
                    throw XmlDatasetError(QStringLiteral("Insufficient number of parameters"));
                fieldPos = field->end + 1;
                if (a[0].name == QLatin1String("name") && a[1].name == QLatin1String("value")) {
                    DataSet->setFieldText(a[0].value, a[1].value);
                } else if (a[0].name == QLatin1String("name")
                           && a[1].name == QLatin1String("size")) {
                    const int n = toInteger(a[1].value);
                    if (n < 0) {
                        DataSet->setFieldNull(a[0].value);
                    } else if (n == 0) {
                        DataSet->setFieldText(a[0].value, QString(QLatin1String("")));
                    } else {
                        const qint64 close
                            = seek.Search(QByteArrayLiteral("</field>"), field->end, row->end);
                        QByteArray bytes;
                        if (close > field->end) {
                            const auto cdata = reader.find(QByteArrayLiteral("<![CDATA["),
                                                           QByteArrayLiteral("]]>"),
                                                           field->end,
                                                           close);
                            if (cdata) {
                                const qint64 from = cdata->start + 9;
                                bytes = decodeBase64(seek.data() + from, cdata->end - from);
                            }
                            fieldPos = close + 8;
                        }
                        if (bytes.size() != n)
                            throw XmlDatasetError(QStringLiteral("Unexpected CDATA Size"));
                        DataSet->setFieldBytes(a[0].value, bytes);
                    }
                } else {
                    throw XmlDatasetError(QStringLiteral("Unexpected parameter(s)"));
                }
            }
            DataSet->postRecord();
            recordOpen = false;
            ++posted;
            pos = row->end + 6;
        }
        if (RecordCount > 0 && read != RecordCount)
            throw XmlDatasetError(QStringLiteral("Insufficient Record Count Received"));
    } catch (const Stop &stop) {
        m_stopReason = stop.reason;
    } catch (const XmlDatasetError &e) {
        m_stopReason = e.message();
    } catch (const DbError &e) {
        m_stopReason = e.message();
    } catch (const std::exception &e) {
        m_stopReason = QString::fromLocal8Bit(e.what());
    }
    if (recordOpen) {
        try {
            DataSet->cancelRecord();
        } catch (...) {
        }
    }
    return posted;
}
