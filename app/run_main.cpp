// welkor-run: runs an SQL script on a database without windows, through the same engine as the
// SQL editor, and prints what the editor's result buffer would hold.

#include "scripts/query_history.h"
#include "scripts/script_run.h"
#include "scripts/split_error.h"
#include "scripts/stream_result_page.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "shell/connection_description.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

constexpr int ExitFailedStatement = 1;
constexpr int ExitUsage = 2;

void printError(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("welkor-run: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// The script as text (UTF-8); the raw bytes are gone when it returns.
std::optional<QString> readScript(const QString &path)
{
    QFile file;
    bool opened = false;
    const bool standardInput = path.isEmpty() || path == QLatin1String("-");
    const QString name = standardInput ? QStringLiteral("(standard input)") : path;
    if (standardInput) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        printError(QStringLiteral("cannot read the script %1: %2").arg(name, file.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        printError(QStringLiteral("cannot read the script %1: %2").arg(name, file.errorString()));
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("welkor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WELKOR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the SQL script SCRIPT (standard input when absent or \"-\") on the "
                       "database CONNECTION and prints the result buffer's lines."));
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
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"),
        QStringLiteral("Seconds a statement may run before it is cancelled (default %1; 0: no "
                       "limit).")
            .arg(Connection::CommandTimeoutSeconds),
        QStringLiteral("SECONDS"));
    parser.addOptions({columnOption,
                       onlyErrorsOption,
                       extendBlobOption,
                       stopOnErrorOption,
                       historyOption,
                       crlfOption,
                       timeoutOption});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("CONNECTION"),
        QStringLiteral("Connection string, e.g. \"Data Source=file.db\"."));
    parser.addPositionalArgument(QStringLiteral("SCRIPT"),
                                 QStringLiteral("Script file; \"-\" or absent: standard input."),
                                 QStringLiteral("[SCRIPT]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText());
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty() || arguments.size() > 2) {
        printError(QStringLiteral("usage: welkor-run [options] CONNECTION [SCRIPT]"));
        return ExitUsage;
    }

    int timeout = Connection::CommandTimeoutSeconds;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        timeout = parser.value(timeoutOption).toInt(&ok);
        if (!ok || timeout < 0) {
            printError(QStringLiteral("--timeout takes a whole number of seconds, 0 or more"));
            return ExitUsage;
        }
    }

    const std::optional<QString> script = readScript(arguments.value(1));
    if (!script)
        return ExitUsage;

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
        description = DescribeConnection(arguments.at(0), dm->ConnectionProperties);
        dm->ConnectionDescription = description;
    }
    connection->setConnectionString(arguments.at(0));
    connection->setCommandTimeout(timeout);
    try {
        connection->open();
    } catch (const DbError &error) {
        printError(error.message());
        return ExitUsage;
    }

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

    StreamResultPage page(STDOUT_FILENO, STDERR_FILENO, parser.isSet(crlfOption));
    ScriptRun run(*connection, page, options, std::move(hooks));
    std::optional<QString> escaped;
    try {
        run.run(*script);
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
    if (history)
        history->flush();

    int status = run.errorCount() > 0 ? ExitFailedStatement : 0;
    QStringList problems;
    if (escaped)
        problems.append(*escaped);
    if (!closeError.isEmpty())
        problems.append(closeError);
    if (!page.flush())
        problems.append(QStringLiteral("cannot write the output"));
    for (const QString &problem : std::as_const(problems)) {
        page.writeError(QStringLiteral("welkor-run: ") + problem);
        status = ExitUsage;
    }
    page.writeError(page.runStatus());
    return status;
}
