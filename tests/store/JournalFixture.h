#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "store/CTransferJournal.h"
#include "store/SJournalEntry.h"

/// A temporary folder holding a journal file, and entries that differ in every field.
class JournalFixture : public testing::Test {
protected:
    /// 2026-12-12 10:42:00 UTC.
    static constexpr int64_t kNoonMs = 1797072120000;

    std::string Path(const std::string& name = "journal.db") const { return m_Dir.Path(name); }

    /// Entry `i`: card "CARDi", key "KEYi", format "Format i", a success unless `i` is a multiple
    /// of 5, one second after entry i - 1.
    static SJournalEntry Entry(int i)
    {
        SJournalEntry e;
        const std::string n = std::to_string(i);
        e.timeMs = kNoonMs + i * 1000LL;
        e.readerType = "comport";
        e.readerPort = "/dev/ttyUSB" + n;
        e.readerModel = "Q-7 RD_ALL";
        e.cardType = "Em-Marine";
        e.cardNumber = "CARD" + n;
        e.memoryData = "0102" + n;
        e.formatTitle = "Format " + n;
        e.keyText = "KEY" + n;
        e.method = "keyboard";
        e.success = i % 5 != 0;
        e.reason = e.success ? "" : "Format is not specified.";
        return e;
    }

    /// Appends entries `first` to `last` to the open journal.
    void AppendRange(int first, int last)
    {
        std::vector<SJournalEntry> entries;
        for (int i = first; i <= last; ++i)
            entries.push_back(Entry(i));
        m_Journal.Append(entries);
    }

    static SJournalFilter Filter(std::string text, bool failuresOnly = false, std::optional<int64_t> sinceMs = {},
                                 std::string cardNumber = {})
    {
        SJournalFilter filter;
        filter.text = std::move(text);
        filter.failuresOnly = failuresOnly;
        filter.sinceMs = sinceMs;
        filter.cardNumber = std::move(cardNumber);
        return filter;
    }

    /// The card numbers of the rows, in the order given.
    static std::vector<std::string> CardsOf(const std::vector<SJournalEntry>& rows)
    {
        std::vector<std::string> cards;
        for (const SJournalEntry& e : rows)
            cards.push_back(e.cardNumber);
        return cards;
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    CTempDir m_Dir{"keyslate-journal"};
    CTransferJournal m_Journal;
};
