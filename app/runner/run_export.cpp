/*
 * Turns the export options into a request and runs a script whose last row-returning statement
 * becomes CSV or XML output. The arguments pass through takeExportFile before parsing, because the
 * file name is a second value that the parser cannot attach to the option. readExportRequest then
 * joins that name with the parsed values and puts mistakes into the request's error text.
 * runExport executes the statements in order, lets each new result displace the one before, and
 * delivers the last one only after the script has run to its end.
 */
#include "app/runner/run_export.h"

#include "common/text_rules.h"
#include "exchange/export_statement.h"
#include "exchange/xml_packet.h"
#include "scripts/script_run.h"
#include "scripts/script_splitter.h"
#include "session/connection.h"
#include "session/query.h"
#include "session/statement_words.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryFile>

#include <chrono>
#include <memory>

#include <unistd.h>

namespace {

// Names without dashes, shared by the option definitions and the lookups that read them back.
// takeExportFile spells "--export" itself, so a change to ExportName must be made there too.
const QString ExportName = QStringLiteral("export");
const QString SeparatorName = QStringLiteral("separator");
const QString QuoteName = QStringLiteral("quote");
const QString BomName = QStringLiteral("bom");
const QString Rfc4180Name = QStringLiteral("rfc4180");

// Every byte of the spooled rows to file descriptor 1, or ExportError.
void copyToStandardOutput(QTemporaryFile &spool)
{
    // The spool has just been written: buffered bytes must reach the file and the position must
    // return to the start before it can be read.
    if (!spool.flush() || !spool.seek(0))
        throw ExportError(QStringLiteral("Cannot read back the rows: %1").arg(spool.errorString()));
    QFile out;
    // DontCloseHandle leaves descriptor 1 open when this QFile is destroyed, so the rest of the
    // program can still use it.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        throw ExportError(
            QStringLiteral("Cannot write to standard output: %1").arg(out.errorString()));
    while (!spool.atEnd()) {
        const QByteArray block = spool.read(1 << 20);
        // An empty block before the end means a read error; without this check the loop would
        // never finish.
        if (block.isEmpty() && !spool.atEnd())
            throw ExportError(
                QStringLiteral("Cannot read back the rows: %1").arg(spool.errorString()));
        if (out.write(block) != block.size())
            throw ExportError(
                QStringLiteral("Cannot write to standard output: %1").arg(out.errorString()));
    }
    // QFile buffers its writes, so a full disk or a closed pipe may show up only here.
    if (!out.flush())
        throw ExportError(
            QStringLiteral("Cannot write to standard output: %1").arg(out.errorString()));
}

} // namespace

void addExportOptions(QCommandLineParser &parser)
{
    parser.addOptions(
        {QCommandLineOption(ExportName,
                            QStringLiteral("Write the result of the script's last row-returning "
                                           "statement to FILE as \"csv\" or \"xml\" (format and "
                                           "file: --export csv out.csv)."),
                            QStringLiteral("FORMAT")),
         QCommandLineOption(SeparatorName,
                            QStringLiteral("CSV separator: \",\" (default), \";\" or \"tab\"."),
                            QStringLiteral("CHAR")),
         QCommandLineOption(QuoteName,
                            QStringLiteral("CSV: quote strings, and other values that hold the "
                                           "separator or a double quote.")),
         QCommandLineOption(BomName, QStringLiteral("CSV: start with a UTF-8 byte order mark.")),
         QCommandLineOption(Rfc4180Name,
                            QStringLiteral("CSV: double the double quotes inside quoted cells."))});
}

// Works on a copy and returns it without the file name. Left in place, the name would count as a
// positional argument and be taken for CONNECTION or SCRIPT.
QStringList takeExportFile(QStringList arguments, QString &file)
{
    file.clear();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // The file follows the format: in "--export csv out.csv" it is two places after the
        // option, in "--export=csv out.csv" one place.
        qsizetype fileAt = -1;
        if (argument == QLatin1String("--export"))
            fileAt = i + 2;
        else if (argument.startsWith(QLatin1String("--export=")))
            fileAt = i + 1;
        if (fileAt < 0)
            continue;
        // With too few arguments the file stays empty, which readExportRequest reports once the
        // format has been accepted.
        if (fileAt < arguments.size())
            file = arguments.takeAt(fileAt);
        break;
    }
    return arguments;
}

ExportRequest readExportRequest(const QCommandLineParser &parser, const QString &file)
{
    ExportRequest request;
    const bool csvOptions = parser.isSet(SeparatorName) || parser.isSet(QuoteName)
                            || parser.isSet(BomName) || parser.isSet(Rfc4180Name);
    // Without --export the request stays inactive, and the CSV options are refused rather than
    // silently ignored.
    if (!parser.isSet(ExportName)) {
        if (csvOptions)
            request.error = QStringLiteral("--separator, --quote, --bom and --rfc4180 need "
                                           "--export csv FILE");
        return request;
    }
    // Set before the remaining checks, so a request can be active and carry an error at once;
    // callers must test error first.
    request.active = true;
    const QString format = parser.value(ExportName).toLower();
    if (format != QLatin1String("csv") && format != QLatin1String("xml")) {
        request.error = QStringLiteral("--export takes csv or xml, then the file name");
        return request;
    }
    request.xml = format == QLatin1String("xml");
    request.file = file;
    if (file.isEmpty()) {
        request.error = QStringLiteral("--export needs a file name after the format");
        return request;
    }
    if (request.xml && csvOptions) {
        request.error = QStringLiteral("--separator, --quote, --bom and --rfc4180 are for CSV");
        return request;
    }
    if (parser.isSet(SeparatorName)) {
        const QString separator = parser.value(SeparatorName);
        // Accepts the word in any case, or a backslash and the letter t as typed in a shell.
        // Otherwise a single character is needed, and not a double quote, CR or LF, since those
        // already delimit cells and lines in CSV.
        if (separator.compare(QLatin1String("tab"), Qt::CaseInsensitive) == 0
            || separator == QLatin1String("<TAB>") || separator == QLatin1String("\\t"))
            request.csv.separator = QLatin1Char('\t');
        else if (separator.size() == 1 && separator != QLatin1String("\"")
                 && separator != QLatin1String("\r") && separator != QLatin1String("\n"))
            request.csv.separator = separator.at(0);
        else
            request.error = QStringLiteral("--separator takes one character or \"tab\"");
    }
    request.csv.quoteStrings = parser.isSet(QuoteName);
    request.csv.byteOrderMark = parser.isSet(BomName);
    request.csv.doubleQuotes = parser.isSet(Rfc4180Name);
    return request;
}

// Returns 0 when the rows were delivered, 1 when a statement was refused or could not be opened or
// executed, and 2 for other handled errors or when no statement returned rows. The success line
// also goes through report, which keeps it out of rows sent to standard output.
int runExport(Connection &connection,
              QString script,
              const ExportRequest &request,
              const std::function<void(const QString &line)> &report)
{
    // A transaction the script leaves open is rolled back at the end, and says so, however
    // the run ends.
    struct OpenTransaction
    {
        Connection &connection;
        const std::function<void(const QString &line)> &report;
        ~OpenTransaction()
        {
            // An exception leaving a destructor would terminate the program, so a DbError from the
            // rollback is reported here instead.
            try {
                if (!connection.connected() || !connection.inTransaction())
                    return;
                const auto start = std::chrono::steady_clock::now();
                connection.rollback();
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                report(QStringLiteral("Transaction rolled back. Elapsed time: %1 s")
                           .arg(runSeconds(ms)));
            } catch (const DbError &error) {
                report(error.message());
            }
        }
    };

    // The file of the last row-returning statement so far; it replaces the file only when the
    // whole script has run.
    std::unique_ptr<ExportFile> file;
    // "-" is standard output, which cannot be replaced: the rows wait in a file of their own
    // until the script has run.
    const bool toStandardOutput = request.file == QLatin1String("-");
    // Only one of file and spool is ever filled, as toStandardOutput is fixed for the whole run;
    // the code after the loop relies on that to choose the delivery.
    std::unique_ptr<QTemporaryFile> spool;
    qint64 rows = 0;
    Query query(&connection);
    query.setStreamed(true);
    query.setBulk(true);
    const OpenTransaction openTransaction{connection, report};
    try {
        // A target that can never be written is refused before the script runs.
        ExportFile::checkTarget(request.file, connection.databaseFiles());
        ScriptSplitter splitter(std::move(script));
        while (std::optional<SqlStatement> statement = splitter.next()) {
            if (isBlank(statement->text))
                continue;
            // Reports with the statement's number and yields the exit status, so a caller can
            // write "return failed(...)". Returning here skips the delivery, so earlier results
            // are dropped.
            const auto failed = [&](const QString &message) {
                report(QStringLiteral("statement %1: %2").arg(statement->number).arg(message));
                return 1;
            };
            // The script's own transactions are its to begin and end; every other statement
            // is undone once it has run (ExportStatement), so the export changes nothing.
            const QString refusal = exportRefusal(statement->text, true);
            if (!refusal.isEmpty())
                return failed(refusal);
            ExportStatement run(connection);
            try {
                // BEGIN, COMMIT and the like are executed directly and skip run.open() and
                // run.finish(), so that their effect lasts for the statements that follow.
                if (transactionEffect(statement->text) != TransactionEffect::None) {
                    query.setSql(statement->text);
                    qint64 affected = 0;
                    query.execute(affected);
                    query.close();
                    continue;
                }
                // False means that the statement returned no rows: the result of an earlier
                // statement stays the one to export.
                if (!run.open(query, statement->text, true))
                    continue;
            } catch (const DbError &error) {
                // A DbError up to this point counts as the statement's own failure and gives 1.
                // One raised later, while rows are written, reaches the outer handler and gives 2.
                return failed(error.message());
            }
            QIODevice *device = nullptr;
            if (toStandardOutput) {
                // Assigning a new spool destroys the previous one, and QTemporaryFile removes its
                // file with it.
                spool = std::make_unique<QTemporaryFile>();
                if (!spool->open())
                    throw ExportError(QStringLiteral("Cannot hold the rows for standard output: %1")
                                          .arg(spool->errorString()));
                device = spool.get();
            } else {
                // The old object must go first: make_unique runs before the assignment, so
                // otherwise two ExportFile objects for the same path would exist at once.
                file.reset();
                // A FIFO or standard output gets only the result that is kept.
                file = std::make_unique<ExportFile>(request.file, connection.databaseFiles(), true);
                device = &file->device();
            }
            try {
                // Overwritten for each result: a script with two SELECTs of 5 and 3 rows ends with
                // 3, matching the rows that are delivered.
                rows = request.xml ? ExportDataSetToXML(query, *device)
                                   : WriteCSV(query, *device, request.csv);
            } catch (const ExportError &error) {
                throw ExportError(QStringLiteral("Cannot write the file %1: %2")
                                      .arg(request.file, error.message()));
            }
            // Comes after the writing, because the rows are read from the query while the file is
            // being filled.
            run.finish();
        }
    } catch (const SplitError &error) {
        // This return comes before the commit, so a script that cannot be split delivers nothing,
        // even if earlier statements returned rows.
        report(error.message());
        return 2;
    } catch (const DbError &error) {
        report(error.message());
        return 2;
    }
    // Both are empty only when no statement got as far as having its rows written.
    if (!file && !spool) {
        report(QStringLiteral("no statement of the script returns rows: nothing exported"));
        return 2;
    }
    try {
        if (spool)
            copyToStandardOutput(*spool);
        else
            file->commit();
    } catch (const DbError &error) {
        report(error.message());
        return 2;
    }
    // openTransaction is destroyed after this line, so a rollback message follows the row count.
    report(QStringLiteral("Exported rows: %1").arg(rows));
    return 0;
}
