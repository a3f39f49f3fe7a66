#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emu {

/// Splits a command line at blanks; "double quoted" words keep their blanks.
/// Throws std::invalid_argument on an unclosed quote.
std::vector<std::string> SplitEmuCommand(const std::string& line);

/// All of `text` as an unsigned number in `base`; nothing for an empty text, any other character
/// (blanks and signs included) or a value above `max`.
std::optional<unsigned long> ParseEmuNumber(const std::string& text, unsigned long max, int base = 10);

} // namespace emu
