#pragma once

#include <cstdint>
#include <string>

#include <glibmm/ustring.h>

#include "core/CardTypes.h"
#include "store/SJournalEntry.h"
#include "transfer/STransferRecord.h"

/// The reader a card came from, as the window knows it.
struct SJournalReader {
    PortType type = PT_UNKNOWN;
    std::string port;
    ReaderModel model = RM_NONE;
};

/// The journal's row of a finished attempt, at `timeMs`.
SJournalEntry MakeJournalEntry(const STransferRecord& record, const SJournalReader& reader, int64_t timeMs);

/// The card of a row, as a re-send names it: its type and identifier.
CardInfo JournalEntryCard(const SJournalEntry& entry);
/// Whether the row's key holds escapes: the keyboard is given them, the other outputs plain text.
bool JournalKeyHasEscapes(const SJournalEntry& entry);
/// The row's key as the clipboard would have held it.
Glib::ustring JournalClipboardKey(const SJournalEntry& entry);
