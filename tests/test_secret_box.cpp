#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/secret_box.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class SecretBoxTest : public ::testing::Test
{
protected:
    QString keyPath(const char *folder = "welkor") const
    {
        return m_dir.filePath(QLatin1String(folder) + QStringLiteral("/secret.key"));
    }

    QTemporaryDir m_dir;
};

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask)
        : m_old(::umask(mask))
    {}
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST_F(SecretBoxTest, SealsAndOpensSecrets)
{
    SecretBox box(keyPath());
    const QString secrets[] = {QString(),
                               QStringLiteral("s3cr3t"),
                               QStringLiteral("ümlaut ∑ 密码"),
                               QStringLiteral("a;b\"c'd{e}"),
                               QStringLiteral("enc1:looks sealed"),
                               QString(500, QLatin1Char('x'))};
    for (const QString &secret : secrets) {
        const QString sealed = box.protect(secret);
        EXPECT_TRUE(SecretBox::isProtected(sealed));
        if (!secret.isEmpty()) {
            EXPECT_FALSE(sealed.mid(5).contains(secret));
        }
        EXPECT_EQ(box.unprotect(sealed), secret);
        EXPECT_EQ(SecretBox(keyPath()).unprotect(sealed), secret) << "with the key from the file";
    }
    // A fresh nonce each time.
    EXPECT_NE(box.protect(QStringLiteral("s3cr3t")), box.protect(QStringLiteral("s3cr3t")));
}

TEST_F(SecretBoxTest, KeyFileIsPrivateWhateverTheUmask)
{
    UmaskGuard open(0);
    SecretBox box(keyPath());
    box.protect(QStringLiteral("x"));
    EXPECT_EQ(modeOf(keyPath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyPath()).absolutePath()), 0700u);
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

TEST_F(SecretBoxTest, ValuesThatDoNotOpenGiveEmpty)
{
    SecretBox box(keyPath());
    const QString sealed = box.protect(QStringLiteral("s3cr3t"));
    QString tampered = sealed;
    tampered[10] = tampered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    const QString broken[] = {tampered,
                              sealed.left(20),
                              QStringLiteral("enc1:"),
                              QStringLiteral("enc1:!!not base64!!"),
                              QStringLiteral("enc1:AAAA")};
    for (const QString &value : broken)
        EXPECT_EQ(box.unprotect(value), QString()) << value.toStdString();

    SecretBox other(keyPath("other"));
    EXPECT_EQ(other.unprotect(sealed), QString()) << "no key file";
    other.protect(QStringLiteral("makes its own key"));
    EXPECT_EQ(other.unprotect(sealed), QString()) << "another key";
    EXPECT_EQ(other.unprotectConnectionString(QStringLiteral("Data Source=x;Password=") + sealed
                                              + QStringLiteral(";User ID=u")),
              QStringLiteral("Data Source=x;Password=;User ID=u"));
}

TEST_F(SecretBoxTest, DamagedKeyFileNeverLetsASecretOutInClear)
{
    QDir().mkpath(QFileInfo(keyPath()).absolutePath());
    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("short");
    key.close();

    SecretBox box(keyPath());
    EXPECT_THROW(box.protect(QStringLiteral("s3cr3t")), LayerError);
    EXPECT_THROW(box.protectConnectionString(QStringLiteral("Password=s3cr3t")), LayerError);
    EXPECT_EQ(
        box.unprotect(QStringLiteral("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")),
        QString());
}

TEST_F(SecretBoxTest, ConnectionStringsKeepAllButTheirPasswords)
{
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
        // What follows a closing quote is ignored by the reader, and sealed with the value.
        {QStringLiteral("Password=\"s3cr3t\"junk ;Data Source=x"),
         QStringLiteral("junk"),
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
            EXPECT_EQ(sealed, c.text);
        } else {
            EXPECT_FALSE(sealed.contains(c.secret));
            EXPECT_TRUE(sealed.contains(QLatin1String("enc1:")));
        }
        EXPECT_EQ(box.unprotectConnectionString(sealed), c.text);
        // Still a well-formed connection string with the same names.
        const auto before = parseConnectionString(c.text);
        const auto after = parseConnectionString(sealed);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i].first, before[i].first);
    }
}
