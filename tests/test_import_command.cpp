/*
 * Runs the importer as a separate process on a new database file in a temporary folder and judges
 * it by exit code, log text and the rows left. The first test builds its own database; the others
 * use ImportDb, which creates table t and puts the arguments in order. PipeSource feeds an import
 * from a thread, for input that must arrive once or stay open. The exit codes told apart are 0 for
 * a clean run, 1 for refused records or an unreadable header, 2 for a usage error and 130 for an
 * interrupted run.
 */
#include "tests/run_welkor.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// welkor-run --import: the engine's log lines on standard output; the exit code tells a run
// with refused records from a clean one and from a usage error.
TEST(ImportCommand, PrintsTheLogAndReportsErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("t.db"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Returns the full path, ready to be an argument. The file is closed when the lambda returns,
    // so the runner started next finds all its bytes.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // The script comes on standard input here, as no script file is named. The unique name is what
    // the refusal further down depends on.
    RunnerOutcome setup = runWelkorProcess(
        {db}, env, QByteArray("create table t (id integer primary key, name text unique);"));
    ASSERT_EQ(setup.exitCode, 0) << setup.err.toStdString();

    // A file named neither .csv nor .xml is refused, not imported as nothing.
    const QString text = write("in.txt", "NAME|ID\nx|1\n");
    RunnerOutcome refused = runWelkorProcess(
        {QStringLiteral("--import"), text, QStringLiteral("--table"), QStringLiteral("t"), db},
        env,
        QByteArray());
    EXPECT_EQ(refused.exitCode, 2) << refused.out.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("not ") + text)) << refused.err.toStdString();

    // The columns stand in the opposite order to the table's, so the two rows arrive rightly only
    // if fields are matched by the header.
    const QString csv = write("in.csv", "NAME|ID\nx|1\ny|2\n");
    RunnerOutcome first = runWelkorProcess({QStringLiteral("--import"),
                                            csv,
                                            QStringLiteral("--table"),
                                            QStringLiteral("t"),
                                            QStringLiteral("--separator"),
                                            QStringLiteral("|"),
                                            db},
                                           env,
                                           QByteArray());
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    // What was chosen and sniffed comes first.
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("Encoding: UTF-8\nSeparator: |\nDecimal mark: "
                                                    ".\nHeader: yes\nCSV Import: ")
                                     + csv + QStringLiteral("\n   Mode: Append and Update\n")))
        << first.out.toStdString();
    // Keys 1 and 2 are both new in an empty table, so the default mode, Append and Update, appends
    // them and updates nothing.
    EXPECT_TRUE(
        first.out.contains(QStringLiteral("\n   2 records imported (0 updated, 2 appended)\n")));

    // The same names again with new keys: the unique name refuses both lines.
    const QString again = write("again.csv", "ID,NAME\n3,x\n4,z\n");
    // Name x is already stored with key 1, so 3,x is refused; it is record 0, as records count
    // from 0. Name z is new and 4,z is appended. One refusal is enough for exit code 1, although a
    // row went in.
    RunnerOutcome second = runWelkorProcess({QStringLiteral("--import"),
                                             again,
                                             QStringLiteral("--table"),
                                             QStringLiteral("t"),
                                             QStringLiteral("--mode"),
                                             QStringLiteral("append"),
                                             db},
                                            env,
                                            QByteArray());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.out.contains(QStringLiteral("   Post Error at record 0: ")));
    EXPECT_TRUE(
        second.out.contains(QStringLiteral("   1 records imported (0 updated, 1 appended)")));

    // An unknown mode is a usage error, exit code 2, and the message must name the option at
    // fault.
    RunnerOutcome bad = runWelkorProcess({QStringLiteral("--import"),
                                          again,
                                          QStringLiteral("--table"),
                                          QStringLiteral("t"),
                                          QStringLiteral("--mode"),
                                          QStringLiteral("merge"),
                                          db},
                                         env,
                                         QByteArray());
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--mode")));
}

namespace {

// A named pipe in dir whose writer, on a thread of its own, gives what write() returns.
class PipeSource
{
public:
    // Opening a pipe to write waits until a reader opens it, so it is done on a thread; here it
    // would block the test before the import could start. The pipe must exist before the thread
    // runs. EXPECT is used because ASSERT returns a value, which a constructor cannot.
    PipeSource(const QString &path, std::function<void(int fd)> write)
        : m_path(QFile::encodeName(path))
    {
        EXPECT_EQ(::mkfifo(m_path.constData(), 0600), 0);
        // Holds this, so the object must stay where it was built until the thread has been joined;
        // write is copied and outlives the constructor's argument.
        m_thread = std::thread([this, write] {
            const int fd = ::open(m_path.constData(), O_WRONLY);
            if (fd >= 0) {
                // Closing the descriptor after the callback is what gives the reader its end of
                // file, so a callback that waits keeps the import waiting too.
                write(fd);
                ::close(fd);
            }
        });
    }
    // The join waits for the callback to return, so a callback that blocks must be released before
    // this runs.
    ~PipeSource()
    {
        // A reader that never came: opening the other end lets the writer's open return.
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
        // The reading end is closed only after the join: a writer let in by the open above would
        // otherwise lose its reader while writing.
        m_thread.join();
        if (fd >= 0)
            ::close(fd);
    }

private:
    QByteArray m_path;
    std::thread m_thread;
};

// write may take fewer bytes than it is given, so the loop goes on from where it stopped: of 800
// bytes with 500 taken, the next call offers 300. It gives up silently on an error. Once the
// reader has gone, that needs SIGPIPE ignored, or the signal ends the test program.
void writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// A database of its own for each test, with one empty table t. Here name is not unique; a test
// that needs that adds an index.
struct ImportDb
{
    // The body can already use dir and env, since members are initialized before it runs.
    ImportDb()
    {
        EXPECT_TRUE(dir.isValid());
        connection = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("t.db"));
        const RunnerOutcome setup = runWelkorProcess(
            {connection}, env, QByteArray("create table t (id integer primary key, name text);"));
        EXPECT_EQ(setup.exitCode, 0) << setup.err.toStdString();
    }
    // Prepending in reverse gives --import, file, --table, t, then the caller's options and the
    // connection string last. The list is taken by value, so the caller's stays as it was.
    RunnerOutcome import(const QString &file, QStringList more = {}, int timeoutMs = 60000)
    {
        more.prepend(QStringLiteral("t"));
        more.prepend(QStringLiteral("--table"));
        more.prepend(file);
        more.prepend(QStringLiteral("--import"));
        more.append(connection);
        return runWelkorProcess(more, env, QByteArray(), timeoutMs);
    }
    // With --column a value is printed after its column's name, so the first line reads "n: 2" for
    // two rows.
    QString count()
    {
        return runWelkorProcess({QStringLiteral("--column"), connection},
                                env,
                                QByteArray("select count(*) as n from t;"))
            .out.section(QLatin1Char('\n'), 0, 0);
    }
    QTemporaryDir dir;
    QString connection;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

} // namespace

// The source is opened once and read in one pass: a pipe imports, an endless device ends
// with an error, and a header that cannot be read is an error naming where.
TEST(ImportCommand, OneOpenOnePassAndHeadersThatCannotBeRead)
{
    ImportDb db;
    {
        // A pipe cannot be rewound. An importer that opened it a second time, after the writer had
        // closed, would wait for a new writer, and finished would be false. The block ends the
        // pipe and its thread before the next case.
        const PipeSource pipe(db.dir.filePath(QStringLiteral("pipe.csv")),
                              [](int fd) { writeAll(fd, "id,name\n1,a\n2,b\n"); });
        const RunnerOutcome piped = db.import(db.dir.filePath(QStringLiteral("pipe.csv")));
        ASSERT_TRUE(piped.finished);
        EXPECT_EQ(piped.exitCode, 0) << piped.out.toStdString() << piped.err.toStdString();
        EXPECT_TRUE(
            piped.out.contains(QStringLiteral("   2 records imported (0 updated, 2 appended)")))
            << piped.out.toStdString();
    }

    const QString zero = db.dir.filePath(QStringLiteral("zero.csv"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const RunnerOutcome endless = db.import(zero);
    ASSERT_TRUE(endless.finished);
    EXPECT_EQ(endless.exitCode, 1);
    EXPECT_TRUE(endless.out.contains(QStringLiteral(
        "   The header line cannot be read: line 1 is longer than 64 MiB: nothing imported")))
        << endless.out.toStdString();

    const QString bad = db.dir.filePath(QStringLiteral("bad.csv"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Offsets count from 0: "id,na" fills 0 to 4, so the byte FF is at 5, as the message says.
        // FF never occurs in UTF-8.
        file.write("id,na\xFFme\n3,c\n");
    }
    // Bytes that are not UTF-8 are sniffed as an 8-bit code page; read as UTF-8, the header
    // cannot be read.
    const RunnerOutcome header
        = db.import(bad, {QStringLiteral("--encoding"), QStringLiteral("utf-8")});
    EXPECT_EQ(header.exitCode, 1);
    EXPECT_TRUE(
        header.out.contains(QStringLiteral("   The header line cannot be read: not valid "
                                           "UTF-8 text at byte offset 5: nothing imported")))
        << header.out.toStdString();
    // Still the two rows of the pipe: neither the endless file nor the bad header added one.
    EXPECT_EQ(db.count(), QStringLiteral("n: 2"));

    // A timeout that is not a number is a usage error, 2, found apart from the header of the same
    // file, which gives 1.
    EXPECT_EQ(db.import(bad, {QStringLiteral("--timeout"), QStringLiteral("soon")}).exitCode, 2);
}

// Ctrl+C during an import: the rows written stay and the log says how many.
TEST(ImportCommand, CtrlCWritesTheSummary)
{
    ImportDb db;
    const QString path = db.dir.filePath(QStringLiteral("slow.csv"));
    std::promise<void> interrupted;
    // Shared because the lambda below goes into a std::function, which needs a callable that can
    // be copied; a plain future can only be moved.
    std::shared_future<void> sent = interrupted.get_future().share();
    ::signal(SIGPIPE, SIG_IGN);
    const PipeSource pipe(path, [sent](int fd) {
        // The header and 150 short lines make 800 bytes, after which the import waits for more and
        // can be interrupted in the middle of its input.
        QByteArray lines = "id,name\n";
        for (int i = 1; i <= 150; ++i)
            lines += QByteArray::number(i) + ",x\n";
        writeAll(fd, lines);
        // The pipe stays open, without more lines, until the import has ended.
        sent.wait();
    });
    // Whatever fails below, the writer is let go before the pipe is closed.
    struct Release
    {
        std::promise<void> &promise;
        bool done = false;
        void operator()()
        {
            // Setting a promise twice throws, and this runs twice in a good run: by the call below
            // and by the destructor.
            if (!std::exchange(done, true))
                promise.set_value();
        }
        // Locals are destroyed in reverse order, so this runs before the pipe's destructor joins
        // the writer, even when an ASSERT leaves the test early.
        ~Release() { (*this)(); }
    } release{interrupted};
    // Started directly because the test needs the process id and the output while the import is
    // still running.
    QProcess process;
    process.setProcessEnvironment(db.env);
    process.start(QStringLiteral(WELKOR_RUN_EXE),
                  {QStringLiteral("--import"),
                   path,
                   QStringLiteral("--table"),
                   QStringLiteral("t"),
                   db.connection});
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray out;
    // The first log line comes once Ctrl+C is taken over.
    while (!out.contains("CSV Import: ") && process.waitForReadyRead(30000))
        out += process.readAllStandardOutput();
    ASSERT_TRUE(out.contains("CSV Import: "));
    ::kill(pid_t(process.processId()), SIGINT);
    // The process must end while the pipe is still open. Releasing the writer first would give the
    // import an ordinary end of file, and it could finish without being interrupted.
    ASSERT_TRUE(process.waitForFinished(60000));
    release();
    out += process.readAllStandardOutput();
    const QString log = QString::fromUtf8(out);
    // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
    EXPECT_EQ(process.exitCode(), 130) << log.toStdString();
    // How many records were done when the signal arrived differs from run to run, so the number is
    // read from the log and then compared with the other lines and the table.
    const QRegularExpressionMatch m
        = QRegularExpression(
              QStringLiteral("\n   Import cancelled after (\\d+) records processed\n"))
              .match(log);
    ASSERT_TRUE(m.hasMatch()) << log.toStdString();
    const QString n = m.captured(1);
    EXPECT_TRUE(log.contains(QStringLiteral("\n   %1 records processed\n").arg(n)));
    // arg replaces both %1 marks with the same number: all records done were appended, none
    // updated.
    EXPECT_TRUE(
        log.contains(QStringLiteral("\n   %1 records imported (0 updated, %1 appended)\n").arg(n)));
    EXPECT_EQ(db.count(), QStringLiteral("n: ") + n);
}

// Without options the file is sniffed and the log begins with what was decided; an option
// overrides what it names.
TEST(ImportCommand, SniffsWhatNoOptionGives)
{
    ImportDb db;
    const QString path = db.dir.filePath(QStringLiteral("sniffed.csv"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first three bytes are the UTF-8 byte order mark. The values 1.234,5 and 7,25 have a
        // comma as decimal mark, which leaves the semicolon as separator.
        file.write("\xEF\xBB\xBFid;name\n1;1.234,5\n2;7,25\n");
    }
    const RunnerOutcome sniffed
        = db.import(path, {QStringLiteral("--mode"), QStringLiteral("append")});
    EXPECT_EQ(sniffed.exitCode, 0) << sniffed.out.toStdString();
    EXPECT_TRUE(sniffed.out.startsWith(QStringLiteral(
        "Encoding: UTF-8 (BOM)\nSeparator: ;\nDecimal mark: ,\nHeader: yes\nCSV Import: ")))
        << sniffed.out.toStdString();

    // Encoding and decimal mark now follow the options, even against the byte order mark, while
    // separator and header are still sniffed. The dry run keeps the rows just appended as they
    // are.
    const RunnerOutcome chosen = db.import(path,
                                           {QStringLiteral("--encoding"),
                                            QStringLiteral("windows-1252"),
                                            QStringLiteral("--decimal"),
                                            QStringLiteral("."),
                                            QStringLiteral("--date-order"),
                                            QStringLiteral("dmy"),
                                            QStringLiteral("--dry-run")});
    EXPECT_TRUE(chosen.out.startsWith(
        QStringLiteral("Encoding: Windows-1252\nSeparator: ;\nDecimal mark: .\nHeader: yes\n")))
        << chosen.out.toStdString();
    // The option and its value come as one argument here; each value is one that its option does
    // not accept.
    for (const char *bad : {"--encoding=ebcdic", "--decimal=;", "--date-order=ydm"})
        EXPECT_EQ(db.import(path, {QLatin1String(bad)}).exitCode, 2) << bad;
}

// A dry run logs the same refusals and counts as the real run that follows it, and leaves the
// table as it was.
TEST(ImportCommand, DryRunRefusesTheLinesARealRunRefusesAndWritesNothing)
{
    ImportDb db;
    // The unique index and the row 'kept' prepare one refusal by the database and one update.
    ASSERT_EQ(runWelkorProcess({db.connection},
                               db.env,
                               QByteArray("create unique index t_name on t (name);"
                                          "insert into t values (1, 'kept');"))
                  .exitCode,
              0);
    const QString path = db.dir.filePath(QStringLiteral("dry.csv"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Record 0 is new; record 1 has a key that is no integer; record 2 repeats the unique name
        // 'kept' under key 3; record 3 changes row 1. The quote opened in record 4 is never
        // closed, yet the line after it still counts as a record of its own.
        file.write("id,name\n2,b\nabc,x\n3,kept\n1,changed\n4,\"never closed\n5,e\n");
    }
    // The lines of the log that say what a run did, less the run's own settings and time.
    const auto outcome = [](const QString &out) {
        QStringList lines;
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            // The lines that tell what happened are indented by three spaces; the sniffed settings
            // at the top are not and drop out.
            if (line.startsWith(QLatin1String("   ")) && !line.contains(QLatin1String("Dry run"))
                && !line.contains(QLatin1String("Elapsed time")))
                lines.append(line);
        }
        return lines;
    };
    // Must come before the real run, which would leave keys 2, 4 and 5 behind and turn these
    // appends into updates.
    const RunnerOutcome dry = db.import(path, {QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.exitCode, 1) << dry.out.toStdString();
    EXPECT_TRUE(dry.out.contains(QStringLiteral("\n   Dry run: nothing is kept in the database\n")))
        << dry.out.toStdString();
    EXPECT_EQ(db.count(), QStringLiteral("n: 1"));
    const QString before = runWelkorProcess({db.connection}, db.env, "select * from t;").out;

    const RunnerOutcome real = db.import(path);
    EXPECT_EQ(real.exitCode, 1) << real.out.toStdString();
    EXPECT_EQ(outcome(dry.out), outcome(real.out)) << real.out.toStdString();
    EXPECT_TRUE(real.out.contains(QStringLiteral(
        "   Record 1 refused: its key field id cannot be read: 'abc' is not a valid integer value "
        "for field 'id'")))
        << real.out.toStdString();
    EXPECT_TRUE(real.out.contains(QStringLiteral("   Post Error at record 2: ")))
        << real.out.toStdString();
    // Keys 2, 4 and 5 are appended and key 1 is updated, which makes 4; with the row already there
    // the table then holds 1, 2, 4 and 5.
    EXPECT_TRUE(real.out.contains(QStringLiteral("   4 records imported (1 updated, 3 appended)")))
        << real.out.toStdString();
    EXPECT_EQ(db.count(), QStringLiteral("n: 4"));
    // The count alone would not show the update of row 1, so the contents are compared as well.
    EXPECT_NE(runWelkorProcess({db.connection}, db.env, "select * from t;").out, before);
}
