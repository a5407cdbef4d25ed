// The XML dataset reader over any bytes, in either layout: the load ends, never posts more rows
// than the file has row elements, and the search finds what a plain byte-by-byte search finds.

#include "fuzz_support.h"

#include "exchange/xml_dataset_reader.h"

namespace {

// Holds what the reader delivers; refuses nothing.
class Sink : public TXMLDatasetTarget
{
public:
    void defineFields(const QList<TXMLFieldDef> &defs) override { fields = defs; }
    void appendRecord() override
    {
        FUZZ_CHECK(!open);
        open = true;
    }
    void setFieldText(const QString &, const QString &) override { FUZZ_CHECK(open); }
    void setFieldNull(const QString &) override { FUZZ_CHECK(open); }
    void setFieldBytes(const QString &, const QByteArray &) override { FUZZ_CHECK(open); }
    void postRecord() override
    {
        FUZZ_CHECK(open);
        open = false;
    }
    void cancelRecord() override { open = false; }

    QList<TXMLFieldDef> fields;
    bool open = false;
};

qint64 plainSearch(const QByteArray &hay, QByteArray pattern, qint64 from, qint64 to)
{
    const QByteArray lower = hay.toLower();
    pattern = pattern.toLower();
    for (qint64 i = std::max<qint64>(from, 0);
         i + pattern.size() <= std::min<qint64>(to, hay.size());
         ++i) {
        if (lower.mid(i, pattern.size()) == pattern)
            return i;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzzFile("data.xml", data, size);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    Sink sink;
    TXMLDataset reader;
    reader.DataSet = &sink;
    int posted = 0;
    try {
        posted = reader.LoadFromFile(path);
    } catch (const XmlDatasetError &e) {
        FUZZ_CHECK(size == 0 && e.message() == QStringLiteral("MapFile Could not be opened."));
    }
    FUZZ_CHECK(!sink.open);
    // A dataset file's rows start "<row>", the export's "<ROW " or "<ROW/>".
    FUZZ_CHECK(posted <= bytes.toLower().count("<row"));

    if (size < 4)
        return 0;
    TSeekInXMLFile seek;
    seek.setFileName(path);
    const qint64 m = 1 + data[0] % 8;
    const QByteArray pattern = bytes.mid(1, m);
    const qint64 from = data[1] % 16;
    const qint64 to = qint64(size) - data[2] % 16;
    if (pattern.isEmpty() || from >= to)
        return 0;
    FUZZ_CHECK(seek.Search(pattern, from, to) == plainSearch(bytes, pattern, from, to));
    return 0;
}
