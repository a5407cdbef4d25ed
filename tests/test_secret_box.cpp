/*
 * Checks SecretBox, which seals passwords with a key kept in a file, both as single values and
 * inside connection strings. The key file is made by the first protect() call, not by building a
 * box or by reading, and later boxes on the same path load it. Sealed values start with "enc1:";
 * text without that mark is returned as it is. Problems with a key, a value or a malformed string
 * are raised as LayerError, and several tests compare its message through errorOf.
 */
#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/secret_box.h"
#include "tests/file_modes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture for each test, so no test sees a key made by another.
class SecretBoxTest : public ::testing::Test
{
protected:
    // Only builds the path. The folder does not exist at first: SecretBox has to create it, or the
    // test does so itself when it plants a key file.
    QString keyPath(const char *folder = "welkor") const
    {
        return m_dir.filePath(QLatin1String(folder) + QStringLiteral("/secret.key"));
    }

    // Deletes the folder with its key files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SecretBoxTest, SealsAndOpensSecrets)
{
    SecretBox box(keyPath());
    // Includes the empty secret, characters that have a meaning in connection strings, and a clear
    // text that itself starts with "enc1:", which must be sealed like any other and not be taken
    // for a sealed value.
    const QString secrets[] = {QString(),
                               QStringLiteral("s3cr3t"),
                               QStringLiteral("ümlaut ∑ 密码"),
                               QStringLiteral("a;b\"c'd{e}"),
                               QStringLiteral("enc1:looks sealed"),
                               QString(500, QLatin1Char('x'))};
    for (const QString &secret : secrets) {
        const QString sealed = box.protect(secret);
        EXPECT_TRUE(SecretBox::isProtected(sealed));
        // Each string contains the empty string, so the check below would fail for an empty
        // secret.
        if (!secret.isEmpty()) {
            // Skips the five characters of the "enc1:" mark.
            EXPECT_FALSE(sealed.mid(5).contains(secret));
        }
        EXPECT_EQ(box.unprotect(sealed), secret);
        // A second box has nothing in memory, so this passes only if the key was really written to
        // the file.
        EXPECT_EQ(SecretBox(keyPath()).unprotect(sealed), secret) << "with the key from the file";
    }
    // A fresh nonce each time.
    EXPECT_NE(box.protect(QStringLiteral("s3cr3t")), box.protect(QStringLiteral("s3cr3t")));
}

TEST_F(SecretBoxTest, KeyFileIsPrivateWhateverTheUmask)
{
    // With a umask of 0 no permission bits are taken away, so the modes below must come from
    // SecretBox itself.
    UmaskGuard open(0);
    SecretBox box(keyPath());
    // The result is not needed; the call is there to make the folder and the key file.
    box.protect(QStringLiteral("x"));
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyPath()).absolutePath()), 0700u);
    // The file holds the bare key bytes, with no header or line break.
    EXPECT_EQ(QFileInfo(keyPath()).size(), SecretBox::KeySize);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(keyPath()).absolutePath()).entryList(QDir::Files),
              QStringList{QStringLiteral("secret.key")});
}

TEST_F(SecretBoxTest, ClearValuesReadAsTheyAre)
{
    SecretBox box(keyPath());
    EXPECT_EQ(box.unprotect(QStringLiteral("plain")), QStringLiteral("plain"));
    const QString old = QStringLiteral("Provider=SQLite;Data Source=a.db;Password=old;");
    EXPECT_EQ(box.unprotectConnectionString(old), old);
    EXPECT_FALSE(QFile::exists(keyPath())) << "reading makes no key";
}

namespace {

// The message of the LayerError `fn` raises ("" when it raises none).
template<typename Fn>
QString errorOf(Fn fn)
{
    // Only LayerError is turned into text; another exception passes through and fails the test.
    try {
        fn();
    } catch (const LayerError &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST_F(SecretBoxTest, ValuesThatDoNotOpenSayWhy)
{
    SecretBox box(keyPath());
    const QString sealed = box.protect(QStringLiteral("s3cr3t"));
    QString tampered = sealed;
    // Index 10 lies behind the five-character mark. Swapping in A or B always changes the
    // character but keeps the base64 valid, so the value still decodes and is reported as sealed
    // with another key, not as damaged.
    tampered[10] = tampered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    struct Case
    {
        QString value;
        const char *why;
    } const cases[] = {
        {tampered, "sealed with another key"},
        {sealed.left(20), "damaged"},
        {QStringLiteral("enc1:"), "damaged"},
        {QStringLiteral("enc1:!!not base64!!"), "damaged"},
        {QStringLiteral("enc1:AAAA"), "damaged"},
    };
    for (const Case &c : cases) {
        const QString message = errorOf([&] { box.unprotect(c.value); });
        EXPECT_TRUE(message.startsWith(QLatin1String("The stored password could not be unsealed")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.why))) << message.toStdString();
    }
    const QString inString = QStringLiteral("Data Source=x;Password=") + tampered;
    // A password that cannot be opened makes the whole connection string fail, instead of being
    // passed on still sealed.
    EXPECT_FALSE(errorOf([&] { box.unprotectConnectionString(inString); }).isEmpty());
}

TEST_F(SecretBoxTest, KeyProblemsAreNamedAndExposedKeysRefused)
{
    // Makes the key file and one sealed value, which serves all cases below.
    const QString sealed = SecretBox(keyPath()).protect(QStringLiteral("s3cr3t"));
    const QString key = keyPath();
    // The inner lambda copies the mode, since the parameter is gone by the time the case runs, but
    // refers to `key`, which outlives the table. The call needs its "::" because this local name
    // hides the system function.
    const auto chmod = [&](mode_t mode) {
        return [&key, mode] {
            ::chmod(QFile::encodeName(key).constData(), mode);
        };
    };
    struct Case
    {
        const char *name;
        // Run before the case builds its box, so the box meets the file already changed.
        std::function<void()> damage;
        const char *why;
        bool sealsAgain; // protect() works afterwards (making a new key)
    } const cases[] = {
        {"readable by the group",
         chmod(0640),
         "can be read or changed by other users (mode 640)",
         false},
        {"writable by others", chmod(0602), "(mode 602)", false},
        {"short",
         [&] {
             QFile f(key);
             // Opening with WriteOnly empties the existing file but keeps its mode 0600, so only
             // the length is wrong here.
             f.open(QIODevice::WriteOnly);
             f.write("short");
         },
         "is damaged",
         false},
        {"missing", [&] { QFile::remove(key); }, "is missing", true},
    };
    // Read before any case has run, as the lambdas in the table have only been stored so far.
    const QByteArray original = [&] {
        QFile f(key);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        // A new box per case, because one that had already loaded the key might not look at the
        // file again.
        SecretBox box(key);
        // Must come before protect(): in the "missing" case that call makes a new key, and the
        // reason would no longer be a missing file.
        const QString unseal = errorOf([&] { box.unprotect(sealed); });
        EXPECT_TRUE(unseal.contains(QLatin1String(c.why))) << unseal.toStdString();
        EXPECT_TRUE(unseal.contains(QLatin1String("could not be unsealed")));
        const QString seal = errorOf([&] { box.protect(QStringLiteral("new")); });
        if (c.sealsAgain) {
            EXPECT_TRUE(seal.isEmpty()) << seal.toStdString();
        } else {
            EXPECT_TRUE(seal.contains(QLatin1String(c.why))) << seal.toStdString();
        }
        // Restore the original key, private again.
        QFile::remove(key);
        // The file was removed first so that neither a new key nor a loosened mode is left from
        // the case.
        QFile f(key);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
        // Closing flushes the bytes to the file before the next box reads it.
        f.close();
        ::chmod(QFile::encodeName(key).constData(), 0600);
        // Shows that the restored key works, so the next case starts from a good state.
        EXPECT_EQ(SecretBox(key).unprotect(sealed), QStringLiteral("s3cr3t"));
    }
}

TEST_F(SecretBoxTest, DamagedKeyFileNeverLetsASecretOutInClear)
{
    // No protect() call has made the folder yet, and QFile does not create folders.
    QDir().mkpath(QFileInfo(keyPath()).absolutePath());
    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("short");
    key.close();
    ::chmod(QFile::encodeName(keyPath()).constData(), 0600);

    SecretBox box(keyPath());
    // With a broken key the calls must throw; returning the text unsealed, or silently replacing
    // the key, would be wrong.
    EXPECT_THROW(box.protect(QStringLiteral("s3cr3t")), LayerError);
    EXPECT_THROW(box.protectConnectionString(QStringLiteral("Password=s3cr3t")), LayerError);
    EXPECT_THROW(
        box.unprotect(QStringLiteral("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")),
        LayerError);
    // A static function that needs no key. It empties the value but keeps the name.
    EXPECT_EQ(SecretBox::withoutPasswords(QStringLiteral("Password=s3cr3t;Data Source=x")),
              QStringLiteral("Password=;Data Source=x"));
}

TEST_F(SecretBoxTest, MalformedStringsAreNeverSealedOrStored)
{
    SecretBox box(keyPath());
    // The first two leave a quote or a brace open, so it is unclear where the password begins or
    // ends. In the third the outer string is well formed and the open quote sits in the nested
    // one.
    const QString texts[] = {QStringLiteral("Data Source='/tmp/q;Password=secret1"),
                             QStringLiteral("Driver={NoSuchDriver;Pwd=secret2"),
                             QStringLiteral("Extended Properties=\"PWD='secret3\"")};
    for (const QString &text : texts)
        EXPECT_THROW(box.protectConnectionString(text), LayerError) << text.toStdString();
}

TEST_F(SecretBoxTest, ConnectionStringsKeepAllButTheirPasswords)
{
    // In the second row "}}" stands for one brace and the ';' is inside the braces, so the
    // password is s3;cr}3t and the string goes on at Port. Quoted values double their quotes in
    // the same way.
    struct Case
    {
        QString text;
        QString secret;  // must not be readable once sealed ("" when nothing is sealed)
        QString visible; // must stay readable
    };
    const Case cases[] = {
        {QStringLiteral("Provider=SQLite;Data Source=/home/u/a.db;Password=s3cr3t"),
         QStringLiteral("s3cr3t"),
         QStringLiteral("Provider=SQLite;Data Source=/home/u/a.db;Password=")},
        {QStringLiteral("Driver={PostgreSQL Unicode};Server=h;UID=u;PWD={s3;cr}}3t};Port=5432"),
         QStringLiteral("cr}"),
         QStringLiteral("Driver={PostgreSQL Unicode};Server=h;UID=u;PWD=")},
        {QStringLiteral("Provider=MSDASQL;Password=\"s3\"\"cr;3t\" ;User ID=sa"),
         QStringLiteral("cr;3t"),
         QStringLiteral(";User ID=sa")},
        {QStringLiteral("Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=s3cr3t\";User ID=sa"),
         QStringLiteral("s3cr3t"),
         QStringLiteral("Provider=MSDASQL;Extended Properties=")},
        {QStringLiteral(" password =  s3cr3t  ;Data Source=x;"),
         QStringLiteral("s3cr3t"),
         QStringLiteral(";Data Source=x;")},
        {QStringLiteral("Password=\"s3cr3t\" ;Data Source=x"),
         QStringLiteral("s3cr3t"),
         QStringLiteral(";Data Source=x")},
        {QStringLiteral("Password=;Data Source=x"), QString(), QStringLiteral("Password=;")},
        {QStringLiteral("Data Source=x;Extended Properties=\"DSN=y\""),
         QString(),
         QStringLiteral("DSN=y")},
        {QString(), QString(), QString()},
    };
    SecretBox box(keyPath());
    for (const Case &c : cases) {
        const QString sealed = box.protectConnectionString(c.text);
        SCOPED_TRACE(sealed.toStdString());
        EXPECT_TRUE(sealed.contains(c.visible));
        if (c.secret.isEmpty()) {
            // Without a password to seal, the text comes back unchanged; an empty "Password="
            // counts as none.
            EXPECT_EQ(sealed, c.text);
        } else {
            EXPECT_FALSE(sealed.contains(c.secret));
            EXPECT_TRUE(sealed.contains(QLatin1String("enc1:")));
        }
        // The round trip restores the exact text, with its quotes, braces and blanks around the
        // value.
        EXPECT_EQ(box.unprotectConnectionString(sealed), c.text);
        // Still a well-formed connection string with the same names.
        const auto before = parseConnectionString(c.text);
        const auto after = parseConnectionString(sealed);
        // ASSERT, because the loop below uses the same index for both lists. Only names are
        // compared there, since the sealed values differ.
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i].first, before[i].first);
    }
}
