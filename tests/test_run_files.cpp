// The files welkor-run writes (exports, the query history, the import log on standard output):
// a full disk is an error that leaves the old file, special targets are written into, the
// database being read is never a target, and two runs keep each other's history.

#include "session/connection.h"
#include "session/query.h"
#include "tests/file_modes.h"
#include "tests/run_welkor.h"
#include "tests/small_disk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a temporary folder and an environment of its own, so the runs share no databases
// or history with other tests or with the user. Tests that need a redirected output, a working
// directory or two overlapping runs start QProcess themselves with m_env; the others go through
// run().
class RunFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        m_env = QProcessEnvironment::systemEnvironment();
        // The tests look for English text such as "No space" in the error output, so the child
        // must not take over the locale of the machine.
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // A connection inherited from the calling shell must not reach the child: each run here
        // names its connection as an argument.
        m_env.remove(QStringLiteral("WELKOR_CONNECTION"));
        // The history goes to <data>/welkor/welkor.shf.
        setDataFolder(m_dir.filePath(QStringLiteral("data")));
    }
    // Keeps the variable the child reads and the path the tests check in step. Call it before a
    // run starts, since a process gets its environment at the start.
    void setDataFolder(const QString &folder)
    {
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        m_historyPath = folder + QStringLiteral("/welkor/welkor.shf");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The same file for each call within one test, so a table made by one run is there for the
    // next, as the import test needs.
    QString database() const
    {
        return QStringLiteral("Data Source=") + path(QStringLiteral("x.db"));
    }
    RunnerOutcome run(const QStringList &arguments, const QByteArray &script) const
    {
        return runWelkorProcess(arguments, m_env, script);
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QString m_historyPath;
};

const QByteArray TwoRows = "select 1 as id, 'one' as name union all select 2, 'two';\n";

} // namespace

TEST_F(RunFiles, ExportOnAFullDiskFailsAndLeavesTheOldFile)
{
    // About 1 MB of CSV: the disk fills during the last kilobytes.
    const QByteArray manyRows = "with recursive c(i) as (select 1 union all select i + 1 from c "
                                "where i < 20000) select i, printf('%.40d', i) as padded from c;\n";
    // For the last case a row is up to 5 digits, a comma, 40 digits and CRLF; 20000 of them and
    // the header come to about 949,000 bytes, while 900 * 1024 = 921,600 are free. The write thus
    // fails near the end, after most of the data went through, whereas the first two cases have no
    // room from the start.
    const struct
    {
        const char *format;
        const QByteArray &script;
        qint64 diskBytes;
        qint64 freeBytes;
    } cases[] = {
        {"csv", TwoRows, 256 * 1024, 0},
        {"xml", TwoRows, 256 * 1024, 0},
        {"csv", manyRows, 2 * 1024 * 1024, 900 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " with " + std::to_string(c.freeBytes) + " free");
        SmallDisk disk(c.diskBytes);
        // The skip returns from the whole test, so the cases after this one are not tried either.
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        const QString out = disk.filePath(QStringLiteral("out.") + QLatin1String(c.format));
        // The old export has to be there before the disk is filled; with 0 bytes free it could not
        // be written any more.
        ASSERT_TRUE(writePlainFile(out, "an older export\r\n"));
        ASSERT_TRUE(disk.fill(c.freeBytes));
        const RunnerOutcome outcome
            = run({QStringLiteral("--export"), QLatin1String(c.format), out, database()}, c.script);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(out) && outcome.err.contains(QLatin1String("No space")))
            << outcome.err.toStdString();
        EXPECT_FALSE(outcome.err.contains(QLatin1String("Exported rows")));
        EXPECT_EQ(fileBytes(out), QByteArray("an older export\r\n"));
        // Just the filler and the old export may be left: a partly written temporary file beside
        // the target would show up here as a third entry.
        EXPECT_EQ(disk.entries(),
                  (QStringList{QStringLiteral("filler"), QFileInfo(out).fileName()}));
    }
}

TEST_F(RunFiles, HistoryOnAFullDiskIsAnErrorAndKeepsTheFile)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // Moves the history onto the small disk, while the database stays in m_dir: the statement
    // itself has room and only recording it can fail.
    setDataFolder(disk.path());
    const QByteArray old = "[older entry]\r\nselect 0\r\n";
    ASSERT_TRUE(writePlainFile(m_historyPath, old));
    ASSERT_TRUE(disk.fill());
    const RunnerOutcome outcome = run({QStringLiteral("--history"), database()}, "select 1;\n");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(m_historyPath)) << outcome.err.toStdString();
    EXPECT_EQ(fileBytes(m_historyPath), old);
}

// Two runs that record their statements at the same time: every entry of both is kept, with
// the one that was there before. Run A has loaded and written the history when run B runs from
// start to end; A then waits for a lock this test holds, and ends after B.
TEST_F(RunFiles, TwoRunsAtOnceKeepEveryHistoryEntry)
{
    ASSERT_TRUE(writePlainFile(m_historyPath, "[older entry]\r\nselect 0\r\n"));
    const QString gate = path(QStringLiteral("gate.db"));
    // The table is committed before the transaction begins, so that A can see it. "begin
    // immediate" then takes SQLite's write lock: A's selects still run, but its insert has to wait
    // until the commit further down.
    Connection holder;
    holder.setConnectionString(QStringLiteral("Data Source=") + gate);
    holder.open();
    Query query(&holder);
    query.setSql(QStringLiteral("create table gate (x integer)"));
    query.execSql();
    query.setSql(QStringLiteral("begin immediate"));
    query.execSql();

    // Gives 100 statements, first to first + 99: 1001 to 1100 for A and 2001 to 2100 for B. The
    // ranges don't overlap, so an entry in the history tells which run it came from.
    const auto script = [](int first) {
        QByteArray text;
        for (int i = first; i < first + 100; ++i)
            text += "select " + QByteArray::number(i) + ";\n";
        return text;
    };
    QProcess a;
    a.setProcessEnvironment(m_env);
    a.setStandardOutputFile(QProcess::nullDevice());
    a.start(QStringLiteral(WELKOR_RUN_EXE),
            {QStringLiteral("--history"), QStringLiteral("Data Source=") + gate});
    ASSERT_TRUE(a.waitForStarted(10000));
    // The insert comes last, so A has its 100 selects behind it when it meets the lock and cannot
    // end before the commit.
    a.write(script(1001) + "insert into gate values (1);\n");
    a.closeWriteChannel();
    // A's first entry is written at once.
    QElapsedTimer waited;
    waited.start();
    // waitForFinished doubles as the pause of 10 ms between looks at the file. After 60 s the loop
    // gives up and the assertion below reports it.
    while (!fileBytes(m_historyPath).contains("select 1001") && waited.elapsed() < 60000)
        a.waitForFinished(10); // also hands A its input
    ASSERT_TRUE(fileBytes(m_historyPath).contains("select 1001"));

    // B has a database of its own, so the lock on gate.db does not hold it up; the two runs share
    // just the history file. run() returns when B has ended, which puts B's whole life inside A's.
    const RunnerOutcome b = run({QStringLiteral("--history"),
                                 QStringLiteral("Data Source=") + path(QStringLiteral("b.db"))},
                                script(2001));
    EXPECT_EQ(b.exitCode, 0) << b.err.toStdString();
    // Releases the write lock and lets A's insert through. Committing before B has ended would let
    // A finish first, and the overlap would be gone.
    query.setSql(QStringLiteral("commit"));
    query.execSql();
    ASSERT_TRUE(a.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();

    const QList<QByteArray> lines = fileBytes(m_historyPath).split('\n');
    qsizetype headers = 0;
    QMap<QByteArray, int> statements;
    for (const QByteArray &line : lines) {
        if (line.startsWith('['))
            ++headers;
        else
            ++statements[line.trimmed()];
    }
    // The older entry, A's 100 selects with its insert, and B's 100 selects: 202 headers. A run
    // that wrote back its own earlier copy of the file would drop the other's entries and lower
    // the count.
    EXPECT_EQ(headers, 1 + 101 + 100);
    // The older entry and the first and last select of each run; a count of 1 rules out a doubled
    // entry as well as a lost one.
    for (const char *statement :
         {"select 0", "select 1001", "select 1100", "select 2001", "select 2100"})
        EXPECT_EQ(statements.value(statement), 1) << statement;
    EXPECT_EQ(statements.value("insert into gate values (1)"), 1);
    // New entries go in front, so the older one is still at the end. The file ends with a line
    // break, which makes the last piece of the split empty and "select 0\r" the one before it.
    EXPECT_TRUE(lines.last().isEmpty() && lines.at(lines.size() - 2) == "select 0\r");
}

// A FIFO, a device and standard output are written into, never replaced; the reader gets only
// the result that is exported, the last of the script.
TEST_F(RunFiles, ExportIntoAFifoADeviceAndARedirectedLog)
{
    const QByteArray script = "select 'first result';\n" + TwoRows;
    const QByteArray csv = "id,name\r\n1,one\r\n2,two\r\n";

    const QString fifo = path(QStringLiteral("pipe.csv"));
    // The reader has to exist before the run: opening a FIFO for writing normally blocks until
    // someone opens it for reading.
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.made());
    const RunnerOutcome toFifo
        = run({QStringLiteral("--export"), QStringLiteral("csv"), fifo, database()}, script);
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err.toStdString();
    EXPECT_EQ(reader.received(), csv);
    // A file renamed over the FIFO would be a regular file here, even if the exit code were 0.
    EXPECT_FALSE(QFileInfo(fifo).isFile());

    const RunnerOutcome toNull = run({QStringLiteral("--export"),
                                      QStringLiteral("csv"),
                                      QStringLiteral("/dev/null"),
                                      database()},
                                     script);
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err.toStdString();
    // With root rights a rename over /dev/null could succeed, so the exit code alone proves
    // little; the path must still be a character device.
    struct stat null = {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    // welkor-run ... --export csv /dev/stdout >> run.log
    const QString log = path(QStringLiteral("run.log"));
    ASSERT_TRUE(writePlainFile(log, "an earlier line of the log\n"));
    const ino_t inode = inodeOf(log);
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.setStandardOutputFile(log, QIODevice::Append);
    process.start(QStringLiteral(WELKOR_RUN_EXE),
                  {QStringLiteral("--export"),
                   QStringLiteral("csv"),
                   QStringLiteral("/dev/stdout"),
                   database()});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write(script);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The earlier line is kept and the CSV follows it with nothing between or after, so no
    // messages of the run are mixed into standard output. The unchanged inode shows that the log
    // was written into and not swapped for a new file.
    EXPECT_EQ(fileBytes(log), "an earlier line of the log\n" + csv);
    EXPECT_EQ(inodeOf(log), inode);
}

// welkor-run --export csv shop.db "Data Source=shop.db" once turned the database into a CSV
// file. The database, its journals and a folder are refused before anything runs.
TEST_F(RunFiles, ExportOntoTheDatabaseBeingReadIsRefused)
{
    const QString shop = path(QStringLiteral("shop.db"));
    const RunnerOutcome made = run({QStringLiteral("Data Source=") + shop},
                                   "create table t(id integer); insert into t values (7);\n");
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QByteArray before = fileBytes(shop);
    // One connection names the file relatively, the other by its full path, and the targets do
    // both too. Ten pairs result, such as "Data Source=shop.db" with the absolute path, where
    // comparing the texts alone would miss that both are one file.
    const QStringList connections{QStringLiteral("Data Source=shop.db"),
                                  QStringLiteral("Driver=SQLite3;Database=") + shop};
    const QStringList targets{QStringLiteral("shop.db"),
                              shop,
                              QStringLiteral("shop.db-journal"),
                              QStringLiteral("shop.db-wal"),
                              m_dir.path()};
    for (const QString &connection : connections) {
        for (const QString &target : targets) {
            SCOPED_TRACE((connection + QStringLiteral(" -> ") + target).toStdString());
            QProcess process;
            process.setProcessEnvironment(m_env);
            // Makes the relative names in the connection and the targets mean the files in m_dir.
            process.setWorkingDirectory(m_dir.path());
            process.start(QStringLiteral(WELKOR_RUN_EXE),
                          {QStringLiteral("--export"), QStringLiteral("csv"), target, connection});
            ASSERT_TRUE(process.waitForStarted(10000));
            process.write("select * from t;\n");
            process.closeWriteChannel();
            ASSERT_TRUE(process.waitForFinished(60000));
            const QString err = QString::fromUtf8(process.readAllStandardError());
            EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
            // The first text is for the database and its journals, the second for the folder
            // target.
            EXPECT_TRUE(err.contains(QLatin1String("open database"))
                        || err.contains(QLatin1String("folder")))
                << err.toStdString();
            EXPECT_EQ(fileBytes(shop), before);
        }
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("shop.db-wal"))));
    // Beyond the equal bytes, the database must still open and give back its row.
    const RunnerOutcome after = run({QStringLiteral("Data Source=") + shop}, "select id from t;\n");
    EXPECT_EQ(after.exitCode, 0) << after.err.toStdString();
    EXPECT_TRUE(after.out.contains(QLatin1String("7")));
}

TEST_F(RunFiles, ImportLogThatCannotBeWrittenIsAnError)
{
    // Only the log lives on the full disk. The database and the CSV are in m_dir, so the failure
    // can come from nothing but writing standard output.
    SmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const RunnerOutcome made
        = run({database()}, "create table t(id integer primary key, name text);\n");
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString csv = path(QStringLiteral("t.csv"));
    ASSERT_TRUE(writePlainFile(csv, "id,name\r\n1,one\r\n2,two\r\n"));
    const QString log = disk.filePath(QStringLiteral("import.log"));
    ASSERT_TRUE(disk.fill());

    QProcess process;
    process.setProcessEnvironment(m_env);
    process.setStandardOutputFile(log);
    process.start(QStringLiteral(WELKOR_RUN_EXE),
                  {QStringLiteral("--import"),
                   csv,
                   QStringLiteral("--table"),
                   QStringLiteral("t"),
                   database()});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Status 2 is required although the input and the table are in order: losing the log alone
    // makes the run fail.
    EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("cannot write the import log"))) << err.toStdString();
}
