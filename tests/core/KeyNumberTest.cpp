/*
 * Checks how a CardUID key is shown and parsed in the Em-Marine, HID, hex and decimal notations.
 * It also covers SetKeySize, KeyFitsSize and AutoKeySize. bytes[0] is the lowest byte, and each
 * notation reads parts of the key from it. Em-Marine uses bytes 0-1 as the number, byte 2 as the
 * series and the rest in brackets. HID uses bytes 0-1 as the number and the rest in brackets.
 * Decimal reads the first 8 bytes as one 64-bit value. The render table is round-tripped through
 * the parser, and the parse table checks that a failed parse leaves the key untouched and reports
 * a message.
 */
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "core/KeyNumber.h"

namespace {

// Appends the bytes from bytes[0] upward, so the first listed byte is the lowest.
CardUID Key(std::initializer_list<uint8_t> bytes)
{
    CardUID key;
    for (uint8_t b : bytes)
        key.bytes[key.length++] = b;
    return key;
}

// A key that no parse produces, to see that a failure leaves the key alone.
CardUID Sentinel()
{
    return Key({0xDE, 0xAD});
}

// Shows the length and then the hex digits, highest byte first, for failure messages.
std::string Hex(const CardUID& key)
{
    return "(" + std::to_string(key.length) + ") " + NumberToHex(key);
}

// The number is 0x3039 = 12345, the series is 0x7B = 123, and the high bytes are 0x01, 0x00.
const CardUID kEmCard = Key({0x39, 0x30, 0x7B, 0x01, 0x00});

struct SRender {
    const char* name;
    CardUID key;
    const char* em;
    const char* hid;
    const char* hex;
    const char* dec;
};

// Decimal of {0x39, 0x30, 0x7B} is 0x7B3039 = 8073273. Missing bytes read as zero, and the number
// is padded to 5 digits and the series to 3. Brackets appear only when bytes exist above the
// notation's fixed part. For nine bytes, decimal shows byte 8 in brackets before a 20-digit value.
const SRender kRenders[] = {
    {"EmMarineCard", kEmCard, "[0001] 123,12345", "[00017B] 12345", "00017B3039", "24850489"},
    {"Empty", CardUID(), "", "", "", ""},
    {"ThreeBytes", Key({0x39, 0x30, 0x7B}), "123,12345", "[7B] 12345", "7B3039", "8073273"},
    {"OneByteReadsMissingBytesAsZero", Key({0x12}), "000,00018", "00018", "12", "18"},
    {"TwoBytes", Key({0xFF, 0xFF}), "000,65535", "65535", "FFFF", "65535"},
    {"EightBytesAllOnes", Key({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "[FFFFFFFFFF] 255,65535",
     "[FFFFFFFFFFFF] 65535", "FFFFFFFFFFFFFFFF", "18446744073709551615"},
    {"NineBytesShowTheTopInBrackets", Key({1, 0, 0, 0, 0, 0, 0, 0, 0xAB}), "[AB0000000000] 000,00001",
     "[AB000000000000] 00001", "AB0000000000000001", "[AB] 00000000000000000001"},
};

class KeyNumberRender : public testing::TestWithParam<SRender> {};

TEST_P(KeyNumberRender, EveryNotationShowsTheKeyAndReadsItBack)
{
    const SRender& c = GetParam();
    const struct {
        edit_key_fmt format;
        const char* text;
    } forms[] = {{EKF_EMMARINE, c.em}, {EKF_HID, c.hid}, {EKF_HEX, c.hex}, {EKF_DEC, c.dec}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.format);
        EXPECT_EQ(NumberToStr(c.key, form.format), form.text);
        if (c.key.length == 0)
            continue;
        // Each notation reads back at least the bytes it shows; the fixed parts of a notation
        // (3 bytes for Em-Marine, 8 for decimal) may add zero bytes above a shorter key.
        CardUID back;
        std::string error;
        ASSERT_TRUE(TryStrToKeyNum(form.text, form.format, back, &error)) << error;
        // The fixed parts of a notation may add zero bytes above a shorter key, so the parsed key
        // is allowed to be longer.
        ASSERT_GE(back.length, c.key.length);
        EXPECT_BYTES_EQ(std::vector<uint8_t>(c.key.bytes, c.key.bytes + c.key.length),
                        std::vector<uint8_t>(back.bytes, back.bytes + c.key.length));
        // Any bytes the parse added must be zero, or the key would change meaning.
        EXPECT_TRUE(KeyFitsSize(back, c.key.length)) << Hex(back);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyNumberRender, testing::ValuesIn(kRenders),
                         [](const testing::TestParamInfo<SRender>& p) { return std::string(p.param.name); });

struct SParse {
    const char* name;
    edit_key_fmt format;
    const char* text;
    bool ok;
    CardUID key;       // when ok
    const char* error; // a part of the message when not ok
};

// A parse must consume the whole text. Bracketed hex fills the bytes above the fixed part from the
// end, and leading zeros in brackets are ignored. A key holds at most 23 bytes: 3 fixed Em-Marine
// bytes plus 20 bracketed ones, or 23 hex bytes, with 24 rejected. Decimal always yields 8 bytes,
// and a hex text with an odd digit count gets a short top byte.
const SParse kParses[] = {
    {"EmWithHighBytes", EKF_EMMARINE, "[0001] 123,12345", true, kEmCard, ""},
    {"EmAloneGivesThreeBytes", EKF_EMMARINE, "123,12345", true, Key({0x39, 0x30, 0x7B}), ""},
    {"EmDotSeparator", EKF_EMMARINE, "123.12345", true, Key({0x39, 0x30, 0x7B}), ""},
    {"EmBlanksAround", EKF_EMMARINE, "  [01]123 , 12345 ", true, Key({0x39, 0x30, 0x7B, 0x01}), ""},
    {"EmEmptyBrackets", EKF_EMMARINE, "[] 1,2", true, Key({2, 0, 1}), ""},
    {"EmNoSeparator", EKF_EMMARINE, "12345", false, {}, "series,number"},
    {"EmSeparatorAtStart", EKF_EMMARINE, ",12345", false, {}, "series,number"},
    {"EmNoNumber", EKF_EMMARINE, "123,", false, {}, "series,number"},
    {"EmLettersInSeries", EKF_EMMARINE, "x123,12345", false, {}, "series,number"},
    {"EmTrailingLetters", EKF_EMMARINE, "123,12345z", false, {}, "series,number"},
    {"EmNegative", EKF_EMMARINE, "123,-1", false, {}, "series,number"},
    {"EmNumberTooLarge", EKF_EMMARINE, "123,65536", false, {}, "The number 65536 is too large: at most 65535."},
    {"EmSeriesTooLarge", EKF_EMMARINE, "256,1", false, {}, "The series 256 is too large: at most 255."},
    {"EmBracketNotClosed", EKF_EMMARINE, "[0001 123,12345", false, {}, "series,number"},
    {"EmBracketAfterNumber", EKF_EMMARINE, "123,12345 [01]", false, {}, "series,number"},
    {"EmBadHexInBrackets", EKF_EMMARINE, "[0G] 1,2", false, {}, "series,number"},
    {"EmTooManyHighBytes", EKF_EMMARINE, "[0102030405060708091011121314151617181920FF] 1,2", false, {},
     "at most 20 bytes"},
    {"EmLeadingZerosBeyondTheLimitAreHarmless", EKF_EMMARINE, "[00000102030405060708091011121314151617181920] 1,2",
     true,
     Key({2, 0, 1, 0x20, 0x19, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10, 0x09, 0x08, 0x07, 0x06, 0x05,
          0x04, 0x03, 0x02, 0x01}),
     ""},

    {"HidAloneKeepsAZeroFacilityByte", EKF_HID, "12345", true, Key({0x39, 0x30, 0x00}), ""},
    {"HidWithFacility", EKF_HID, "[00017B] 12345", true, kEmCard, ""},
    {"HidNoBlankAfterBracket", EKF_HID, "[7B]12345", true, Key({0x39, 0x30, 0x7B}), ""},
    {"HidNothingAfterBracket", EKF_HID, "[7B]", false, {}, "HID number"},
    {"HidNumberTooLarge", EKF_HID, "70000", false, {}, "The number 70000 is too large: at most 65535."},
    {"HidTwoNumbers", EKF_HID, "12 34", false, {}, "HID number"},

    {"DecEightBytes", EKF_DEC, "24850489", true, Key({0x39, 0x30, 0x7B, 0x01, 0, 0, 0, 0}), ""},
    {"DecLargest", EKF_DEC, "18446744073709551615", true, Key({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     ""},
    {"DecOneAboveLargest", EKF_DEC, "18446744073709551616", false, {},
     "The number 18446744073709551616 is too large: at most 18446744073709551615."},
    {"DecWithHighBytes", EKF_DEC, "[AB] 00000000000000000001", true, Key({1, 0, 0, 0, 0, 0, 0, 0, 0xAB}), ""},
    {"DecNegative", EKF_DEC, "-1", false, {}, "in decimal"},
    {"DecHexDigits", EKF_DEC, "12AB", false, {}, "in decimal"},

    {"HexDigits", EKF_HEX, "00017b3039", true, kEmCard, ""},
    {"HexOddDigitCount", EKF_HEX, "123", true, Key({0x23, 0x01}), ""},
    {"HexBlankInside", EKF_HEX, "12 34", false, {}, "hexadecimal digits"},
    {"HexNotHex", EKF_HEX, "xyz", false, {}, "hexadecimal digits"},
    {"HexTooLong", EKF_HEX, "0102030405060708091011121314151617181920212223FF", false, {}, "at most 23 bytes"},
};

class KeyNumberParse : public testing::TestWithParam<SParse> {};

TEST_P(KeyNumberParse, ReadsTheWholeTextOrLeavesTheKey)
{
    const SParse& c = GetParam();
    // Sentinel bytes that no successful parse here produces, so any write on failure shows up.
    CardUID key = Sentinel();
    std::string error;
    EXPECT_EQ(TryStrToKeyNum(c.text, c.format, key, &error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(key, c.key) << Hex(key) << " != " << Hex(c.key);
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(key, Sentinel()) << Hex(key);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, KeyNumberParse, testing::ValuesIn(kParses),
                         [](const testing::TestParamInfo<SParse>& p) { return std::string(p.param.name); });

TEST(KeyNumber, SizeCutsAndClearsSoALargerSizeBringsNothingBack)
{
    CardUID key = kEmCard;
    key.bytes[4] = 0x55;
    // Cutting clears the dropped byte, so 0x55 doesn't come back when the size grows again.
    SetKeySize(key, 4);
    EXPECT_EQ(Hex(key), "(4) 017B3039");
    SetKeySize(key, 8);
    EXPECT_EQ(Hex(key), "(8) 00000000017B3039");
    SetKeySize(key, 0);
    EXPECT_EQ(Hex(key), "(0) ");
}

TEST(KeyNumber, SizeExtendsWithZerosWhateverTheArrayHeld)
{
    CardUID key = Key({0x39, 0x30, 0x7B});
    key.bytes[3] = 0x77;
    key.bytes[4] = 0x88;
    // Growing zero-fills the new bytes, so the stale 0x77 and 0x88 are overwritten.
    SetKeySize(key, 5);
    EXPECT_EQ(Hex(key), "(5) 00007B3039");
}

// A key fits a size when every byte at or above that size is zero. kEmCard fits 4 because byte 4
// is 0x00, but not 3 because byte 3 is 0x01. Any size at or above the length fits.
TEST(KeyNumber, FitsOnlyWhenTheDroppedBytesAreZero)
{
    const struct {
        CardUID key;
        int size;
        bool fits;
    } cases[] = {
        {kEmCard, 5, true}, {kEmCard, 4, true}, {kEmCard, 3, false}, {kEmCard, 16, true},
        {CardUID(), 0, true}, {Key({0, 0, 0}), 0, true}, {Key({0, 0, 1}), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.key) + " in " + std::to_string(c.size));
        EXPECT_EQ(KeyFitsSize(c.key, c.size), c.fits);
    }
}

TEST(KeyNumber, AutoSizeOfEveryCardType)
{
    // The table is indexed by CardType value in declaration order, so a new card type needs an
    // entry here in the same position.
    const int expected[kCardTypeCount] = {
        4,                      // none
        5, 6, 8,                // Em-Marine, HID, iCode
        4, 4, 4,                // Cod433, Cod433 Fix, CAME
        8, 8,                   // Dallas, Temic
        7, 7,                   // UltraLight, UltraLight C
        4, 4, 4, 4,             // Mini, Classic 1K, 2K, 4K
        7, 7, 7, 7, 7, 7, 7, 7, // Plus, Plus 1K, 2K, 4K, Smart MX 1K, 4K, DESFire, ProX
    };
    for (std::size_t type = 0; type < kCardTypeCount; ++type) {
        SCOPED_TRACE(kCardTypeNames[type]);
        EXPECT_EQ(AutoKeySize(static_cast<CardType>(type)), expected[type]);
    }
}

} // namespace
