/*
 * Keeps the SCARD_READERSTATE table that SCardGetStatusChange waits on. Each reader entry owns one
 * malloc'd block: an available flag, a stale flag, then the NUL-terminated name that szReader
 * points into. The notification entry has no block, and that is how every function here tells it
 * from a reader. Entries stay sorted by strcmp of their names, so merges find them by binary
 * search. Ccid_ResetReaderTable starts a table, Ccid_MergeReaderNames fits it to the daemon's
 * list, Ccid_TakeStateChanges turns wait results into notifications, and Ccid_FreeReaderData
 * releases it.
 */
#include "CcidReaders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

const char kCcidPnpNotification[] = "\\\\?PnP?\\Notification";

namespace {

// Layout of the block each reader entry's user data points at; the entry's name points into it.
constexpr std::size_t kAvailable = 0;
// Set on every reader at the start of a merge and cleared when the daemon still lists it; readers
// still marked at the end are removed.
constexpr std::size_t kStale = 1;
// The name follows the two flag bytes, so a block is the name length plus three bytes with its
// NUL.
constexpr std::size_t kName = 2;

// Null for the notification entry, which owns no block.
unsigned char* _Block(const SCARD_READERSTATE& entry)
{
    return static_cast<unsigned char*>(entry.pvUserData);
}

} // namespace

void Ccid_FreeReaderData(std::vector<SCARD_READERSTATE>& table)
{
    // std::free of null does nothing, so the notification entry needs no special case.
    for (auto& entry : table)
        std::free(entry.pvUserData);
    table.clear();
}

std::vector<std::string> Ccid_AvailableReaders(const std::vector<SCARD_READERSTATE>& table)
{
    std::vector<std::string> names;
    for (const auto& entry : table)
        if (const unsigned char* block = _Block(entry); block && block[kAvailable])
            names.emplace_back(entry.szReader);
    return names;
}

void Ccid_ResetReaderTable(std::vector<SCARD_READERSTATE>& table)
{
    Ccid_FreeReaderData(table);
    // Zero-initialised so pvUserData is null, which marks this as the notification entry.
    SCARD_READERSTATE pnp{};
    pnp.szReader = kCcidPnpNotification;
    pnp.dwCurrentState = SCARD_STATE_UNAWARE;
    table.push_back(pnp);
}

void Ccid_MergeReaderNames(std::vector<SCARD_READERSTATE>& table, const char* multiString, std::size_t length)
{
    // Every reader is marked stale first; each name found below clears its mark and the erase at
    // the end drops the rest.
    for (auto& entry : table)
        if (unsigned char* block = _Block(entry))
            block[kStale] = 1;

    const char* const end = multiString ? multiString + length : nullptr;
    // A null multi-string means no readers, so every reader stays stale and is removed.
    for (const char* name = multiString; name != nullptr && name < end && *name != '\0';) {
        const std::size_t nameLength = strnlen(name, static_cast<std::size_t>(end - name));
        if (name + nameLength == end)
            break; // not terminated within the buffer PC/SC reported
        // Sorted by strcmp, the notification entry among the readers, so a lower bound finds a name.
        auto at = std::lower_bound(table.begin(), table.end(), name, [](const SCARD_READERSTATE& entry, const char* n) {
            return std::strcmp(entry.szReader, n) < 0;
        });
        // A reader still listed keeps its entry and its current state.
        if (at != table.end() && std::strcmp(at->szReader, name) == 0) {
            if (unsigned char* block = _Block(*at))
                block[kStale] = 0;
        } else {
            SCARD_READERSTATE fresh{};
            fresh.dwCurrentState = SCARD_STATE_UNAWARE;
            fresh.dwEventState = SCARD_STATE_UNKNOWN;
            // insert may reallocate, so `at` is taken from its result; if the block then cannot be
            // had, the entry is erased, so that no blockless reader is left to pass for the
            // notification entry.
            at = table.insert(at, fresh);
            // Two flag bytes plus the NUL: a 6-character name takes 9 bytes.
            auto* block = static_cast<unsigned char*>(std::malloc(nameLength + 3));
            if (block == nullptr) {
                table.erase(at);
                throw std::bad_alloc();
            }
            block[kAvailable] = 0;
            block[kStale] = 0;
            // The copy includes the NUL, which the check above guarantees lies inside the buffer.
            std::memcpy(block + kName, name, nameLength + 1);
            at->pvUserData = block;
            at->szReader = reinterpret_cast<const char*>(block + kName);
        }
        name += nameLength + 1;
    }

    // Readers the daemon no longer lists are dropped here with their blocks and without any
    // notification; the notification entry survives because it has no block.
    std::erase_if(table, [](const SCARD_READERSTATE& entry) {
        unsigned char* block = _Block(entry);
        if (block == nullptr || block[kStale] == 0)
            return false;
        std::free(block);
        return true;
    });
}

void Ccid_GetReaderNames(const std::vector<SCARD_READERSTATE>& table, std::vector<std::string>& names)
{
    for (const auto& entry : table)
        if (entry.pvUserData != nullptr)
            names.emplace_back(entry.szReader);
}

bool Ccid_TakeStateChanges(std::vector<SCARD_READERSTATE>& table, const CcidNotify& notify)
{
    bool rebuild = false;
    for (auto& entry : table) {
        // Equal states mean the last wait reported nothing new for this entry.
        if (entry.dwCurrentState == entry.dwEventState)
            continue;
        const DWORD previous = entry.dwCurrentState;
        const DWORD event = entry.dwEventState;
        // CHANGED is stripped so the next wait compares against the plain state.
        entry.dwCurrentState = event & ~SCARD_STATE_CHANGED;

        unsigned char* block = _Block(entry);
        if (block == nullptr) {
            // A change on the notification entry means readers came or went; the caller then
            // merges a fresh list.
            if (event & SCARD_STATE_CHANGED)
                rebuild = true;
            continue;
        }
        if (event & SCARD_STATE_UNAVAILABLE) {
            // A reader that became unavailable is reported removed once, and only if it had been
            // reported added.
            if (block[kAvailable]) {
                block[kAvailable] = 0;
                notify(CCcidConnection::ReaderRemoved, entry.szReader);
            }
            continue;
        }
        if (!block[kAvailable]) {
            block[kAvailable] = 1;
            // IGNORE is also cleared from the stored state, so later waits keep watching this
            // reader.
            entry.dwCurrentState = event & ~(SCARD_STATE_CHANGED | SCARD_STATE_IGNORE);
            notify(CCcidConnection::ReaderAdded, entry.szReader);
        }
        constexpr DWORD kCardBits = SCARD_STATE_EMPTY | SCARD_STATE_PRESENT;
        // Card events need both the CHANGED flag and a real move of the empty and present bits. A
        // previous EMPTY with event CHANGED and PRESENT gives CardInserted. For a new reader the
        // previous state is UNAWARE, so a card already present also gives CardInserted.
        if ((event & SCARD_STATE_CHANGED) && ((previous ^ event) & kCardBits)) {
            if (event & SCARD_STATE_EMPTY)
                notify(CCcidConnection::CardRemoved, entry.szReader);
            if (event & SCARD_STATE_PRESENT)
                notify(CCcidConnection::CardInserted, entry.szReader);
        }
    }
    // True only when the notification entry reported a change.
    return rebuild;
}
