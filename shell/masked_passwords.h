#pragma once

#include "session/connection_string.h"

#include <QString>

// Text boxes that show a connection string (or its pairs) with the passwords masked keep the
// real text aside; what the user leaves masked is taken from it again.

// `shown` is what the box holds now, `real` the text it was masked from. Every pair of
// `shown` whose raw value is still the masked form of the value of the same pair in `real`
// (the n-th pair of that name, ignoring case) gets the real value back; whatever the user
// typed stays as typed.
QString restoreMaskedPasswords(const QString &shown, const QString &real);

// The pairs with password values masked (also inside "Extended Properties").
ConnectionPairs maskedPairs(const ConnectionPairs &pairs);
// The pairs of `shown` whose value is still the masked value of the same pair of `real` (the
// n-th of that name) get the real value back.
ConnectionPairs restoreMaskedPairs(const ConnectionPairs &shown, const ConnectionPairs &real);
