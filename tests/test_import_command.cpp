/*
 * Runs welkor-run as a separate process on an SQLite file in a temporary folder, once to create a
 * table and then three times with --import. The runs share that database, so their order matters:
 * the second import meets a duplicate only because the first one stored its rows. Each step checks
 * the exit code together with the text on standard output or standard error.
 */
#include "tests/run_welkor.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// welkor-run --import: the engine's log lines on standard output; the exit code tells a run
// with refused records from a clean one and from a usage error.
TEST(ImportCommand, PrintsTheLogAndReportsErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString db = QStringLiteral("Data Source=") + dir.filePath(QStringLiteral("t.db"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Returns the full path for the command line. The file closes when the lambda returns, so the
    // runner reads complete contents.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // No script file is named here, so the SQL goes in on standard input.
    RunnerOutcome setup = runWelkorProcess(
        {db}, env, QByteArray("create table t (id integer primary key, name text unique);"));
    ASSERT_EQ(setup.exitCode, 0) << setup.err.toStdString();

    // The header has the columns in the opposite order to the table and in capitals, so the import
    // must match them by name and not by position or letter case.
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
    // Without --mode the import runs as Append and Update.
    EXPECT_TRUE(first.out.startsWith(QStringLiteral("CSV Import: ") + csv
                                     + QStringLiteral("\n   Mode: Append and Update\n")))
        << first.out.toStdString();
    EXPECT_TRUE(
        first.out.contains(QStringLiteral("\n   2 records imported (0 updated, 2 appended)\n")));

    // The same names again with new keys: the unique name refuses both lines.
    const QString again = write("again.csv", "ID,NAME\n3,x\n4,z\n");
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
    // Records are numbered from 0, and the header line is not counted.
    EXPECT_TRUE(second.out.contains(QStringLiteral("   Post Error at record 0: ")));
    EXPECT_TRUE(
        second.out.contains(QStringLiteral("   1 records imported (0 updated, 1 appended)")));

    // merge is not an accepted mode: exit code 2 with the option named on standard error, as
    // against 1 for refused records.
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
