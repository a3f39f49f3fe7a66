/*
 * Tests FormatKey in two forms: one evaluates parameter text over a card identifier, and the other
 * prints a ready list of 64-bit values. The values go through a small printf subset. The tests
 * check conversions, widths and precisions taken from the pattern or from the values, and that
 * unsupported pieces are rejected. Errors carry a kind and a position. Fields and whole keys have
 * size bounds.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTestData.h"
#include "format/CFormatKeyException.h"
#include "format/FormatKey.h"

namespace {

// Parameters are evaluated over the Em-Marine identifier 39 30 7B 01 00 and their values fill the
// pattern in order.
struct SWorkedCase {
    const char* pattern;
    const char* params;
    const char* key;
};

// b2 is 0x7B = 123 and w01 reads bytes 0 and 1 low first, 0x3039 = 12345; l0123 gives 0x017B3039 =
// 24850489, padded to ten digits. Backslash sequences in the pattern are copied as they stand, not
// turned into control characters.
const SWorkedCase kWorkedCases[] = {
    {"%.3u,%.5u", "b2 w01", "123,12345"},
    {"%.3u%.5u", "b2 w01", "12312345"},
    {"%.10u", "l0123", "0024850489"},
    {"%.2X%.2X%.2X%.2X%.2X", "b4 b3 b2 b1 b0", "00017B3039"},
    {"%.*X", "4 w01", "3039"},
    {"%u", "w2(26,1,b0,b1,b2)", "16146547"},
    {"%8u", "b2", "     123"},
    {"%8.5u", "b2", "     123"},
    {"%.5d", "-b2", "-00123"},
    {"no conversions", "", "no conversions"},
    {"%u\\t%u\\k00F\\x2C\\n", "b2 w01", "123\\t12345\\k00F\\x2C\\n"},
};

TEST(FormatKeyTest, FormatsTheWorkedExamples)
{
    const CardUID uid = MakeUid(kEmMarineX);
    for (const auto& c : kWorkedCases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatKey(c.pattern, c.params, uid), c.key);
    }
}

// Goes past the parameter parser: values are given directly, so only the pattern's handling is
// tested.
struct SValuesCase {
    const char* pattern;
    std::vector<int64_t> values;
    std::string key;
};

// Unsigned and hex conversions print the 64-bit two's complement, so -1 prints as sixteen f's.
// Values left over are ignored. A width taken from a value keeps only its low 32 bits, so
// 0x100000003 gives width 3.
const SValuesCase kValuesCases[] = {
    {"plain", {}, "plain"},
    {"plain", {1, 2, 3}, "plain"},
    {"abc%%def", {}, "abc%def"},
    {"%%%u%%", {5}, "%5%"},
    {"%x", {-1}, "ffffffffffffffff"},
    {"%X", {255}, "FF"},
    {"%o", {8}, "10"},
    {"%o", {-1}, "1777777777777777777777"},
    {"%u", {-1}, "18446744073709551615"},
    {"%d %i", {std::numeric_limits<int64_t>::min(), -7}, "-9223372036854775808 -7"},
    {"%.0u", {0}, "0"},
    {"%.3x", {0x1F}, "01f"},
    {"%.5d", {-12}, "-00012"},
    {"%6d", {-12}, "   -12"},
    {"%.2u", {12345}, "12345"},
    {"%u%u", {1, 2, 3}, "12"},
    // no flags: a sign belongs to the width, a leading 0 is part of it, and strtol skips blanks
    {"%-5u|", {7}, "7|"},
    {"%+3u", {7}, "  7"},
    {"%05u", {7}, "    7"},
    {"% 5u", {7}, "    7"},
    {"%-1.3u", {7}, "007"},
    {"%.u", {7}, "7"},
    {"%.-3u", {7}, "7"},
    // widths and precisions from the values, low 32 bits only
    {"%*u", {5, 42}, "   42"},
    {"%*u", {-5, 42}, "42"},
    {"%*u", {0x100000003, 7}, "  7"},
    {"%.*u", {4, 7}, "0007"},
    {"%.*d", {4, -7}, "-0007"},
    {"%*.*u", {3, 5, 7}, "  7"},
    {"%1024u", {1}, std::string(1023, ' ') + "1"},
    {"%.1024u", {1}, std::string(1023, '0') + "1"},
    {"%2000000000.3u", {1}, ""},
};

TEST(FormatKeyTest, FormatsValuesThroughThePattern)
{
    for (const auto& c : kValuesCases) {
        SCOPED_TRACE(c.pattern);
        // An empty expected key marks a case that must throw instead.
        if (c.key.empty()) {
            EXPECT_THROW(FormatKey(c.pattern, c.values), CFormatKeyException);
            continue;
        }
        EXPECT_EQ(FormatKey(c.pattern, c.values), c.key);
    }
}

// The position is the index of the pattern character that failed, or -1 when no single character
// is at fault.
struct SErrorCase {
    std::string pattern;
    std::vector<int64_t> values;
    CFormatKeyException::ErrorKind kind;
    int32_t position;
};

// A missing value points at the * or conversion letter that needed it: for "%.*u" with one value
// that is the u at 3, and with none it is the * at 2. A pattern that stops mid-conversion points
// at its end. A width or precision that is too large points at its first digit. A key that grows
// too long points at the conversion that overflows it, or is -1 when literal text overflows it.
const SErrorCase kErrorCases[] = {
    {"%u", {}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 1},
    {"%*u", {1}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 2},
    {"%.*u", {1}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 3},
    {"%*u", {}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 1},
    {"%.*u", {}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 2},
    {"ab%u %u", {1}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 6},
    {"%s", {}, CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 1},
    {"%s", {1}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 1},
    {"%lu", {1}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 1},
    {"%c", {65}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 1},
    {"% u", {1}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 1},
    {"abc%", {1}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 4},
    {"%5.", {1}, CFormatKeyException::FK_TYPE_NOT_SUPPORTED, 3},
    // a typo must not allocate gigabytes
    {"%2000000000u", {1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 1},
    {"%99999999999999999999999u", {1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 1},
    {"%1025u", {1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 1},
    {"x%.2000000000u", {1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 3},
    {"%*u", {2000000000, 1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 1},
    {"%.*u", {0x7FFFFFFF, 1}, CFormatKeyException::FK_FIELD_TOO_WIDE, 2},
    // a key of megabytes would stall whatever shows or types it
    {"%1024u%1024u%1024u%1024u%u", {1, 1, 1, 1, 1}, CFormatKeyException::FK_KEY_TOO_LONG, 25},
    {"%1024u%1024u%1024u%1024ux", {1, 1, 1, 1}, CFormatKeyException::FK_KEY_TOO_LONG, -1},
    {std::string(4097, 'k'), {}, CFormatKeyException::FK_KEY_TOO_LONG, -1},
};

TEST(FormatKeyTest, AKeyOfTheLargestSizeIsPrinted)
{
    // Four 1024-wide fields make exactly kMaxKeyBytes, so a key of that size passes and one byte
    // more fails, as the error table shows.
    EXPECT_EQ(FormatKey("%1024u%1024u%1024u%1024u", {1, 2, 3, 4}).size(), kMaxKeyBytes);
    EXPECT_EQ(FormatKey(std::string(kMaxKeyBytes, 'k'), {}).size(), kMaxKeyBytes);
}

TEST(FormatKeyTest, ReportsPatternErrorsWithKindAndPosition)
{
    for (const auto& c : kErrorCases) {
        SCOPED_TRACE(c.pattern);
        try {
            const std::string key = FormatKey(c.pattern, c.values);
            ADD_FAILURE() << "formatted as " << key;
        } catch (const CFormatKeyException& e) {
            EXPECT_EQ(e.GetKind(), c.kind);
            EXPECT_EQ(e.GetPosition(), c.position);
        }
    }
}

TEST(FormatKeyTest, ExceptionTextCarriesThePosition)
{
    // The message appends the position only when it is not negative.
    EXPECT_STREQ(CFormatKeyException(CFormatKeyException::FK_NOT_ENOUGH_PARAMS, 1).what(),
                 "Not enough parameters (position 1)");
    EXPECT_STREQ(CFormatKeyException(CFormatKeyException::FK_TYPE_NOT_SUPPORTED, -1).what(),
                 "The parameter type is not supported");
}

TEST(FormatKeyTest, ParameterErrorsPassToTheCaller)
{
    const CardUID uid = MakeUid(kEmMarineX);
    // Parser errors reach the caller as CZParserException, not wrapped into the pattern exception.
    EXPECT_THROW(FormatKey("%u", "b0 #", uid), CZParserException);
    EXPECT_THROW(FormatKey("%u%u", "b0", uid), CFormatKeyException);
}

// A length of zero or below reads as an empty identifier, and a length above kMaxLength reads as
// kMaxLength.
TEST(FormatKeyTest, EmptyOrBogusIdentifierLengthsReadAsNoBytes)
{
    CardUID uid = MakeUid({0x12, 0x34});
    uid.length = 0;
    EXPECT_EQ(FormatKey("%u-%u-%u", "b0 bl bx", uid), "0-0-0");
    uid.length = -3;
    EXPECT_EQ(FormatKey("%u", "bl", uid), "0");
    uid.length = 100;
    EXPECT_EQ(FormatKey("%u", "bl", uid), std::to_string(CardUID::kMaxLength));
}

} // namespace
