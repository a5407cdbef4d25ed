#pragma once

// QScintilla's headers use the Qt keywords "signals" and "slots", which the program switches
// off (QT_NO_KEYWORDS). Include QScintilla through this header only.
#ifndef signals
#define WELKOR_QSCI_KEYWORDS
#define signals Q_SIGNALS
#define slots Q_SLOTS
#endif

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexerproperties.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>

#ifdef WELKOR_QSCI_KEYWORDS
#undef signals
#undef slots
#undef WELKOR_QSCI_KEYWORDS
#endif
