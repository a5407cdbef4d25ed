#pragma once

#include "exchange/csv_sniffer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class CsvImportReader;
class DriverConnection;
class TEventLog;

enum class ImportMode { Append, AppendUpdate, Update };

// The caption of a mode as the wizard shows it ("Append", "Append and Update", "Update").
QString importModeCaption(ImportMode mode);

// What a CSV run needs besides the open source.
struct CsvImportSetup
{
    QString fileName; // for the log only
    QString schema;   // "" for the default schema
    QString table;
    // The target list, top to bottom: field names of the table.
    QStringList targetFields;
    // The source list, top to bottom: the target field at position j is fed from the source
    // column named at position j; std::nullopt stands for "<empty>".
    QList<std::optional<QString>> sourceColumns;
    // The source column names, in file order; a source name is looked up here (the first
    // equal name, ignoring case).
    QStringList header;
    // The table's primary-key field names: they find the record a line updates.
    QStringList keyFields;
    ImportMode mode = ImportMode::AppendUpdate;
    bool onlyNullFields = false;
    // Why the header line could not be read; set, the run imports nothing and says so.
    QString headerProblem;
    // How the cells are written, by header position; a column past the list reads as
    // csvCellValue reads it.
    QList<CsvCellFormat> cellFormats;
};

// Writes CSV lines or an XML dataset file into one table and reports every step to the
// import log, one line per entry. Values are bound, names quoted. Lines (and XML rows) go in
// batches, one transaction per batch (savepoints inside a transaction the session holds
// already); a line whose write fails is logged and the batch is written again without it, so
// the other lines of the batch stay. A write that waits for a lock past the command timeout,
// and a run of refusals that all carry the same native error, end the run instead. Runs on
// the calling thread; database errors that end a run are logged, not raised.
class ImportEngine
{
public:
    ImportEngine(DriverConnection &db, TEventLog &log);

    // Lines per transaction.
    int batchSize = 10000;
    // Refusals in a row with one native error that end a run.
    int maxSameErrors = 100;
    // Reads, converts and writes every line as a real run does, inside a transaction (a
    // savepoint in the session's own) that is rolled back at the end: the log and the counts
    // say what the run would do, and the database keeps nothing of it.
    bool dryRun = false;
    // Called with the lines handled after every 100th line.
    std::function<void(qint64 handled)> onProgress;
    // Set from any thread (Ctrl+C, Stop): the run ends after the line being written, keeps
    // what it wrote and logs how far it came. The caller cancels a statement still running.
    const std::atomic<bool> *cancel = nullptr;

    // The CSV run: reads the source to its end and logs the start, the settings, every
    // refused value or record, and the counters.
    void importCsv(CsvImportReader &source, const CsvImportSetup &setup);
    // The XML run: appends every row of a dataset file to the table, fields matched by name.
    void importXml(const QString &fileName, const QString &schema, const QString &table);

    qint64 handled() const { return m_handled; }
    qint64 updated() const { return m_updated; }
    qint64 appended() const { return m_appended; }

private:
    void add(std::uint8_t kind, const QString &text, int level);

    DriverConnection &m_db;
    TEventLog &m_log;
    qint64 m_handled = 0;
    qint64 m_updated = 0;
    qint64 m_appended = 0;
};

// The source list as page 2 first shows it. By name: for each target field in order, the first
// header name equal to it ignoring case and not taken yet, else "<empty>"; then the names no
// target took, in header order. By position: the header names in order. Either way "<empty>"
// entries follow until there are as many as target fields.
QList<std::optional<QString>>
initialSourceList(const QStringList &targetFields, const QStringList &header, bool byName);

// Everything one press of Next does on the last page, the wizard and welkor-run alike: by the
// file name's extension a CSV run (from source, or a reader over the file made here with
// the header's first line skipped when the setup's header came from it) or an XML run,
// then "Elapsed time: ..." always.
struct ImportRequest
{
    CsvImportSetup setup; // fileName, schema and table serve the XML run too
    QChar separator = QLatin1Char(',');
    CsvEncoding encoding = CsvEncoding::Utf8; // of the reader made here
    bool firstLineIsHeader = true;
    bool dryRun = false;                       // as ImportEngine::dryRun
    const std::atomic<bool> *cancel = nullptr; // as ImportEngine::cancel
};
void runImport(DriverConnection &db,
               TEventLog &log,
               const ImportRequest &request,
               CsvImportReader *source = nullptr,
               const std::function<void(qint64)> &onProgress = {});

// A log entry's text on one line: the lines of a multi-line text (a provider's message with
// its detail) joined by blanks.
QString oneLogLine(const QString &text);

// "%2.2d:%2.2d:%s" of hours within the day, minutes, and seconds as "00.00" with the
// locale's decimal separator: 83.456 s gives "00:01:23.46".
QString elapsedTimeText(double seconds);
