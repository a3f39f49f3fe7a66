/*
 * Checks the conversion helpers from core/Convert.h against exact expected text: packed versions
 * to and from dotted form, integers to decimal, octal and hex, hex digits and unsigned parsing,
 * reversed hex dumps of byte arrays, and bit counting and reversal. The expected strings fix
 * details such as letter case, padding and where parsing stops.
 */
#include "core/Convert.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Puts a in the top byte and d in the bottom one, so Packed(1, 2, 3, 4) is 0x01020304.
constexpr uint32_t Packed(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(Version, ToText)
{
    struct Case {
        uint32_t version;
        const char* text;
    };
    // Values up to 65535 print as a plain number and 0 prints as nothing. Larger values print the
    // top three bytes dotted and drop the lowest, so 65536 (0x00010000) gives 0.1.0.
    const Case cases[] = {
        {0, ""}, {1, "1"}, {300, "300"}, {65535, "65535"}, {65536, "0.1.0"}, {Packed(1, 2, 3, 4), "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(version_to_str(c.version), c.text);
    }
}

TEST(Version, FromText)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t version;
        int endOffset; // -1: end not set
    };
    // Each dotted part keeps only its low byte, so 300 becomes 44. Parsing stops after the fourth
    // part or at a non-digit. A text with no dot is taken whole and leaves end unset.
    const Case cases[] = {
        {"2.10.7", true, Packed(2, 10, 7, 0), 6},
        {"1.2.3.4 rest", true, Packed(1, 2, 3, 4), 7},
        {"1.2.3.4.5", true, Packed(1, 2, 3, 4), 8},
        {"3.", true, Packed(3, 0, 0, 0), 2},
        {"1.x", true, Packed(1, 0, 0, 0), 2},
        {"1.300", true, Packed(1, 44, 0, 0), 5},
        {"12345", true, 12345, -1},
        {"abc", false, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t v = 0;
        const char* end = nullptr;
        EXPECT_EQ(TryStrToVersion(c.text, v, &end), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.version);
        }
        if (c.endOffset < 0)
            EXPECT_EQ(end, nullptr);
        else
            EXPECT_EQ(end - c.text, c.endOffset);
    }
}

TEST(Numbers, DecimalOctalHex)
{
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(IntToOct(8), "10");
    EXPECT_EQ(IntToOct(-1), "1777777777777777777777");
    EXPECT_EQ(UIntToHex(0xABCDEF), "abcdef");
}

TEST(Numbers, HexDigits)
{
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < std::strlen(digits); ++i) {
        EXPECT_EQ(hex_to_int(digits[i]), values[i]);
        unsigned v = 99;
        EXPECT_TRUE(TryHexToInt(digits[i], v));
        EXPECT_EQ(static_cast<int>(v), values[i]);
    }
    // Each character sits right beside a range of hex digits in ASCII, so an off-by-one bound
    // would accept it.
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`'}) {
        EXPECT_EQ(hex_to_int(c), -1) << c;
        unsigned v = 99;
        EXPECT_FALSE(TryHexToInt(c, v));
    }
}

TEST(Numbers, StrToUIntFailsOnlyWhenNothingConverted)
{
    uint32_t v32 = 7;
    EXPECT_TRUE(TryStrToUInt("0", v32, 10));
    EXPECT_EQ(v32, 0u);
    // Once one digit is read, the trailing non-digits are ignored.
    EXPECT_TRUE(TryStrToUInt("12abc", v32, 10));
    EXPECT_EQ(v32, 12u);
    EXPECT_TRUE(TryStrToUInt("ff", v32, 16));
    EXPECT_EQ(v32, 255u);
    EXPECT_FALSE(TryStrToUInt("xyz", v32, 10));
    uint64_t v64 = 0;
    EXPECT_TRUE(TryStrToUInt("18446744073709551615", v64, 10));
    EXPECT_EQ(v64, UINT64_MAX);
    EXPECT_FALSE(TryStrToUInt("", v64, 10));
}

TEST(Hex, BinToHexRWritesLastByteFirstAndRespectsRoom)
{
    const uint8_t data[] = {0x01, 0xAB, 0xF0};
    // The output is uppercase and starts from the last byte.
    EXPECT_EQ(BinToHexR(data, 3), "F0AB01");
    EXPECT_EQ(BinToHexR(data, 0), "");
    char small[4];
    // A 4-char buffer holds 3 digits plus the terminator, and the digit count is returned.
    EXPECT_EQ(BinToHexR(data, 3, small, sizeof(small)), 3u);
    EXPECT_STREQ(small, "F0A");
}

TEST(Hex, HexToBinRFillsFromTheEnd)
{
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A length of -1 reads the whole string. Digits pair up from the end, so "ABC" gives 0xBC,
    // then 0x0A. The unused tail of the buffer is zeroed.
    EXPECT_EQ(HexToBinR("ABC", -1, out, sizeof(out)), 2u);
    EXPECT_EQ(out[0], 0xBC);
    EXPECT_EQ(out[1], 0x0A);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x00);

    uint8_t two[2];
    // Reading stops once the two-byte buffer is full, so "zz" is never reached.
    EXPECT_EQ(HexToBinR("zz112233", 8, two, sizeof(two)), 2u);
    EXPECT_EQ(two[0], 0x33);
    EXPECT_EQ(two[1], 0x22);

    uint8_t stop[3];
    EXPECT_EQ(HexToBinR("12-3456", 4, stop, sizeof(stop)), 1u); // only "-3" region: "3" then '-'
    EXPECT_EQ(stop[0], 0x03);
}

TEST(Bits, CountAndReverse)
{
    EXPECT_EQ(CountBits(0), 0);
    EXPECT_EQ(CountBits(UINT64_MAX), 64);
    EXPECT_EQ(CountBits(0x8000000000000001ull), 2);
    EXPECT_EQ(ReverseBits(0x01), 0x80);
    EXPECT_EQ(ReverseBits(0xF0), 0x0F);
    EXPECT_EQ(ReverseBits(0xA5), 0xA5);
    // 0x12 is 00010010, which reversed is 01001000, or 0x48.
    EXPECT_EQ(ReverseBits(0x12), 0x48);
    char text[] = "AbC-Z";
    EXPECT_STREQ(strlwr(text), "abc-z");
}

} // namespace
