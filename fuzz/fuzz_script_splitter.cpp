// The script splitter over any bytes read as UTF-8: every statement is drained; an unclosed
// quote may end the script with SplitError, nothing else may escape.

#include "fuzz_support.h"

#include "scripts/script_splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString script = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)chooseScript(script, script);

    ScriptSplitter splitter(script);
    // Every statement but the last consumes its delimiter, so there are never more statements
    // than characters: more means the splitter stopped moving.
    const qsizetype limit = splitter.normalized().size() + 1;
    int number = 0;
    try {
        while (const std::optional<SqlStatement> statement = splitter.next()) {
            FUZZ_CHECK(statement->number == ++number);
            // The last statement may take the normalised text itself: compare with its size.
            FUZZ_CHECK(statement->text.size() < limit);
            FUZZ_CHECK(number <= limit);
        }
    } catch (const SplitError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
        // After an error the splitter stays at the end.
        FUZZ_CHECK(!splitter.next());
    }
    FUZZ_CHECK(splitter.count() == number);
    FUZZ_CHECK(!splitter.next());
    return 0;
}
