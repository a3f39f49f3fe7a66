/*
 * Conversions between numbers and text: packed versions, decimal, octal and hex, and byte buffers
 * as hex written last byte first, plus small bit helpers. Hex parsing goes through hex_to_int,
 * which returns -1 for any other character, and the readers stop at the first non-digit instead of
 * failing.
 */
#include "Convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string version_to_str(uint32_t version)
{
    if (version == 0)
        return {};
    // Values up to 0xFFFF print as plain numbers; larger ones print their top three bytes and drop
    // the lowest, so 0x01020300 gives 1.2.3.
    if (version <= 0xFFFF)
        return std::to_string(version);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u.%u.%u", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
    return buf;
}

namespace {

bool _ReadDecimal(const char*& p, uint32_t& value)
{
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Saturates at UINT32_MAX instead of wrapping on long runs of digits.
        if (v > UINT32_MAX)
            v = UINT32_MAX;
        ++p;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

bool TryStrToVersion(const char* text, uint32_t& version, const char** end)
{
    const char* p = text;
    uint32_t first = 0;
    if (!_ReadDecimal(p, first))
        return false;
    if (*p != '.') {
        version = first;
        return true;
    }
    uint32_t v = (first & 0xFF) << 24;
    ++p; // past the dot
    for (int shift = 16; shift >= 0; shift -= 8) {
        uint32_t part = 0;
        // A missing part ends the parse without failing: 1. yields 0x01000000.
        if (!_ReadDecimal(p, part))
            break;
        v |= (part & 0xFF) << shift;
        if (*p != '.')
            break;
        ++p;
    }
    version = v;
    if (end)
        *end = p;
    return true;
}

std::string IntToStr(int64_t value)
{
    return std::to_string(value);
}

std::string UIntToStr(uint64_t value)
{
    return std::to_string(value);
}

std::string IntToOct(int64_t value)
{
    char buf[32];
    // Negative values print as their 64-bit two's complement, so -1 gives 1777777777777777777777.
    std::snprintf(buf, sizeof(buf), "%" PRIo64, static_cast<uint64_t>(value));
    return buf;
}

std::string UIntToHex(uint64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%" PRIx64, value);
    return buf;
}

int hex_to_int(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool TryHexToInt(char c, unsigned& value)
{
    const int v = hex_to_int(c);
    if (v < 0)
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

bool TryStrToUInt(const char* text, uint32_t& value, int base)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, base);
    // Fails only when nothing was parsed; text after the digits is accepted.
    if (v == 0 && end == text)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool TryStrToUInt(const char* text, uint64_t& value, int base)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, base);
    if (v == 0 && end == text)
        return false;
    value = v;
    return true;
}

std::size_t BinToHexR(const uint8_t* data, std::size_t count, char* out, std::size_t outSize)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (outSize == 0)
        return 0;
    const std::size_t limit = std::min(outSize - 1, 2 * count);
    for (std::size_t k = 0; k < limit; ++k) {
        // Character k reads byte count-1-k/2, high nibble on even k, so bytes 34 12 give 1234. A
        // short buffer cuts the text after outSize-1 characters, possibly in the middle of a byte.
        const uint8_t b = data[count - 1 - k / 2];
        out[k] = kDigits[(k % 2 == 0) ? (b >> 4) : (b & 0x0F)];
    }
    out[limit] = '\0';
    return limit;
}

std::string BinToHexR(const uint8_t* data, std::size_t count)
{
    std::string s(2 * count + 1, '\0');
    s.resize(BinToHexR(data, count, s.data(), s.size()));
    return s;
}

std::size_t HexToBinR(const char* text, std::ptrdiff_t textLen, uint8_t* out, std::size_t outSize)
{
    std::memset(out, 0, outSize);
    const std::size_t len = textLen < 0 ? std::strlen(text) : static_cast<std::size_t>(textLen);
    std::size_t nibbles = 0;
    // Reads from the end of the text into byte 0 upward and stops at the first non-hex character
    // or when the buffer is full.
    for (std::size_t i = len; i-- > 0 && nibbles < 2 * outSize;) {
        const int v = hex_to_int(text[i]);
        if (v < 0)
            break;
        const std::size_t byte = nibbles / 2;
        if (nibbles % 2 == 0)
            out[byte] = static_cast<uint8_t>(v);
        else
            out[byte] = static_cast<uint8_t>(out[byte] | (v << 4));
        ++nibbles;
    }
    // A leftover digit sits in the low nibble of a last byte that still counts: ABC fills BC 0A
    // and returns 2.
    return (nibbles + 1) / 2;
}

char* strlwr(char* text)
{
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

int CountBits(uint64_t value)
{
    return __builtin_popcountll(value);
}

uint8_t ReverseBits(uint8_t value)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (value & (1u << i))
            r = static_cast<uint8_t>(r | (0x80u >> i));
    return r;
}
