// Card files (text and JSON) and scripts.
#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "EmuCardFile.h"
#include "EmuScript.h"
#include "EmuTokens.h"

using namespace emu;
using namespace std::chrono_literals;

// Text and JSON must produce the same card, so every check runs once per source; SCOPED_TRACE
// prints the source of any failure.
TEST(EmuCardFile, TextAndJsonDescribeTheSameCard)
{
    // The line starting with # adds no property, since the card still parses; the type is quoted
    // because its name has spaces.
    const char* text = "# staff card\n"
                       "type \"Mifare Classic 1K\"\n"
                       "uid 04A1B2C3\n"
                       "keya 1 A0A1A2A3A4A5\n"
                       "block 4 00000000000000000000000000003039\n";
    // In JSON, per-index properties such as keya and block become objects whose keys are the index
    // written as a string.
    const char* json = R"({"type": "Mifare Classic 1K", "uid": "04A1B2C3",
                           "keya": {"1": "A0A1A2A3A4A5"},
                           "block": {"4": "00000000000000000000000000003039"}})";
    for (const char* source : {text, json}) {
        SCOPED_TRACE(source);
        const SEmuCard card = ParseEmuCard(source);
        EXPECT_EQ(CT_MF_CLASSIC_1K, card.type);
        EXPECT_EQ("04A1B2C3", CardUidToStr(card.uid));
        // Only sector 1's key A is set; sector 0 still reads 0xFFFFFFFFFFFF, so sectors the file
        // leaves alone keep that value.
        EXPECT_EQ(0xA0A1A2A3A4A5ull, card.keyA.at(1));
        EXPECT_EQ(0xFFFFFFFFFFFFull, card.keyA.at(0));
        // Memory is one flat array of 16-byte blocks, so block 4 starts at offset 64; its last hex
        // bytes 30 and 39 land at offsets 78 and 79.
        EXPECT_EQ(0x30, card.memory.at(4 * 16 + 14));
        EXPECT_EQ(0x39, card.memory.at(4 * 16 + 15));
    }
}

// A two-element "param" array fills paramA and paramB in order, and giving "password" also sets
// hasPassword.
TEST(EmuCardFile, TemicFromJsonWithArrays)
{
    const SEmuCard card =
        ParseEmuCard(R"({"type": "Temic", "uid": "0102030405060708", "param": [1, 1], "password": "12345678",
                         "em": "01047BB26E", "block": {"0": "CAFEBABE"}})");
    EXPECT_EQ(1, card.paramA);
    EXPECT_EQ(1, card.paramB);
    EXPECT_TRUE(card.hasPassword);
    EXPECT_EQ(0x12345678u, card.password);
    EXPECT_EQ("01047BB26E", CardUidToStr(card.em));
    // The four-byte Temic block 0 starts at memory offset 0, so its first byte CA is memory[0].
    EXPECT_EQ(0xCA, card.memory.at(0));
}

TEST(EmuCardFile, Errors)
{
    // Each input must throw std::invalid_argument with exactly this text. A top-level JSON array
    // reads as a card with an empty type. 4294967300 is just above 2^32 and all digits, yet the
    // error still calls it not a number.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"uid 04A1B2C3\n", "the card needs a known \"type\", not \"\""},
        {"type \"Mifare Classic 1K\"\n", "the card needs a \"uid\""},
        {"type Dallas\nuid 01\ncolour red\n", "unknown card property \"colour\""},
        {"type \"Mifare Classic 1K\nuid 01\n", "line 1: unclosed quote"},
        {"{\"type\": \"Dallas\", \"uid\": 1.5}", "expected a string or a whole number, got 1.5"},
        {"[1, 2]", "the card needs a known \"type\", not \"\""},
        {"type \"Mifare Classic 1K\"\nuid 04A1B2C3\nblock 4294967300 00000000000000000000000000003039\n",
         "not a number: 4294967300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseEmuCard(c.text);
            // ADD_FAILURE only runs when the bad input parsed without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.message, std::string(e.what()));
        }
    }
    // A truncated JSON object and a missing file throw the same exception type; only the type is
    // checked, not the message.
    EXPECT_THROW(ParseEmuCard("{\"type\": "), std::invalid_argument);
    EXPECT_THROW(LoadEmuCardFile("/nonexistent/card.txt"), std::invalid_argument);
}

TEST(EmuTokens, NumbersAreWholeUnsignedAndBounded)
{
    // ParseEmuNumber returns nullopt instead of throwing. A value above max fails (10 with max 9),
    // as do an empty string, a sign, a space on either side, trailing text and a value too large
    // for unsigned long. Hex is accepted in lower case.
    const struct {
        const char* text;
        unsigned long max;
        int base;
        std::optional<unsigned long> value;
    } cases[] = {
        {"0", 9, 10, 0},
        {"9", 9, 10, 9},
        {"10", 9, 10, std::nullopt},
        {"ff", 255, 16, 255},
        {"", 9, 10, std::nullopt},
        {"-1", ULONG_MAX, 10, std::nullopt},
        {"+1", 9, 10, std::nullopt},
        {" 1", 9, 10, std::nullopt},
        {"1 ", 9, 10, std::nullopt},
        {"1x", 9, 10, std::nullopt},
        {"99999999999999999999999", ULONG_MAX, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Both sides are std::optional, so a case expecting nullopt fails if any number comes
        // back.
        EXPECT_EQ(c.value, ParseEmuNumber(c.text, c.max, c.base));
    }
}

// Blank lines and # lines yield no step, and surrounding spaces are trimmed from commands.
TEST(EmuScript, WaitsAddUpBeforeTheNextCommand)
{
    const std::vector<SEmuScriptStep> steps =
        ParseEmuScript("place Dallas 01\n\n# comment\nwait 100\nwait 50\n  remove  \nquit\nwait 10\n");
    ASSERT_EQ(3u, steps.size());
    EXPECT_EQ(0ms, steps[0].delay);
    EXPECT_EQ("place Dallas 01", steps[0].command);
    // The waits before remove add up: 100 + 50 = 150 ms.
    EXPECT_EQ(150ms, steps[1].delay);
    EXPECT_EQ("remove", steps[1].command);
    // quit is a step with no wait before it; the trailing wait 10 has no command after it and
    // yields no step.
    EXPECT_EQ(0ms, steps[2].delay);
    // A wait needs a whole non-negative number of milliseconds; text or a minus sign throws.
    EXPECT_THROW(ParseEmuScript("wait soon\n"), std::invalid_argument);
    EXPECT_THROW(ParseEmuScript("wait -5\n"), std::invalid_argument);
    EXPECT_THROW(LoadEmuScript("/nonexistent/script"), std::invalid_argument);
}
