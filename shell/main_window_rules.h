#pragma once

#include "session/connection_description.h"

#include <QRect>
#include <QString>
#include <QStringView>

// Text rules of the main window, kept apart from the widgets so they can be tested headless.

// The program's title at start.
inline constexpr char StartTitle[] = "Brenk Welkor";

// Empty after removing the characters with codes 0 to 32 at both ends.
bool isBlankCaption(QStringView text);

// Equal when the letters a to z are folded to upper case; every other character must match
// exactly (so no locale rules, no folding of accented letters).
bool sameCaption(QStringView a, QStringView b);

// FindChild: a blank wanted caption matches any window.
bool findChildCaptionMatches(QStringView caption, QStringView wanted);
// OpenChild: an empty wanted caption matches only an empty caption.
bool openChildCaptionMatches(QStringView caption, QStringView wanted);

// Open, Close and the recent connections are refused while any script runs: the run uses the
// connection, and replacing it would cut the run short.
inline bool databaseCommandsAllowed(qint32 runningScripts)
{
    return runningScripts <= 0;
}
// A restored window's geometry on the screen it opens on (available, in the same device-
// independent pixels): no larger than the screen, and moved onto it where it stood off it, so
// that a placement saved on a larger screen, or at another scale, opens whole.
QRect clampToScreen(const QRect &geometry, const QRect &available);

inline constexpr char RunningScriptsRefusal[]
    = "A script is running. Wait for it to finish or stop it before you open or close a "
      "database.";
// Table, view and procedure windows read the connection when they open: while a run holds it
// they are not opened (and the connection is never reopened for them).
inline constexpr char RunningScriptsObjectRefusal[]
    = "A script is running in an SQL editor. Wait for it to finish or stop it, then open the "
      "object again.";
