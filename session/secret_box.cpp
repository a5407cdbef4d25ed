/*
 * Seals passwords under a key kept in a private file and finds the values to seal inside
 * connection strings. Sealing and opening both start with loadKey(), which leaves its verdict in
 * m_state; m_key may be used only while that is Loaded. Only protect() goes on to createKey(), and
 * only when the key file is missing: a new key could not open values sealed before it. The
 * connection string methods hand a test and a replacement to rewriteValues(), which copies the
 * rest of the text unchanged.
 */
#include "session/secret_box.h"

#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/posix_file.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String Marker("enc1:");

void ensureSodium()
{
    // sodium_init() gives 0 the first time, 1 when it was already done and a negative value on
    // failure. The static runs it once per process, so a failure is remembered and later calls
    // throw as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw LayerError(QStringLiteral("The encryption library could not be initialised."));
}

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop could spin for
    // ever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Also a password inside (nested) "Extended Properties"; checkConnectionString bounds the
// nesting before anything is sealed.
bool holdsPassword(const QString &name, const QString &value)
{
    // An empty value has nothing to hide, so "Password=" is left as it is.
    if (value.isEmpty())
        return false;
    if (isPasswordName(name))
        return true;
    if (!isExtendedPropertiesName(name))
        return false;
    const ConnectionPairs inner = parseConnectionString(value);
    // The value is itself a connection string: one password at any depth makes the whole outer
    // value count as secret.
    for (const auto &[innerName, innerValue] : inner) {
        if (holdsPassword(innerName, innerValue))
            return true;
    }
    return false;
}

// Replaces the raw value of every span chosen by `replace` (which returns nullopt to keep it).
template<typename Fn>
QString rewriteValues(const QString &text, Fn replace)
{
    QString out;
    // Everything before this offset is already in the output or replaced. For
    // "User=a;Password=b;Host=c" with b chosen, the first 16 characters are copied, the new value
    // is added, and the tail from offset 17, ";Host=c", follows after the loop. This relies on the
    // spans coming in text order.
    qsizetype done = 0;
    for (const ConnectionPairSpan &span : scanConnectionString(text)) {
        if (!span.hasValue || span.name.isEmpty())
            continue;
        // The whole raw value up to the ';' is replaced, so nothing after a closing quote
        // is left to spoil a sealed value.
        const std::optional<QString> value
            = replace(span, text.mid(span.start, span.end - span.start));
        if (!value)
            continue;
        out += QStringView(text).mid(done, span.start - done);
        out += *value;
        done = span.end;
    }
    out += QStringView(text).mid(done);
    return out;
}

} // namespace

SecretBox::SecretBox(QString keyPath)
    : m_keyPath(std::move(keyPath))
{}

SecretBox::~SecretBox()
{
    // A plain memset() on memory about to die may be optimised away; sodium_memzero() is not.
    sodium_memzero(m_key.data(), m_key.size());
}

QString SecretBox::defaultKeyPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("welkor/secret.key"));
}

bool SecretBox::isProtected(const QString &value)
{
    return value.startsWith(Marker);
}

void SecretBox::loadKey()
{
    // Only success is kept. In any other state the file is looked at again on the next call, so a
    // key made or repaired meanwhile is picked up.
    if (m_state == KeyState::Loaded)
        return;
    ensureSodium();
    const QByteArray path = QFile::encodeName(m_keyPath);
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Missing is the one state in which protect() makes a key. A file that is there but cannot
        // be opened counts as Damaged, so it is not taken for absent.
        m_state = errno == ENOENT ? KeyState::Missing : KeyState::Damaged;
        return;
    }
    struct stat info = {};
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read below. A folder can be opened for reading too and is refused here.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_state = KeyState::Damaged;
        return;
    }
    // A key others can read (or replace) protects nothing: refuse it rather than use it.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        m_state = KeyState::Exposed;
        m_exposedMode = info.st_mode & 0777;
        return;
    }
    // The size must match exactly: a longer file is refused rather than cut to its first 32 bytes.
    if (info.st_size != KeySize) {
        m_state = KeyState::Damaged;
        return;
    }
    size_t got = 0;
    while (got < m_key.size()) {
        const ssize_t n = ::read(fd.get(), m_key.data() + got, m_key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // If the read ends early, the bytes got so far stay in m_key, but the Damaged state keeps them
    // from being used.
    m_state = got == m_key.size() ? KeyState::Loaded : KeyState::Damaged;
}

void SecretBox::createKey()
{
    // The folder and the file are made private from the start (no window where the key is
    // readable by others); the key appears under its name complete or not at all.
    const QFileInfo info(m_keyPath);
    const QString folder = info.absolutePath();
    // The parents get the usual permissions; only the last folder is made with mode 0700. A folder
    // that exists already is accepted and keeps its mode.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw LayerError(
            QStringLiteral("Cannot create the folder %1: %2").arg(folder, systemErrorText(errno)));

    // The eight random bytes become 16 hex digits after the key file's name. The temporary file
    // lies in the same folder because link() cannot cross file systems.
    unsigned char salt[8];
    randombytes_buf(salt, sizeof salt);
    const QString tempPath
        = m_keyPath + QStringLiteral(".")
          + QString::fromLatin1(QByteArray(reinterpret_cast<char *>(salt), sizeof salt).toHex());
    const QByteArray temp = QFile::encodeName(tempPath);
    FileDescriptor fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw LayerError(QStringLiteral("Cannot create the key file %1: %2")
                             .arg(m_keyPath, systemErrorText(errno)));
    randombytes_buf(m_key.data(), m_key.size());
    // The bytes must be on the disk before the file gets its final name, or a crash could leave an
    // empty key under that name.
    const bool written = writeAll(fd.get(), m_key.data(), m_key.size()) && ::fsync(fd.get()) == 0;
    const int closed = ::close(fd.release());
    if (!written || closed != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        sodium_memzero(m_key.data(), m_key.size());
        throw LayerError(QStringLiteral("Cannot write the key file %1: %2")
                             .arg(m_keyPath, systemErrorText(error)));
    }
    // link() fails when the name exists, where rename() would replace it. Replacing a key that
    // another instance has just made would leave the values sealed with it unopenable.
    const int linked = ::link(temp.constData(), QFile::encodeName(m_keyPath).constData());
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        m_state = KeyState::Loaded;
        return;
    }
    // This key never got its name, so it is wiped before the other one is loaded or an error is
    // raised.
    sodium_memzero(m_key.data(), m_key.size());
    if (linkError != EEXIST)
        throw LayerError(QStringLiteral("Cannot create the key file %1: %2")
                             .arg(m_keyPath, systemErrorText(linkError)));
    // Another instance made the key first: use that one.
    m_state = KeyState::Unknown;
    loadKey();
}

QString SecretBox::protect(const QString &secret)
{
    loadKey();
    if (m_state == KeyState::Missing)
        createKey();
    // Checked after createKey() too, since that may have ended by loading another instance's key
    // file, which can be unusable.
    if (m_state != KeyState::Loaded)
        throw LayerError(QStringLiteral("The password cannot be sealed: %1.").arg(keyProblem()));

    QByteArray plain = secret.toUtf8();
    // The layout is nonce (24 bytes), authentication tag (16), then the encrypted text. An 8-byte
    // password gives 48 bytes, 64 base64 characters and, with the marker, 69 in all.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                      Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    // A nonce must not repeat under the same key. A fresh random one also makes the same password
    // look different each time it is sealed.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()),
                          nonce,
                          m_key.data());
    sodium_memzero(plain.data(), size_t(plain.size()));
    return Marker + QString::fromLatin1(sealed.toBase64());
}

QString SecretBox::keyProblem() const
{
    switch (m_state) {
    case KeyState::Missing:
        return QStringLiteral("the key file %1 is missing").arg(m_keyPath);
    // The mode is shown as three octal digits padded with zeros: 0640 reads as 640 and 0040 as
    // 040.
    case KeyState::Exposed:
        return QStringLiteral("the key file %1 can be read or changed by other users (mode %2); "
                              "make it private with chmod 600, or remove it")
            .arg(m_keyPath)
            .arg(m_exposedMode, 3, 8, QLatin1Char('0'));
    case KeyState::Unknown:
    case KeyState::Damaged:
    case KeyState::Loaded:
        break;
    }
    return QStringLiteral("the key file %1 is damaged").arg(m_keyPath);
}

QString SecretBox::unprotect(const QString &stored)
{
    if (!isProtected(stored))
        return stored;
    const auto fail = [](const QString &why) {
        return LayerError(
            QStringLiteral("The stored password could not be unsealed: %1.").arg(why));
    };
    // A library failure is worded again so that callers get the same opening sentence for it as
    // for the other reasons.
    try {
        loadKey();
    } catch (const LayerError &e) {
        throw fail(e.message());
    }
    if (m_state != KeyState::Loaded)
        throw fail(keyProblem());
    // Strict decoding: a stray character makes the value damaged instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Marker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &sealed = decoded.decoded;
    if (!decoded
        || sealed.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        throw fail(QStringLiteral("the sealed value is damaged"));
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    // The tag counts as part of the ciphertext. A sealed empty secret is 40 bytes, leaving 16 here
    // and 0 for the plain text.
    const qsizetype cipherSize = sealed.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherSize - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // The tag is verified before anything is decrypted. A wrong key and an altered value fail
    // alike, which is why the message names both.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(cipherSize),
                                   nonce,
                                   m_key.data())
        != 0)
        throw fail(
            QStringLiteral("it was sealed with another key (%1), or changed since").arg(m_keyPath));
    QString secret = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return secret;
}

QString SecretBox::protectConnectionString(const QString &connectionString)
{
    // A malformed string hides where its passwords are: it is never stored.
    checkConnectionString(connectionString);
    // The raw text is sealed, quotes included, so that opening gives back the exact string.
    return rewriteValues(
        connectionString,
        [this](const ConnectionPairSpan &span, const QString &raw) -> std::optional<QString> {
            if (!holdsPassword(span.name, span.value))
                return std::nullopt;
            return protect(raw);
        });
}

QString SecretBox::unprotectConnectionString(const QString &connectionString)
{
    return rewriteValues(
        connectionString,
        [this](const ConnectionPairSpan &span, const QString &) -> std::optional<QString> {
            // The marker is looked for in the parsed value. An "Extended Properties" value was
            // sealed as a whole, so one step opens it together with the passwords inside.
            if (!(isPasswordName(span.name) || isExtendedPropertiesName(span.name))
                || !isProtected(span.value))
                return std::nullopt;
            return unprotect(span.value);
        });
}

QString SecretBox::withoutPasswords(const QString &connectionString)
{
    return rewriteValues(
        connectionString,
        [](const ConnectionPairSpan &span, const QString &) -> std::optional<QString> {
            if (!holdsPassword(span.name, span.value))
                return std::nullopt;
            // An "Extended Properties" value that holds a password is emptied entirely, not only
            // its inner password. No key is needed for this.
            return QString();
        });
}
