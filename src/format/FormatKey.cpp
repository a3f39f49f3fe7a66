#include "format/FormatKey.h"

#include <limits>

#include "core/Convert.h"
#include "format/CFormatKeyException.h"
#include "format/CZParser.h"

namespace {

constexpr long kNone = -1;

bool _IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal number the way strtol does (leading blanks and a sign, saturating on overflow);
// without digits nothing is consumed and the result is kNone.
long _ReadNumber(const std::string& pattern, std::size_t& pos)
{
    std::size_t p = pos;
    while (p < pattern.size() && _IsSpace(pattern[p]))
        ++p;
    bool negative = false;
    if (p < pattern.size() && (pattern[p] == '+' || pattern[p] == '-'))
        negative = pattern[p++] == '-';
    if (p >= pattern.size() || pattern[p] < '0' || pattern[p] > '9')
        return kNone;
    // Accumulated as the magnitude of a negative number, which has room for LONG_MIN.
    long value = 0;
    bool overflow = false;
    for (; p < pattern.size() && pattern[p] >= '0' && pattern[p] <= '9'; ++p) {
        const int digit = pattern[p] - '0';
        if (value < (std::numeric_limits<long>::min() + digit) / 10)
            overflow = true;
        else
            value = value * 10 - digit;
    }
    pos = p;
    if (overflow)
        return negative ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
    if (!negative)
        return value == std::numeric_limits<long>::min() ? std::numeric_limits<long>::max() : -value;
    return value;
}

class CValueReader {
public:
    explicit CValueReader(const std::vector<int64_t>& values) : m_Values(values) {}

    int64_t Next(std::size_t position)
    {
        if (m_nNext >= m_Values.size())
            throw CFormatKeyException(CFormatKeyException::FK_NOT_ENOUGH_PARAMS, static_cast<int32_t>(position));
        return m_Values[m_nNext++];
    }

    // A width or precision taken from the values uses only their low 32 bits.
    long NextInt(std::size_t position)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Next(position))));
    }

private:
    const std::vector<int64_t>& m_Values;
    std::size_t m_nNext = 0;
};

std::string _ConvertValue(char conversion, int64_t value, std::size_t position)
{
    switch (conversion) {
    case 'd':
    case 'i':
        return IntToStr(value);
    case 'u':
        return UIntToStr(static_cast<uint64_t>(value));
    case 'o':
        return IntToOct(value);
    case 'x':
        return UIntToHex(static_cast<uint64_t>(value));
    case 'X': {
        std::string text = UIntToHex(static_cast<uint64_t>(value));
        for (char& c : text)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    }
    default:
        throw CFormatKeyException(CFormatKeyException::FK_TYPE_NOT_SUPPORTED, static_cast<int32_t>(position));
    }
}

void _CheckField(long size, std::size_t position)
{
    if (size > kMaxFieldWidth)
        throw CFormatKeyException(CFormatKeyException::FK_FIELD_TOO_WIDE, static_cast<int32_t>(position));
}

} // namespace

std::string FormatKey(const std::string& pattern, const std::vector<int64_t>& values)
{
    std::string out;
    CValueReader reader(values);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t percent = pattern.find('%', pos);
        if (percent == std::string::npos) {
            out.append(pattern, pos, std::string::npos);
            return out;
        }
        out.append(pattern, pos, percent - pos);
        pos = percent + 1;
        if (pos < pattern.size() && pattern[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }

        const std::size_t widthPos = pos;
        long width = kNone;
        if (pos < pattern.size() && pattern[pos] == '*') {
            width = reader.NextInt(pos);
            ++pos;
        } else {
            width = _ReadNumber(pattern, pos);
        }

        std::size_t precisionPos = pos;
        long precision = kNone;
        if (pos < pattern.size() && pattern[pos] == '.') {
            precisionPos = ++pos;
            if (pos < pattern.size() && pattern[pos] == '*') {
                precision = reader.NextInt(pos);
                ++pos;
            } else {
                precision = _ReadNumber(pattern, pos);
            }
        }

        const int64_t value = reader.Next(pos);
        const char conversion = pos < pattern.size() ? pattern[pos] : '\0';
        std::string text = _ConvertValue(conversion, value, pos);
        ++pos;

        if (width != kNone) {
            _CheckField(width, widthPos);
            if (width > 0 && text.size() < static_cast<std::size_t>(width))
                out.append(static_cast<std::size_t>(width) - text.size(), ' ');
        } else if (precision != kNone) {
            _CheckField(precision, precisionPos);
            if (!text.empty() && text[0] == '-') {
                out += '-';
                text.erase(0, 1);
            }
            if (precision > 0 && text.size() < static_cast<std::size_t>(precision))
                out.append(static_cast<std::size_t>(precision) - text.size(), '0');
        }
        out += text;
    }
}

std::string FormatKey(const std::string& pattern, const std::string& params, const CardUID& uid)
{
    CZParser parser;
    const int length = uid.length < 0 ? 0 : (uid.length > CardUID::kMaxLength ? CardUID::kMaxLength : uid.length);
    parser.SetX(uid.bytes, static_cast<std::size_t>(length));
    parser.Compile(params);
    return FormatKey(pattern, parser.Evaluate());
}
