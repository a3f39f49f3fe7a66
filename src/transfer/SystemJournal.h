#pragma once

#include <string>
#include <vector>

#include "store/SJournalEntry.h"
#include "transfer/JournalEntry.h"

/// What a desk tells the system journal, each kind under a MESSAGE_ID of its own, so that an
/// administrator's query (`journalctl MESSAGE_ID=…`) or forwarding rule picks it out.
enum class SystemEvent { Transferred, NotTransferred, ReaderConnected, ReaderDisconnected };

/// The MESSAGE_ID of `event`: 32 lowercase hex digits. Sites filter on them: never change one.
const char* SystemEventId(SystemEvent event);

/// One journal entry as FIELD=value items. Values are sent as they are, newlines and all.
using SystemJournalFields = std::vector<std::string>;

/// The entry of a finished attempt. The key text, and the card memory it is made of, go only
/// `withKey`: a journal is read by more people than the desk's own.
SystemJournalFields TransferEventFields(const SJournalEntry& entry, bool withKey);

/// The entry of a reader's connection, or of its disconnection for `reason` (empty: none known).
SystemJournalFields ReaderEventFields(bool connected, const SJournalReader& reader, const std::string& reason);

/// Sends one entry to the journal; the journal's error (a negative errno) when it was not taken,
/// as on a machine without journald. It may block while the journal is slow to read.
int SendToSystemJournal(const SystemJournalFields& fields);
