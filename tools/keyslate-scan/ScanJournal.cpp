#include "ScanJournal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <SQLiteCpp/Exception.h>
#include <glib.h>
#include <unistd.h>

#include "core/VisibleText.h"
#include "store/CTransferJournal.h"
#include "store/JournalCsv.h"
#include "store/JournalTime.h"

namespace {

constexpr std::size_t kColumns = 10;
using Line = std::array<std::string, kColumns>;
const Line kHeader = {"Time", "Port", "Reader", "Card type", "Card number", "Memory data", "Format", "Key", "Where",
                      "Result"};
// A table is read on a screen: a longer cell ends in "…" (the CSV export has every character).
constexpr std::size_t kMaxCellChars = 40;

std::size_t _Chars(const std::string& text)
{
    return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

/// One row as the table shows it; whatever a reader, a card or an operator put in it is escaped.
Line _Line(const SJournalEntry& e)
{
    const std::string port = e.readerType.empty() ? e.readerPort : e.readerType + ":" + e.readerPort;
    const std::string result = e.success ? "transferred" : e.reason;
    const std::string texts[kColumns] = {JournalTimeText(e.timeMs), port,          e.readerModel, e.cardType,
                                         e.cardNumber,              e.memoryData,  e.formatTitle, e.keyText,
                                         e.method,                  result};
    Line line;
    for (std::size_t i = 0; i < kColumns; ++i)
        line[i] = ShownText(texts[i], kMaxCellChars);
    return line;
}

void _PrintTable(const std::vector<Line>& lines)
{
    std::array<std::size_t, kColumns> widths{};
    for (const Line& line : lines)
        for (std::size_t i = 0; i < kColumns; ++i)
            widths[i] = std::max(widths[i], _Chars(line[i]));
    std::string out;
    for (const Line& line : lines) {
        out.clear();
        for (std::size_t i = 0; i < kColumns; ++i) {
            out += line[i];
            if (i + 1 < kColumns)
                out.append(widths[i] - _Chars(line[i]) + 2, ' ');
        }
        // No blanks at the end of a line whose last cells are empty.
        out.erase(out.find_last_not_of(' ') + 1);
        std::printf("%s\n", out.c_str());
    }
}

} // namespace

int RunJournal(const SScanArgs& args)
{
    SJournalFilter filter = args.filter;
    if (args.today)
        filter.sinceMs = JournalDayStartMs(JournalNowMs());
    try {
        CTransferJournal journal;
        journal.OpenExisting(args.journal, true);
        if (args.csv) {
            WriteJournalCsv(journal, filter, std::cout, isatty(STDOUT_FILENO) == 1);
            std::cout.flush();
            return std::cout ? 0 : 1;
        }
        // Every row is held, so that the columns line up over the whole table.
        std::vector<Line> lines = {kHeader};
        journal.ForEach(filter, [&lines](const SJournalEntry& e) { lines.push_back(_Line(e)); });
        _PrintTable(lines);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const SQLite::Exception& e) {
        // SQLite's own text does not say which file.
        std::fprintf(stderr, "keyslate-scan: %s: %s\n", VisibleText(args.journal).c_str(), VisibleText(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyslate-scan: %s\n", VisibleText(e.what()).c_str());
        return 1;
    }
}
