/*
 * Turns journal rows into CSV. WriteJournalCsv writes the fixed English header, then one row for
 * each entry that the journal's ForEach yields for the filter. ExportJournalCsv hands that writer
 * to WriteCsvExport, which supplies the file stream. The result column folds success and reason
 * into one text. With the visible-text option, every field of a row, the time included, is
 * rewritten before the row is written.
 */
#include "store/JournalCsv.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/VisibleText.h"
#include "core/i18n.h"
#include "store/CTransferJournal.h"
#include "store/CsvExportFile.h"
#include "store/CsvFileError.h"
#include "store/CsvWriter.h"
#include "store/JournalTime.h"

namespace {

// The formats export's header names its columns in English too: a file is read by programs.
const std::vector<std::string> kHeader = {"time",        "reader type", "reader port", "reader model",
                                          "card type",   "card number", "memory data", "format",
                                          "key",         "where",       "result"};
constexpr const char* kTransferred = "transferred";
// A failure stored without its reason still must not read as a success.
constexpr const char* kFailed = "failed";

} // namespace

void WriteJournalCsv(CTransferJournal& journal, const SJournalFilter& filter, std::ostream& out, bool visibleText)
{
    csv::CWriter<',', std::ostream> writer(out);
    writer.write_row(kHeader);
    journal.ForEach(filter, [&writer, visibleText](const SJournalEntry& e) {
        // Success wins over any stored reason. A failure shows its own reason and falls back to
        // kFailed only when that reason is empty.
        const std::string result = e.success ? kTransferred : e.reason.empty() ? kFailed : e.reason;
        // The fields follow kHeader's order one for one, so a column added to one must be added to
        // the other at the same place.
        std::vector<std::string> row = {JournalTimeText(e.timeMs), e.readerType, e.readerPort, e.readerModel,
                                        e.cardType, e.cardNumber, e.memoryData, e.formatTitle, e.keyText, e.method,
                                        result};
        if (visibleText)
            for (std::string& field : row)
                field = VisibleText(field);
        writer.write_row(row);
    });
}

std::string ExportJournalCsv(CTransferJournal& journal, const SJournalFilter& filter, const std::string& path)
{
    return WriteCsvExport(path, [&](std::ofstream& out, const std::string&, const std::string&) {
        WriteJournalCsv(journal, filter, out);
    });
}
