#pragma once

#include <string>

namespace emu {

/// The text of `keyslate-reader-emu --help`: usage, models, cards, commands and faults.
std::string EmuHelpText();

} // namespace emu
