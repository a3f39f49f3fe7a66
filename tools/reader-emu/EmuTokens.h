#pragma once

#include <string>
#include <vector>

namespace emu {

/// Splits a command line at blanks; "double quoted" words keep their blanks.
/// Throws std::invalid_argument on an unclosed quote.
std::vector<std::string> SplitEmuCommand(const std::string& line);

} // namespace emu
