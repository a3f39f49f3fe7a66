#pragma once

#include <ostream>
#include <string>

#include "store/SJournalEntry.h"

class CTransferJournal;

/// Writes the rows of the filter, newest first, as CSV with a header row, in the formats export's
/// conventions: comma-separated, quoted where a field needs it, one line feed per row; the time as
/// local "YYYY-MM-DD HH:MM:SS", the result as "transferred" or the failure's reason. With
/// `visibleText` every field goes through VisibleText first: for a terminal, which must not act
/// on what a reader or a card sent.
void WriteJournalCsv(CTransferJournal& journal, const SJournalFilter& filter, std::ostream& out,
                     bool visibleText = false);

/// WriteJournalCsv into the file at `path` (a name without an extension gets ".csv"), which is
/// replaced only once the whole export is written. Returns the path written; throws
/// std::runtime_error naming the file and the system's reason when it cannot be written.
std::string ExportJournalCsv(CTransferJournal& journal, const SJournalFilter& filter, const std::string& path);
