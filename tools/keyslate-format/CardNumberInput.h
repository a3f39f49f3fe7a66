#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/CardTypes.h"

/// Reads a card number as CardUidToStr writes it (hex, most significant byte first); an odd digit count
/// gets a leading zero rather than losing its top digit. Empty when the text is not such a number.
std::optional<CardUID> ParseCardNumber(const std::string& text);

/// One input line of a bulk conversion: its line number and its text.
struct SNumberLine {
    int line = 0;
    std::string text;
};

/// The non-blank lines of `in`, trimmed.
std::vector<SNumberLine> ReadNumberLines(std::istream& in);
