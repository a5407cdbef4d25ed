#pragma once

#include <cstdint>

// The kind of a database object, as the object explorer passes it to the main window's
// OpenObject. System tables are okTable.
enum TObjectKind : std::uint8_t {
    okDatabase = 0,
    okTable = 1,
    okView = 2,
    okProcedure = 3,
};
