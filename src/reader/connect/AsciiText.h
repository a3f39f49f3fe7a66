#pragma once

#include <algorithm>
#include <cctype>
#include <string>

/// The reader's answers are compared without regard to case.
inline std::string AsciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
