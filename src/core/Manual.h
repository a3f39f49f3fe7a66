#pragma once

#include <filesystem>
#include <string>
#include <vector>

/// Where the manual may be: installed, built in the build tree (PDF, laid out as installed:
/// keyslate.pdf for English, LANG/keyslate.pdf for the others) and its source text
/// (LANG/keyslate.md, English under "en"). Empty: not looked at.
struct SManualPlaces {
    std::filesystem::path installed;
    std::filesystem::path built;
    std::filesystem::path source;
};

/// The manual in `language` ("ru"; empty or "en" for English), else the English one: the
/// installed PDF first, then the built one, then the source text. Empty when none exists;
/// `looked` gets every path tried, in order.
std::filesystem::path FindManual(const std::string& language, const SManualPlaces& places,
                                 std::vector<std::filesystem::path>& looked);
