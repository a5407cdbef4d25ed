// welkor-run: runs an SQL script on a database without windows, through the same engine as the
// SQL editor, and prints what the editor's result buffer would hold.

#include "app/runner/option_hint.h"
#include "app/runner/run_export.h"
#include "common/interrupt_cancel.h"
#include "exchange/import_command.h"
#include "scripts/fd_input_device.h"
#include "scripts/query_history.h"
#include "scripts/run_outline.h"
#include "scripts/script_run.h"
#include "scripts/script_stream.h"
#include "scripts/split_error.h"
#include "scripts/stream_result_page.h"
#include "session/connection.h"
#include "session/connection_description.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/safe_file.h"
#include "session/settings_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exit statuses: 0 when the run went through, 1 when statements of the script failed, 2 when the
// run could not start or was broken off. ExitUsage is therefore wider than wrong options: a
// connection that does not open, output that cannot be written and an escaped exception end with
// it too.
constexpr int ExitFailedStatement = 1;
constexpr int ExitUsage = 2;

void printError(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("welkor-run: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// A script for --export is read whole: a larger one is refused rather than read until memory
// runs out (a file such as /dev/zero never ends). Other scripts are read while they run.
constexpr qint64 MaxScriptBytes = qint64(1) << 30;
// A connection file: far more than any connection string needs; a longer one is refused, not cut.
constexpr qint64 MaxConnectionBytes = qint64(1) << 20;

// strerror answers in the locale's encoding, hence fromLocal8Bit. Callers pass errno straight in,
// before a later call can change it.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads at most limit + 1 bytes from fd, so that the caller can tell a file over the limit.
// Returns std::nullopt when it is over, else "" or the text of a read error. Allocation
// failure raises std::bad_alloc.
std::optional<QString> readBounded(int fd, qint64 limit, QByteArray &bytes)
{
    // Only for a regular file does st_size announce the length. Pipes and devices, or a failing
    // fstat, go through the block loop, where the limit is checked as the bytes arrive.
    struct stat info = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size > limit)
        return std::nullopt; // too large, known without reading
    // Filled blocks, joined once at the end: a stream of unknown length is never copied while
    // it grows.
    std::vector<QByteArray> blocks;
    qint64 total = 0;
    // One byte more than the size lets a single block also meet the end of the file: a 100-byte
    // file gets a 101-byte block, read returns 100 and then 0, and the block is handed over
    // without a join. A file that grew meanwhile, or that reports size 0 yet has content, fills
    // this block and goes on in 8 MiB ones.
    qsizetype blockSize = regular ? qsizetype(info.st_size) + 1 : qsizetype(8) << 20;
    for (bool end = false; !end;) {
        if (total > limit)
            return std::nullopt;
        // The block is capped at what is left plus one byte. With a limit of 1 MiB and total at
        // exactly 1 MiB it is 1 byte long: if that byte arrives, total passes the limit and the
        // file is refused; if not, the file just fits.
        QByteArray block(qsizetype(std::min<qint64>(blockSize, limit + 1 - total)),
                         Qt::Uninitialized);
        qsizetype filled = 0;
        // read may return less than asked, as it does on pipes, so a block is filled in several
        // calls; only a return of 0 means the end.
        while (filled < block.size()) {
            const ssize_t got = ::read(fd, block.data() + filled, size_t(block.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return systemError(errno);
            if (got == 0) {
                end = true;
                break;
            }
            filled += got;
        }
        block.truncate(filled);
        total += filled;
        blocks.push_back(std::move(block));
        blockSize = qsizetype(8) << 20;
    }
    if (total > limit)
        return std::nullopt;
    // The loop has run at least once, so an empty file also comes here, with one empty block.
    if (blocks.size() == 1) {
        bytes = std::move(blocks.front());
        return QString();
    }
    bytes.reserve(qsizetype(total));
    for (QByteArray &block : blocks) {
        bytes += block;
        block = QByteArray();
    }
    return QString();
}

// The bytes of a file ("-" or empty: standard input), or an error already printed.
std::optional<QByteArray>
readFile(const QString &path, const QString &what, qint64 limit, const QString &limitText)
{
    const bool standardInput = path.isEmpty() || path == QLatin1String("-");
    const QString name = standardInput ? QStringLiteral("(standard input)") : path;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            printError(
                QStringLiteral("cannot read the %1 %2: %3").arg(what, name, systemError(errno)));
            return std::nullopt;
        }
    }
    QByteArray bytes;
    // Three outcomes share this variable: nullopt means over the limit, an empty string success,
    // and any other text the failure to print.
    std::optional<QString> error;
    // bad_alloc is caught here so that the descriptor is closed below in this case as well, and a
    // huge file ends in a message naming it.
    try {
        error = readBounded(fd, limit, bytes);
    } catch (const std::bad_alloc &) {
        error = QStringLiteral("not enough memory to hold it");
    }
    if (!standardInput)
        ::close(fd);
    if (!error) {
        printError(QStringLiteral("the %1 %2 is larger than %3, the most welkor-run reads")
                       .arg(what, name, limitText));
        return std::nullopt;
    }
    if (!error->isEmpty()) {
        printError(QStringLiteral("cannot read the %1 %2: %3").arg(what, name, *error));
        return std::nullopt;
    }
    return bytes;
}

// The script as text (UTF-8); the raw bytes are gone when it returns.
std::optional<QString> readScript(const QString &path)
{
    std::optional<QByteArray> bytes
        = readFile(path, QStringLiteral("script"), MaxScriptBytes, QStringLiteral("1 GiB"));
    if (!bytes)
        return std::nullopt;
    try {
        // QString stores UTF-16, so ASCII text takes twice its file size: a 1 GiB script needs 2
        // GiB more while the bytes still exist. Running out of memory is therefore handled here a
        // second time, after readFile has succeeded.
        QString text = QString::fromUtf8(*bytes);
        *bytes = QByteArray();
        return text;
    } catch (const std::bad_alloc &) {
        printError(QStringLiteral("cannot read the script: not enough memory to hold it"));
        return std::nullopt;
    }
}

// The script to read while it runs: the file, or standard input for "-" or none. What is not a
// regular file (a pipe, a terminal, a FIFO) is read as it comes, so that its statements run
// while it is fed.
struct ScriptInput
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<FdInputDevice> stream;
    QIODevice &device() { return stream ? static_cast<QIODevice &>(*stream) : *file; }
};

// Null, with the error printed, when it cannot be opened.
std::unique_ptr<ScriptInput> openScript(const QString &path)
{
    auto input = std::make_unique<ScriptInput>();
    input->file = std::make_unique<QFile>();
    QFile &file = *input->file;
    const bool standardInput = path.isEmpty() || path == QLatin1String("-");
    if (standardInput) {
        if (!file.open(STDIN_FILENO, QIODevice::ReadOnly)) {
            printError(QStringLiteral("cannot read the script (standard input): %1")
                           .arg(file.errorString()));
            return nullptr;
        }
    } else {
        file.setFileName(path);
        struct stat info = {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            printError(
                QStringLiteral("cannot read the script %1: %2").arg(path, systemError(EISDIR)));
            return nullptr;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            printError(
                QStringLiteral("cannot read the script %1: %2").arg(path, file.errorString()));
            return nullptr;
        }
    }
    struct stat opened = {};
    if (::fstat(file.handle(), &opened) == 0 && !S_ISREG(opened.st_mode))
        input->stream = std::make_unique<FdInputDevice>(file.handle());
    return input;
}

// The first line of a connection file (UTF-8, a BOM and the line end dropped).
std::optional<QString> readConnectionFile(const QString &path)
{
    const QString what = QStringLiteral("connection file");
    // An empty path or "-" would make readFile take standard input, which is left for the script.
    if (path.isEmpty() || path == QLatin1String("-")) {
        printError(QStringLiteral("--connection-file needs a file name"));
        return std::nullopt;
    }
    std::optional<QByteArray> bytes
        = readFile(path, what, MaxConnectionBytes, QStringLiteral("1 MiB"));
    if (!bytes)
        return std::nullopt;
    QByteArray line = *bytes;
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    // Stops at whichever of CR and LF comes first, so a file with CR LF line ends leaves no CR at
    // the end of the connection string.
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == '\n' || line.at(i) == '\r') {
            line.truncate(i);
            break;
        }
    }
    const QString text = QString::fromUtf8(line);
    // Trimming is for the test only; the string is returned with its spaces. A blank first line is
    // refused even if later lines hold text.
    if (text.trimmed().isEmpty()) {
        printError(QStringLiteral("the connection file %1 holds no connection string").arg(path));
        return std::nullopt;
    }
    return text;
}

// The import's own options (--import FILE runs the import instead of a script): listed by
// --help, and refused with a word on --import when given without it.
QList<QCommandLineOption> importOptions()
{
    return {
        QCommandLineOption(QStringLiteral("import"),
                           QStringLiteral("Import the CSV or XML dataset FILE into the table "
                                          "--table NAME instead of running a script."),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("table"),
                           QStringLiteral("Import: the target table."),
                           QStringLiteral("NAME")),
        QCommandLineOption(QStringLiteral("schema"),
                           QStringLiteral("Import: the table's schema (default: none)."),
                           QStringLiteral("SCHEMA")),
        QCommandLineOption(QStringLiteral("mode"),
                           QStringLiteral("Import: append, append-update (default) or update."),
                           QStringLiteral("MODE")),
        QCommandLineOption(QStringLiteral("only-null"),
                           QStringLiteral("Import: update only null fields.")),
        QCommandLineOption(
            QStringLiteral("no-header"),
            QStringLiteral("Import: the first line is data; columns go by position.")),
    };
}

} // namespace

static int runMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("welkor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WELKOR_VERSION));
    // --import runs the import engine instead of a script.
    if (isImportCommand(QCoreApplication::arguments()))
        return runImportCommand(QCoreApplication::arguments());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the SQL script SCRIPT (standard input when absent or \"-\") on the "
        "database CONNECTION and prints the result buffer's lines. Every local user can "
        "see a program's arguments: give a password with --connection-file or "
        "WELKOR_CONNECTION instead."));
    const QCommandLineOption columnOption(QStringLiteral("column"),
                                          QStringLiteral("Print rows in the column format."));
    const QCommandLineOption onlyErrorsOption(QStringLiteral("only-errors"),
                                              QStringLiteral("List only rows with data errors."));
    const QCommandLineOption extendBlobOption(QStringLiteral("extend-blob"),
                                              QStringLiteral("Print BLOB fields 128 wide."));
    const QCommandLineOption stopOnErrorOption(QStringLiteral("stop-on-error"),
                                               QStringLiteral("Stop after a failing statement."));
    const QCommandLineOption historyOption(
        QStringLiteral("history"),
        QStringLiteral("Record successful statements in the query history file."));
    const QCommandLineOption crlfOption(QStringLiteral("crlf"),
                                        QStringLiteral("End output lines with CR LF."));
    const QCommandLineOption connectionFileOption(
        QStringLiteral("connection-file"),
        QStringLiteral("Read the connection string from the first line of FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds a statement may run before it is cancelled (default: no limit, "
                       "as psql and sqlite3; 0: no limit)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption rerunOption(
        QStringLiteral("rerun-failed"),
        QStringLiteral("Write the statements that fail into FILE, a script that runs them again."),
        QStringLiteral("FILE"));
    parser.addOptions({columnOption,
                       onlyErrorsOption,
                       extendBlobOption,
                       stopOnErrorOption,
                       historyOption,
                       crlfOption,
                       connectionFileOption,
                       timeoutOption,
                       rerunOption});
    addExportOptions(parser);
    const QList<QCommandLineOption> importOnly = importOptions();
    parser.addOptions(importOnly);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("CONNECTION"),
        QStringLiteral("Connection string, e.g. \"Data Source=file.db\". Left out with "
                       "--connection-file, or when WELKOR_CONNECTION holds the string and "
                       "only SCRIPT is given."),
        QStringLiteral("[CONNECTION]"));
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
                                 QStringLiteral("Script file; \"-\" or absent: standard input."),
                                 QStringLiteral("[SCRIPT]"));

    QString exportFile;
    if (!parser.parse(takeExportFile(QCoreApplication::arguments(), exportFile))) {
        QString text = parser.errorText();
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Every option the help lists, to find the one meant.
            static const QRegularExpression listed(QStringLiteral("--([a-z0-9][a-z0-9-]*)"));
            QStringList known;
            for (const QRegularExpressionMatch &match : listed.globalMatch(parser.helpText()))
                known.append(match.captured(1));
            const QString hint = nearestOption(unknown.constFirst(), known);
            if (!hint.isEmpty())
                text += QStringLiteral(" Did you mean %1?").arg(hint);
        }
        printError(text);
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    for (const QCommandLineOption &option : importOnly) {
        if (parser.isSet(option)) {
            printError(QStringLiteral("--%1 needs --import FILE: it belongs to an import")
                           .arg(option.names().constFirst()));
            return ExitUsage;
        }
    }

    // Where the connection comes from decides what the arguments are: --connection-file, then
    // two arguments (CONNECTION SCRIPT), then WELKOR_CONNECTION, then one argument (CONNECTION).
    const QStringList arguments = parser.positionalArguments();
    const QString environmentConnection = qEnvironmentVariable("WELKOR_CONNECTION");
    std::optional<QString> connectionString;
    QString scriptPath;
    if (parser.isSet(connectionFileOption)) {
        if (arguments.size() > 1) {
            printError(QStringLiteral("with --connection-file give only SCRIPT, no CONNECTION"));
            return ExitUsage;
        }
        connectionString = readConnectionFile(parser.value(connectionFileOption));
        if (!connectionString)
            return ExitUsage;
        scriptPath = arguments.value(0);
    } else if (arguments.size() == 2
               || (arguments.size() == 1 && environmentConnection.isEmpty())) {
        connectionString = arguments.at(0);
        scriptPath = arguments.value(1);
    } else if (arguments.size() < 2 && !environmentConnection.isEmpty()) {
        connectionString = environmentConnection;
        scriptPath = arguments.value(0);
    } else {
        printError(QStringLiteral("usage: welkor-run [options] CONNECTION [SCRIPT], "
                                  "welkor-run [options] --connection-file FILE [SCRIPT] or "
                                  "WELKOR_CONNECTION=... welkor-run [options] [SCRIPT]"));
        return ExitUsage;
    }

    const ExportRequest exportRequest = readExportRequest(parser, exportFile);
    if (!exportRequest.error.isEmpty()) {
        printError(exportRequest.error);
        return ExitUsage;
    }

    // No limit unless the option sets one: a long migration step must not be cut short (the
    // editor keeps its own setting).
    int timeout = 0;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        timeout = parser.value(timeoutOption).toInt(&ok);
        if (!ok || timeout < 0) {
            printError(QStringLiteral("--timeout takes a whole number of seconds, 0 or more"));
            return ExitUsage;
        }
    }

    // Checked before anything runs; the script being read is no place for it.
    const QString rerunPath = parser.value(rerunOption);
    SafeFileOptions rerunFileOptions;
    if (parser.isSet(rerunOption)) {
        if (!scriptPath.isEmpty() && scriptPath != QLatin1String("-"))
            rerunFileOptions.refusedTargets.append(scriptPath);
        rerunFileOptions.refusedReason = QStringLiteral("%1 is the script being run");
        try {
            SafeFile::checkTarget(rerunPath, rerunFileOptions);
        } catch (const FileWriteError &error) {
            printError(error.message());
            return ExitUsage;
        }
    }

    // An export holds its one statement; a run reads its script as it goes.
    std::optional<QString> script;
    std::unique_ptr<ScriptInput> scriptFile;
    if (exportRequest.active) {
        script = readScript(scriptPath);
        if (!script)
            return ExitUsage;
    } else {
        scriptFile = openScript(scriptPath);
        if (!scriptFile)
            return ExitUsage;
    }

    // With --history the data module keeps the history lines, as in the editor.
    const bool recordHistory = parser.isSet(historyOption);
    std::unique_ptr<Tdm_welk_Main> dm;
    Connection plainConnection;
    Connection *connection = &plainConnection;
    std::unique_ptr<QueryHistory> history;
    QString description;
    if (recordHistory) {
        dm = std::make_unique<Tdm_welk_Main>(defaultHistoryPath());
        connection = &dm->Database;
        history = std::make_unique<QueryHistory>(dm->HistoryList, dm->historyPath());
        description = DescribeConnection(describedConnectionString(*connectionString),
                                         dm->ConnectionProperties);
        dm->ConnectionDescription = description;
    }
    connection->setConnectionString(*connectionString);
    connection->setCommandTimeout(timeout);
    try {
        connection->open();
    } catch (const DbError &error) {
        printError(error.message());
        return ExitUsage;
    }

    if (exportRequest.active)
        return runExport(*connection, std::move(*script), exportRequest, printError);

    RunOptions options;
    options.render.columnFormat = parser.isSet(columnOption);
    options.render.onlyErrors = parser.isSet(onlyErrorsOption);
    options.render.extendBlob = parser.isSet(extendBlobOption);
    options.stopOnError = parser.isSet(stopOnErrorOption);

    ScriptRun::Hooks hooks;
    if (history) {
        hooks.history = [&](const QString &sql, qint64 rows, qint64 ms) {
            history->add(sql, rows, ms, description);
        };
    }

    // Only the failed statements are kept, so the run's memory stays that of one statement.
    std::vector<SqlStatement> failed;
    if (parser.isSet(rerunOption)) {
        auto current = std::make_shared<SqlStatement>();
        hooks.statementStarted = [current](const SqlStatement &statement) {
            *current = statement;
        };
        hooks.statementEnded = [current, &failed](const StatementOutcome &outcome) {
            if (outcome.status == StatementStatus::Failed)
                failed.push_back(std::move(*current));
            *current = SqlStatement();
        };
    }

    StreamResultPage page(STDOUT_FILENO, STDERR_FILENO, parser.isSet(crlfOption));
    ScriptRun run(*connection, page, options, std::move(hooks));
    std::optional<QString> escaped;
    // Ctrl+C cancels the statement; a second one ends the program at once.
    InterruptCancel interrupt([&run] { run.stop(); });
    try {
        ScriptStream stream(scriptFile->device());
        stream.setBeforeWait([&page] { page.flush(); });
        run.run(stream);
    } catch (const SplitError &error) {
        escaped = error.message();
    } catch (const DbError &error) {
        escaped = error.message();
    } catch (const std::exception &error) {
        escaped = QString::fromLocal8Bit(error.what());
    }

    // Like closing an editor window whose question is answered "No".
    QString closeError;
    try {
        endTransactionOnClose(*connection, page, 1, [](const QString &) { return false; });
    } catch (const DbError &error) {
        closeError = error.message();
    }
    QString rerunError;
    if (parser.isSet(rerunOption)) {
        try {
            writeFileSafely(rerunPath, RunOutline::asScript(failed).toUtf8(), rerunFileOptions);
        } catch (const FileWriteError &error) {
            rerunError = error.message();
        }
    }
    QString historyError;
    if (history) {
        history->flush();
        historyError = history->writeError();
    }

    int status = run.errorCount() > 0 ? ExitFailedStatement : 0;
    QStringList problems;
    if (escaped)
        problems.append(*escaped);
    if (!closeError.isEmpty())
        problems.append(closeError);
    if (!historyError.isEmpty())
        problems.append(historyError);
    if (!rerunError.isEmpty())
        problems.append(rerunError);
    if (!page.flush())
        problems.append(QStringLiteral("cannot write the output"));
    for (const QString &problem : std::as_const(problems)) {
        page.writeError(QStringLiteral("welkor-run: ") + problem);
        status = ExitUsage;
    }
    if (interrupt.interrupted() && !run.cancelled())
        page.writeError(QStringLiteral("Cancelled."));
    page.writeError(page.runStatus());
    return interrupt.interrupted() ? InterruptCancel::ExitStatus : status;
}

int main(int argc, char **argv)
{
    // Whatever escapes ends the run with a message and status 2, never with an abort.
    try {
        return runMain(argc, argv);
    } catch (const std::bad_alloc &) {
        printError(QStringLiteral("not enough memory"));
    } catch (const std::exception &error) {
        printError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        printError(QStringLiteral("unexpected error"));
    }
    return ExitUsage;
}
