// Scripts under tests/golden/<case>/ run through the headless runner; what it prints must equal
// the stored transcripts, with times masked. Set WELKOR_UPDATE_GOLDEN=1 to rewrite them (then
// read the diff before keeping it).

#include "session/data_module.h"
#include "session/settings_store.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"
#include "tests/run_welkor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

// googletest finds PrintTo by the argument's namespace, so this one has to stay global like
// QString, outside the unnamed namespace below. Failure messages then show readable text.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// runWelkor fills this by position, so the order of the members matters.
struct RunResult
{
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// Starts from the caller's environment and fixes the locale, so that messages and encoding do not
// vary with the machine. An empty dataHome leaves XDG_DATA_HOME as inherited.
QProcessEnvironment runnerEnvironment(const QString &dataHome = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (!dataHome.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return env;
}

// Input is what the runner reads from standard input, for runs that name no script file or name
// "-". Note that runWelkorProcess takes the environment before the input.
RunResult runWelkor(const QStringList &arguments,
                    const QByteArray &input = QByteArray(),
                    const QProcessEnvironment &env = runnerEnvironment())
{
    const RunnerOutcome outcome = runWelkorProcess(arguments, env, input);
    return {outcome.exitCode, outcome.crashed, outcome.out, outcome.err};
}

QString goldenDir(const QString &name)
{
    return QStringLiteral(WELKOR_TEST_DIR "/golden/") + name;
}

// A missing file yields a placeholder instead of an error, so the comparison fails with the path
// in its message, and update mode sees a difference.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(path);
    return QString::fromUtf8(file.readAll());
}

// The assertion leaves only this function, not the test that called it; it also requires the void
// return type.
void writeText(const QString &path, const QString &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.toUtf8());
}

// Trimming first keeps the final newline from producing an empty last line. Empty text is fine
// too: splitting it gives one empty string.
QString lastLine(const QString &text)
{
    return text.trimmed().split(QLatin1Char('\n')).last();
}

// Stands in an exit status column for a back end the case skips. goldenRuns leaves such pairs out,
// so it is never compared with a real exit status.
constexpr int NotOnThisBackend = -1;

// The name selects the transcripts and the script selects the input, so several cases can share
// one script: stop_on_error runs the failing_statement script with another option and keeps its
// own expected output.
struct GoldenCase
{
    const char *name; // expected transcripts: tests/golden/<name>/
    // tests/golden/<script>/script.sql, or script-pg.sql / script-mariadb.sql where the server's
    // dialect needs its own
    const char *script;
    // Placed before the connection string and the script path on the command line.
    QStringList options;
    int exitSqlite;
    // Used for both PostgreSQL providers.
    int exitPostgres;
    int exitMariaDB;
};

// Lives beside GoldenCase so that googletest finds it; a failing parameter is then shown by its
// name.
void PrintTo(const GoldenCase &c, std::ostream *os)
{
    *os << c.name;
}

// The three numbers are the exit statuses for SQLite, PostgreSQL and MariaDB. A row with
// NotOnThisBackend, 1, NotOnThisBackend, such as transaction_lost, therefore gives two runs, one
// for each PostgreSQL provider. A new row also needs its script and its stored transcripts.
const GoldenCase goldenCases[] = {
    {"query_update", "query_update", {}, 0, 0, 0},
    {"failing_statement", "failing_statement", {}, 1, 1, 1},
    {"stop_on_error", "failing_statement", {QStringLiteral("--stop-on-error")}, 1, 1, 1},
    {"null_unreadable", "null_unreadable", {}, 0, 0, 0},
    {"only_errors", "null_unreadable", {QStringLiteral("--only-errors")}, 0, 0, 0},
    {"column_format", "column_format", {QStringLiteral("--column")}, 0, 0, 0},
    {"extend_blob", "column_format", {QStringLiteral("--extend-blob")}, 0, 0, 0},
    {"empty_result", "empty_result", {}, 0, 0, 0},
    {"multiline_message", "multiline_message", {}, 1, 1, 1},
    {"empty_statement", "empty_statement", {}, 2, 2, 2},
    {"unclosed_quote", "unclosed_quote", {}, 2, 2, 2},
    {"unclosed_comment", "unclosed_comment", {}, 0, 0, 0},
    {"only_comments", "only_comments", {}, 0, 0, 0},
    {"connection_killed", "connection_killed", {}, NotOnThisBackend, 1, 1},
    {"rows_from_commands", "rows_from_commands", {}, 0, 0, 0},
    {"transaction_error", "transaction_error", {}, 1, 1, 1},
    {"transaction_lost", "transaction_lost", {}, NotOnThisBackend, 1, NotOnThisBackend},
};

// Links a back end to its exit status column and its file names. The column is a pointer to
// member, so the same expression, c.*files.exit, reads the right number for any row.
struct BackendFiles
{
    Backend backend;
    int GoldenCase::*exit;
    const char *suffix; // of script-<suffix>.sql and expected-<suffix>.*; "" for SQLite
    // expected-<own>.* where this back end's transcript differs from that of suffix
    const char *own = nullptr;
};

// Both PostgreSQL providers run the same scripts; the native one has transcripts of its own
// only where it prints something else.
const BackendFiles backendFiles[] = {
    {Backend::SqliteNative, &GoldenCase::exitSqlite, ""},
    {Backend::Postgres, &GoldenCase::exitPostgres, "pg"},
    {Backend::MariaDB, &GoldenCase::exitMariaDB, "mariadb"},
    {Backend::PgNative, &GoldenCase::exitPostgres, "pg", "pgnative"},
};

// Back ends that come from goldenRuns are always found, as that list is built from the same table;
// the last line only gives other values a result.
const BackendFiles &filesOf(Backend backend)
{
    for (const BackendFiles &files : backendFiles) {
        if (files.backend == backend)
            return files;
    }
    return backendFiles[0];
}

using GoldenRun = std::tuple<GoldenCase, Backend>;

// Every case on every back end it has an exit status for.
std::vector<GoldenRun> goldenRuns()
{
    std::vector<GoldenRun> runs;
    for (const GoldenCase &c : goldenCases) {
        // The back ends form the inner loop, so Postgres comes before PgNative within a case. This
        // suits an update run in list order: the shared pg transcripts are rewritten before the
        // native output is compared with them.
        for (const BackendFiles &files : backendFiles) {
            if (c.*files.exit != NotOnThisBackend)
                runs.emplace_back(c, files.backend);
        }
    }
    return runs;
}

// Adds nothing of its own; it carries the pair of case and back end to the test.
class GoldenTranscript : public ::testing::TestWithParam<GoldenRun>
{
};

// The scripts name their tables, and both PostgreSQL providers run them at the same time on
// the same database: the native provider's runs work in a schema of their own.
class PrivateSchema
{
public:
    // Connects and creates the schema at once. If either step throws, the destructor does not run,
    // and there is no schema to drop.
    explicit PrivateSchema(const QString &connectionString)
        : m_connectionString(connectionString)
        , m_name(scratchPrefix("gs") + QStringLiteral("golden"))
    {
        m_db.setConnectionString(connectionString);
        m_db.open();
        exec(QStringLiteral("CREATE SCHEMA %1").arg(m_name));
    }
    ~PrivateSchema()
    {
        // The connection may have been lost since the constructor, so it is opened again if
        // needed. CASCADE also removes the tables a script left behind. A DbError is swallowed
        // because an exception leaving a destructor would end the whole test program.
        try {
            if (!m_db.connected())
                m_db.open();
            exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_name));
        } catch (const DbError &) {
        }
    }
    // A copy would drop the same schema a second time.
    PrivateSchema(const PrivateSchema &) = delete;
    PrivateSchema &operator=(const PrivateSchema &) = delete;

    // The connection string with the schema first in the search path.
    QString connectionString() const
    {
        // PostgreSQL applies the option when the session starts, so unqualified names in a script
        // resolve to this schema and the script need not mention it.
        return m_connectionString + QStringLiteral(";options=-csearch_path=") + m_name;
    }

private:
    void exec(const QString &sql)
    {
        Query query(&m_db);
        query.setSql(sql);
        query.execSql();
    }

    QString m_connectionString;
    // Belongs to the test process; the runner opens a connection of its own from the string above.
    Connection m_db;
    QString m_name;
};

} // namespace

// Picks the files for the back end, runs the script in a separate process, masks the times,
// rewrites the transcripts if asked, and then compares both streams and the exit status.
TEST_P(GoldenTranscript, MatchesStoredOutput)
{
    const auto &[c, backend] = GetParam();
    const BackendFiles &files = filesOf(backend);
    const int expectedExit = c.*files.exit;
    // Has to outlive the run, since the directory is deleted with this object.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString connection = backendConnectionString(backend, dir);
    REQUIRE_SERVER(backend, connection);
    // Filled only for the native provider. Declared at this level so that the schema lasts until
    // the runner has finished and the test ends.
    std::optional<PrivateSchema> schema;
    if (backend == Backend::PgNative) {
        schema.emplace(connection);
        connection = schema->connectionString();
    }

    // Gives "-pg" or "-mariadb", and nothing for SQLite, whose suffix is the empty string.
    const QString suffix
        = *files.suffix ? QLatin1Char('-') + QString::fromLatin1(files.suffix) : QString();
    const QString scriptDir = goldenDir(QString::fromLatin1(c.script));
    QString script = scriptDir + QStringLiteral("/script%1.sql").arg(suffix);
    // A dialect script wins where there is one: for "pg" script-pg.sql is tried first, then
    // script.sql.
    if (!QFile::exists(script))
        script = scriptDir + QStringLiteral("/script.sql");
    const RunResult result = runWelkor(QStringList(c.options) << connection << script);
    // Comes before the update step, so the output of a crashed run never replaces a stored
    // transcript.
    ASSERT_FALSE(result.crashed) << result.err.toStdString();

    const QString expected = goldenDir(QString::fromLatin1(c.name)) + QStringLiteral("/expected");
    QString base = expected + suffix;
    const QString own
        = files.own ? expected + QLatin1Char('-') + QString::fromLatin1(files.own) : QString();
    // The .txt file alone decides for both streams, so a transcript of its own must be stored as a
    // pair. For PgNative that is expected-pgnative.*, otherwise expected-pg.*.
    if (!own.isEmpty() && QFile::exists(own + QStringLiteral(".txt")))
        base = own;
    const QString out = maskTimes(result.out);
    const QString err = maskTimes(result.err);
    if (qEnvironmentVariableIsSet("WELKOR_UPDATE_GOLDEN")) {
        // Only output that differs from the shared transcript gets files of its own; equal output
        // just rewrites the shared pair unchanged. Once a pair of its own exists, base already
        // points to it and it stays in use.
        if (!own.isEmpty()
            && (out != readText(base + QStringLiteral(".txt"))
                || err != readText(base + QStringLiteral(".err"))))
            base = own;
        writeText(base + QStringLiteral(".txt"), out);
        writeText(base + QStringLiteral(".err"), err);
    }
    // After an update these two read back what was just written. The exit status and the closing
    // line below are still checked against fixed values, so an update run can fail.
    EXPECT_EQ(out, readText(base + QStringLiteral(".txt")));
    EXPECT_EQ(err, readText(base + QStringLiteral(".err")));
    EXPECT_EQ(result.exitCode, expectedExit) << result.err.toStdString();
    // Holds for every golden case, even those that exit with 2: once a script has been taken up,
    // the summary is the last line of standard error.
    EXPECT_TRUE(lastLine(err).startsWith(QLatin1String("Done: ")));
}

// Names each run after its case and back end, so one can be picked with a filter. googletest
// requires these names to be unique and to consist of letters, digits and underscores, which binds
// the case names as well as backendName.
INSTANTIATE_TEST_SUITE_P(Runner,
                         GoldenTranscript,
                         ::testing::ValuesIn(goldenRuns()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                    + backendName(std::get<1>(info.param));
                         });

// Gives each test a fresh directory. Runs within one test share its database file, so a later run
// sees what an earlier one committed.
class WelkorRun : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString database() const
    {
        return QStringLiteral("Data Source=") + m_dir.filePath(QStringLiteral("run.db"));
    }
    // Takes bytes and not text, so NULs and invalid UTF-8 reach the file unchanged. Each call
    // overwrites the same script.sql. The file is closed on return, so its content is complete
    // before the runner opens it.
    QString writeScript(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("script.sql"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

// Whatever keeps a script from starting must give exit status 2, nothing on standard output, and a
// message under the program's name. The rows cover no arguments, one argument too many, an unknown
// option, a database that cannot be opened, an unknown provider, a missing script, and a timeout
// that is no number or negative.
TEST_F(WelkorRun, UsageConnectionAndScriptErrors)
{
    const QString script = writeScript("select 1");
    const QStringList cases[] = {
        {},
        {database(), script, script},
        {QStringLiteral("--no-such-option"), database()},
        {QStringLiteral("Data Source=") + m_dir.filePath(QStringLiteral("no/such/dir/x.db")),
         script},
        {QStringLiteral("Provider=NoSuchProvider;Data Source=x"), script},
        {database(), m_dir.filePath(QStringLiteral("missing.sql"))},
        {QStringLiteral("--timeout"), QStringLiteral("soon"), database(), script},
        {QStringLiteral("--timeout"), QStringLiteral("-1"), database(), script},
    };
    for (const QStringList &arguments : cases) {
        const RunResult result = runWelkor(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith(QLatin1String("welkor-run: ")))
            << result.err.toStdString();
    }
}

TEST_F(WelkorRun, OptionErrorsSayWhatWasMeant)
{
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *said; // in standard error, or standard output for --help
    } cases[] = {
        {{QStringLiteral("--table"), QStringLiteral("t"), database()},
         2,
         "welkor-run: --table needs --import FILE"},
        {{QStringLiteral("--no-header"), database()}, 2, "--no-header needs --import FILE"},
        {{QStringLiteral("--tabel"), QStringLiteral("t"), database()},
         2,
         "Unknown option 'tabel'. Did you mean --table?"},
        {{QStringLiteral("--timout"), QStringLiteral("3"), database()},
         2,
         "Did you mean --timeout?"},
        {{QStringLiteral("--help")}, 0, "--import <FILE>"},
        {{QStringLiteral("--help")}, 0, "--mode <MODE>"},
        {{QStringLiteral("--help")}, 0, "default: no limit"},
    };
    for (const auto &c : cases) {
        const RunResult result = runWelkor(c.arguments);
        const QString arguments = c.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(result.exitCode, c.exitCode) << arguments.toStdString();
        // Help goes to standard output with status 0, errors to standard error.
        const QString &said = c.exitCode == 0 ? result.out : result.err;
        EXPECT_TRUE(said.contains(QLatin1String(c.said)))
            << arguments.toStdString() << ": " << said.toStdString();
    }
    // No hint where nothing is near.
    EXPECT_FALSE(runWelkor({QStringLiteral("--quiet-please"), database()})
                     .err.contains(QLatin1String("Did you mean")));
}

TEST_F(WelkorRun, ExportToStandardOutputWritesTheLastResultThere)
{
    // An export changes nothing: the table is made by a run of its own.
    ASSERT_EQ(
        runWelkor({database()}, "create table e (a integer);\ninsert into e values (1), (2);\n")
            .exitCode,
        0);
    // Both selects run, but only the second is exported: the header "a" and the row 2. Comparing
    // the whole of standard output also proves that no status text mixes with the CSV; the row
    // count goes to standard error.
    const RunResult result = runWelkor(
        {QStringLiteral("--export"), QStringLiteral("csv"), QStringLiteral("-"), database()},
        "select a from e;\nselect a from e where a = 2;\n");
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Accepts either line ending, as the test is about the content.
    EXPECT_EQ(result.out.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("a"), QStringLiteral("2")}));
    EXPECT_TRUE(result.err.contains(QLatin1String("Exported rows: 1"))) << result.err.toStdString();
    // A file of that name would mean that "-" had been taken for a path.
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));
}

TEST_F(WelkorRun, NoCommandTimeoutUnlessOneIsGiven)
{
    const QString pg = backendConnectionString(Backend::Postgres, m_dir);
    REQUIRE_BACKEND(pg);
    // The editor's saved setting is for the editor: a run without --timeout has no limit.
    const QString config = m_dir.filePath(QStringLiteral("config"));
    {
        // The path has to match where the runner looks below XDG_CONFIG_HOME, which is set to the
        // same directory further down. The inner block ends the store before the runner starts.
        SettingsStore store(config + QStringLiteral("/Brenk/Welkor.ini"),
                            m_dir.filePath(QStringLiteral("key")));
        TSessionOptions options;
        // Shorter than the two seconds of pg_sleep below, so the run would fail if it picked up
        // the saved limit.
        options.CommandTimeout = 1;
        store.saveOptions(options);
    }
    QProcessEnvironment env = runnerEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const RunResult result
        = runWelkor({pg}, "select pg_sleep(2) as slept;\nselect 2 as after_sleep", env);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QLatin1String("timeout"))) << result.err.toStdString();
}

// The same script given as a file, on standard input without a name, and as "-" must print the
// same apart from the times.
TEST_F(WelkorRun, ScriptFromStandardInputOrFile)
{
    const QByteArray text = "select 'a' as x;\nselect 2 as y";
    const RunResult fromFile = runWelkor({database(), writeScript(text)});
    const RunResult fromStdin = runWelkor({database()}, text);
    const RunResult fromDash = runWelkor({database(), QStringLiteral("-")}, text);
    EXPECT_EQ(fromFile.exitCode, 0);
    EXPECT_TRUE(fromFile.out.contains(QLatin1String("1 row(s) fetched (1 row(s) listed).\n")));
    EXPECT_EQ(maskTimes(fromStdin.out), maskTimes(fromFile.out));
    EXPECT_EQ(maskTimes(fromDash.out), maskTimes(fromFile.out));
    EXPECT_FALSE(fromFile.out.contains(QLatin1Char('\r')));

    const RunResult crlf = runWelkor({QStringLiteral("--crlf"), database()}, text);
    QString lf = crlf.out;
    lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    EXPECT_EQ(maskTimes(lf), maskTimes(fromFile.out));
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(crlf.out.count(QLatin1String("\r\n")), crlf.out.count(QLatin1Char('\n')));
}

TEST_F(WelkorRun, HistoryOnlyWhenAsked)
{
    const QString dataHome = m_dir.filePath(QStringLiteral("data"));
    const QString historyFile = dataHome + QStringLiteral("/welkor/welkor.shf");
    const QByteArray text
        = "create table h (a integer);\ninsert into h values (7);\nselect * from nosuch";
    // Exits with 1 because the last select names a table that does not exist. It also leaves table
    // h with the value 7 for the next run.
    EXPECT_EQ(runWelkor({database()}, text, runnerEnvironment(dataHome)).exitCode, 1);
    EXPECT_FALSE(QFile::exists(historyFile));

    const RunResult result
        = runWelkor({QStringLiteral("--history"), database(), QStringLiteral("-")},
                    "insert into h values (8);\nselect * from nosuch;\nselect a from h",
                    runnerEnvironment(dataHome));
    EXPECT_EQ(result.exitCode, 1);
    // Each entry is a header line and its SQL, the newest first. The failed select is not
    // recorded, so three statements leave two entries: four lines plus the empty piece after the
    // last line break.
    const QStringList lines = readText(historyFile).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString(); // 2 entries + ""
    // The two rows are the 7 of the first run and the 8 of this one.
    EXPECT_TRUE(lines.at(0).endsWith(QLatin1String(" s / 2 rows)]")));
    EXPECT_EQ(lines.at(1), QStringLiteral("select a from h"));
    EXPECT_TRUE(lines.at(2).contains(m_dir.filePath(QStringLiteral("run.db"))));
    EXPECT_EQ(lines.at(3), QStringLiteral("insert into h values (8)"));
}

TEST_F(WelkorRun, OpenTransactionIsRolledBackAtTheEnd)
{
    // The table is created before "begin" and so is already committed; only the insert is undone.
    // Ending with an open transaction is not an error, hence status 0.
    const RunResult result
        = runWelkor({database()}, "create table t (a integer);\nbegin;\ninsert into t values (1)");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(maskTimes(result.out)
                    .endsWith(QLatin1String("Transaction rolled back. Elapsed time: #.## s\n\n")));
    // A new process opens the file again: the table is still there and its count is 0.
    const RunResult count = runWelkor({database()}, "select count(*) as n from t");
    EXPECT_TRUE(count.out.contains(QLatin1String("\n0 ")));
}

TEST_F(WelkorRun, RefusedStatementsEndAtOnceAndChangeNothing)
{
    for (const Backend backend : {Backend::SqliteNative, Backend::Postgres, Backend::PgNative}) {
        SCOPED_TRACE(backendName(backend));
        const QString connection = backendConnectionString(backend, m_dir);
        REQUIRE_BACKEND(connection);
        // Two of the back ends may work on the same PostgreSQL database, so the table gets a
        // scratch name, put in place of g_refused in both scripts.
        const QByteArray table = (scratchPrefix("g") + QStringLiteral("refused")).toUtf8();
        runWelkor({connection},
                  QByteArray("drop table if exists g_refused;\n"
                             "create table g_refused (id integer);\n"
                             "insert into g_refused values (1), (2)")
                      .replace("g_refused", table));
        // The first three statements must be refused: a NUL inside the text, a COPY that would
        // wait for data, and a psql command. The last two must still run, giving 5 statements and
        // 3 errors.
        static const char raw[] = "delete from g_refused\0 where id = 1;\n"
                                  "COPY public.g_refused (id) FROM stdin;\n"
                                  "\\i other.sql\n"
                                  "select count(*) as n from g_refused;\n"
                                  "drop table g_refused;\n";
        // The explicit length keeps the NUL in the script and leaves out only the terminator.
        // Without it the text would end at the first NUL.
        const QByteArray script = QByteArray(raw, sizeof(raw) - 1).replace("g_refused", table);
        QElapsedTimer timer;
        timer.start();
        const RunResult result = runWelkor({connection, writeScript(script)});
        // Waiting on standard input for the COPY data would exceed this limit.
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.contains(QLatin1String("U+0000")));
        EXPECT_TRUE(result.out.contains(QLatin1String("COPY ... FROM STDIN")));
        EXPECT_TRUE(result.out.contains(QLatin1String("\"\\i\" is a psql meta-command")));
        // Both rows are still there. Had the delete been sent cut off at the NUL, it would have
        // lost its where clause and emptied the table.
        EXPECT_TRUE(result.out.contains(QLatin1String("\n2 ")));
        EXPECT_TRUE(lastLine(result.err).startsWith(QLatin1String("Done: 5 statements, 3 errors")))
            << result.err.toStdString();
    }
}

TEST_F(WelkorRun, TimeoutEndsLongStatement)
{
    for (const Backend backend : {Backend::Postgres, Backend::PgNative}) {
        SCOPED_TRACE(backendName(backend));
        const QString pg = backendConnectionString(backend, m_dir);
        REQUIRE_BACKEND(pg);
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = runWelkor({QStringLiteral("--timeout"), QStringLiteral("1"), pg},
                                           "select pg_sleep(5) as slept;\nselect 2 as after_sleep");
        // Lies between the limit of 1 s and the sleep of 5 s, so it passes only if the statement
        // was really cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith(QLatin1String("#1 (line 1): ")));
        EXPECT_TRUE(result.err.contains(QLatin1String("command timeout of 1 s")))
            << result.err.toStdString();
        // The connection must remain usable: the statement after the cancelled one still returns
        // its result.
        EXPECT_TRUE(result.out.contains(QLatin1String("after_sleep"))) << result.out.toStdString();
    }
}

TEST_F(WelkorRun, HugeScript)
{
    // One statement of 100 MB: a string literal the database measures.
    const qsizetype size = 100 * 1024 * 1024;
    QByteArray text;
    // The 64 spare bytes cover the 24 around the literal, so the buffer is not reallocated, and
    // copied, while it is filled.
    text.reserve(size + 64);
    text.append("select length('");
    text.append(QByteArray(size, 'a'));
    text.append("') as n;\n");
    const RunResult result = runWelkor({database(), writeScript(text)});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The database must report 104857600, which shows that no part of the literal was lost on the
    // way. The message is cut to 500 characters to keep a failure readable.
    EXPECT_TRUE(result.out.contains(QStringLiteral("\n%1 ").arg(size)))
        << result.out.left(500).toStdString();
    EXPECT_TRUE(lastLine(result.err).startsWith(QLatin1String("Done: 1 statements, 0 errors")));
}

TEST_F(WelkorRun, BinaryGarbageEndsInOrder)
{
    // Bytes of every value, NULs, quotes and semicolons among them, always the same.
    QByteArray garbage;
    // A fixed start value makes a failure repeatable. The multiplication wraps at 32 bits, which
    // is well defined for unsigned types, and the byte is taken from bits 16 to 23 because the low
    // bits of such a generator repeat after short periods.
    quint32 state = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        state = state * 1103515245u + 12345u;
        garbage.append(char(state >> 16));
    }
    const RunResult result = runWelkor({database(), writeScript(garbage)});
    EXPECT_FALSE(result.crashed);
    // Either status will do, since the test does not fix how the garbage splits into statements.
    // What counts is that the runner does not crash and still prints its summary.
    EXPECT_TRUE(result.exitCode == 1 || result.exitCode == 2) << result.exitCode;
    EXPECT_TRUE(lastLine(result.err).startsWith(QLatin1String("Done: ")))
        << result.err.right(500).toStdString();
}
