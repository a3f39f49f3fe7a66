// The keys and the password of card-memory reading as typed: a slip is refused, never read as
// far as it goes.
#include <optional>

#include <gtest/gtest.h>

#include "settings/CardReadTexts.h"

namespace {

TEST(CardReadTexts, MifareClassicKeys)
{
    // Keys are hex of up to 12 digits with blanks allowed around them; 13 digits are refused even
    // when the first is 0, and so are an inner blank, a 0x prefix, a sign or no digits at all.
    const struct {
        const char* text;
        std::optional<long> key;
    } cases[] = {
        {"FFFFFFFFFFFF", 0xFFFFFFFFFFFF},
        {"  a0a1a2a3a4a5\t", 0xA0A1A2A3A4A5},
        {"1", 1},
        {"0000000000001", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"A0A1 A2", std::nullopt},
        {"G1", std::nullopt},
        {"0x12", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseMfcKey(c.text), c.key);
        if (c.key) {
            EXPECT_EQ(ParseMfcKey(MfcKeyText(*c.key)), c.key) << "the text shown reads back";
        }
    }
    // Shown text is padded with zeros to 12 digits.
    EXPECT_EQ(MfcKeyText(0xA0A1A2), "000000A0A1A2");
}

TEST(CardReadTexts, MifarePlusKeys)
{
    MfPlusKey ones;
    ones.fill(0xFF);
    EXPECT_EQ(ParseMfpKey(" FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF "), ones);
    // The digits are read as bytes from last to first, so the final pair 0F is byte 0 and the
    // first pair 00 is byte 15.
    const auto key = ParseMfpKey("000102030405060708090A0B0C0D0E0F");
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0x0F) << "the last digits are the first byte";
    EXPECT_EQ((*key)[15], 0x00);
    // 33 digits are one too many.
    for (const char* wrong : {"", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0", "FFFF FFFF", "XYZ"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(ParseMfpKey(wrong));
    }
}

TEST(CardReadTexts, TemicPasswords)
{
    EXPECT_EQ(ParseTmcPassword("12345678"), 0x12345678u);
    EXPECT_EQ(ParseTmcPassword(" ab "), 0xABu);
    // At most 8 hex digits are taken, so 9 are refused.
    for (const char* wrong : {"", "123456789", "12 34", "-5", "0x1"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(ParseTmcPassword(wrong));
    }
    // Shown text is padded with zeros to 8 digits.
    EXPECT_EQ(TmcPasswordText(0xAB), "000000AB");
}

} // namespace
