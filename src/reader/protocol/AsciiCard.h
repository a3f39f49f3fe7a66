#pragma once

#include <array>

#include "core/CardTypes.h"

/// Card-line families, in the order they are matched against the text before "[".
inline constexpr std::array<char const*, 8> kAsciiFamilies = {
    "Em-Marine", "HID", "Mifare", "iCode", "Cod433 Fix", "Cod433", "Came433", "DALLAS",
};

enum class EAsciiCard {
    NotACard,  ///< no card type on the line (a Mifare line without type information still fills the identifier)
    Card,      ///< a card type, and the identifier the line gives
    BadNumber, ///< a card type, but numbers the card cannot carry or more than one number: no identifier
};

/// Reads a text-mode card line (FAMILY "[" HEX "]" and optional arguments) into a type and identifier.
EAsciiCard Ascii_ParseCardInfo(char const* line, CardType& type, CardUID& uid);
