#pragma once

#include <QString>

#include <cstdint>

enum TStatementKind : std::uint16_t {
    skSelect = 1,
    skDelete = 2,
    skInsert = 3,
    skUpdate = 4,
    skDDL = 5,
    skOther = 6,
};

// Plain prefix and substring tests on the upper-cased text (ASCII letters only): no word
// boundaries, no skipping of blanks, comments or literals.
TStatementKind ClassifyStatement(const QString &text);
