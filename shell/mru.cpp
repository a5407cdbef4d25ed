/*
 * Keeps the recent connections in memory, oldest first, and moves them to and from the settings
 * store. Filled slots stay together at the front, so count() is also the index of the first free
 * slot. An array of errors runs parallel to the entries and marks those whose stored password did
 * not open. Loading sets these marks, saving uses them to write such entries back unchanged, and
 * opening turns them into an error.
 */
#include "shell/mru.h"

#include "session/connection_string.h"
#include "session/db_error.h"
#include "session/settings_store.h"

#include <QList>
#include <QPair>

namespace {

// Only the letters a to z fold; every other character must match exactly.
bool equalsIgnoringAsciiCase(const QString &a, const QString &b)
{
    const auto fold = [](char16_t c) -> char16_t {
        return c >= u'a' && c <= u'z' ? c - 32 : c;
    };
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (fold(a[i].unicode()) != fold(b[i].unicode()))
            return false;
    }
    return true;
}

} // namespace

RecentConnections::RecentConnections(SettingsStore *store)
    : m_store(store)
{}

int RecentConnections::count() const
{
    int filled = 0;
    for (const TMRU &entry : m_entries) {
        if (!entry.Description.isEmpty())
            ++filled;
    }
    return filled;
}

bool RecentConnections::AddMRU(const QString &description, const QString &connString, bool write)
{
    if (description.isEmpty() || description.size() > MaxTextLength
        || connString.size() > MaxTextLength)
        return false;
    // A known string is refused even under a new description, and its entry keeps its place in the
    // order.
    for (const TMRU &entry : m_entries) {
        if (!entry.Description.isEmpty() && equalsIgnoringAsciiCase(entry.ConnString, connString))
            return false;
    }
    int slot = count();
    if (slot == int(m_entries.size())) {
        // Entries and errors move down together; otherwise an error would end up on another
        // connection. With ten filled, slot 0 is overwritten and slot 9 becomes free for the new
        // pair.
        for (std::size_t i = 1; i < m_entries.size(); ++i) {
            m_entries[i - 1] = std::move(m_entries[i]);
            m_unsealErrors[i - 1] = std::move(m_unsealErrors[i]);
        }
        slot = int(m_entries.size()) - 1;
    }
    m_entries[std::size_t(slot)] = {description, connString};
    // Clears what the slot held before; LoadMRU sets the error after the add when there is one.
    m_unsealErrors[std::size_t(slot)].clear();
    if (write && m_store)
        SaveMRU(*m_store);
    return true;
}

void RecentConnections::LoadMRU(SettingsStore &store)
{
    QList<QPair<QString, QString>> values;
    // If the store cannot be read, the list stays as it was.
    try {
        values = store.readMRUValues();
    } catch (const std::exception &) {
        return;
    }
    for (const auto &[name, data] : values) {
        if (data.size() > MaxTextLength)
            continue; // not worth unsealing: AddMRU refuses it
        QString connString;
        QString unsealError;
        try {
            connString = store.secrets().unprotectConnectionString(data);
        } catch (const LayerError &e) {
            // Kept as stored, so a key that comes back opens it again.
            connString = data;
            unsealError = e.message();
        }
        // A pair just added is in the last filled slot, count() - 1. When AddMRU refuses the pair
        // the error is dropped too, as that slot belongs to another entry.
        if (AddMRU(name, connString, false))
            m_unsealErrors[std::size_t(count() - 1)] = unsealError;
    }
}

void RecentConnections::SaveMRU(SettingsStore &store)
{
    QList<QPair<QString, QString>> values;
    for (std::size_t slot = 0; slot < m_entries.size(); ++slot) {
        const TMRU &entry = m_entries[slot];
        // Filled slots come first, so the first empty one ends the list.
        if (entry.Description.isEmpty())
            break;
        // The text is still in its stored form, so it is written as it is instead of being sealed
        // a second time.
        if (!m_unsealErrors[slot].isEmpty()) {
            values.append({entry.Description, entry.ConnString});
            continue;
        }
        // Checked before sealing, so a string that cannot be parsed is left out instead of being
        // written with its password readable.
        try {
            checkConnectionString(entry.ConnString);
        } catch (const LayerError &) {
            continue; // nobody can tell where its password is
        }
        try {
            values.append(
                {entry.Description, store.secrets().protectConnectionString(entry.ConnString)});
        } catch (const LayerError &) {
            // No usable key: the entry is kept, its password is not.
            values.append({entry.Description, SecretBox::withoutPasswords(entry.ConnString)});
        }
    }
    try {
        store.writeMRUValues(values);
    } catch (const std::exception &) {
        // The list works on in memory; a store that cannot be written is left as it was.
    }
}

// A slot outside 0 to 9 makes at() throw std::out_of_range; a free slot gives an empty string.
QString RecentConnections::connectionToOpen(int slot) const
{
    const TMRU &entry = m_entries.at(std::size_t(slot));
    const QString &unsealError = m_unsealErrors.at(std::size_t(slot));
    if (!unsealError.isEmpty())
        throw LayerError(unsealError
                         + QStringLiteral(" Open the database with File, Open and give the "
                                          "password again."));
    return entry.ConnString;
}
