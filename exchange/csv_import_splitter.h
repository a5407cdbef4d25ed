#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

// Splits one CSV record into cells with separator sep and the double quote as quote
// character. A cell that begins with a quote runs to the next quote that is not doubled
// ("" stands for one quote; the separator and line breaks are ordinary characters inside);
// a quoted cell that never closes runs to the end of the text, less its last character.
// Text after a closing quote up to the next separator forms a further cell. Nothing is
// trimmed; an empty text has no cells; a separator at the end adds an empty cell.
QStringList splitCsvRecord(QStringView record, QChar sep);
// The same cells into cells, whose strings are written over (their room is used again).
void splitCsvRecord(QStringView record, QChar sep, QStringList &cells);

// The separator for a file whose first line is firstLine: chosen when it is ',' or ';',
// otherwise ';' when the line holds one, else ','.
QChar detectCsvSeparator(QStringView firstLine, QChar chosen = QChar());
