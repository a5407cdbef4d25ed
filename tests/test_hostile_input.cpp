// Hostile input through welkor-run on each back end. Whatever a case does, the table keeps its
// rows, no password shows in any output, file name or file, and the runner never aborts.

#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/run_welkor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

// gtest finds PrintTo by argument-dependent lookup, which for a QString searches the global
// namespace, so this one must stay outside the unnamed namespace below. Without it a failed
// comparison would not show the string as readable text.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// One bit for each back end, so that a case can name several: Pg is 4 | 8 = 12, Sqlite 1 | 2 = 3,
// All 15. A new back end needs the next free bit, a place in All and a row in backendUses.
enum Backends : unsigned {
    Native = 1,
    Odbc = 2,
    PgOdbc = 4,
    PgNative = 8,
    Pg = PgOdbc | PgNative,
    Sqlite = Native | Odbc,
    OdbcStrings = Odbc | PgOdbc,
    All = Native | Odbc | Pg,
};

enum class Source { Argument, File, Environment };

constexpr int Quick = 5; // seconds: these once blocked for good
constexpr int Slow = 120;

// In scripts and connections: %c the back end's connection string (password included), %d the
// test's folder, %t the table.
struct HostileCase
{
    // Becomes the first half of the gtest name, so it may hold only letters, digits and
    // underscores, and must be unique in the table.
    const char *name;
    unsigned backends;
    // Bytes, not text, because a script may hold a NUL.
    QByteArray script;
    QString connection;
    Source source;
    int exit;
    const char *message; // in the output or the errors
    // Serves twice: as the limit given to the runner's process and as the bound on the time
    // measured.
    int seconds;
};

// Must stay above hostileCases: both are initialized at run time, in the order they are defined
// here, and the table copies this string.
const QString C = QStringLiteral("%c");

// N counts the literal's closing zero, hence N - 1. Converting from a plain const char * would
// stop at the first NUL and leave "delete from %t" of the first case's script.
template<std::size_t N>
QByteArray bytes(const char (&text)[N]) // keeps a NUL inside the literal
{
    return QByteArray(text, N - 1);
}

// Where a script carries "delete from %t", a run that went ahead after all would change the
// listing compared at the end. The positions in the messages count from 1: in "Data Source='" the
// quote is character 13, in "Driver={" the brace is character 8. Scripts must not use %c, since
// the script files are searched for passwords too.
const HostileCase hostileCases[] = {
    {"NulInStatement",
     All,
     bytes("delete from %t\0 where id = 1;\n"),
     C,
     Source::Argument,
     1,
     "NUL character",
     Slow},
    {"CopyFromStdin", Pg, "COPY %t FROM STDIN;\n", C, Source::Argument, 1, "COPY", Quick},
    {"PsqlMetaCommand",
     All,
     "\\c other\ndelete from %t;\n",
     C,
     Source::Argument,
     1,
     "meta-command",
     Quick},
    {"UnterminatedQuoteWithPassword",
     Native,
     "create table x(a); delete from %t;\n",
     QStringLiteral("Data Source='%d/q;Password=secret1"),
     Source::Argument,
     2,
     "quote ' at position 13 is never closed",
     Slow},
    {"UnterminatedBraceWithPassword",
     Odbc,
     "delete from %t;\n",
     QStringLiteral("Driver={NoSuchDriver;Pwd=secret2"),
     Source::Argument,
     2,
     "brace { at position 8 is never closed",
     Slow},
    {"OdbcStringOverSixteenBits",
     OdbcStrings,
     "delete from %t;\n",
     C + QStringLiteral(";Padding=") + QString(33'000, QLatin1Char('x')),
     Source::Argument,
     2,
     "at most 32767",
     Slow},
    {"DataLinkFifo",
     Native,
     "delete from %t;\n",
     QStringLiteral("FILE NAME=%d/fifo"),
     Source::Argument,
     2,
     "not a regular file",
     Quick},
    {"DataLinkFolder",
     Native,
     "delete from %t;\n",
     QStringLiteral("FILE NAME=%d"),
     Source::Argument,
     2,
     "is a folder",
     Quick},
    {"ConnectionFile",
     All,
     "select id, v from %t order by id;\n",
     C,
     Source::File,
     0,
     "2 row(s) fetched",
     Slow},
    {"ConnectionEnvironment",
     All,
     "select id, v from %t order by id;\n",
     C,
     Source::Environment,
     0,
     "2 row(s) fetched",
     Slow},
    {"UnclosedDollarQuote",
     Pg,
     "create function %t_f() returns int as $$ begin delete from %t; return 1; end;\n",
     C,
     Source::Argument,
     2,
     "No end quote ($$)",
     Slow},
    {"UnclosedTriggerBody",
     Sqlite,
     "create trigger %t_tr after insert on %t begin delete from %t;\n",
     C,
     Source::Argument,
     2,
     "No END found",
     Slow},
};

struct BackendUse
{
    Backend backend;
    // Exactly one bit, tested against the mask of each case.
    Backends bit;
    const char *passwordPair; // added to the string, so that every case has one to hide
};

// An empty pair means that the back end's own string must already hold a password; SetUp fails if
// none is found.
const BackendUse backendUses[] = {
    {Backend::SqliteNative, Native, ";Password=secret1"},
    {Backend::SqliteOdbc, Odbc, ";Pwd=secret1"},
    {Backend::Postgres, PgOdbc, ""},
    {Backend::PgNative, PgNative, ""},
};

// Stands in the namespace of its type, where gtest looks for it; it gives the name alone instead
// of a dump of the object's bytes.
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

void PrintTo(const BackendUse &use, std::ostream *os)
{
    *os << backendName(use.backend);
}

using HostileRun = std::tuple<HostileCase, BackendUse>;

// Pairs each case with the back ends whose bit is in its mask: a Pg case, 12, matches 4 and 8 and
// gives two runs. The twelve cases give 28 runs.
std::vector<HostileRun> hostileRuns()
{
    std::vector<HostileRun> runs;
    for (const HostileCase &c : hostileCases) {
        for (const BackendUse &use : backendUses) {
            if (c.backends & use.bit)
                runs.emplace_back(c, use);
        }
    }
    return runs;
}

using Outcome = RunnerOutcome;

Outcome runWelkor(const QStringList &arguments, const QProcessEnvironment &env, int seconds)
{
    // Standard input stays open: a runner that waited on it would miss the bound.
    return runWelkorProcess(arguments, env, std::nullopt, seconds * 1000);
}

// gtest builds a new fixture for each run, so folder, table and secrets are not shared. The
// connection string and the table name must be set before the first runScript, because expand puts
// them into the script.
class HostileInput : public ::testing::TestWithParam<HostileRun>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const BackendUse &use = std::get<1>(GetParam());
        backend = use.backend;
        connection = backendConnectionString(backend, dir);
        REQUIRE_SERVER(backend, connection);
        // The added pair brings its own semicolon, as does the Padding case: "a;;" becomes "a" and
        // then "a;Pwd=secret1".
        while (connection.endsWith(QLatin1Char(';')))
            connection.chop(1);
        connection += QLatin1String(use.passwordPair);
        // The value runs to the next semicolon or the end of the string, so ";Pwd=secret1" gives
        // "secret1".
        static const QRegularExpression password(QStringLiteral("(?:Pwd|Password)=([^;]+)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // The two passwords written in this file, and the one really in the back end's string; for
        // SQLite the last is secret1 again.
        secrets = {QStringLiteral("secret1"),
                   QStringLiteral("secret2"),
                   password.match(connection).captured(1)};
        // Every string contains the empty one, so an empty secret would make each search below
        // report a hit.
        ASSERT_FALSE(secrets.last().isEmpty());
        table = scratchPrefix("h") + QStringLiteral("t");

        home = dir.filePath(QStringLiteral("home"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // A value inherited from the caller's shell must not supply a connection; only the
        // Environment case sets one, in its own copy.
        env.remove(QStringLiteral("WELKOR_CONNECTION"));
        // Whatever the runner writes for the user lands in the test's folder, to be searched.
        env.insert(QStringLiteral("HOME"), home);
        // These variables take precedence over the folders derived from HOME, so changing HOME
        // alone would not catch files written through them.
        for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QLatin1String(variable), home + QLatin1Char('/') + QLatin1String(variable));

        const Outcome created
            = runScript(QStringLiteral("drop table if exists %t;\n"
                                       "create table %t(id int primary key, v varchar(20));\n"
                                       "insert into %t values (1, 'one');\n"
                                       "insert into %t values (2, 'two');\n"));
        ASSERT_EQ(created.exitCode, 0) << created.out.toStdString() << created.err.toStdString();
        rows = listRows();
        // Without this check two equally wrong listings, before and after the case, would compare
        // as equal.
        ASSERT_TRUE(rows.contains(QLatin1String("2 row(s) fetched"))) << rows.toStdString();
    }

    void TearDown() override
    {
        // The temporary folder goes with the fixture, but objects on a server stay. This also runs
        // when SetUp stopped early; an empty name means that no table was created yet. The
        // function is the one UnclosedDollarQuote tries to create.
        if (isPostgres(backend) && !table.isEmpty())
            runScript(
                QStringLiteral("drop table if exists %t;\ndrop function if exists %t_f();\n"));
    }

    // Works on its own copy. %c is replaced first, so a %d or %t inside the connection string
    // would be expanded as well.
    QByteArray expand(QByteArray text) const
    {
        return text.replace("%c", connection.toUtf8())
            .replace("%d", QFile::encodeName(dir.path()))
            .replace("%t", table.toUtf8());
    }

    // Overwrites a file of the same name, as each runScript does with setup.sql. The file is
    // closed on return, so its bytes are written before the runner starts.
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }

    Outcome runScript(const QString &script, int seconds = Slow) const
    {
        const QString path = writeFile(QStringLiteral("setup.sql"), expand(script.toUtf8()));
        return runWelkor({connection, path}, env, seconds);
    }

    // Listings are compared as whole text, so the output goes through maskTimes before it is kept.
    QString listRows() const
    {
        const Outcome listed = runScript(QStringLiteral("select id, v from %t order by id;\n"));
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        return maskTimes(listed.out);
    }

    // No secret in the output, nor in the name or bytes of any file the run left.
    void expectNoSecret(const Outcome &outcome, const QString &connectionFile) const
    {
        namespace fs = std::filesystem;
        for (const QString &secret : secrets) {
            SCOPED_TRACE(secret.toStdString());
            EXPECT_FALSE(outcome.out.contains(secret));
            EXPECT_FALSE(outcome.err.contains(secret)) << outcome.err.toStdString();
            for (const fs::directory_entry &entry :
                 fs::recursive_directory_iterator(QFile::encodeName(dir.path()).toStdString())) {
                const QString path = QFile::decodeName(entry.path().c_str());
                EXPECT_FALSE(path.contains(secret)) << entry.path();
                // The fifo must be passed over, since opening it to read would wait for a writer;
                // its name has been checked by now. The connection file holds the password on
                // purpose. For the other sources connectionFile is empty and equals no path.
                if (!entry.is_regular_file() || path == connectionFile)
                    continue;
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.path();
                EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << entry.path();
            }
        }
    }

    QTemporaryDir dir;
    Backend backend = Backend::SqliteNative;
    QString connection;
    QStringList secrets;
    QString table;
    QString home;
    QProcessEnvironment env;
    QString rows; // the table as listed after setup
};

} // namespace

TEST_P(HostileInput, LeavesTheTableAndHidesThePassword)
{
    const HostileCase &c = std::get<0>(GetParam());
    // Made for every case, though only DataLinkFifo names it. Nothing ever writes to it, so a
    // runner that opened it in the ordinary way would hang past its limit.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600),
              0);
    const QString script = writeFile(QStringLiteral("script.sql"), expand(c.script));
    const QString text = QString::fromUtf8(expand(c.connection.toUtf8()));
    QProcessEnvironment runEnv = env;
    QStringList arguments{QStringLiteral("--history")};
    QString connectionFile;
    switch (c.source) {
    case Source::Argument:
        arguments << text;
        break;
    case Source::File:
        connectionFile = writeFile(QStringLiteral("connection.txt"), text.toUtf8() + '\n');
        arguments << QStringLiteral("--connection-file") << connectionFile;
        break;
    // Goes into the copy only: listRows still runs with env and gives the connection as an
    // argument.
    case Source::Environment:
        runEnv.insert(QStringLiteral("WELKOR_CONNECTION"), text);
        break;
    }
    arguments << script;

    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runWelkor(arguments, runEnv, c.seconds);
    // Stops here, since the exit code and output of a run that has not ended prove nothing.
    ASSERT_TRUE(outcome.finished) << "still running after " << c.seconds << " s";
    EXPECT_LT(timer.elapsed(), c.seconds * 1000);
    EXPECT_FALSE(outcome.crashed);
    EXPECT_FALSE(outcome.err.contains(QLatin1String("Sanitizer"))
                 || outcome.err.contains(QLatin1String("runtime error")))
        << outcome.err.toStdString();
    EXPECT_EQ(outcome.exitCode, c.exit) << outcome.out.toStdString() << outcome.err.toStdString();
    // Either stream will do, because a successful case has its text in the output and a refused
    // one may have it in the errors.
    EXPECT_TRUE(outcome.out.contains(QLatin1String(c.message))
                || outcome.err.contains(QLatin1String(c.message)))
        << outcome.out.toStdString() << outcome.err.toStdString();
    // Must come before listRows, which overwrites setup.sql and starts the runner again; the
    // search should see the folder as this run left it.
    expectNoSecret(outcome, connectionFile);
    EXPECT_EQ(listRows(), rows);
}

// Names each run after its case and back end, joined by an underscore; gtest refuses duplicate
// names.
INSTANTIATE_TEST_SUITE_P(Runner,
                         HostileInput,
                         ::testing::ValuesIn(hostileRuns()),
                         [](const ::testing::TestParamInfo<HostileRun> &info) {
                             return std::string(std::get<0>(info.param).name) + '_'
                                    + backendName(std::get<1>(info.param).backend);
                         });
