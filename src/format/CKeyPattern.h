#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// A key pattern split once into its literal text and its conversions, so that printing the values
/// of many cards does not scan the pattern again. Prints exactly what FormatKey(pattern, values) prints.
class CKeyPattern {
public:
    /// Never throws for a bad pattern: whether a conversion fails can depend on the values.
    explicit CKeyPattern(const std::string& pattern);

    /// Replaces `out` with the key text of `values`; throws CFormatKeyException, and `out` then holds
    /// no usable text. Writing into the caller's string lets a kept key reuse its buffer.
    void Format(std::span<const int64_t> values, std::string& out) const;
    std::string Format(std::span<const int64_t> values) const;

private:
    enum ConvKind : uint8_t { CK_SIGNED, CK_UNSIGNED, CK_OCTAL, CK_HEX, CK_HEX_UPPER, CK_UNSUPPORTED };

    struct SConversion {
        uint32_t textEnd;      // end of the literal text before it, in m_sText
        int32_t width;         // from the pattern, or the -1 of "none"; unused with a "*" width
        int32_t precision;
        int32_t widthPos;      // just past the "%": a "*" width, and the width's error position
        int32_t precisionPos;  // just past the ".": likewise for the precision
        int32_t pos;           // the conversion character, or the pattern's end
        bool widthStar;
        bool precisionStar;
        ConvKind kind;
    };

    std::string m_sText; // the literal text, "%%" already reduced to "%"
    std::vector<SConversion> m_Conversions;
};
