#pragma once

#include <QString>
#include <QStringList>

// What the GUI program is asked to do by its command line. Arguments are read in order:
//   --help, -h          print the usage and end
//   --version, -v       print the version and end
//   FILE.sql            open the script in an SQL editor (several may be given)
//   FILE.udl            open the data link file's database
//   postgresql://...    open that connection string (also postgres://)
//   name=value;...      open that connection string
//   FILE                open the file when it is an SQLite database
// At most one database may be named. Paths are made absolute, so that a request handed to a
// running instance (which has a working folder of its own) means the same files.
struct StartRequest
{
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString connectionString; // "" when no database is named
    QStringList scripts;      // absolute paths
    QString error;            // for Action::Error: names the argument at fault
};

StartRequest parseStartArguments(const QStringList &arguments, const QString &workingFolder);

// The usage text for --help (lines end with LF).
QString startUsage(const QString &programName);

// Whether the file starts with the SQLite database header.
bool isSqliteDatabaseFile(const QString &path);

// A request as one message for a running instance, and back. The message holds the
// connection string and the script paths; "" decodes to a request without either.
QByteArray encodeStartRequest(const StartRequest &request);
StartRequest decodeStartRequest(const QByteArray &message);
