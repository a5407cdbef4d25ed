/*
 * Keeps one lazily created history in a static that the four calls share. Only programHistory()
 * fills it; releaseProgramHistory() empties it, so a later programHistory() builds a new one over
 * the data module of that time.
 */
#include "scripts/history_service.h"

#include "scripts/query_history.h"
#include "session/data_module.h"
#include "session/db_error.h"

#include <memory>

namespace {

std::unique_ptr<QueryHistory> &instance()
{
    static std::unique_ptr<QueryHistory> history;
    return history;
}

} // namespace

QueryHistory &programHistory()
{
    std::unique_ptr<QueryHistory> &history = instance();
    if (!history) {
        if (!dm_welk_Main)
            throw LayerError(QStringLiteral("The query history needs the data module."));
        history = std::make_unique<QueryHistory>(dm_welk_Main->HistoryList,
                                                 dm_welk_Main->historyPath());
    }
    return *history;
}

QueryHistory *existingProgramHistory()
{
    return instance().get();
}

void flushProgramHistory()
{
    if (QueryHistory *history = instance().get())
        history->startFlush();
}

void releaseProgramHistory()
{
    // Destroying the history flushes it and waits for the writer thread, so this can block on the
    // disk.
    instance().reset();
}
