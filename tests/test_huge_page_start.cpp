/*
 * Checks hugePageTunables(), which works out a new glibc tunables string from the current one: it
 * appends the huge page setting after a colon, and returns no value when that setting is already
 * present, whatever its number.
 */
#include "common/huge_page_start.h"

#include <gtest/gtest.h>

namespace {

TEST(HugePageStart, AddsTheSettingUnlessTheUserChoseOne)
{
    struct Case
    {
        const char *current;  // nullptr: not set
        const char *expected; // nullptr: left alone
    };
    // An empty string counts as not set, so the result has no leading colon.
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", nullptr},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<std::string> value = hugePageTunables(c.current);
        SCOPED_TRACE(c.current ? c.current : "(not set)");
        if (c.expected)
            EXPECT_EQ(value, std::string(c.expected));
        else
            EXPECT_FALSE(value.has_value());
    }
}

} // namespace
