#pragma once

#include "browse/rtf_document.h"

class QTextDocument;

// Between the rich-text view's document and the RTF codec's paragraphs and runs. Formats the
// codec leaves at their default (font, size, colour) stay unset in the view, so that a round
// trip keeps them unset.
void fillTextDocument(QTextDocument &target, const RtfDocument &source);
RtfDocument toRtfDocument(const QTextDocument &source);
