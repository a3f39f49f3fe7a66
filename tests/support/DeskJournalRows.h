#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "store/CTransferJournal.h"
#include "store/SJournalEntry.h"

/// Row `i` of a journal as a desk that issues passes fills it, one second apart from `startMs`:
/// a few thousand cards each read many times, 58 formats, one attempt in a hundred failed.
inline SJournalEntry DeskJournalEntry(int i, int64_t startMs)
{
    SJournalEntry e;
    e.timeMs = startMs + i * 1000LL;
    e.readerType = "comport";
    e.readerPort = "/dev/ttyUSB0";
    e.readerModel = "Q-7 RD_ALL";
    e.cardType = "Em-Marine";
    char number[16];
    std::snprintf(number, sizeof(number), "01%08X", static_cast<unsigned int>((i * 7919) % 5000));
    e.cardNumber = number;
    e.formatTitle = "Format " + std::to_string(i % 58);
    e.keyText = std::to_string(123000000 + i);
    e.method = "keyboard";
    e.success = i % 100 != 0;
    e.reason = e.success ? "" : "Format is not specified.";
    return e;
}

/// A journal file at `path` holding rows 0 to `rows` - 1 of DeskJournalEntry, written in batches
/// of 5,000 as the journal's writer writes them.
inline void FillDeskJournal(const std::string& path, int rows, int64_t startMs)
{
    CTransferJournal journal;
    journal.Open(path);
    std::vector<SJournalEntry> batch;
    for (int i = 0; i < rows; ++i) {
        batch.push_back(DeskJournalEntry(i, startMs));
        if (batch.size() == 5000) {
            journal.Append(batch);
            batch.clear();
        }
    }
    if (!batch.empty())
        journal.Append(batch);
}
