// The RTF reader over any bytes: it never fails, yields no more characters than it was given,
// and what it writes back reads the same after one round.

#include "fuzz_support.h"

#include "browse/rtf_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const RtfDocument doc = readRtf(bytes);
    FUZZ_CHECK(!doc.paragraphs.isEmpty());
    FUZZ_CHECK(doc.plainText().size() <= qsizetype(size) + doc.paragraphs.size());
    const RtfDocument once = readRtf(writeRtf(doc));
    const QByteArray written = writeRtf(once);
    FUZZ_CHECK(readRtf(written) == once);
    return 0;
}
