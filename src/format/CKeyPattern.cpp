/*
 * Turns a key pattern into text the way a small subset of printf would. The constructor splits the
 * pattern once into literal text and SConversion records. Format walks those records: it copies
 * each literal span, takes star widths, star precisions and values from one cursor, converts with
 * std::to_chars, and pads. Every error appears only in Format, carrying a byte offset into the
 * pattern.
 */
#include "format/CKeyPattern.h"

#include <charconv>
#include <limits>

#include "format/CFormatKeyException.h"
#include "format/FormatKey.h"

namespace {

// Marks a width or precision that was not given, so a "-1" written in the pattern, or a star value
// of -1, also means none.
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
    // For "%-u" the sign has no digit after it: kNone comes back, `pos` stays on the "-", and that
    // character is then taken as the conversion, which is unsupported.
    if (p >= pattern.size() || pattern[p] < '0' || pattern[p] > '9')
        return kNone;
    // Accumulated as the magnitude of a negative number, which has room for LONG_MIN.
    long value = 0;
    bool overflow = false;
    for (; p < pattern.size() && pattern[p] >= '0' && pattern[p] <= '9'; ++p) {
        const int digit = pattern[p] - '0';
        // Checks before multiplying that value * 10 - digit stays at or above LONG_MIN; after an
        // overflow the loop still consumes every remaining digit.
        if (value < (std::numeric_limits<long>::min() + digit) / 10)
            overflow = true;
        else
            value = value * 10 - digit;
    }
    pos = p;
    if (overflow)
        return negative ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
    // Only a positive input can reach the magnitude LONG_MIN, one past LONG_MAX, so it saturates
    // instead of being negated.
    if (!negative)
        return value == std::numeric_limits<long>::min() ? std::numeric_limits<long>::max() : -value;
    return value;
}

// A width kept in 32 bits prints the same: every width past the limit fails alike, and every
// negative one adds nothing, except -1, which means "none" and so must stay -1.
int32_t _Narrow(long number)
{
    if (number > kMaxFieldWidth)
        return static_cast<int32_t>(kMaxFieldWidth + 1);
    if (number < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(number);
}

int32_t _Position(std::size_t position)
{
    return static_cast<int32_t>(position);
}

// Hands out values in pattern order through one cursor, so "%*.*u" takes three values: width,
// precision, then the number.
class CValueReader {
public:
    explicit CValueReader(std::span<const int64_t> values) : m_Values(values) {}

    int64_t Next(int32_t position)
    {
        if (m_nNext >= m_Values.size())
            throw CFormatKeyException(CFormatKeyException::FK_NOT_ENOUGH_PARAMS, position);
        return m_Values[m_nNext++];
    }

    // A width or precision taken from the values uses only their low 32 bits.
    long NextInt(int32_t position)
    {
        // For example 0x100000005 gives a width of 5, and 0xFFFFFFFF gives -1, which then counts
        // as no width.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Next(position))));
    }

private:
    std::span<const int64_t> m_Values;
    std::size_t m_nNext = 0;
};

void _CheckField(long size, int32_t position)
{
    if (size > kMaxFieldWidth)
        throw CFormatKeyException(CFormatKeyException::FK_FIELD_TOO_WIDE, position);
}

} // namespace

CKeyPattern::CKeyPattern(const std::string& pattern)
{
    std::size_t pos = 0;
    for (;;) {
        const std::size_t percent = pattern.find('%', pos);
        if (percent == std::string::npos) {
            m_sText.append(pattern, pos, std::string::npos);
            break;
        }
        m_sText.append(pattern, pos, percent - pos);
        pos = percent + 1;
        if (pos < pattern.size() && pattern[pos] == '%') {
            m_sText += '%';
            ++pos;
            continue;
        }

        SConversion c{};
        c.textEnd = static_cast<uint32_t>(m_sText.size());
        c.widthPos = _Position(pos);
        c.width = static_cast<int32_t>(kNone);
        if (pos < pattern.size() && pattern[pos] == '*') {
            c.widthStar = true;
            ++pos;
        } else {
            // Flags are not recognised: in "%05u" the "05" is read as a width of 5 padded with
            // spaces, and "%-5u" gets width -5, which pads nothing.
            c.width = _Narrow(_ReadNumber(pattern, pos));
        }
        c.precisionPos = _Position(pos);
        c.precision = static_cast<int32_t>(kNone);
        if (pos < pattern.size() && pattern[pos] == '.') {
            c.precisionPos = _Position(++pos);
            if (pos < pattern.size() && pattern[pos] == '*') {
                c.precisionStar = true;
                ++pos;
            } else {
                // A "." with no digits leaves the precision at kNone, so "%.u" prints like "%u".
                c.precision = _Narrow(_ReadNumber(pattern, pos));
            }
        }
        // When the pattern ends here, pos equals its size and the switch sees '\0', an unsupported
        // conversion; a length modifier such as the "l" of "%lu" stops it the same way.
        c.pos = _Position(pos);
        switch (pos < pattern.size() ? pattern[pos] : '\0') {
        case 'd':
        case 'i':
            c.kind = CK_SIGNED;
            break;
        case 'u':
            c.kind = CK_UNSIGNED;
            break;
        case 'o':
            c.kind = CK_OCTAL;
            break;
        case 'x':
            c.kind = CK_HEX;
            break;
        case 'X':
            c.kind = CK_HEX_UPPER;
            break;
        default:
            c.kind = CK_UNSUPPORTED;
            break;
        }
        m_Conversions.push_back(c);
        // Nothing after an unsupported conversion is ever printed, since it always throws.
        if (c.kind == CK_UNSUPPORTED)
            break;
        ++pos;
    }
    m_Conversions.shrink_to_fit();
}

void CKeyPattern::Format(std::span<const int64_t> values, std::string& out) const
{
    out.clear();
    CValueReader reader(values);
    uint32_t textPos = 0;
    for (const SConversion& c : m_Conversions) {
        out.append(m_sText, textPos, c.textEnd - textPos);
        textPos = c.textEnd;

        // Read in printf's argument order and before the kind is checked, so too few values throws
        // FK_NOT_ENOUGH_PARAMS even for an unsupported conversion.
        const long width = c.widthStar ? reader.NextInt(c.widthPos) : c.width;
        const long precision = c.precisionStar ? reader.NextInt(c.precisionPos) : c.precision;
        const int64_t value = reader.Next(c.pos);

        // Long enough for the octal digits of 64 bits.
        char digits[24];
        std::to_chars_result converted{};
        switch (c.kind) {
        case CK_SIGNED:
            converted = std::to_chars(digits, digits + sizeof(digits), value);
            break;
        case CK_UNSIGNED:
            // Unsigned, octal and hex print the 64-bit pattern of the value, so -1 with "%u"
            // prints 18446744073709551615.
            converted = std::to_chars(digits, digits + sizeof(digits), static_cast<uint64_t>(value));
            break;
        case CK_OCTAL:
            converted = std::to_chars(digits, digits + sizeof(digits), static_cast<uint64_t>(value), 8);
            break;
        case CK_HEX:
        case CK_HEX_UPPER:
            converted = std::to_chars(digits, digits + sizeof(digits), static_cast<uint64_t>(value), 16);
            if (c.kind == CK_HEX_UPPER)
                for (char* p = digits; p != converted.ptr; ++p)
                    if (*p >= 'a' && *p <= 'f')
                        *p = static_cast<char>(*p - 'a' + 'A');
            break;
        case CK_UNSUPPORTED:
            throw CFormatKeyException(CFormatKeyException::FK_TYPE_NOT_SUPPORTED, c.pos);
        }
        const char* text = digits;
        auto length = static_cast<std::size_t>(converted.ptr - digits);

        // A given width makes the precision ignored: "%5.3u" of 7 prints "    7", not "  007".
        if (width != kNone) {
            _CheckField(width, c.widthPos);
            if (width > 0 && length < static_cast<std::size_t>(width))
                out.append(static_cast<std::size_t>(width) - length, ' ');
        } else if (precision != kNone) {
            _CheckField(precision, c.precisionPos);
            // The sign goes before the zeros: -5 with "%.3d" gives "-", then "00", then "5", that
            // is "-005".
            if (length > 0 && text[0] == '-') {
                out += '-';
                ++text;
                --length;
            }
            // A precision of 0 adds nothing, and a zero value still prints "0".
            if (precision > 0 && length < static_cast<std::size_t>(precision))
                out.append(static_cast<std::size_t>(precision) - length, '0');
        }
        out.append(text, length);
        // Checked as it grows, so that a pattern of many wide fields never builds megabytes.
        if (out.size() > kMaxKeyBytes)
            throw CFormatKeyException(CFormatKeyException::FK_KEY_TOO_LONG, c.pos);
    }
    // A subtraction, so it cannot overflow; out.size() is at most kMaxKeyBytes here since each
    // conversion was checked. Trailing text belongs to no conversion, hence -1.
    if (m_sText.size() - textPos > kMaxKeyBytes - out.size())
        throw CFormatKeyException(CFormatKeyException::FK_KEY_TOO_LONG, -1);
    out.append(m_sText, textPos, std::string::npos);
}

std::string CKeyPattern::Format(std::span<const int64_t> values) const
{
    std::string out;
    Format(values, out);
    return out;
}
