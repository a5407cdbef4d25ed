#pragma once

#include <optional>
#include <string>

// Filling a result buffer of hundreds of megabytes costs a page fault per 4 KiB of fresh
// memory, and on some machines (virtual ones above all) those faults take longer than
// making the text. glibc asks the system for huge pages on its large blocks only when told so
// at start, through the environment. startWithHugePages() therefore starts the program again,
// once, with that setting added; the started copy puts the environment back as it was, so
// the programs it starts see what the user gave it. A huge page setting of the user's is kept;
// sanitizer builds, which bring their own allocator, do not start again. Call it first in
// main(), before anything else is made. Returns true in a process started with the setting.
bool startWithHugePages(char **argv);

// The environment value asking for huge pages, added to the user's `current` value; nothing
// when the user already chose (a huge page setting of any value is there).
std::optional<std::string> hugePageTunables(const char *current);
