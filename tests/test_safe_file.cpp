// The one writer of every file the program keeps: a failure never costs the old file, special
// targets are written in place, a folder or a refused file is never written.

#include "scripts/script_file.h"
#include "session/event_log.h"
#include "session/safe_file.h"
#include "tests/file_modes.h"
#include "tests/small_disk.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes through the device in pieces of the given size, as the export writers do, and commits.
void writeThroughDevice(const QString &path, const QByteArray &bytes, qsizetype piece)
{
    SafeFile file(path);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const QByteArray part = bytes.mid(at, piece);
        if (file.device().write(part) != part.size())
            throw FileWriteError(file.device().errorString());
    }
    file.commit();
}

} // namespace

// The old file stays whole, with nothing left beside it, however the disk runs full: at once,
// in the middle, in the last bytes, through write() or the device.
TEST(SafeFileTest, FullDiskLeavesTheOldFileAndNamesTheReason)
{
    const struct
    {
        const char *name;
        qint64 contentBytes;
        qint64 freeBytes; // left on the disk before the write
        qsizetype piece;  // 0: one write()
    } cases[] = {
        {"a few bytes on a full disk", 20, 0, 0},
        {"a few bytes through the device", 20, 0, 7},
        {"larger than the buffer", 300 * 1024, 64 * 1024, 0},
        {"the last kilobytes do not fit", 200 * 1024 + 100, 200 * 1024, 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(512 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        const QString path = disk.filePath(QStringLiteral("out.txt"));
        ASSERT_TRUE(writePlainFile(path, "old contents\r\n"));
        ASSERT_TRUE(disk.fill(c.freeBytes));
        const QByteArray content(c.contentBytes, 'x');
        try {
            if (c.piece == 0)
                writeFileSafely(path, content);
            else
                writeThroughDevice(path, content, c.piece);
            ADD_FAILURE() << "no error";
        } catch (const FileWriteError &error) {
            EXPECT_TRUE(error.message().contains(path)) << error.what();
            EXPECT_TRUE(
                error.message().contains(QLatin1String("No space left"), Qt::CaseInsensitive)
                || c.piece != 0)
                << error.what();
        }
        EXPECT_EQ(fileBytes(path), QByteArray("old contents\r\n"));
        EXPECT_EQ(disk.entries(),
                  (QStringList{QStringLiteral("filler"), QStringLiteral("out.txt")}));
    }
}

TEST(SafeFileTest, ReplacedFilesKeepTheirModeAndLinksTheirTarget)
{
    QTemporaryDir dir;
    const UmaskGuard umask(022);
    const QString path = dir.filePath(QStringLiteral("a.txt"));

    writeFileSafely(path, "new file");
    EXPECT_EQ(modeOf(path), 0644u);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    writeFileSafely(path, "second");
    EXPECT_EQ(fileBytes(path), QByteArray("second"));
    EXPECT_EQ(modeOf(path), 0640u);

    SafeFileOptions privateFile;
    privateFile.privateFile = true;
    writeFileSafely(path, "private", privateFile);
    EXPECT_EQ(modeOf(path), 0600u);

    // A link stays a link; the file it points to gets the contents.
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(path, link));
    writeFileSafely(link, "through the link");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(path), QByteArray("through the link"));

    // Without commit nothing of the new contents stays, and no temporary file either.
    {
        SafeFile file(path);
        file.write("abandoned");
    }
    EXPECT_EQ(fileBytes(path), QByteArray("through the link"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("link.txt")}));
}

// A FIFO, a device and standard output (a redirected log) are written into, never replaced.
TEST(SafeFileTest, SpecialTargetsAreWrittenInPlace)
{
    QTemporaryDir dir;

    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.made());
    {
        SafeFile file(fifo);
        EXPECT_FALSE(file.replacesFile());
        file.write(QByteArray(100 * 1024, 'p'));
        file.commit();
    }
    EXPECT_EQ(reader.received(), QByteArray(100 * 1024, 'p'));

    // A reader that goes early: a failed write, not the end of the program (SIGPIPE).
    std::thread early([&fifo] {
        QFile in(fifo);
        if (in.open(QIODevice::ReadOnly))
            in.read(10);
    });
    try {
        writeFileSafely(fifo, QByteArray(1024 * 1024, 'p'));
        ADD_FAILURE() << "no error";
    } catch (const FileWriteError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("Broken pipe"))) << error.what();
    }
    early.join();
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());

    writeFileSafely(QStringLiteral("/dev/null"), "discarded");
    struct stat null = {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));

    // A log already holding a line, open on a descriptor of this process as a redirected
    // standard output is: the contents follow the line in the same file.
    const QString log = dir.filePath(QStringLiteral("run.log"));
    ASSERT_TRUE(writePlainFile(log, "first line\n"));
    const ino_t inode = inodeOf(log);
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const QString &alias : {QStringLiteral("/dev/fd/%1"), QStringLiteral("/proc/self/fd/%1")})
        writeFileSafely(alias.arg(fd), alias.arg(fd).toUtf8() + '\n');
    // Held until commit: a writer that gives up sends nothing.
    SafeFileOptions held;
    held.holdInPlaceUntilCommit = true;
    {
        SafeFile file(QStringLiteral("/dev/fd/%1").arg(fd), held);
        file.write("given up\n");
    }
    {
        SafeFile file(QStringLiteral("/dev/fd/%1").arg(fd), held);
        file.write("held\n");
        file.commit();
    }
    ::close(fd);
    EXPECT_EQ(fileBytes(log),
              QStringLiteral("first line\n/dev/fd/%1\n/proc/self/fd/%1\nheld\n").arg(fd).toUtf8());
    EXPECT_EQ(inodeOf(log), inode);
}

TEST(SafeFileTest, FoldersAndRefusedFilesAreNeverWritten)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("shop.db"));
    ASSERT_TRUE(writePlainFile(database, "database pages"));
    const QString hardLink = dir.filePath(QStringLiteral("other-name.db"));
    ASSERT_EQ(
        ::link(QFile::encodeName(database).constData(), QFile::encodeName(hardLink).constData()),
        0);
    const QString symLink = dir.filePath(QStringLiteral("sym.db"));
    ASSERT_TRUE(QFile::link(database, symLink));

    SafeFileOptions options;
    options.refusedTargets = {database, database + QStringLiteral("-wal")};
    options.refusedReason = QStringLiteral("%1 is the database.");
    const struct
    {
        QString target;
        const char *reason;
    } cases[] = {
        {database, "is the database"},
        {hardLink, "is the database"},
        {symLink, "is the database"},
        {dir.filePath(QStringLiteral("./shop.db")), "is the database"},
        {dir.filePath(QStringLiteral("shop.db-wal")), "is the database"}, // not there yet
        {dir.path(), "it is a folder"},
        {dir.filePath(QStringLiteral("missing/out.csv")), "does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        for (const bool checkOnly : {true, false}) {
            try {
                if (checkOnly)
                    SafeFile::checkTarget(c.target, options);
                else
                    writeFileSafely(c.target, "csv", options);
                ADD_FAILURE() << "not refused";
            } catch (const FileWriteError &error) {
                EXPECT_TRUE(error.message().contains(QLatin1String(c.reason))) << error.what();
            }
        }
    }
    EXPECT_EQ(fileBytes(database), QByteArray("database pages"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("shop.db-wal"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

// The program's writers each go through the safe writer: on a full disk each reports the
// failure and the file it would have replaced stays.
TEST(SafeFileTest, EveryWriterFailsOnAFullDiskAndKeepsTheOldFile)
{
    TEventLog log;
    for (int i = 0; i < 3; ++i)
        log.Add(1, QStringLiteral("Record %1 imported").arg(i), i == 0 ? 0 : 1);
    const struct
    {
        const char *name;
        std::function<QString(const QString &path)> write; // the error text, "" for none
    } writers[] = {
        {"import log",
         [&](const QString &path) {
             try {
                 log.SaveToFile(path);
             } catch (const FileWriteError &error) {
                 return error.message();
             }
             return QString();
         }},
        {"saved script",
         [](const QString &path) {
             try {
                 writeScriptFile(path, QStringLiteral("select 1;\nselect 2;"));
             } catch (const FileWriteError &error) {
                 return error.message();
             }
             return QString();
         }},
        {"autosave",
         [](const QString &path) {
             return saveAutosave(path, QStringLiteral("select 3;"));
         }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        SmallDisk disk(64 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        const QString path = disk.filePath(QStringLiteral("file.txt"));
        ASSERT_TRUE(writePlainFile(path, "old\r\n"));
        ASSERT_TRUE(disk.fill());
        const QString error = w.write(path);
        EXPECT_TRUE(error.contains(path) && error.contains(QLatin1String("No space")))
            << error.toStdString();
        EXPECT_EQ(fileBytes(path), QByteArray("old\r\n"));
        EXPECT_EQ(disk.entries(),
                  (QStringList{QStringLiteral("file.txt"), QStringLiteral("filler")}));
    }
}
