/*
 * Saves settings and reads them back through real INI files in a temporary folder, and checks what
 * happens with missing, odd, damaged and unwritable ones. A restart is played by opening another
 * store on the same paths. Values from outside are planted in the file before a store is opened,
 * either one key at a time through QSettings or as raw bytes. The last test does without the
 * shared fixture, because it needs a small disk of its own that it can fill up.
 */
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/settings_store.h"
#include "tests/file_modes.h"
#include "tests/small_disk.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts in an empty folder of
// its own, without a settings file.
class SettingsStoreTest : public ::testing::Test
{
protected:
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("Brenk/Welkor.ini")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("welkor/secret.key")); }
    std::unique_ptr<SettingsStore> openStore() const
    {
        return std::make_unique<SettingsStore>(settingsPath(), keyPath());
    }
    // Writes a value as another program (or an older version) would.
    void writeRaw(const QString &key, const QString &value) const
    {
        QSettings raw(settingsPath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("Software/Brenk/Welkor/1.x/") + key, value);
    }
    // Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
    // calling test goes on.
    void writeFile(const QByteArray &bytes) const
    {
        // QFile creates a missing file but not a missing folder.
        QDir().mkpath(m_dir.filePath(QStringLiteral("Brenk")));
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static TSessionOptions loaded(const SettingsStore &store)
    {
        TSessionOptions options; // all 0, as before the main window is shown
        store.loadOptions(options);
        return options;
    }

    // Removes the folder and all that the test left in it when the fixture is destroyed.
    QTemporaryDir m_dir;
};

// Since loaded() starts from zeros, the two values of 1 can only have been set by loadOptions.
void expectDefaults(const TSessionOptions &o)
{
    EXPECT_EQ(o.FormatType, 0);
    EXPECT_EQ(o.ClearBuffer, 1);
    EXPECT_EQ(o.OnlyErrors, 0);
    EXPECT_EQ(o.ExtendBLOB, 0);
    EXPECT_EQ(o.StopOnError, 0);
    EXPECT_EQ(o.OpenSQLE, 1);
}

} // namespace

TEST_F(SettingsStoreTest, FirstStartGivesDefaults)
{
    const auto store = openStore();
    EXPECT_TRUE(store->storedValuesUsable());
    expectDefaults(loaded(*store));
    EXPECT_EQ(store->readExplorerWidth(), 225);
    EXPECT_FALSE(store->readPlacement(SettingsPath::Main).has_value());
    EXPECT_TRUE(store->readMRUValues().isEmpty());
}

TEST_F(SettingsStoreTest, ReadsBooleanTexts)
{
    struct Case
    {
        const char *text;
        // A text that is not recognised has no value of its own, so value_or below turns it into
        // whatever default was passed.
        std::optional<bool> expected; // nullopt: the default
    };
    const Case cases[] = {{"TRUE", true},
                          {"true", true},
                          {"Yes", true},
                          {"Y", true},
                          {"y", true},
                          {"FALSE", false},
                          {"no", false},
                          {"N", false},
                          {"n", false},
                          {"1", {}},
                          {"0", {}},
                          {"", {}},
                          {"maybe", {}},
                          {"YE", {}},
                          {"TRUEX", {}}};
    for (const Case &c : cases) {
        writeRaw(QStringLiteral("wnd_welk_Main/StopOnError"), QLatin1String(c.text));
        const auto store = openStore();
        // Both defaults are tried on each text: "Yes" must give true twice, while "maybe" must
        // give false and then true. With one default alone, an ignored text could look like a
        // recognised one.
        for (const bool defaultValue : {false, true}) {
            EXPECT_EQ(
                store->readBool(SettingsPath::Main, QStringLiteral("StopOnError"), defaultValue),
                c.expected.value_or(defaultValue))
                << c.text << " default " << defaultValue;
        }
    }
}

TEST_F(SettingsStoreTest, ColumnFormatSurvivesTwoRestarts)
{
    {
        const auto store = openStore();
        TSessionOptions options = loaded(*store);
        options.FormatType = 1;
        options.StopOnError = 1;
        options.ClearBuffer = 0;
        store->saveMainWindow({WindowShowState::Maximised, QRect(10, 20, 800, 600)}, 300, options);
    }
    // The first round checks what was saved above and then saves what it has read. The second
    // round therefore catches a value that is read correctly but changes when it is written back.
    for (int start = 0; start < 2; ++start) {
        const auto store = openStore();
        const TSessionOptions options = loaded(*store);
        EXPECT_EQ(options.FormatType, 1);
        EXPECT_EQ(options.StopOnError, 1);
        EXPECT_EQ(options.ClearBuffer, 0);
        // Not touched by this test, so it must keep its default through each save.
        EXPECT_EQ(options.OpenSQLE, 1);
        EXPECT_EQ(store->readExplorerWidth(), 300);
        store->saveMainWindow(*store->readPlacement(SettingsPath::Main), 300, options);
    }
    // Reads the file without the store, to pin the text on disk. A store that wrote and read some
    // other spelling would pass the loop above but fail here.
    QSettings raw(settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(QStringLiteral("Software/Brenk/Welkor/1.x/wnd_welk_Main/FormatType")),
              QStringLiteral("TRUE"));
}

TEST_F(SettingsStoreTest, FormatTypeIsStoredTrueOnlyForColumnFormat)
{
    const auto store = openStore();
    // Only "is it 1" survives a save: 0 and 2 both come back as 0.
    for (const std::uint8_t format : {0, 1, 2}) {
        TSessionOptions options;
        options.FormatType = format;
        store->saveOptions(options);
        EXPECT_EQ(loaded(*openStore()).FormatType, format == 1 ? 1 : 0) << int(format);
    }
}

TEST_F(SettingsStoreTest, EachWindowKindKeepsItsOwnPlacement)
{
    const WindowPlacement main{WindowShowState::Maximised, QRect(0, 0, 1024, 768)};
    // A negative left edge is a valid position and must not be taken for a missing value. States
    // and rectangles differ between the three windows, so a mix-up of their keys would show.
    const WindowPlacement query{WindowShowState::Normal, QRect(-5, 40, 640, 480)};
    const WindowPlacement blob{WindowShowState::Minimised, QRect(7, 8, 300, 200)};
    {
        const auto store = openStore();
        store->writePlacement(SettingsPath::Main, main);
        store->writePlacement(SettingsPath::Query, query);
        store->writePlacement(SettingsPath::BLOBEdit, blob);
    }
    const auto store = openStore();
    EXPECT_EQ(store->readPlacement(SettingsPath::Main), main);
    EXPECT_EQ(store->readPlacement(SettingsPath::Query), query);
    EXPECT_EQ(store->readPlacement(SettingsPath::BLOBEdit), blob);
    // Nothing was written for this kind, so it must not borrow the placement of another one.
    EXPECT_FALSE(store->readPlacement(SettingsPath::Table).has_value());
}

TEST_F(SettingsStoreTest, IncompleteOrInvalidPlacementIsIgnored)
{
    // The placement is built up value by value, and each writeRaw leaves the earlier ones in the
    // file. With Left, Top and Width present it is refused while Height is missing, "abc" or 0,
    // and accepted once Height is 50.
    writeRaw(QStringLiteral("wnd_welk_Proc/Left"), QStringLiteral("1"));
    writeRaw(QStringLiteral("wnd_welk_Proc/Top"), QStringLiteral("1"));
    writeRaw(QStringLiteral("wnd_welk_Proc/Width"), QStringLiteral("100"));
    EXPECT_FALSE(openStore()->readPlacement(SettingsPath::Proc).has_value());
    writeRaw(QStringLiteral("wnd_welk_Proc/Height"), QStringLiteral("abc"));
    EXPECT_FALSE(openStore()->readPlacement(SettingsPath::Proc).has_value());
    writeRaw(QStringLiteral("wnd_welk_Proc/Height"), QStringLiteral("0"));
    EXPECT_FALSE(openStore()->readPlacement(SettingsPath::Proc).has_value());
    writeRaw(QStringLiteral("wnd_welk_Proc/Height"), QStringLiteral("50"));
    // An unknown state does not spoil the placement: the geometry is kept and the state becomes
    // Normal.
    writeRaw(QStringLiteral("wnd_welk_Proc/State"), QStringLiteral("sideways"));
    const auto placement = openStore()->readPlacement(SettingsPath::Proc);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->state, WindowShowState::Normal);
    EXPECT_EQ(placement->geometry, QRect(1, 1, 100, 50));
}

TEST_F(SettingsStoreTest, ExplorerWidthFallsBackToDesignedWidth)
{
    writeRaw(QStringLiteral("wnd_welk_Main/OEPanel.Width"), QStringLiteral("wide"));
    EXPECT_EQ(openStore()->readExplorerWidth(), 225);
    // A number alone is not enough: a negative width is refused just like a text.
    writeRaw(QStringLiteral("wnd_welk_Main/OEPanel.Width"), QStringLiteral("-3"));
    EXPECT_EQ(openStore()->readExplorerWidth(), 225);
    writeRaw(QStringLiteral("wnd_welk_Main/OEPanel.Width"), QStringLiteral("180"));
    EXPECT_EQ(openStore()->readExplorerWidth(), 180);
}

TEST_F(SettingsStoreTest, CorruptFileGivesDefaultsAndIsReplacedBySave)
{
    // The lines before the broken section are well formed, and ClearBuffer=FALSE differs from the
    // default of 1. The checks below thus show that a damaged file is dropped as a whole, not read
    // up to the damage.
    static const char damaged[] = "[Software]\n"
                                  "Brenk\\Welkor\\1.x\\wnd_welk_Main\\ClearBuffer=FALSE\n"
                                  "Brenk\\Welkor\\1.x\\MRU\\x=Data Source=x\n"
                                  "[broken\n\0\x01\xff";
    // The length is given because the text holds a NUL character, at which a plain C string would
    // end. The 1 taken off is the terminator the compiler adds.
    writeFile(QByteArray(damaged, sizeof damaged - 1));
    {
        const auto store = openStore();
        EXPECT_FALSE(store->storedValuesUsable());
        expectDefaults(loaded(*store));
        EXPECT_TRUE(store->readMRUValues().isEmpty());
        EXPECT_EQ(store->readExplorerWidth(), 225);

        TSessionOptions options = loaded(*store);
        options.FormatType = 1;
        store->saveOptions(options);
        // A successful save makes the stored values usable for the same store, without opening it
        // again.
        EXPECT_TRUE(store->storedValuesUsable());
        EXPECT_EQ(loaded(*store).FormatType, 1);
    }
    const auto store = openStore();
    EXPECT_TRUE(store->storedValuesUsable());
    const TSessionOptions options = loaded(*store);
    EXPECT_EQ(options.FormatType, 1);
    // Still the default after the restart: the FALSE from the damaged file was not carried over
    // into the new one.
    EXPECT_EQ(options.ClearBuffer, 1);
    EXPECT_TRUE(store->readMRUValues().isEmpty());
}

TEST_F(SettingsStoreTest, UnreadableFileGivesDefaultsAndSaveFails)
{
    // A folder where the file should be cannot be read nor replaced.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    const auto store = openStore();
    EXPECT_FALSE(store->storedValuesUsable());
    expectDefaults(loaded(*store));
    EXPECT_FALSE(store->readPlacement(SettingsPath::Main).has_value());
    // Reading falls back to defaults quietly, but a save that cannot be stored must reach the
    // caller as an exception.
    EXPECT_THROW(store->writePlacement(SettingsPath::Main, {{}, QRect(0, 0, 10, 10)}), LayerError);
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileInsteadOfRewritingIt)
{
    const auto store = openStore();
    TSessionOptions options = loaded(*store);
    // The first save creates the file, which must exist before a hard link to it can be made.
    store->saveOptions(options);
    // A second name for the old file: if the file were rewritten in place, it would change too.
    const QString oldCopy = m_dir.filePath(QStringLiteral("old.ini"));
    ASSERT_EQ(::link(QFile::encodeName(settingsPath()).constData(),
                     QFile::encodeName(oldCopy).constData()),
              0);
    QFile before(oldCopy);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = before.readAll();
    before.close();

    // The second save has to differ from the first, or a rewrite in place would leave the same
    // bytes and go unnoticed.
    options.ExtendBLOB = 1;
    store->saveOptions(options);

    QFile after(oldCopy);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Both names shared one file until the save. Unchanged bytes here, together with the new value
    // read through the settings path, show that the path now leads to a different file.
    EXPECT_EQ(after.readAll(), oldBytes);
    EXPECT_EQ(loaded(*openStore()).ExtendBLOB, 1);
}

TEST_F(SettingsStoreTest, MRUValueNamesKeepEveryCharacter)
{
    // Slashes and backslashes separate groups in QSettings keys, and the percent sign starts an
    // escape there. The name a%2Fb%5C%25 looks escaped already and must come back as it is, not as
    // a/b\%.
    const QStringList names = {QStringLiteral("\\\\SRV\\Sales"),
                               QStringLiteral("/home/u/a.db"),
                               QStringLiteral("C:\\db\\a.mdb"),
                               QStringLiteral("100%"),
                               QStringLiteral("a%2Fb%5C%25"),
                               QStringLiteral(" blank at both ends "),
                               QStringLiteral("x=y;z#[g]"),
                               QStringLiteral("Ünïcode ∑")};
    {
        QList<QPair<QString, QString>> values;
        for (const QString &name : names)
            values.append({name, QStringLiteral("Data Source=") + name});
        openStore()->writeMRUValues(values);
    }
    const auto read = openStore()->readMRUValues();
    ASSERT_EQ(read.size(), names.size());
    QStringList readNames;
    for (const auto &[name, data] : read) {
        readNames.append(name);
        EXPECT_EQ(data, QStringLiteral("Data Source=") + name);
    }
    // Both lists are sorted because this test makes no demand on the order in which the names come
    // back.
    QStringList expected = names;
    expected.sort();
    readNames.sort();
    EXPECT_EQ(readNames, expected);
}

TEST_F(SettingsStoreTest, FileIsPrivateWhateverTheUmask)
{
    // A umask of 0 takes no permission bits away, so the 0600 expected below has to come from the
    // saving code itself.
    UmaskGuard open(0);
    const auto mode = [this] {
        return modeOf(settingsPath());
    };
    TSessionOptions options = loaded(*openStore());
    openStore()->saveOptions(options);
    EXPECT_EQ(mode(), 0600u) << "made private";
    openStore()->saveOptions(options);
    EXPECT_EQ(mode(), 0600u) << "a rewrite keeps it private";

    // A file an older version left readable by everyone is made private by the next save.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsPath()).constData(), 0644), 0);
    openStore()->saveOptions(options);
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(SettingsStoreTest, TimeoutsReadBackOrFallBackToTheirDefaults)
{
    // One text is stored under both keys. Their defaults differ, 15 and 5, so a swapped default
    // would show. 0 is a value of its own and is kept, while negative, non-numeric and far too
    // large texts fall back.
    struct Case
    {
        const char *text; // nullptr: not stored
        int command;
        int busy;
    };
    const Case cases[] = {{nullptr, 15, 5},
                          {"0", 0, 0},
                          {"30", 30, 30},
                          {"-1", 15, 5},
                          {"soon", 15, 5},
                          {"999999999", 15, 5}};
    for (const Case &c : cases) {
        // Clears what the previous case stored, so that each case starts without either key.
        QFile::remove(settingsPath());
        if (c.text) {
            writeRaw(QStringLiteral("wnd_welk_Main/CommandTimeout"), QLatin1String(c.text));
            writeRaw(QStringLiteral("wnd_welk_Main/BusyTimeout"), QLatin1String(c.text));
        }
        const auto store = openStore();
        EXPECT_EQ(store->readCommandTimeout(), c.command) << (c.text ? c.text : "(none)");
        EXPECT_EQ(store->readBusyTimeout(), c.busy) << (c.text ? c.text : "(none)");
    }
    // Saved with the other options.
    const auto store = openStore();
    TSessionOptions options = loaded(*store);
    options.BusyTimeout = 7;
    store->saveOptions(options);
    EXPECT_EQ(openStore()->readBusyTimeout(), 7);
}

// QSettings alone put an empty file in place of the old one when the disk filled while it
// flushed, and said nothing. Now the save fails and the old file stays; the change is kept in
// memory and stored by the next save that can be.
TEST(SettingsStoreDiskTest, FullDiskFailsTheSaveAndKeepsTheOldFile)
{
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString path = disk.filePath(QStringLiteral("Welkor.ini"));
    const QString key = disk.filePath(QStringLiteral("secret.key"));
    TSessionOptions options;
    {
        SettingsStore store(path, key);
        store.loadOptions(options);
        // Larger than the room left below: the write fails while QSaveFile flushes at its end.
        store.writeMRUValues({{QStringLiteral("long"), QString(9000, QLatin1Char('x'))}});
        store.saveOptions(options);
    }
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = before.readAll();
    ASSERT_FALSE(oldBytes.isEmpty());
    before.close();
    // The next save needs room for a new file beside the old one, and the 9000 characters stored
    // above do not fit into 4096 bytes.
    ASSERT_TRUE(disk.fill(4096));

    // This store lives on past the failed save, as the change to ExtendBLOB is kept only in its
    // memory until the disk has room again.
    SettingsStore store(path, key);
    options.ExtendBLOB = 1;
    try {
        store.saveOptions(options);
        ADD_FAILURE() << "no error";
    } catch (const LayerError &error) {
        EXPECT_TRUE(error.message().contains(QLatin1String("Cannot write the settings file")))
            << error.what();
    }
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), oldBytes);
    // The exact list also shows that the failed save left no partial temporary file behind.
    EXPECT_EQ(disk.entries(),
              (QStringList{QStringLiteral("Welkor.ini"), QStringLiteral("filler")}));

    ASSERT_TRUE(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    // Saves a different value on purpose: ExtendBLOB can reach the file only if the store still
    // holds it from the failed save.
    store.writeBool(SettingsPath::Main, QStringLiteral("OnlyErrors"), true);
    TSessionOptions reread;
    SettingsStore(path, key).loadOptions(reread);
    EXPECT_EQ(reread.ExtendBLOB, 1);
    EXPECT_EQ(reread.OnlyErrors, 1);
}
