#pragma once

#include "exchange/csv_import_values.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <memory>
#include <optional>

enum class CsvEncoding { Utf8, Utf16LE, Utf16BE, Windows1252, Latin1, Latin9 };

// "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252", "ISO-8859-1", "ISO-8859-15".
QString csvEncodingName(CsvEncoding encoding);
// Those names and the usual aliases (utf8, cp1252, latin1, latin9, ...), ignoring case.
std::optional<CsvEncoding> csvEncodingFromName(QStringView name);
// The 8-bit code page of the locale when it is one of ours, else Windows-1252.
CsvEncoding localeEightBitEncoding();

// Turns bytes of an encoding into UTF-8, chunk by chunk: a character split between two
// chunks is completed by the next one. A byte order mark at the start is dropped.
class CsvTranscoder
{
public:
    explicit CsvTranscoder(CsvEncoding encoding);
    QByteArray toUtf8(QByteArrayView bytes);

private:
    CsvEncoding m_encoding;
    std::optional<QStringDecoder> m_decoder; // UTF-16
    bool m_started = false;
};

// "dd.mm.yyyy", "mm/dd/yyyy", "yyyy-mm-dd" with the separator seen; "" for Unknown.
QString csvDateOrderText(CsvDateOrder order, QChar separator = QChar());
// "dmy", "mdy", "ymd" (the option's words).
std::optional<CsvDateOrder> csvDateOrderFromName(QStringView name);

// What the user chose; each set item is used as given and decides what follows from it.
struct CsvSniffChoices
{
    std::optional<CsvEncoding> encoding;
    QChar separator;   // null: sniffed
    QChar decimalMark; // null: sniffed
    std::optional<CsvDateOrder> dateOrder;
    std::optional<bool> header;
};

// What the values of one column look like.
struct CsvColumnSniff
{
    enum class Kind { Empty, Integer, Decimal, Date, Text };
    Kind kind = Kind::Empty;
    CsvCellFormat format;       // the marks and order found (or chosen)
    bool ambiguousDate = false; // dates whose day and month are both 12 or less
    QChar dateSeparator;
};

struct CsvSniff
{
    CsvEncoding encoding = CsvEncoding::Utf8;
    bool byteOrderMark = false;
    QChar separator = QLatin1Char(',');
    QChar quote = QLatin1Char('"');
    bool header = true;
    QChar decimalMark = QLatin1Char('.'); // of the decimal columns, '.' when none tells
    QList<CsvColumnSniff> columns;        // by position
    QStringList firstRecord;              // the first record's cells
    QList<QStringList> records;           // the first 100 records' cells, the header's too

    // The formats the reading uses, by column position.
    QList<CsvCellFormat> cellFormats() const;
    // "Encoding: UTF-8 (BOM)", "Separator: ;", "Decimal mark: ,", "Header: yes", then one line
    // for each date column: its order, or that it is ambiguous.
    QStringList describe() const;
};

// Sniffs the start of a CSV file: sample holds its first bytes, complete says it is the whole
// file (else a last line cut short is not looked at). The encoding: a byte order mark decides,
// else NULs at every other byte tell UTF-16, else valid UTF-8, else the locale's 8-bit code
// page. The separator: the one of , ; tab | that splits the first 100 records into the most
// consistent number of cells (quotes honoured). The header: present unless every typed column
// reads its first cell as its type (a file of text columns alone keeps its header). Decimal
// marks and date orders: per column, from its values. A column is of a kind (integer, decimal,
// date) when more than half of its values read as one.
CsvSniff sniffCsv(QByteArrayView sample, bool complete, const CsvSniffChoices &chosen = {});

// How many bytes sniffCsv wants to see.
constexpr qsizetype CsvSniffBytes = qsizetype(256) << 10;

class CsvImportReader;
// Sniffs the first bytes of a reader's source (left unread) and sets the reader's encoding and
// separator to what was found or chosen. Raises as the reader does.
CsvSniff sniffSource(CsvImportReader &reader, const CsvSniffChoices &chosen = {});
