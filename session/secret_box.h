#pragma once

#include <QString>

#include <array>

// Keeps secrets (passwords inside remembered connection strings) out of the settings file.
// A value is sealed with a key only the current user can read: 32 random bytes in a file of
// mode 0600, made on first use. Sealed values read "enc1:" + base64(nonce || ciphertext);
// anything without that marker is an old clear value and reads as it is.
// Not thread-safe: use from one thread.
class SecretBox
{
public:
    static constexpr int KeySize = 32;

    explicit SecretBox(QString keyPath = defaultKeyPath());
    ~SecretBox();
    SecretBox(const SecretBox &) = delete;
    SecretBox &operator=(const SecretBox &) = delete;

    // "<user config folder>/welkor/secret.key"
    static QString defaultKeyPath();
    static bool isProtected(const QString &value);

    const QString &keyPath() const { return m_keyPath; }

    // Seals a secret, making the key file when there is none yet. Raises LayerError when no
    // key can be made, or the key file is damaged or readable by others (mode checked at
    // every load); the secret is then never returned in clear.
    QString protect(const QString &secret);
    // Opens a sealed value; a value without the marker comes back unchanged. A value that
    // does not open raises LayerError saying why: "The stored password could not be
    // unsealed: ..." (no key file, a key others can read, a damaged key, another key, a
    // damaged value).
    QString unprotect(const QString &stored);

    // Seals only the values of password pairs (and an "Extended Properties" value that holds
    // one); every other character of the string stays as it was, so the string stays
    // readable and opening it again restores the original text exactly. A malformed string
    // (checkConnectionString) raises LayerError: it is never stored.
    QString protectConnectionString(const QString &connectionString);
    // Raises as unprotect() does when a sealed value does not open.
    QString unprotectConnectionString(const QString &connectionString);
    // The string with the values protectConnectionString() would seal left empty.
    static QString withoutPasswords(const QString &connectionString);

private:
    enum class KeyState { Unknown, Loaded, Missing, Damaged, Exposed };
    void loadKey();
    void createKey();
    QString keyProblem() const;

    QString m_keyPath;
    std::array<unsigned char, KeySize> m_key{};
    KeyState m_state = KeyState::Unknown;
    unsigned m_exposedMode = 0;
};
