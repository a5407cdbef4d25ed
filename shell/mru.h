#pragma once

#include <QString>

#include <array>

class SettingsStore;

// One recent connection: the description (menu text, value name in the store) and the
// connection string to open.
struct TMRU
{
    QString Description;
    QString ConnString;
};

// Exactly ten slots; a slot is free when its Description is empty, and filled slots come first.
using TMRUs = std::array<TMRU, 10>;

// The main window's list of recent connections. The window shows one menu item per filled
// slot, in slot order, and rebuilds them whenever AddMRU returns true (the oldest entry may
// have been dropped). Failures of the store are silent: the list goes on in memory.
class RecentConnections
{
public:
    // `store` (may be null) is where AddMRU writes when asked; it must outlive this list.
    explicit RecentConnections(SettingsStore *store = nullptr);

    const TMRUs &entries() const { return m_entries; }
    int count() const;

    // Longer texts are no database anyone can open (paths end far below, ODBC takes no more),
    // and a menu item or a settings value of megabytes freezes the window: never listed.
    static constexpr qsizetype MaxTextLength = 32767;

    // Adds the pair unless the description is empty, either text is over MaxTextLength, or a
    // slot already holds the string (ignoring the case of a-z); when the list is full the
    // oldest entry (slot 1) is dropped.
    // With `write`, the whole list is then saved. Returns whether the pair was added.
    bool AddMRU(const QString &description, const QString &connString, bool write);

    // Adds every "MRU" value of the store, in the store's order, without writing back;
    // sealed passwords are opened. An entry whose password does not open (no key, another
    // key, a damaged key or value) is listed all the same, with its stored text, and says so
    // when it is opened (connectionToOpen).
    void LoadMRU(SettingsStore &store);
    // Writes every filled slot in slot order (description -> connection string, password
    // sealed); values already in the store are kept, so a later slot with the same
    // description wins. An entry whose password could not be unsealed is written back as it
    // was read; one whose password cannot be sealed now (damaged key) is written without
    // it; a malformed one is never written. The other entries are saved all the same.
    void SaveMRU(SettingsStore &store);

    // The connection string a filled slot opens. Raises LayerError ("The stored password
    // could not be unsealed: ...") for an entry whose password did not open at load.
    QString connectionToOpen(int slot) const;

private:
    TMRUs m_entries;
    // Per slot: why the stored password did not open ("" when it did, or was never sealed).
    std::array<QString, 10> m_unsealErrors;
    SettingsStore *m_store;
};
