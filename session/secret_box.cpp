#include "session/secret_box.h"

#include "session/connection_string.h"
#include "session/db_error.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QLatin1String Marker("enc1:");

void ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw LayerError(QStringLiteral("The encryption library could not be initialised."));
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const unsigned char *data, size_t size)
{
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

bool holdsPassword(const ConnectionPairSpan &span)
{
    if (span.value.isEmpty())
        return false;
    if (isPasswordName(span.name))
        return true;
    if (!isExtendedPropertiesName(span.name))
        return false;
    const ConnectionPairs inner = parseConnectionString(span.value);
    for (const auto &[name, value] : inner) {
        if (isPasswordName(name) && !value.isEmpty())
            return true;
    }
    return false;
}

// Replaces the raw value of every span chosen by `replace` (which returns nullopt to keep it).
template<typename Fn>
QString rewriteValues(const QString &text, Fn replace)
{
    QString out;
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
    if (m_state == KeyState::Loaded)
        return;
    ensureSodium();
    const QByteArray path = QFile::encodeName(m_keyPath);
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        m_state = errno == ENOENT ? KeyState::Missing : KeyState::Damaged;
        return;
    }
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != KeySize) {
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
    m_state = got == m_key.size() ? KeyState::Loaded : KeyState::Damaged;
}

void SecretBox::createKey()
{
    // The folder and the file are made private from the start (no window where the key is
    // readable by others); the key appears under its name complete or not at all.
    const QFileInfo info(m_keyPath);
    const QString folder = info.absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw LayerError(
            QStringLiteral("Cannot create the folder %1: %2").arg(folder, systemError(errno)));

    unsigned char salt[8];
    randombytes_buf(salt, sizeof salt);
    const QString tempPath
        = m_keyPath + QStringLiteral(".")
          + QString::fromLatin1(QByteArray(reinterpret_cast<char *>(salt), sizeof salt).toHex());
    const QByteArray temp = QFile::encodeName(tempPath);
    FileDescriptor fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw LayerError(
            QStringLiteral("Cannot create the key file %1: %2").arg(m_keyPath, systemError(errno)));
    randombytes_buf(m_key.data(), m_key.size());
    const bool written = writeAll(fd.get(), m_key.data(), m_key.size()) && ::fsync(fd.get()) == 0;
    const int closed = ::close(fd.release());
    if (!written || closed != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        sodium_memzero(m_key.data(), m_key.size());
        throw LayerError(
            QStringLiteral("Cannot write the key file %1: %2").arg(m_keyPath, systemError(error)));
    }
    const int linked = ::link(temp.constData(), QFile::encodeName(m_keyPath).constData());
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        m_state = KeyState::Loaded;
        return;
    }
    sodium_memzero(m_key.data(), m_key.size());
    if (linkError != EEXIST)
        throw LayerError(QStringLiteral("Cannot create the key file %1: %2")
                             .arg(m_keyPath, systemError(linkError)));
    // Another instance made the key first: use that one.
    m_state = KeyState::Unknown;
    loadKey();
}

QString SecretBox::protect(const QString &secret)
{
    loadKey();
    if (m_state == KeyState::Missing)
        createKey();
    if (m_state != KeyState::Loaded)
        throw LayerError(QStringLiteral("The key file %1 is damaged.").arg(m_keyPath));

    QByteArray plain = secret.toUtf8();
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                      Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()),
                          nonce,
                          m_key.data());
    sodium_memzero(plain.data(), size_t(plain.size()));
    return Marker + QString::fromLatin1(sealed.toBase64());
}

QString SecretBox::unprotect(const QString &stored)
{
    if (!isProtected(stored))
        return stored;
    try {
        loadKey();
    } catch (const LayerError &) {
        return {};
    }
    if (m_state != KeyState::Loaded)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Marker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &sealed = decoded.decoded;
    if (!decoded
        || sealed.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return {};
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    const qsizetype cipherSize = sealed.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherSize - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   size_t(cipherSize),
                                   nonce,
                                   m_key.data())
        != 0)
        return {};
    QString secret = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return secret;
}

QString SecretBox::protectConnectionString(const QString &connectionString)
{
    // The raw text is sealed, quotes included, so that opening gives back the exact string.
    return rewriteValues(
        connectionString,
        [this](const ConnectionPairSpan &span, const QString &raw) -> std::optional<QString> {
            if (!holdsPassword(span))
                return std::nullopt;
            return protect(raw);
        });
}

QString SecretBox::unprotectConnectionString(const QString &connectionString)
{
    return rewriteValues(
        connectionString,
        [this](const ConnectionPairSpan &span, const QString &) -> std::optional<QString> {
            if (!(isPasswordName(span.name) || isExtendedPropertiesName(span.name))
                || !isProtected(span.value))
                return std::nullopt;
            return unprotect(span.value);
        });
}
