#pragma once

#include <QColor>

class QPalette;

// The colours the windows fix are chosen for a light palette, and a light palette keeps them
// exactly. Under a dark palette (its base darker than its text) they are derived from the
// palette instead, so that every text reads at least at the contrast of ReadableContrast.

inline constexpr double ReadableContrast = 4.5;

bool isDarkPalette(const QPalette &palette);

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor &a, const QColor &b);

// text itself when it reads on background; otherwise the same hue made lighter (on a dark
// background) or darker (on a light one) until it does.
QColor readableOn(const QColor &text, const QColor &background);

// A background fixed for the light palette: itself under a light palette, else the palette's
// base tinted with its hue.
QColor themedBackground(const QColor &light, const QPalette &palette);

// A text colour fixed for the light palette, shown on background: itself under a light
// palette, else made readable on background.
QColor themedText(const QColor &light, const QColor &background, const QPalette &palette);

// The text editors: the caret line (yellow in a light palette), and a text colour that reads
// on the paper and on the caret line both.
QColor caretLineColour(const QPalette &palette);
QColor editorText(const QColor &light, const QColor &paper, const QPalette &palette);
