/*
 * Splits command lines into words and parses numbers strictly. The script reader uses both to read
 * its lines and the milliseconds of "wait".
 */
#include "EmuTokens.h"

#include <cctype>
#include <stdexcept>

namespace emu {

std::vector<std::string> SplitEmuCommand(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // CR and LF count as blanks, so a line ending in CR LF yields no extra word.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        // A quote opens a word only at a word's start; a quote inside a bare word stays part of
        // it. "" gives an empty word.
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                throw std::invalid_argument("unclosed quote");
            words.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const std::size_t end = line.find_first_of(" \t\r\n", i);
        // With no blank after it, the word runs to the end of the line.
        words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? line.size() : end;
    }
    return words;
}

std::optional<unsigned long> ParseEmuNumber(const std::string& text, unsigned long max, int base)
{
    // std::stoul alone takes leading blanks and a sign, and turns "-1" into its largest value.
    if (text.empty() || !std::isalnum(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, base);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // If used is short of the full size, characters are left over, as in "12ms".
    if (used != text.size() || v > max)
        return std::nullopt;
    return v;
}

} // namespace emu
