#pragma once

#include <cstdint>
#include <string>

#include <glibmm/ustring.h>

#include "store/SJournalEntry.h"

/// `ms` as local time, "dd.mm.yyyy HH:MM:SS", as the "Last transfer" frame shows its time.
Glib::ustring JournalLocalTime(int64_t ms);
/// "also transferred dd.mm.yyyy HH:MM": what "Key:" and the journal's row say of a card that was
/// transferred before, at `ms`.
Glib::ustring SeenBeforeText(int64_t ms);
/// Where a row's key went, named for the operator: "Keyboard", "Clipboard" or "Paste".
Glib::ustring JournalMethodText(const std::string& method);
/// "Transferred", or the reason the attempt failed.
Glib::ustring JournalResultText(const SJournalEntry& entry);
/// The reader as the port list names it: "PORT - MODEL", or the port alone.
Glib::ustring JournalReaderText(const SJournalEntry& entry);
