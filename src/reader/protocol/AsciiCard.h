#pragma once

#include <array>

#include "core/CardTypes.h"

/// Card-line families, in the order they are matched against the text before "[".
inline constexpr std::array<char const*, 8> kAsciiFamilies = {
    "Em-Marine", "HID", "Mifare", "iCode", "Cod433 Fix", "Cod433", "Came433", "DALLAS",
};

/// Reads a text-mode card line (FAMILY "[" HEX "]" and optional arguments) into a type and identifier.
/// True when the line gives a card type; a Mifare line without type information still fills `uid`.
bool Ascii_ParseCardInfo(char const* line, CardType& type, CardUID& uid);
