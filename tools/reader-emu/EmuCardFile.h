#pragma once

#include <string>

#include "EmuCard.h"

namespace emu {

/// Reads a card from a text file ("name value..." lines) or a JSON object; both need "type"
/// and "uid" and take the properties of SetEmuCardProperty. Throws std::invalid_argument.
SEmuCard LoadEmuCardFile(const std::string& path);
/// The same from the text itself.
SEmuCard ParseEmuCard(const std::string& text);

} // namespace emu
