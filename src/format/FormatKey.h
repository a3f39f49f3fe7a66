#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CardTypes.h"
#include "format/CFormatKeyException.h"
#include "format/CZParserException.h"

/// Widths and precisions above this are refused: no key needs them, and a typo must not allocate gigabytes.
inline constexpr long kMaxFieldWidth = 1024;
/// Keys longer than this are refused: a card's key is a few dozen characters, and one of megabytes
/// would stall whatever types, shows or stores it.
inline constexpr std::size_t kMaxKeyBytes = 4096;

/// Evaluates `params` over the identifier's bytes and prints the values through `pattern`.
/// Throws CZParserException for the parameters and CFormatKeyException for the pattern.
/// Compiles both texts on every call; CCompiledFormat keeps them compiled for many cards.
std::string FormatKey(const std::string& pattern, const std::string& params, const CardUID& uid);

/// Prints `values` through `pattern`; throws CFormatKeyException.
std::string FormatKey(const std::string& pattern, const std::vector<int64_t>& values);
