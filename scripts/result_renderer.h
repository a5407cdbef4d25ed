#pragma once

#include "session/field_def.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <exception>

class Dataset;
class ResultPage;
class RunControl;

// How result sets are printed (the session options FormatType, OnlyErrors, ExtendBLOB).
struct RenderOptions
{
    bool columnFormat = false; // one "name: value" line per field instead of the table layout
    bool onlyErrors = false;   // print only rows holding a value that could not be read
    bool extendBlob = false;   // BLOB columns 128 characters wide in the table layout
};

// The text on one line: every line break (CR LF, LF or CR) becomes one blank.
QString singleLine(const QString &text);

// Prints an open result set into a result page as plain text while its rows are fetched:
// the table layout (header, type line, dashes, one padded line per row) or the column format
// (a block of "name: value" lines per row). In the table layout a value's line breaks become
// blanks, so a row stays one line. Only the current row is held. A value that cannot
// be read is shown as "(ERROR)" and recorded in the data-error list; a row that cannot be
// reached ends the listing with a data error. Stop is honoured after every row.
class ResultRenderer
{
public:
    ResultRenderer(ResultPage &page, const RenderOptions &options, RunControl &control);

    // Prints the dataset, positioned on its first row, until its end or Stop. Errors other
    // than reading a value or moving to the next row leave it; the dataset stays open.
    void print(Dataset &dataset);

    // Counters of the last print: rows read, rows printed.
    qint64 fetchedRows() const { return m_fetched; }
    qint64 listedRows() const { return m_listed; }
    // The last print ended at Stop, before the end of the result set.
    bool stopped() const { return m_stopped; }
    // "<field>[<row>]: <message>" for every value that could not be read in the last print.
    const QStringList &dataErrors() const { return m_dataErrors; }
    // The error that ended the last print when moving to the next row failed; null otherwise.
    std::exception_ptr nextRowFailure() const { return m_nextRowFailure; }

    // Width of a field's column in the table layout, before the two separating blanks.
    static int columnWidth(const FieldDef &field, bool extendBlob);
    // A BLOB's content as text: up to its first zero byte, UTF-8, every line ended by CR LF
    // (the last one too); empty content gives "". With maxChars, only a prefix that is exact
    // in its first maxChars characters (the table layout shows no more).
    static QString blobText(const QByteArray &content, qsizetype maxChars = -1);
    // The same text appended to out.
    static void appendBlobText(QString &out, QByteArrayView content, qsizetype maxChars = -1);
    // True for the types printed as content (codes ftBlob to ftTypedBinary).
    static bool isRenderedBlob(TFieldType type);

    // The listing's UTF-8 forms of the same texts, appended to row: a table cell (its first
    // width units, breaks as blanks; returns the units appended) and the column format's lines.
    static qsizetype appendBlobCell(QByteArray &row, QByteArrayView content, int width);
    static void appendBlobLines(QByteArray &row, QByteArrayView content);

private:
    void recordDataError(const QString &field, const QString &message);

    ResultPage &m_page;
    RenderOptions m_options;
    RunControl &m_control;
    qint64 m_fetched = 0;
    qint64 m_listed = 0;
    bool m_stopped = false;
    std::exception_ptr m_nextRowFailure;
    QStringList m_dataErrors;
};
