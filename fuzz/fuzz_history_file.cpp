// The history file from any bytes, read as the data module reads it at start; then one entry
// is recorded and the file read again: the old lines must come back unchanged below it.

#include "fuzz_support.h"

#include "scripts/query_history.h"
#include "session/data_module.h"

namespace {

QStringList loadHistory(const QString &path)
{
    const QString folder = fuzzFolder().path();
    Tdm_welk_Main dm(
        path, folder + QStringLiteral("/settings.ini"), folder + QStringLiteral("/key"));
    return dm.HistoryList;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzzFile("history.shf", data, size);
    QStringList lines = loadHistory(path);
    for (const QString &line : std::as_const(lines)) {
        FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
    }
    const QStringList before = lines;

    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    {
        QueryHistory history(lines, path);
        history.add(QStringLiteral("select 1\r\nfrom t"), 1, 1234, QStringLiteral("x.db"), when);
        history.flush();
        FUZZ_CHECK(!history.hasPendingWrite());
    }
    const QStringList entry = QueryHistory::entryLines(
        QStringLiteral("select 1\r\nfrom t"), 1, 1234, QStringLiteral("x.db"), when);
    FUZZ_CHECK(loadHistory(path) == entry + before);
    return 0;
}
