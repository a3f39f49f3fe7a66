#include "store/JournalCsv.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/VisibleText.h"
#include "core/i18n.h"
#include "store/CTransferJournal.h"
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
        const std::string result = e.success ? kTransferred : e.reason.empty() ? kFailed : e.reason;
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
    std::string target = path;
    if (!std::filesystem::path(target).has_extension())
        target += ".csv";
    // As with the formats: a failed export never destroys the file exported last time.
    const std::string partial = target + ".part";
    std::ofstream out(partial, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out)
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, errno);
    try {
        WriteJournalCsv(journal, filter, out);
    } catch (...) {
        out.close();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    errno = 0;
    out.close();
    const int writeError = out ? 0 : (errno != 0 ? errno : EIO);
    std::error_code renamed;
    if (writeError == 0)
        std::filesystem::rename(partial, target, renamed);
    if (writeError != 0 || renamed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, writeError != 0 ? writeError : renamed.value());
    }
    return target;
}
