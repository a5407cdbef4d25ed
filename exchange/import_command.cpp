/*
 * Runs one import from the command line. The arguments become an ImportRequest, a connection is
 * opened, and runImport moves the rows while the log callback prints entries to stdout. Option
 * values are checked before the connection is opened, the file's suffix after it. A CSV source is
 * opened, sniffed and paired with the table's columns here, and the same reader then goes on to
 * the engine; an XML file is passed by name only. The exit status is settled last, from the
 * interrupt, the state of the log output and the errors logged.
 */
#include "exchange/import_command.h"

#include "common/interrupt_cancel.h"
#include "exchange/csv_import_reader.h"
#include "exchange/csv_import_splitter.h"
#include "exchange/csv_sniffer.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/settings_store.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// False when the stream did not take the line (a full disk under a redirected log).
bool writeLine(FILE *to, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    // The stream may be buffered, so a full count does not prove that the bytes reached the file.
    // The log callback flushes after each line for that reason.
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to) == size_t(bytes.size());
}

// Reports on stderr, which keeps stdout for the import log, and returns 2 so that a caller can
// report and leave in one statement. Connection, file and log output errors end here too, not just
// wrong options.
int usage(const QString &text)
{
    writeLine(stderr, QStringLiteral("welkor-run: ") + text);
    return 2;
}

} // namespace

bool isImportCommand(const QStringList &arguments)
{
    for (const QString &a : arguments) {
        // The "=" is part of the test, so a longer option that merely begins the same way, such as
        // --import-x, does not match.
        if (a == QLatin1String("--import") || a.startsWith(QLatin1String("--import=")))
            return true;
    }
    return false;
}

// Works in stages that each leave with status 2 on failure. The request, the reader and the
// callbacks hold pointers or references to locals of this function, so those locals must outlive
// runImport.
int runImportCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Imports a CSV or XML dataset file into a table of the database "
                       "CONNECTION (or WELKOR_CONNECTION) and prints the import log."));
    const QCommandLineOption importOption(QStringLiteral("import"),
                                          QStringLiteral("The file to import (.csv or .xml)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption tableOption(
        QStringLiteral("table"), QStringLiteral("The target table."), QStringLiteral("NAME"));
    const QCommandLineOption schemaOption(QStringLiteral("schema"),
                                          QStringLiteral("The table's schema (default: none)."),
                                          QStringLiteral("SCHEMA"));
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("append, append-update (default) or update."),
        QStringLiteral("MODE"),
        QStringLiteral("append-update"));
    const QCommandLineOption separatorOption(
        QStringLiteral("separator"),
        QStringLiteral("The CSV separator, one character (default: detected from the first "
                       "line); \"tab\" for a tab."),
        QStringLiteral("S"));
    const QCommandLineOption onlyNullOption(QStringLiteral("only-null"),
                                            QStringLiteral("Update only null fields."));
    const QCommandLineOption noHeaderOption(
        QStringLiteral("no-header"),
        QStringLiteral("The first line is data; columns are assigned by position."));
    const QCommandLineOption headerOption(
        QStringLiteral("header"),
        QStringLiteral("The first line names the columns (default: sniffed)."));
    const QCommandLineOption encodingOption(
        QStringLiteral("encoding"),
        QStringLiteral("The file's encoding: utf-8, utf-16le, utf-16be, windows-1252, iso-8859-1 "
                       "or iso-8859-15 (default: sniffed)."),
        QStringLiteral("NAME"));
    const QCommandLineOption decimalOption(
        QStringLiteral("decimal"),
        QStringLiteral("The decimal mark of numbers, . or , (default: sniffed per column)."),
        QStringLiteral("MARK"));
    const QCommandLineOption dateOrderOption(
        QStringLiteral("date-order"),
        QStringLiteral("The order of dates written with . / or -: dmy, mdy or ymd (default: "
                       "sniffed per column)."),
        QStringLiteral("ORDER"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"),
        QStringLiteral("Read, convert and write every line as an import would, log what would be "
                       "refused, and keep nothing in the database."));
    const QCommandLineOption connectionFileOption(
        QStringLiteral("connection-file"),
        QStringLiteral("Read the connection string from the first line of FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds a write may wait (for a lock, say) before it is cancelled and the "
                       "import stops (default %1; 0: no limit).")
            .arg(Connection::CommandTimeoutSeconds),
        QStringLiteral("SECONDS"));
    parser.addOptions({importOption,
                       tableOption,
                       schemaOption,
                       modeOption,
                       separatorOption,
                       onlyNullOption,
                       noHeaderOption,
                       headerOption,
                       encodingOption,
                       decimalOption,
                       dateOrderOption,
                       dryRunOption,
                       connectionFileOption,
                       timeoutOption});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("CONNECTION"),
                                 QStringLiteral("Connection string."),
                                 QStringLiteral("[CONNECTION]"));
    // parse() only reports an error, where process() would end the program itself. It does not act
    // on --help either, hence the test below; showHelp() prints the text and exits with status 0.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    const QString file = parser.value(importOption);
    const QString table = parser.value(tableOption);
    if (file.isEmpty() || table.isEmpty())
        return usage(QStringLiteral("--import needs a FILE and --table NAME"));

    ImportRequest request;
    // A reference into the request: what is set through it is what runImport receives.
    CsvImportSetup &setup = request.setup;
    setup.fileName = file;
    setup.table = table;
    setup.schema = parser.value(schemaOption);
    setup.onlyNullFields = parser.isSet(onlyNullOption);
    // Without the option this is the declared default, append-update, so the chain needs no case
    // for a missing mode.
    const QString mode = parser.value(modeOption);
    if (mode == QLatin1String("append"))
        setup.mode = ImportMode::Append;
    else if (mode == QLatin1String("append-update"))
        setup.mode = ImportMode::AppendUpdate;
    else if (mode == QLatin1String("update"))
        setup.mode = ImportMode::Update;
    else
        return usage(QStringLiteral("--mode takes append, append-update or update"));

    QChar chosen;
    if (parser.isSet(separatorOption)) {
        // One UTF-16 unit below 128 is taken: ";" passes, while a typed backslash and t are two
        // characters and are refused, hence the word "tab". A quote or a line end would clash with
        // the CSV syntax itself.
        const QString s = parser.value(separatorOption);
        if (s == QLatin1String("tab"))
            chosen = QLatin1Char('\t');
        else if (s.size() == 1 && s[0].unicode() < 128 && s[0] != QLatin1Char('"')
                 && s[0] != QLatin1Char('\n') && s[0] != QLatin1Char('\r'))
            chosen = s[0];
        else
            return usage(QStringLiteral("--separator takes one ASCII character other than a "
                                        "quote or a line end, or \"tab\""));
    }

    CsvSniffChoices choices;
    choices.separator = chosen;
    if (parser.isSet(encodingOption)) {
        choices.encoding = csvEncodingFromName(parser.value(encodingOption));
        // An unknown name must be refused here: left empty, the choice would look like no option
        // at all and the encoding would be sniffed without a word.
        if (!choices.encoding)
            return usage(QStringLiteral("--encoding takes utf-8, utf-16le, utf-16be, "
                                        "windows-1252, iso-8859-1 or iso-8859-15"));
    }
    if (parser.isSet(decimalOption)) {
        const QString mark = parser.value(decimalOption);
        if (mark != QLatin1String(".") && mark != QLatin1String(","))
            return usage(QStringLiteral("--decimal takes . or ,"));
        choices.decimalMark = mark[0];
    }
    if (parser.isSet(dateOrderOption)) {
        choices.dateOrder = csvDateOrderFromName(parser.value(dateOrderOption));
        if (!choices.dateOrder)
            return usage(QStringLiteral("--date-order takes dmy, mdy or ymd"));
    }
    if (parser.isSet(headerOption) && parser.isSet(noHeaderOption))
        return usage(QStringLiteral("--header and --no-header exclude each other"));
    // The choice has three states: empty lets the sniffer decide, --header stores true and
    // --no-header stores false. One flag is enough to tell them apart because both together were
    // refused above.
    if (parser.isSet(headerOption) || parser.isSet(noHeaderOption))
        choices.header = parser.isSet(headerOption);
    request.dryRun = parser.isSet(dryRunOption);

    // The editor's setting, unless the option says otherwise.
    int timeout = 0;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        // toInt() gives 0 on failure, and 0 means no limit. Without the ok test, "30s" would
        // switch the timeout off.
        timeout = parser.value(timeoutOption).toInt(&ok);
        if (!ok || timeout < 0)
            return usage(QStringLiteral("--timeout takes a whole number of seconds, 0 or more"));
    } else {
        timeout = SettingsStore().readCommandTimeout();
    }

    QString connectionString;
    const QStringList positional = parser.positionalArguments();
    // The file comes before the CONNECTION argument, and the environment variable is read only
    // when neither is given.
    if (parser.isSet(connectionFileOption)) {
        QFile cf(parser.value(connectionFileOption));
        if (!cf.open(QIODevice::ReadOnly))
            return usage(QStringLiteral("cannot read the connection file %1: %2")
                             .arg(cf.fileName(), cf.errorString()));
        connectionString = CsvImportReader::firstLine(&cf);
    } else if (positional.size() == 1) {
        connectionString = positional[0];
    } else if (positional.isEmpty()) {
        connectionString = qEnvironmentVariable("WELKOR_CONNECTION");
    }
    // The count matters with --connection-file, where the string is already filled; otherwise two
    // arguments leave it empty and fail the first test.
    if (connectionString.trimmed().isEmpty() || positional.size() > 1)
        return usage(QStringLiteral("usage: welkor-run --import FILE --table NAME [options] "
                                    "CONNECTION"));

    Connection connection;
    connection.setConnectionString(connectionString);
    connection.setCommandTimeout(timeout);
    try {
        connection.open();
    } catch (const DbError &error) {
        return usage(error.message());
    }
    DriverConnection &db = connection.driver();

    TEventLog log;
    bool failed = false;
    int logError = 0; // the first reason the log could not be written
    log.onAdded = [&](int index) {
        const TEventLogRecord e = log.Get(index);
        // Kind 3 is the engine's KindError, logged for refused rows and for runs that stop or are
        // cancelled. A field value that does not convert is normally kind 2 and leaves the exit
        // status alone.
        failed = failed || e.Kind == 3;
        // Cleared first because a failed write need not set errno; EIO then stands in. Only the
        // first failure is kept, and it does not stop the import.
        errno = 0;
        if ((!writeLine(stdout, QString(3 * e.Level, QLatin1Char(' ')) + e.Text)
             || std::fflush(stdout) != 0)
            && logError == 0)
            logError = errno != 0 ? errno : EIO;
    };

    // The text after the last dot, compared without case. runImport chooses between CSV and XML by
    // the same test, so the two must stay in step.
    const QString suffix = QFileInfo(file).suffix();
    const bool csv = suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    // The engine takes no other names; the runner says so rather than import nothing quietly.
    if (!csv && suffix.compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return usage(QStringLiteral("--import reads a CSV file (.csv) or an XML dataset file "
                                    "(.xml), not %1")
                         .arg(file));
    if (!csv && request.dryRun)
        return usage(QStringLiteral("--dry-run reads CSV files only"));
    // The source is opened once and read in one pass: a pipe gives its lines only once.
    QFile in(file);
    // Stays null for XML. Declared after the file it reads from, so it is destroyed first.
    std::unique_ptr<CsvImportReader> reader;
    if (csv) {
        try {
            for (const FieldDef &f : db.columns(setup.schema, table))
                setup.targetFields.append(f.name);
            // Without a primary index keyFields stays empty: append still runs, while the engine
            // refuses the two modes that look rows up.
            for (const IndexDef &index : db.indexes(setup.schema, table)) {
                if (index.primary) {
                    setup.keyFields = index.fieldNames;
                    break;
                }
            }
        } catch (const DbError &error) {
            return usage(error.message());
        }
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return usage(QStringLiteral("cannot open %1: %2").arg(file, in.errorString()));
        reader = std::make_unique<CsvImportReader>(&in);
        // Holds only if sniffing throws; otherwise the sniffed result replaces it.
        request.firstLineIsHeader = choices.header.value_or(true);
        try {
            const CsvSniff sniff = sniffSource(*reader, choices);
            // What was decided comes first in the log.
            for (const QString &line : sniff.describe())
                log.Add(5, line, 0);
            // Given a reader, runImport does not look at the separator, the encoding or the header
            // flag; it needs them only when it opens the file itself. The header flag is still
            // used below.
            request.separator = sniff.separator;
            request.encoding = sniff.encoding;
            request.firstLineIsHeader = sniff.header;
            setup.cellFormats = sniff.cellFormats();
            // The header is the first record, so that a quoted name may hold the separator.
            qint64 line = 0;
            QString problem;
            // next() consumes the header, so the engine starts at the first data line. peek()
            // leaves the line in place, to be counted here and imported later.
            const CsvImportReader::Status status = request.firstLineIsHeader
                                                       ? reader->next(setup.header, line, problem)
                                                       : reader->peek(setup.header, line, problem);
            if (status == CsvImportReader::Status::BadLine)
                setup.headerProblem = problem;
        } catch (const std::exception &e) {
            // Not an exit: the engine logs this text as an error and imports nothing, so the
            // status becomes 1.
            setup.headerProblem = QString::fromLocal8Bit(e.what());
        }
        // Three cells become Column0, Column1 and Column2. The names must differ, since the engine
        // takes the first header entry equal to a source name: data such as 1;1 used as names
        // would send the first cell to both fields.
        if (!request.firstLineIsHeader) {
            for (int i = 0; i < setup.header.size(); ++i)
                setup.header[i] = QStringLiteral("Column%1").arg(i);
        }
        // Entry j is the source of target field j. By name, targets id, name, age and a header
        // Name;ID give ID, Name and no source for age; by position, the header's order is kept.
        setup.sourceColumns
            = initialSourceList(setup.targetFields, setup.header, request.firstLineIsHeader);
    }
    // Ctrl+C ends the import after the line being written and cancels a statement that
    // waits; the log then says how far it came. A second one ends the program at once.
    std::atomic<bool> cancel = false;
    request.cancel = &cancel;
    if (reader)
        reader->setCancel(&cancel);
    bool interrupted = false;
    {
        // The handler is in place only for the run, so its result is copied out before the block
        // ends.
        InterruptCancel interrupt([&] {
            // Set before the statement is cancelled: the engine checks the flag when a write
            // fails, and would otherwise take the cancelled statement for a refused row or try the
            // batch again.
            cancel = true;
            db.cancel();
        });
        runImport(db, log, request, reader.get());
        interrupted = interrupt.interrupted();
    }
    errno = 0;
    // ferror() also catches a failure that an earlier write left on the stream.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && logError == 0)
        logError = errno != 0 ? errno : EIO;
    // An interrupt outranks a log failure, which outranks refused rows. Status 2 from the log
    // check does not mean that nothing was imported, as rows may be committed by then.
    if (interrupted)
        return InterruptCancel::ExitStatus;
    if (logError != 0)
        return usage(QStringLiteral("cannot write the import log: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(logError))));
    return failed ? 1 : 0;
}
