#pragma once

#include "exchange/export_target.h"
#include "session/dataset.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

// The XML data packet (version 2.0): a metadata section describing the fields, then one empty
// ROW element per record whose attributes are the non-empty values. Values are ASCII (from
// code 128 up as character references), lines end with CR LF.

// Escapes a value: & " ' > < as entities, CR and LF dropped, other control characters as
// "_", characters from 128 up as "&#N;" with the Unicode code point.
QString XMLEscape(QStringView text);

// The type text of the field's FIELD line, with required="true" and readonly="true" when set.
QString XMLFieldType(const FieldDef &field);

// The value text of the current record's field: formatted by type, trimmed, escaped, not yet
// cut to MaxXMLValueLength. "" for NULL and for a value of blanks. Reading errors propagate.
QString XMLValue(Dataset &dataset, int field);
// The same, appended to out.
void appendXMLValue(QString &out, Dataset &dataset, int field);

// The longest value text written; a longer one is cut (never inside an entity).
constexpr qsizetype MaxXMLValueLength = 255;
QString cutXMLValue(QString text);

// A field name as it may stand as an attribute name of a ROW: characters an XML name cannot
// hold are written as "_xHHHH_" (hexadecimal code), so that any reader gets the name back.
QString XMLAttributeName(const QString &fieldName);

// The names the packet gives the fields, unique so that each ROW attribute is one field: an
// empty name becomes "COLUMN<n>" (n its position from 1), and a name an earlier field already
// has (letter case ignored) gets "_2", "_3", ... (the first that is free).
QStringList XMLFieldNames(const FieldDefs &fields);

// Writes the whole packet for the dataset's rows from its current one (a Table: from its
// first, and back to where it was afterwards) to the device, one row at a time. Returns the
// number of rows. progress may stop it (ExportCancelled). Reading and writing errors
// propagate (ExportError for the device).
qint64 ExportDataSetToXML(Dataset &dataset, QIODevice &device, const ExportProgress &progress = {});
