#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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
};

// Writes CSV lines or an XML dataset file into one table and reports every step to the
// import log. Values are bound, names quoted. Lines go in batches, one transaction per batch
// (savepoints inside a transaction the session holds already); a line whose write fails is
// logged and the batch is written again without it, so the other lines of the batch stay.
// Runs on the calling thread; database errors that end a run are logged, not raised.
class ImportEngine
{
public:
    ImportEngine(DriverConnection &db, TEventLog &log);

    // Lines per transaction.
    int batchSize = 10000;
    // Called with the lines handled after every 100th line.
    std::function<void(int handled)> onProgress;

    // The CSV run: reads the source to its end and logs the start, the settings, every
    // refused value or record, and the counters.
    void importCsv(CsvImportReader &source, const CsvImportSetup &setup);
    // The XML run: appends every row of a dataset file to the table, fields matched by name.
    void importXml(const QString &fileName, const QString &schema, const QString &table);

    int handled() const { return m_handled; }
    int updated() const { return m_updated; }
    int appended() const { return m_appended; }

private:
    DriverConnection &m_db;
    TEventLog &m_log;
    int m_handled = 0;
    int m_updated = 0;
    int m_appended = 0;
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
    bool firstLineIsHeader = true;
};
void runImport(DriverConnection &db,
               TEventLog &log,
               const ImportRequest &request,
               CsvImportReader *source = nullptr,
               const std::function<void(int)> &onProgress = {});

// "%2.2d:%2.2d:%s" of hours within the day, minutes, and seconds as "00.00" with the
// locale's decimal separator: 83.456 s gives "00:01:23.46".
QString elapsedTimeText(double seconds);
