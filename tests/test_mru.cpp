/*
 * Exercises the list of recent connections together with the ini file and key file behind it.
 * Entries go in through AddMRU, which saves when its last argument is true, and come back through
 * LoadMRU, usually on a second store opened over the same two files. The list and the store follow
 * different rules: the list holds ten entries and tells them apart by connection string, while the
 * store keys its values by description and keeps more than ten. Passwords are clear in memory and
 * sealed in the file, so several tests compare both sides. The rest damage the file, the key or
 * the path and check that the list stays usable.
 */
#include "session/db_error.h"
#include "session/settings_store.h"
#include "shell/mru.h"
#include "tests/file_modes.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

class MRUTest : public ::testing::Test
{
protected:
    // Both this file and the key lie inside the temporary folder, so a test starts with neither
    // and touches no real settings.
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("Brenk/Welkor.ini")); }
    // Returns a new store on the same two paths at each call. Tests call it again to see what
    // really reached the disk, not what an earlier store object still remembers.
    std::unique_ptr<SettingsStore> openStore() const
    {
        return std::make_unique<SettingsStore>(settingsPath(),
                                               m_dir.filePath(QStringLiteral("welkor/secret.key")));
    }
    // Gives no bytes when the file cannot be opened, so a check that some text is absent proves
    // nothing unless the file is also known to have content.
    QByteArray fileBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QString db(int i) { return QStringLiteral("/home/u/db%1.db").arg(i); }
    static QString conn(int i) { return QStringLiteral("Provider=SQLite;Data Source=") + db(i); }

    // Slots with an empty description are passed over, so the result can be compared with just the
    // filled entries, in list order.
    static QStringList descriptions(const RecentConnections &list)
    {
        QStringList out;
        for (const TMRU &entry : list.entries()) {
            if (!entry.Description.isEmpty())
                out.append(entry.Description);
        }
        return out;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MRUTest, ElevenDatabasesLeaveTheLastTen)
{
    RecentConnections list;
    // The eleventh add pushes out the oldest entry and the rest move up: slot 0 then holds number
    // 2 and slot 9 holds number 11, hence slot + 2 below.
    for (int i = 1; i <= 11; ++i)
        EXPECT_TRUE(list.AddMRU(db(i), conn(i), false));
    ASSERT_EQ(list.count(), 10);
    for (int slot = 0; slot < 10; ++slot) {
        EXPECT_EQ(list.entries()[slot].Description, db(slot + 2));
        EXPECT_EQ(list.entries()[slot].ConnString, conn(slot + 2));
    }
}

TEST_F(MRUTest, RefusesEmptyDescriptionsAndKnownStrings)
{
    const auto store = openStore();
    RecentConnections list(store.get());
    ASSERT_TRUE(list.AddMRU(
        QStringLiteral("a.db"), QStringLiteral("Provider=SQLite;Data Source=/Home/Ä/a.db"), true));
    // Taken after the one add that writes. The accepted row of the table below must leave these
    // bytes unchanged because it is added without the write flag.
    const QByteArray saved = fileBytes();

    struct Case
    {
        QString description;
        QString connString;
        bool added;
    };
    // The connection string decides whether an entry is known: the third row is refused although
    // its description is new, and the last is accepted although its description is already listed.
    // An empty description is refused even with a new string. One accepted row on top of the first
    // entry makes the count of 2 below.
    const Case cases[] = {
        {QString(), QStringLiteral("Data Source=/other.db"), false},
        {QStringLiteral("a.db"), QStringLiteral("PROVIDER=sqlite;DATA SOURCE=/hOME/Ä/A.DB"), false},
        {QStringLiteral("other"),
         QStringLiteral("provider=sqlite;data source=/home/Ä/a.db"),
         false},
        // Only a-z fold: another letter in other case is another string.
        {QStringLiteral("a.db"), QStringLiteral("Provider=SQLite;Data Source=/Home/ä/a.db"), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list.AddMRU(c.description, c.connString, false), c.added)
            << c.connString.toStdString();
    }
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.entries()[0].ConnString,
              QStringLiteral("Provider=SQLite;Data Source=/Home/Ä/a.db"));
    EXPECT_EQ(fileBytes(), saved) << "nothing written without the write flag";
}

TEST_F(MRUTest, SameDescriptionTwiceKeepsBothButStoresTheLater)
{
    const auto store = openStore();
    RecentConnections list(store.get());
    list.AddMRU(QStringLiteral("\\\\SRV\\Sales"),
                QStringLiteral("Provider=MSDASQL;Data Source=SRV;Initial Catalog=Sales"),
                true);
    list.AddMRU(QStringLiteral("x.db"), QStringLiteral("Data Source=x.db"), true);
    list.AddMRU(QStringLiteral("\\\\SRV\\Sales"),
                QStringLiteral("Provider=MSDASQL;Data Source=SRV;Initial Catalog=Sales;UID=b"),
                true);
    EXPECT_EQ(list.count(), 3);

    // The description is the name of the stored value, so the third add overwrites the first one's
    // value: three entries in the list, two in the store. The loop makes no assumption about the
    // order in which they are read.
    const auto values = openStore()->readMRUValues();
    ASSERT_EQ(values.size(), 2);
    for (const auto &[name, data] : values) {
        if (name == QStringLiteral("\\\\SRV\\Sales")) {
            EXPECT_EQ(
                data,
                QStringLiteral("Provider=MSDASQL;Data Source=SRV;Initial Catalog=Sales;UID=b"));
        } else {
            EXPECT_EQ(name, QStringLiteral("x.db"));
        }
    }
}

TEST_F(MRUTest, StoreKeepsEveryValueAndNextStartReadsTheLastTen)
{
    {
        const auto store = openStore();
        RecentConnections list(store.get());
        for (int i = 1; i <= 11; ++i)
            list.AddMRU(db(i), conn(i), true);
    }
    // The first store is gone by now, so these values come from the file.
    const auto store = openStore();
    const auto values = store->readMRUValues();
    ASSERT_EQ(values.size(), 11) << "values that left the list stay in the store";

    RecentConnections list(store.get());
    list.LoadMRU(*store);
    QStringList lastTenRead;
    // Starts at 1 to leave out the first of the eleven values. The expectation follows the order
    // the store reads them in, which need not be the order they were added in.
    for (qsizetype i = 1; i < values.size(); ++i)
        lastTenRead.append(values[i].first);
    EXPECT_EQ(descriptions(list), lastTenRead);
    for (const TMRU &entry : list.entries())
        EXPECT_EQ(entry.ConnString,
                  QStringLiteral("Provider=SQLite;Data Source=") + entry.Description);
    EXPECT_EQ(openStore()->readMRUValues(), values) << "loading writes nothing back";
}

TEST_F(MRUTest, PasswordNeverReachesTheFileInClear)
{
    const QString remembered
        = QStringLiteral("Provider=SQLite;Data Source=/home/u/a.db;Password=s3cr3t");
    {
        const auto store = openStore();
        RecentConnections list(store.get());
        ASSERT_TRUE(list.AddMRU(QStringLiteral("/home/u/a.db"), remembered, true));
        EXPECT_EQ(list.entries()[0].ConnString, remembered);
    }
    const QByteArray bytes = fileBytes();
    // Without this, the absence check on the next line would also pass on a file that was never
    // written.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("s3cr3t"));
    // Sealing replaces just the password's value; the key and the rest of the string stay readable
    // in the file.
    EXPECT_TRUE(bytes.contains("Data Source=/home/u/a.db;Password=enc1:"));

    const auto store = openStore();
    RecentConnections list(store.get());
    list.LoadMRU(*store);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.entries()[0].Description, QStringLiteral("/home/u/a.db"));
    EXPECT_EQ(list.entries()[0].ConnString, remembered);
}

TEST_F(MRUTest, ClearValueOfAnOlderVersionStillReads)
{
    const QString old = QStringLiteral("Provider=MSDASQL;DSN=pg;UID=u;PWD=0ldpass");
    {
        // Writes the value straight through QSettings, so it lands in the file unsealed. The
        // enclosing block matters: the QSettings destructor flushes to disk before the store opens
        // the file.
        QSettings raw(settingsPath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("Software/Brenk/Welkor/1.x/MRU/pg"), old);
    }
    const auto store = openStore();
    RecentConnections list(store.get());
    list.LoadMRU(*store);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.entries()[0].ConnString, old);

    // The next save seals it.
    list.AddMRU(QStringLiteral("b.db"), QStringLiteral("Data Source=b.db"), true);
    EXPECT_FALSE(fileBytes().contains("0ldpass"));
    RecentConnections again;
    again.LoadMRU(*openStore());
    ASSERT_EQ(again.count(), 2);
    const auto &entries = again.entries();
    // The order of the two entries after reloading is not fixed here, so the one to compare is
    // picked by its description.
    EXPECT_EQ(entries[0].Description == QStringLiteral("pg") ? entries[0].ConnString
                                                             : entries[1].ConnString,
              old);
}

TEST_F(MRUTest, DamagedStoreGivesAnEmptyListSilently)
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("Brenk")));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text has a zero byte inside, so its length comes from sizeof, less the closing
    // terminator; a length found by strlen would drop the last byte.
    static const char damaged[] = "[Software]\nBrenk\\Welkor\\1.x\\MRU\\x=Data Source=x\n[\0\xfe";
    file.write(damaged, sizeof damaged - 1);
    file.close();

    const auto store = openStore();
    RecentConnections list(store.get());
    list.LoadMRU(*store);
    // The readable entry ahead of the broken part is not listed either.
    EXPECT_EQ(list.count(), 0);
}

TEST_F(MRUTest, UnwritableStoreLeavesTheListWorking)
{
    QDir().mkpath(settingsPath()); // a folder where the file should be
    const auto store = openStore();
    RecentConnections list(store.get());
    // The result says that the entry was listed, not that it was saved: it is true here although
    // the write cannot succeed.
    EXPECT_TRUE(list.AddMRU(QStringLiteral("a.db"), QStringLiteral("Data Source=a.db"), true));
    EXPECT_EQ(list.count(), 1);
}

TEST_F(MRUTest, KeyProblemsAreReportedAndTheListIsStillSaved)
{
    const QString key = m_dir.filePath(QStringLiteral("welkor/secret.key"));
    const QString remembered = QStringLiteral("Data Source=/home/u/a.db;Password=s3cr3t");
    struct Case
    {
        const char *name;
        // Run after the password was sealed and before the next store opens. The ASSERT inside one
        // of them leaves just that lambda, not the test.
        std::function<void()> damage;
        const char *why;
    } const cases[] = {
        {"key deleted", [&] { QFile::remove(key); }, "is missing"},
        {"key damaged",
         [&] {
             QFile f(key);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("short");
         },
         "is damaged"},
        {"key readable by others",
         [&] {
             QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
         },
         "other users"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go, so each case seals with a new key and inherits neither the damage nor the
        // permissions of the case before.
        QFile::remove(settingsPath());
        QFile::remove(key);
        {
            const auto store = openStore();
            RecentConnections(store.get()).AddMRU(QStringLiteral("/home/u/a.db"), remembered, true);
        }
        // Holds the whole file as it was while the key was still good.
        const QByteArray sealedLine = fileBytes();
        c.damage();

        const auto store = openStore();
        RecentConnections list(store.get());
        list.LoadMRU(*store);
        ASSERT_EQ(list.count(), 1) << "the entry stays listed";
        // The entry is listed without trouble; the key problem comes up when the connection is
        // about to be opened, with a message that names the cause.
        try {
            list.connectionToOpen(0);
            ADD_FAILURE() << "opened without its password";
        } catch (const LayerError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String("could not be unsealed")));
            EXPECT_TRUE(e.message().contains(QLatin1String(c.why))) << e.message().toStdString();
        }

        // Saving goes on: the new entry is written, the old one as it was read, a password
        // that cannot be sealed now is left out, and no password is ever written in clear.
        EXPECT_TRUE(list.AddMRU(
            QStringLiteral("b.db"), QStringLiteral("Data Source=b.db;Password=n3w"), true));
        const QByteArray bytes = fileBytes();
        // Compares 60 bytes from the sealed password onward: a value that cannot be unsealed now
        // must be written back as it was read, or restoring the key later would not help.
        EXPECT_TRUE(bytes.contains(sealedLine.mid(sealedLine.indexOf("Password=enc1:"), 60)));
        EXPECT_TRUE(bytes.contains("Data Source=b.db;Password="));
        EXPECT_FALSE(bytes.contains("s3cr3t"));
        EXPECT_FALSE(bytes.contains("n3w"));
        // The password left out of the file is still held in memory, so the new entry can be
        // opened from this list.
        EXPECT_EQ(list.connectionToOpen(1), QStringLiteral("Data Source=b.db;Password=n3w"));
    }
}

TEST_F(MRUTest, MalformedStringIsNeverStoredAndFileIsPrivate)
{
    // With a umask of 0 nothing masks the permission bits, so the 0600 expected at the end has to
    // come from the store itself.
    UmaskGuard open(0);
    const auto store = openStore();
    RecentConnections list(store.get());
    list.AddMRU(QStringLiteral("a.db"), QStringLiteral("Data Source=a.db"), true);
    list.AddMRU(
        QStringLiteral("/tmp/q"), QStringLiteral("Data Source='/tmp/q;Password=secret1"), true);
    // The quote before /tmp/q is never closed, so no separate password pair can be told apart in
    // that string. The a.db line shows that the file was written and that the secret is missing
    // for that reason.
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.contains("Data Source=a.db"));
    EXPECT_FALSE(bytes.contains("secret1"));
    EXPECT_EQ(modeOf(settingsPath()), 0600u);
}

TEST_F(MRUTest, OverlongEntriesAreNeverListed)
{
    const QString longPath = QStringLiteral("/home/u/") + QString(100'000, QLatin1Char('y'));
    {
        QSettings raw(settingsPath(), QSettings::IniFormat);
        // Put in through QSettings because AddMRU refuses a string this long, as the end of the
        // test shows. Loading has to apply the same limit, and the ordinary entry beside it must
        // still be listed.
        raw.setValue(QStringLiteral("Software/Brenk/Welkor/1.x/MRU/long"),
                     QStringLiteral("Data Source=") + longPath);
        raw.setValue(QStringLiteral("Software/Brenk/Welkor/1.x/MRU/a.db"),
                     QStringLiteral("Data Source=a.db"));
    }
    const auto store = openStore();
    RecentConnections list(store.get());
    list.LoadMRU(*store);
    EXPECT_EQ(descriptions(list), QStringList{QStringLiteral("a.db")});
    EXPECT_FALSE(list.AddMRU(longPath, QStringLiteral("Data Source=") + longPath, false));
    EXPECT_EQ(list.count(), 1);
}
