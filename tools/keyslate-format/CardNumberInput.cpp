#include "CardNumberInput.h"

#include "core/Convert.h"

namespace {

std::string _Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::optional<CardUID> ParseCardNumber(const std::string& text)
{
    std::string digits = _Trim(text);
    // TryStrToUid keeps only the trailing hex run and the low 23 bytes; a stray character or an
    // overlong number must be an error here, not a different card.
    if (digits.empty() || digits.size() > 2 * static_cast<std::size_t>(CardUID::kMaxLength))
        return std::nullopt;
    for (char c : digits)
        if (hex_to_int(c) < 0)
            return std::nullopt;
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    CardUID uid;
    TryStrToUid(digits, uid);
    return uid;
}

std::vector<SNumberLine> ReadNumberLines(std::istream& in)
{
    std::vector<SNumberLine> lines;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        text = _Trim(text);
        if (!text.empty())
            lines.push_back({line, text});
    }
    return lines;
}
