#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <winscard.h>

#include "CCcidConnection.h"

/// The reader name PC/SC uses for the entry that wakes a wait when readers come or go.
extern const char kCcidPnpNotification[];

/// Called for each change a pass finds, with the reader name (null for ReadersChanged).
using CcidNotify = std::function<void(CCcidConnection::MsgKind, const char*)>;

/// Frees every reader block and leaves only the notification entry, not yet aware of anything.
void Ccid_ResetReaderTable(std::vector<SCARD_READERSTATE>& table);

/// Makes the reader entries those of a PC/SC multi-string of `length` bytes (null: no readers).
/// Entries of readers still listed keep their state; new ones start unaware at their sorted place.
/// Throws std::bad_alloc when a reader block cannot be allocated.
void Ccid_MergeReaderNames(std::vector<SCARD_READERSTATE>& table, const char* multiString, std::size_t length);

/// Frees every reader block and empties the table.
void Ccid_FreeReaderData(std::vector<SCARD_READERSTATE>& table);

/// The names of the reader entries that have been reported available.
std::vector<std::string> Ccid_AvailableReaders(const std::vector<SCARD_READERSTATE>& table);

/// Appends the names of the reader entries, in table order.
void Ccid_GetReaderNames(const std::vector<SCARD_READERSTATE>& table, std::vector<std::string>& names);

/// Takes the result of one SCardGetStatusChange into the current states and reports the changes.
/// True when the notification entry says the reader list must be rebuilt.
bool Ccid_TakeStateChanges(std::vector<SCARD_READERSTATE>& table, const CcidNotify& notify);
