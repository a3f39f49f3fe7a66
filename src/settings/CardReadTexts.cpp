/*
 * Converts the card-read keys and password between hex text and numbers. _HexDigits trims blanks
 * and accepts 1 to maxDigits hex digits. Each parser then converts the result or returns nullopt.
 * The formatters write zero-padded uppercase hex that the parsers accept.
 */
#include "settings/CardReadTexts.h"

#include <cstdint>
#include <string>

#include "core/Convert.h"
#include "settings/SettingNames.h"

namespace {

// The text without the blanks around it when it is 1 to `maxDigits` hexadecimal digits and
// nothing else.
std::optional<std::string> _HexDigits(const Glib::ustring& text, std::size_t maxDigits)
{
    std::string digits = text.raw();
    const auto first = digits.find_first_not_of(" \t");
    // Empty or all-blank text has no digits and is rejected.
    if (first == std::string::npos)
        return std::nullopt;
    // For example, "  0aF\t" gives first 2 and last 4, so the substring taken is "0aF".
    digits = digits.substr(first, digits.find_last_not_of(" \t") - first + 1);
    if (digits.size() > maxDigits)
        return std::nullopt;
    for (char c : digits)
        if (hex_to_int(c) < 0)
            return std::nullopt;
    return digits;
}

} // namespace

std::optional<long> ParseMfcKey(const Glib::ustring& text)
{
    uint64_t key = 0;
    // A limit of 12 digits bounds the key to 48 bits.
    const auto digits = _HexDigits(text, 12);
    if (!digits || !TryStrToUInt(digits->c_str(), key, 16))
        return std::nullopt;
    return static_cast<long>(key);
}

std::optional<MfPlusKey> ParseMfpKey(const Glib::ustring& text)
{
    MfPlusKey key{};
    const auto digits = _HexDigits(text, 32);
    if (!digits || !TryStrToMfPKey(*digits, key))
        return std::nullopt;
    return key;
}

std::optional<unsigned int> ParseTmcPassword(const Glib::ustring& text)
{
    uint32_t password = 0;
    const auto digits = _HexDigits(text, 8);
    if (!digits || !TryStrToUInt(digits->c_str(), password, 16))
        return std::nullopt;
    return password;
}

Glib::ustring MfcKeyText(long key)
{
    // The key is padded to 12 digits, so 0xA1B2 gives "00000000A1B2".
    return Glib::ustring::sprintf("%.12llX", static_cast<unsigned long long>(key));
}

Glib::ustring TmcPasswordText(unsigned int password)
{
    // The password is padded to 8 digits, so 0x1F gives "0000001F".
    return Glib::ustring::sprintf("%.8X", password);
}
