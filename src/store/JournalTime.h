#pragma once

#include <cstdint>
#include <string>

/// The time now in the journal's unit: milliseconds since 1970 (UTC).
int64_t JournalNowMs();
/// The local midnight that begins the day of `ms`: the lower bound of a "today" filter.
int64_t JournalDayStartMs(int64_t ms);
/// `ms` as local time, "YYYY-MM-DD HH:MM:SS": what exports and terminal listings write.
std::string JournalTimeText(int64_t ms);
