#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
