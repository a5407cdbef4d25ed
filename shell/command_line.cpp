/*
 * Turns the program's arguments into a StartRequest: at most one database, held as a connection
 * string, and a list of script paths. parseStartArguments() takes the arguments in order and stops
 * at the first help or version option or the first error. Files are resolved to absolute paths and
 * sorted by suffix or content. encodeStartRequest() and decodeStartRequest() carry the database
 * and scripts as bytes from one running instance to another, and must agree on stream version and
 * field order.
 */
#include "shell/command_line.h"

#include "session/connection_string.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool hasSuffix(const QString &argument, const char *suffix)
{
    return argument.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

bool isUri(const QString &argument)
{
    return argument.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || argument.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// "name=value" before any path separator: a connection string, not a file name.
bool looksLikeConnectionString(const QString &argument)
{
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    // A leading "=" leaves no name before it, so such an argument is treated as a file.
    if (eq <= 0)
        return false;
    const qsizetype slash = argument.indexOf(QLatin1Char('/'));
    // "Data Source=/tmp/a.db" has "=" at 11 and the slash at 12, so it is a connection string.
    // "./a=b.db" has the slash at 1 and "=" at 3, so it is a file; a plain "a=b.db" needs the "./"
    // to be taken as one.
    return slash < 0 || slash > eq;
}

QString pairString(const char *name, const QString &value)
{
    QString text = joinConnectionString({{QLatin1String(name), value}});
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

// Starts from an empty request, so a database or scripts gathered before the failure are not
// carried along.
StartRequest failed(QString message)
{
    StartRequest request;
    request.action = StartRequest::Action::Error;
    request.error = std::move(message);
    return request;
}

} // namespace

bool isSqliteDatabaseFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // The explicit size matters: 15 characters plus the terminator. Built from the literal alone,
    // the array would end before the NUL.
    static const QByteArray header("SQLite format 3", 16); // with its NUL
    // A file shorter than 16 bytes yields a shorter array and compares unequal, so an empty file
    // is not taken for a database.
    return file.read(header.size()) == header;
}

StartRequest parseStartArguments(const QStringList &arguments, const QString &workingFolder)
{
    StartRequest request;
    const QDir here(workingFolder);
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        // Lets a file whose name begins with "-" be given after "--". A second "--" is then an
        // ordinary file name.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is not an option and goes on to be looked up as a file.
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Because arguments are handled in order, a missing file named before --help is
            // reported instead of the help.
            if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
                request.action = StartRequest::Action::Help;
                return request;
            }
            if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
                request.action = StartRequest::Action::Version;
                return request;
            }
            return failed(QStringLiteral("Unknown option: %1 (see --help).")
                              .arg(messageExcerpt(argument, 80)));
        }
        QString database;
        // A URI needs its own test: its slashes come before any "=", so the second test would
        // reject it and it would be looked up as a file.
        if (isUri(argument) || looksLikeConnectionString(argument)) {
            database = argument;
        } else {
            const QString path = QDir::cleanPath(here.absoluteFilePath(argument));
            const QFileInfo info(path);
            // The suffix decides before the content is read, so an SQLite database named "x.sql"
            // is listed as a script.
            if (hasSuffix(argument, ".sql")) {
                if (!info.isFile())
                    return failed(QStringLiteral("The script %1 cannot be found.").arg(path));
                request.scripts.append(path);
                continue;
            }
            if (!info.exists())
                return failed(QStringLiteral("The file %1 cannot be found.").arg(path));
            // Data link files go by suffix, SQLite databases by their header, so a database may
            // have any other extension or none.
            if (hasSuffix(argument, ".udl"))
                database = pairString("FILE NAME", path);
            else if (isSqliteDatabaseFile(path))
                database = pairString("Data Source", path);
            else
                return failed(QStringLiteral("%1 is neither an SQLite database, a data link file "
                                             "(.udl) nor a script (.sql).")
                                  .arg(path));
        }
        // Naming the same database twice fails too; scripts have no such limit.
        if (!request.connectionString.isEmpty())
            return failed(QStringLiteral("Only one database can be opened at a time."));
        request.connectionString = database;
    }
    return request;
}

QString startUsage(const QString &programName)
{
    // The options and file kinds listed here repeat what parseStartArguments() accepts, so a
    // change there has to be made here as well.
    return QStringLiteral(
               "Usage: %1 [options] [DATABASE] [SCRIPT.sql...]\n"
               "A desktop administration tool for SQL databases.\n"
               "\n"
               "DATABASE is an SQLite database file, a data link file (.udl), a connection\n"
               "string (\"Data Source=shop.db\", \"Driver={PostgreSQL Unicode};Server=...\") or a\n"
               "postgresql:// URI. Each SCRIPT.sql opens in an SQL editor. When Welkor runs\n"
               "already, the files open in the running window.\n"
               "\n"
               "Options:\n"
               "  -h, --help     show this text and end\n"
               "  -v, --version  show the version and end\n"
               "\n"
               "Scripts without windows: welkor-run --help\n")
        .arg(programName);
}

QByteArray encodeStartRequest(const StartRequest &request)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // Pinned so that two instances built with different Qt releases read the same layout;
    // decodeStartRequest() sets the same version.
    out.setVersion(QDataStream::Qt_6_4);
    // Action and error are not sent: a help, version or error request would arrive with the
    // default action, so it has to be dealt with before encoding.
    out << request.connectionString << request.scripts;
    return message;
}

StartRequest decodeStartRequest(const QByteArray &message)
{
    StartRequest request;
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_6_4);
    in >> request.connectionString >> request.scripts;
    // A message that is empty or cut short leaves the stream in an error state; whatever was read
    // until then is dropped with the request.
    if (in.status() != QDataStream::Ok)
        return failed(QStringLiteral("The request of another Welkor could not be read."));
    return request;
}
