// CSV import reading from any bytes: the first byte picks the separator, the rest is the file.
// Every record and bad line must move the reader on; a record without quotes splits into
// cells that join back to its text.

#include "fuzz_support.h"

#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QChar sep = QLatin1Char(data[0] % 3 == 0 ? ',' : data[0] % 3 == 1 ? ';' : '\t');
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const QString text = QString::fromUtf8(bytes);
    const QStringList cells = splitCsvRecord(text, sep);
    FUZZ_CHECK(cells.size() <= text.size() + 1);
    if (!text.contains(QLatin1Char('"')))
        FUZZ_CHECK(cells.join(sep) == text);

    qsizetype lineEnds = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n'
            || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
            ++lineEnds;
    }
    QBuffer buffer(&bytes);
    FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
    CsvImportReader reader(&buffer, sep);
    QStringList record;
    QString problem;
    qint64 line = 0;
    qint64 last = 0;
    while (true) {
        const CsvImportReader::Status status = reader.next(record, line, problem);
        if (status == CsvImportReader::Status::End)
            break;
        FUZZ_CHECK(line > last);
        FUZZ_CHECK(line <= lineEnds + 1);
        FUZZ_CHECK((status == CsvImportReader::Status::BadLine) == !problem.isEmpty());
        last = line;
    }
    return 0;
}
