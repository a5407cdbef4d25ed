// Scripts in the shape of a pg_dump and of a public sample database (schema, views, functions
// and triggers with bodies, thousands of INSERTs) load through the headless runner with no
// error, and leave the same objects and rows as the databases' own clients make of them.

#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds two large SQL scripts from a fixed pseudo-random sequence, loads each through the runner
// and through psql or sqlite3, and compares text dumps of the resulting databases. Every program
// runs as a child process whose exit code and output come back in this struct; the code stays -1
// unless the process ended normally. The script builder counts statements while it appends them,
// and that count is checked against the runner's closing message. A dump comparison shows that
// both clients agree, and fixed expectations after it show that the triggers and bodies really
// worked.
struct Output
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A program that cannot start within 10 seconds or finish within 600 gives -1 and empty texts, so
// a caller that expects 0 fails without a separate check. The output is read after the process has
// ended, and QProcess buffers it until then.
Output
runProgram(const QString &program, const QStringList &arguments, const QString &inputFile = {})
{
    QProcess process;
    // A fixed UTF-8 locale keeps the children's messages and encoding independent of the machine,
    // and matches the fromUtf8 decoding below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    // The redirection has to be set before start(). It is how sqlite3 gets its script; the runner
    // and psql take a file name.
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    process.start(program, arguments);
    Output result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(600000))
        return result;
    // After a crash the exit code has no meaning, so -1 stays, but the output is still collected
    // for the failure message.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Output runWelkor(const QString &connection, const QString &script)
{
    return runProgram(QStringLiteral(WELKOR_RUN_EXE), {connection, script});
}

// The runner loaded the whole script: exit code 0 and no failed statement.
void expectCleanLoad(const Output &run, int statements)
{
    // The runner reports in two places: failed statements on standard output, the closing summary
    // on standard error.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QLatin1String("[Error code:")));
    static const QRegularExpression done(QStringLiteral("Done: (\\d+) statements, 0 errors"));
    const QRegularExpressionMatch match = done.match(run.err);
    // ASSERT returns from this helper alone; the calling test goes on to its comparisons.
    ASSERT_TRUE(match.hasMatch()) << run.err.toStdString();
    // The exact count catches a statement cut in two or two run as one, even where the database
    // accepted the pieces.
    EXPECT_EQ(match.captured(1).toInt(), statements);
}

// ADD_FAILURE is used because a fatal assertion needs a function returning void. The path is
// returned even after a failure, and the file is closed on return, so a child process can read all
// of it.
QString writeFile(const QTemporaryDir &dir, const char *name, const QString &text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// The first line where two long texts differ, for a readable failure.
std::string firstDifference(const QString &actual, const QString &expected)
{
    const QStringList a = actual.split(QLatin1Char('\n'));
    const QStringList e = expected.split(QLatin1Char('\n'));
    // Runs to the longer of the two texts; value() gives an empty string past the end, so a
    // missing line shows up as an empty one against its counterpart. If the only difference is a
    // final line break, the result is empty.
    for (qsizetype i = 0; i < qMax(a.size(), e.size()); ++i) {
        // Both lines go into a single arg() call, so a "%3" inside the first one is not taken for
        // a placeholder. Each is cut to 300 characters.
        if (a.value(i) != e.value(i))
            return QStringLiteral("line %1:\n  ours:      %2\n  reference: %3")
                .arg(i + 1)
                .arg(a.value(i).left(300), e.value(i).left(300))
                .toStdString();
    }
    return {};
}

// Stored definitions keep the line breaks the client sent; only their form may differ.
QString withLf(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Deterministic pseudo-random numbers, so both loads get the same script.
class Numbers
{
public:
    // Gives 0 to bound - 1; bound must be above zero. The unsigned state wraps at 32 bits, and the
    // shift drops the lowest 8 bits, which repeat quickly in a generator of this kind. The first
    // call gives state 3568811948, shifted 13940671, so next(12) returns 7.
    int next(int bound)
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 8) % unsigned(bound));
    }

private:
    // Each script function starts its own Numbers from this seed. Adding, removing or reordering a
    // draw changes all the values after it.
    unsigned m_state = 20261215u;
};

// Text values that a naive splitter would cut or misread.
const char *const Words[] = {
    "plain",
    "it''s",
    "semi;colon",
    "$$dollars$$",
    "a$b",
    "--not a comment",
    "/* nor this */",
    "$tag$ x",
    "end;",
    "begin",
    "[bracket;",
    "\"quote;\"",
};

// The word is placed between single quotes as it stands, so an apostrophe has to be doubled in the
// table, as in it''s. A word must not hold a percent sign with a digit either, since later arg()
// calls would fill it in.
QString word(Numbers &numbers)
{
    return QLatin1String(Words[numbers.next(int(std::size(Words)))]);
}

// add() takes one statement without its closing semicolon and counts it. Comments are appended to
// text directly and stay out of the count, because the runner's total is compared with it.
struct Script
{
    QString text;
    int statements = 0;
    void add(const QString &statement)
    {
        text += statement + QStringLiteral(";\n");
        ++statements;
    }
};

// pg_dump --inserts style, with the bodies a dump of a sample database holds.
Script postgresScript(int films, int payments)
{
    // The order carries meaning: tables come before the views and triggers on them, triggers
    // before the rows that must fire them, and keys after the rows.
    Script s;
    s.text = QStringLiteral("--\n-- PostgreSQL database dump\n--\n\n");
    // With check_function_bodies off, the server stores quoted bodies without checking them. A
    // damaged body could load without an error, which is why the stored definitions are compared
    // later.
    for (const char *set : {"SET statement_timeout = 0",
                            "SET client_encoding = 'UTF8'",
                            "SET standard_conforming_strings = on",
                            "SET check_function_bodies = false",
                            "SET client_min_messages = warning"})
        s.add(QLatin1String(set));
    s.add(QStringLiteral("CREATE DOMAIN public.year AS integer\n"
                         "\tCONSTRAINT year_check CHECK (((VALUE >= 1901) AND (VALUE <= 2155)))"));
    s.add(QStringLiteral("CREATE TABLE public.category (\n    category_id integer NOT NULL,\n"
                         "    name text NOT NULL,\n    revision integer DEFAULT 0 NOT NULL\n)"));
    // The dollar sign in price$usd is part of a name and must not be read as the start of a dollar
    // quote.
    s.add(QStringLiteral("CREATE TABLE public.film (\n    film_id integer NOT NULL,\n"
                         "    title text NOT NULL,\n    release_year public.year,\n"
                         "    price$usd numeric(6,2),\n    rating text,\n"
                         "    category_id integer\n)"));
    s.add(QStringLiteral("CREATE TABLE public.payment (\n    payment_id integer NOT NULL,\n"
                         "    film_id integer NOT NULL,\n    amount numeric(6,2) NOT NULL,\n"
                         "    paid_on date NOT NULL\n)"));
    s.add(QStringLiteral("CREATE TABLE public.payment_log (payment_id integer, note text)"));
    s.add(QStringLiteral("CREATE TABLE public.t (id integer PRIMARY KEY, ts integer)"));
    // Rows that a purge() body cut at its inner ';' would delete.
    s.add(QStringLiteral("INSERT INTO public.t VALUES (1, 0), (2, 0), (3, 0)"));
    s.text += QStringLiteral("\n--\n-- Name: bump_revision(); Type: FUNCTION\n--\n\n");
    s.add(QStringLiteral("CREATE FUNCTION public.bump_revision() RETURNS trigger\n"
                         "    LANGUAGE plpgsql\n    AS $$\nBEGIN\n"
                         "    NEW.revision = OLD.revision + 1;\n    RETURN NEW;\nEND $$"));
    // Inside the $_$ quote, $1 is a parameter; only the same $_$ tag closes the body.
    s.add(QStringLiteral("CREATE FUNCTION public.film_in_stock(p_film_id integer, OUT p_count "
                         "integer) RETURNS integer\n    LANGUAGE sql\n    AS $_$\n"
                         "    SELECT count(*)::integer FROM public.payment WHERE film_id = $1;\n"
                         "$_$"));
    // Packs the hard cases into one body: semicolons in a string, in a line comment and in a
    // nested quote, doubled apostrophes, and $$ inside a block comment. Only $body$ may end it.
    s.add(QStringLiteral("CREATE FUNCTION public.log_payment() RETURNS trigger\n"
                         "    LANGUAGE plpgsql\n    AS $body$\nDECLARE\n"
                         "    note text := 'paid; it''s \"logged\"'; -- a comment; here\n"
                         "BEGIN\n    /* a block comment; $$ inside */\n"
                         "    IF NEW.amount > 5 THEN\n"
                         "        note := note || $$ (big; $x$ payment)$$;\n    END IF;\n"
                         "    INSERT INTO public.payment_log VALUES (NEW.payment_id, note);\n"
                         "    RETURN NEW;\nEND;\n$body$"));
    // The semicolon inside 'general; all ages' and the END of the CASE both come before the real
    // end of the body.
    s.add(QStringLiteral("CREATE FUNCTION public.rating_label(r text) RETURNS text\n"
                         "    LANGUAGE plpgsql IMMUTABLE\n    AS $fn$\nBEGIN\n"
                         "    RETURN CASE r WHEN 'G' THEN 'general; all ages' WHEN 'R' THEN "
                         "'restricted' ELSE 'other' END;\nEND\n$fn$"));
    s.add(QStringLiteral("CREATE FUNCTION purge() RETURNS void AS $$ BEGIN PERFORM 1; DELETE FROM "
                         "t; END $$ LANGUAGE plpgsql"));
    // This body has no quotes around it. The splitter has to recognise BEGIN ATOMIC and hold the
    // inner semicolon until the matching END.
    s.add(QStringLiteral("CREATE FUNCTION public.film_count(p_category integer) RETURNS bigint\n"
                         "    LANGUAGE sql\n    BEGIN ATOMIC\n SELECT count(*) AS count\n"
                         "    FROM public.film\n"
                         "   WHERE (film.category_id = film_count.p_category);\nEND"));
    // The first END here closes the CASE expression, not the body. Taking it for the end of the
    // body would cut the procedure after the UPDATE and run the DELETE on its own.
    s.add(
        QStringLiteral("CREATE PROCEDURE public.reset_revisions()\n    LANGUAGE sql\n"
                       "    BEGIN ATOMIC\n UPDATE public.category SET revision = CASE WHEN "
                       "(revision > 100) THEN 0 ELSE revision END;\n"
                       " DELETE FROM public.payment_log WHERE (note = 'never; ever'::text);\nEND"));
    s.add(QStringLiteral("CREATE VIEW public.film_list AS\n SELECT f.film_id, f.title, c.name AS "
                         "category, public.rating_label(f.rating) AS label\n"
                         "   FROM (public.film f\n"
                         "     LEFT JOIN public.category c ON ((c.category_id = f.category_id)))"));
    s.add(QStringLiteral("CREATE VIEW public.sales_by_category AS\n SELECT c.name AS category, "
                         "sum(p.amount) AS total_sales,\n CASE WHEN (sum(p.amount) > 1000) THEN "
                         "'high;' ELSE 'low' END AS level\n"
                         "   FROM ((public.payment p\n"
                         "     JOIN public.film f ON ((p.film_id = f.film_id)))\n"
                         "     JOIN public.category c ON ((f.category_id = c.category_id)))\n"
                         "  GROUP BY c.name"));
    s.add(QStringLiteral("CREATE TRIGGER category_revision BEFORE UPDATE ON public.category FOR "
                         "EACH ROW EXECUTE FUNCTION public.bump_revision()"));
    // Has to exist before the payments are inserted: the expected 8000 rows of payment_log come
    // from this trigger alone.
    s.add(QStringLiteral("CREATE TRIGGER payment_logged AFTER INSERT ON public.payment FOR EACH "
                         "ROW EXECUTE FUNCTION public.log_payment()"));

    Numbers numbers;
    const int categories = 16;
    // The first draw picks the word at index 7, so category 1 starts out as '$tag$ x 1'. The
    // number appended to each word keeps the names distinct.
    for (int i = 1; i <= categories; ++i)
        s.add(QStringLiteral("INSERT INTO public.category VALUES (%1, '%2 %1', 0)")
                  .arg(i)
                  .arg(word(numbers)));
    // The quotes belong to the values, so that NULL can go in unquoted; rating_label turns it into
    // 'other'.
    static const char *const ratings[] = {"'G'", "'PG'", "'R'", "NULL"};
    // The ranges keep each row valid: years 1950 to 2019 fit the domain, the added 10 gives cents
    // two digits, and categories 1 to 16 exist when the foreign key is added at the end.
    for (int i = 1; i <= films; ++i)
        s.add(QStringLiteral("INSERT INTO public.film VALUES (%1, '%2 film %1', %3, %4.%5, %6, %7)")
                  .arg(i)
                  .arg(word(numbers))
                  .arg(1950 + numbers.next(70))
                  .arg(numbers.next(30))
                  .arg(numbers.next(90) + 10)
                  .arg(QLatin1String(ratings[numbers.next(4)]))
                  .arg(numbers.next(categories) + 1));
    // Films are drawn from 1 to the number inserted, and days stop at 28 so that every month
    // accepts them. Amounts run from 0.10 to 9.99; those with a whole part of 5 or more take the
    // IF branch of log_payment.
    for (int i = 1; i <= payments; ++i)
        s.add(QStringLiteral("INSERT INTO public.payment VALUES (%1, %2, %3.%4, '2022-%5-%6')")
                  .arg(i)
                  .arg(numbers.next(films) + 1)
                  .arg(numbers.next(10))
                  .arg(numbers.next(90) + 10)
                  .arg(numbers.next(12) + 1)
                  .arg(numbers.next(28) + 1));
    // Fires bump_revision for categories 1 to 3, which takes their revision from 0 to 1. The test
    // looks for that on category 3.
    s.add(QStringLiteral("UPDATE public.category SET name = name || '!' WHERE category_id <= 3"));

    s.add(QStringLiteral("ALTER TABLE ONLY public.category\n    ADD CONSTRAINT category_pkey "
                         "PRIMARY KEY (category_id)"));
    s.add(QStringLiteral("ALTER TABLE ONLY public.film\n    ADD CONSTRAINT film_pkey PRIMARY KEY "
                         "(film_id)"));
    s.add(QStringLiteral("ALTER TABLE ONLY public.payment\n    ADD CONSTRAINT payment_pkey "
                         "PRIMARY KEY (payment_id)"));
    s.add(QStringLiteral("CREATE INDEX idx_payment_film ON public.payment USING btree (film_id)"));
    // Comes after category_pkey, because a foreign key needs a unique key on the column it refers
    // to. Adding it also checks the films already loaded.
    s.add(QStringLiteral("ALTER TABLE ONLY public.film\n    ADD CONSTRAINT film_category_fkey "
                         "FOREIGN KEY (category_id) REFERENCES public.category(category_id)"));
    s.add(QStringLiteral("COMMENT ON TABLE public.film IS 'films; one per row, $$ kept $$'"));
    s.text += QStringLiteral("\n--\n-- PostgreSQL database dump complete\n--\n\n");
    return s;
}

// Row counts, every row in order and every object definition of the public schema.
const char PostgresDump[] = R"(
SELECT 'count ' || relname || ' ' || (xpath('/row/n/text()', query_to_xml(format('select count(*) as n from public.%I', relname), false, true, '')))[1]::text
  FROM pg_class WHERE relnamespace = 'public'::regnamespace AND relkind = 'r' ORDER BY relname;
SELECT 'category ' || x::text FROM public.category x ORDER BY x.category_id;
SELECT 'film ' || x::text FROM public.film x ORDER BY x.film_id;
SELECT 'payment ' || x::text FROM public.payment x ORDER BY x.payment_id;
SELECT 'payment_log ' || x::text FROM public.payment_log x ORDER BY x.payment_id;
SELECT 't ' || x::text FROM public.t x ORDER BY x.id;
SELECT 'routine ' || pg_get_functiondef(p.oid) FROM pg_proc p
  WHERE p.pronamespace = 'public'::regnamespace ORDER BY p.proname;
SELECT 'view ' || viewname || ' ' || definition FROM pg_views WHERE schemaname = 'public' ORDER BY viewname;
SELECT 'trigger ' || pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT tgisinternal ORDER BY tgname;
SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type || ' ' || coalesce(column_default, '-') || ' ' || is_nullable
  FROM information_schema.columns WHERE table_schema = 'public' ORDER BY table_name, ordinal_position;
SELECT 'constraint ' || conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint
  WHERE connamespace = 'public'::regnamespace ORDER BY conname;
SELECT 'index ' || indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY indexname;
SELECT 'comment ' || obj_description('public.film'::regclass, 'pg_class');
)";

// Holds what is needed to reach the test server, read from three environment variables. All three
// must be set for configured() to hold; the test asks that before it creates any database.
class PostgresServer
{
public:
    PostgresServer()
        : m_socketDir(qEnvironmentVariable("WELKOR_PG_SOCKET_DIR"))
        , m_port(qEnvironmentVariable("WELKOR_PG_PORT"))
        , m_odbc(qEnvironmentVariable("WELKOR_PG_ODBC"))
    {}
    bool configured() const
    {
        return !m_socketDir.isEmpty() && !m_port.isEmpty() && !m_odbc.isEmpty();
    }

    // psql on the server's socket; ON_ERROR_STOP makes any error fail it.
    Output psql(const QString &database,
                const QString &user,
                QStringList arguments,
                const QString &file = {}) const
    {
        // The fixed options come first and the caller's follow. -X skips the user's startup file,
        // whose settings could change the output that is compared as text.
        arguments = QStringList{QStringLiteral("-X"),
                                QStringLiteral("-q"),
                                QStringLiteral("-v"),
                                QStringLiteral("ON_ERROR_STOP=1"),
                                QStringLiteral("-h"),
                                m_socketDir,
                                QStringLiteral("-p"),
                                m_port,
                                QStringLiteral("-U"),
                                user,
                                QStringLiteral("-d"),
                                database}
                    + arguments;
        if (!file.isEmpty())
            arguments << QStringLiteral("-f") << file;
        return runProgram(QStringLiteral("psql"), arguments);
    }

    // The test connection string, pointed at another database.
    // The same database through the native provider.
    QString nativeFor(const QString &database) const
    {
        return QStringLiteral("Provider=PostgreSQL;host=127.0.0.1;port=%1;dbname=%2;user=tester;"
                              "password=secret")
            .arg(m_port, database);
    }
    QString odbcFor(const QString &database) const
    {
        // Replaces the value up to the next semicolon or the end, whatever the case of the key:
        // "database=a;Port=1" becomes "Database=b;Port=1" for b. A string without that key comes
        // back unchanged.
        QString text = m_odbc;
        static const QRegularExpression name(QStringLiteral("(?i)\\bDatabase=[^;]*"));
        return text.replace(name, QStringLiteral("Database=") + database);
    }

private:
    QString m_socketDir;
    QString m_port;
    QString m_odbc;
};

// A database of its own for the time of a test, owned by the test user.
class ScratchDatabase
{
public:
    ScratchDatabase(const PostgresServer &server, const char *tag)
        : m_server(server)
        , m_name(scratchPrefix(tag))
    {
        // Clears a database of the same name left by an earlier run, which would make CREATE
        // DATABASE fail.
        drop();
        // Connects to the postgres database, as a database cannot be dropped from a session of its
        // own. The new one belongs to tester, the user that loads the script through psql and the
        // native provider.
        const Output created = m_server.psql(
            QStringLiteral("postgres"),
            QStringLiteral("postgres"),
            {QStringLiteral("-c"), QStringLiteral("CREATE DATABASE %1 OWNER tester").arg(m_name)});
        EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
    }
    // Also runs when a fatal assertion leaves the test early.
    ~ScratchDatabase() { drop(); }
    // A copy would drop the same database a second time, perhaps while the original is still in
    // use.
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;
    const QString &name() const { return m_name; }

private:
    void drop()
    {
        // FORCE ends sessions that are still connected, which would otherwise block the drop. The
        // result is ignored, so a failed drop does not fail the test.
        m_server.psql(QStringLiteral("postgres"),
                      QStringLiteral("postgres"),
                      {QStringLiteral("-c"),
                       QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name)});
    }
    // Kept by reference, so the server object must outlive this one; the test declares it first.
    const PostgresServer &m_server;
    QString m_name;
};

} // namespace

TEST(SampleScripts, PostgresDumpLoadsLikePsql)
{
    const PostgresServer server;
    REQUIRE_BACKEND(server.configured() ? QStringLiteral("ok") : QString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Script script = postgresScript(4000, 8000);
    const QString scriptPath = writeFile(dir, "dump.sql", script.text);
    const QString dumpPath = writeFile(dir, "compare.sql", QString::fromUtf8(PostgresDump));

    // Three databases get the same script: through ODBC, through the native provider and through
    // psql, whose result is the reference.
    const ScratchDatabase ours(server, "welkor_sample_run");
    const ScratchDatabase native(server, "welkor_sample_native");
    const ScratchDatabase reference(server, "welkor_sample_psql");
    expectCleanLoad(runWelkor(server.odbcFor(ours.name()), scriptPath), script.statements);
    expectCleanLoad(runWelkor(server.nativeFor(native.name()), scriptPath), script.statements);
    const Output psql = server.psql(reference.name(), QStringLiteral("tester"), {}, scriptPath);
    // Fatal, unlike the runner's checks: without a complete reference there is nothing to compare
    // with.
    ASSERT_EQ(psql.exitCode, 0) << psql.err.toStdString();

    // All three databases are read by psql with the same queries, so a difference comes from the
    // load and not from the reading. -A and -t leave bare rows without alignment, headers or
    // footers.
    const auto dump = [&](const QString &database) {
        const Output out = server.psql(database,
                                       QStringLiteral("postgres"),
                                       {QStringLiteral("-A"), QStringLiteral("-t")},
                                       dumpPath);
        EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
        return withLf(out.out);
    };
    const QString expected = dump(reference.name());
    const QString actual = dump(ours.name());
    // EXPECT_TRUE with the first differing line, since EXPECT_EQ would print both texts with their
    // many thousands of lines.
    EXPECT_TRUE(actual == expected) << firstDifference(actual, expected);
    const QString natively = dump(native.name());
    EXPECT_TRUE(natively == expected) << firstDifference(natively, expected);

    // The rows and objects are really there: purge() was never cut into a DELETE, the bodies
    // are whole and their triggers fired.
    for (const char *line : {"count category 16\n",
                             "count film 4000\n",
                             "count payment 8000\n",
                             "count payment_log 8000\n",
                             "count t 3\n",
                             "category (1,",
                             "(big; $x$ payment)",
                             "BEGIN PERFORM 1; DELETE FROM t; END",
                             "'general; all ages'",
                             "BEGIN ATOMIC",
                             "trigger CREATE TRIGGER payment_logged"})
        EXPECT_TRUE(actual.contains(QString::fromUtf8(line))) << line;
    // Matches category 3 with the '!' of the UPDATE at the end of its name and revision 1, so the
    // trigger ran exactly once. The optional quote is there because PostgreSQL quotes a row's
    // field that holds blanks.
    static const QRegularExpression bumped(QStringLiteral("category \\(3,[^\n]*!\"?,1\\)\n"));
    EXPECT_TRUE(actual.contains(bumped));
}

namespace {

// A sample-database script for SQLite: one transaction, triggers with BEGIN ... END bodies.
Script sqliteScript(int albums, int tracks)
{
    Script s;
    s.text = QStringLiteral("/* Sample music store database */\n\n");
    s.add(QStringLiteral("PRAGMA foreign_keys = ON"));
    // The rest of the script runs in this one transaction. SQLite takes a lone END as COMMIT, so a
    // trigger body cut at its last semicolon would close it early and the final COMMIT would fail.
    s.add(QStringLiteral("BEGIN TRANSACTION"));
    // The tables use square brackets, double quotes and bare names in turn, so the splitter meets
    // each way of quoting.
    s.add(QStringLiteral("CREATE TABLE [artist] (\n  [artist_id] INTEGER PRIMARY KEY,\n"
                         "  [name] TEXT NOT NULL,\n  [albums] INTEGER NOT NULL DEFAULT 0\n)"));
    s.add(QStringLiteral("CREATE TABLE \"album\" (\n  \"album_id\" INTEGER PRIMARY KEY,\n"
                         "  \"title\" TEXT NOT NULL,\n"
                         "  \"artist_id\" INTEGER NOT NULL REFERENCES artist (artist_id)\n)"));
    s.add(QStringLiteral("CREATE TABLE track (\n  track_id INTEGER PRIMARY KEY,\n"
                         "  name TEXT NOT NULL,\n  album_id INTEGER REFERENCES album (album_id),\n"
                         "  milliseconds INTEGER,\n  unit_price NUMERIC(10,2),\n"
                         "  size_class TEXT\n)"));
    s.add(QStringLiteral("CREATE TABLE track_log (track_id INTEGER, action TEXT)"));
    s.add(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, ts INTEGER)"));
    s.add(QStringLiteral("CREATE INDEX ix_track_album ON track (album_id)"));
    s.add(QStringLiteral("CREATE VIEW album_length AS\nSELECT a.album_id, a.title, "
                         "sum(t.milliseconds) AS ms,\n  CASE WHEN sum(t.milliseconds) > 3000000 "
                         "THEN 'long' ELSE 'short' END AS kind\nFROM album a JOIN track t ON "
                         "t.album_id = a.album_id\nGROUP BY a.album_id"));
    s.add(QStringLiteral("CREATE VIEW artist_albums AS SELECT name, albums FROM artist"));
    // sqlite3 keeps comments inside a statement in the stored text, the splitter drops them:
    // comments stand between statements here.
    s.text += QStringLiteral("-- Triggers: their bodies hold several statements.\n");
    // Keeps the album count of the artist and logs each album with a NULL track_id. Its two
    // statements must reach SQLite as one CREATE TRIGGER.
    s.add(QStringLiteral("CREATE TRIGGER album_ai AFTER INSERT ON album\nBEGIN\n"
                         "  UPDATE artist SET albums = albums + 1 WHERE artist_id = "
                         "new.artist_id;\n"
                         "  INSERT INTO track_log VALUES (NULL, 'album ' || new.title || "
                         "'; added');\nEND"));
    // Two CASE expressions end inside the body before the trigger's own END. The RAISE branch does
    // not fire here, as the lengths drawn below start at 0.
    s.add(QStringLiteral("CREATE TRIGGER track_bi BEFORE INSERT ON track\n"
                         "WHEN new.size_class IS NULL\nBEGIN\n"
                         "  INSERT INTO track_log VALUES (new.track_id, CASE WHEN "
                         "new.milliseconds > 300000 THEN 'long' ELSE 'short' END);\n"
                         "  SELECT CASE WHEN new.milliseconds < 0 THEN RAISE(ABORT, 'negative; "
                         "length') END;\nEND"));
    // Sets ts to 1 for each inserted row, so three rows later add up to 3 in the test.
    s.add(QStringLiteral("CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN UPDATE t SET ts = 1 WHERE "
                         "rowid = new.rowid; END"));

    Numbers numbers;
    const int artists = 200;
    for (int i = 1; i <= artists; ++i)
        s.add(QStringLiteral("INSERT INTO artist (artist_id, name) VALUES (%1, '%2 %1')")
                  .arg(i)
                  .arg(word(numbers)));
    for (int i = 1; i <= albums; ++i)
        s.add(QStringLiteral("INSERT INTO album VALUES (%1, '%2 album %1', %3)")
                  .arg(i)
                  .arg(word(numbers))
                  .arg(numbers.next(artists) + 1));
    // About one track in five gets a size class and is skipped by the WHEN of track_bi; the others
    // add a row to track_log. Albums are drawn from 1 to albums, which the foreign key requires.
    for (int i = 1; i <= tracks; ++i) {
        const bool sized = numbers.next(5) == 0;
        s.add(QStringLiteral("INSERT INTO track VALUES (%1, '%2 track %1', %3, %4, %5.%6, %7)")
                  .arg(i)
                  .arg(word(numbers))
                  .arg(numbers.next(albums) + 1)
                  .arg(numbers.next(600000))
                  .arg(numbers.next(2))
                  .arg(numbers.next(90) + 10)
                  .arg(sized ? QStringLiteral("'big'") : QStringLiteral("NULL")));
    }
    s.add(QStringLiteral("INSERT INTO t (id) VALUES (1), (2), (3)"));
    // Without this the rows would be rolled back when the connection closes.
    s.add(QStringLiteral("COMMIT"));
    return s;
}

} // namespace

TEST(SampleScripts, SqliteScriptLoadsLikeSqlite3)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Script script = sqliteScript(1000, 9000);
    const QString scriptPath = writeFile(dir, "sample.sql", script.text);
    const QString ours = dir.filePath(QStringLiteral("ours.db"));
    const QString reference = dir.filePath(QStringLiteral("reference.db"));

    expectCleanLoad(runWelkor(QStringLiteral("Data Source=") + ours, scriptPath),
                    script.statements);
    // -bail stops at the first error and makes the exit code non-zero, so a partly loaded
    // reference is not used.
    const Output sqlite3
        = runProgram(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), reference}, scriptPath);
    ASSERT_EQ(sqlite3.exitCode, 0) << sqlite3.err.toStdString();
    ASSERT_TRUE(sqlite3.err.isEmpty()) << sqlite3.err.toStdString();

    // sqlite3 reads both databases, so the two outputs have the same format and differ only where
    // the stored data does.
    const auto query = [](const QString &database, const QString &command) {
        const Output out = runProgram(QStringLiteral("sqlite3"), {database, command});
        EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
        return withLf(out.out);
    };
    const QString counts = QStringLiteral(
        "select 'artist', count(*) from artist union all select 'album', count(*) from album "
        "union all select 'track', count(*) from track union all select 'track_log', count(*) "
        "from track_log union all select 't', count(*) from t union all select 't.ts', sum(ts) "
        "from t");
    const QString actual = query(ours, counts);
    EXPECT_EQ(actual, query(reference, counts));
    // The dump holds the stored CREATE texts as well as the rows, so a changed trigger or view
    // body shows even if the counts agree.
    const QString ourDump = query(ours, QStringLiteral(".dump"));
    const QString referenceDump = query(reference, QStringLiteral(".dump"));
    EXPECT_TRUE(ourDump == referenceDump) << firstDifference(ourDump, referenceDump);

    // Every trigger fired for every row, and the END of t_ai did not end the transaction.
    EXPECT_TRUE(actual.contains(QLatin1String("album|1000\n"))) << actual.toStdString();
    EXPECT_TRUE(actual.contains(QLatin1String("track|9000\n")));
    EXPECT_TRUE(actual.contains(QLatin1String("t|3\nt.ts|3\n")));
    // Each of the 1000 albums adds one to its artist through album_ai, whichever artist was drawn.
    EXPECT_EQ(query(ours, QStringLiteral("select sum(albums) from artist")),
              QStringLiteral("1000\n"));
    const QString logged = query(ours, QStringLiteral("select count(*) from track_log"));
    // 1000 rows come from the albums and roughly four fifths of the 9000 tracks add one each,
    // about 8200 in all. The bound of 5500 leaves room for another sequence of numbers.
    EXPECT_GT(logged.toInt(), 1000 + 9000 / 2);
}
