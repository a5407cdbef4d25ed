#include "common/huge_page_start.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

constexpr char Tunables[] = "GLIBC_TUNABLES";
constexpr char Setting[] = "glibc.malloc.hugetlb";
// The caller's value, or "-" when there was none, for the started copy to put back.
constexpr char Saved[] = "WELKOR_CALLER_TUNABLES";

[[maybe_unused]] void restore(const char *value)
{
    if (value && std::strcmp(value, "-") != 0)
        setenv(Tunables, value, 1);
    else
        unsetenv(Tunables);
}

} // namespace

std::optional<std::string> hugePageTunables(const char *current)
{
    const std::string setting = std::string(Setting) + "=1";
    if (!current || !*current)
        return setting;
    if (std::strstr(current, Setting))
        return std::nullopt;
    return std::string(current) + ":" + setting;
}

bool startWithHugePages(char **argv)
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    if (const char *saved = std::getenv(Saved)) {
        restore(saved);
        unsetenv(Saved);
        return true;
    }
    const char *current = std::getenv(Tunables);
    const std::optional<std::string> value = hugePageTunables(current);
    if (!value)
        return false;
    const std::string caller = current ? current : "-";
    if (setenv(Saved, caller.c_str(), 1) == 0 && setenv(Tunables, value->c_str(), 1) == 0)
        execv("/proc/self/exe", argv);
    // Not started again: go on as we are, with the environment as it was.
    restore(caller.c_str());
    unsetenv(Saved);
#else
    (void)argv;
#endif
    return false;
}
