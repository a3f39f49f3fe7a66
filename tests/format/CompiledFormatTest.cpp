// A compiled format is kept and used for card after card, so everything one card leaves behind
// (registers, X data, values, the key buffer, an exception half way through a key) must be gone by
// the next: each key and each error must be what a fresh FormatKey gives for that card alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTestData.h"
#include "format/CCompiledFormat.h"
#include "format/CPresetFormats.h"
#include "format/FormatKey.h"

namespace {

// Longer and shorter identifiers in turn, so that bytes of a longer card could leak into a shorter one.
const std::vector<CardUID> kCards = {
    MakeUid(kEmMarineX),
    MakeUid({0x05, 0x00}),
    MakeUid({0x04, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6}),
    MakeUid({}),
    MakeUid(std::vector<uint8_t>(CardUID::kMaxLength, 0xA5)),
    MakeUid({0xFF}),
    MakeUid({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
    MakeUid({0x00, 0x00, 0x00, 0x00, 0x00}),
};

// A key or an error in one comparable line, the error's kind, position and text included.
std::string _Outcome(const std::function<std::string()>& run)
{
    try {
        return "key '" + run() + "'";
    } catch (const CZParserException& e) {
        return "parameters " + std::to_string(e.GetKind()) + " at " + std::to_string(e.GetPosition()) + " '" +
               e.GetToken() + "': " + e.what();
    } catch (const CFormatKeyException& e) {
        return "pattern " + std::to_string(e.GetKind()) + " at " + std::to_string(e.GetPosition()) + ": " + e.what();
    }
}

std::string _Fresh(const std::string& pattern, const std::string& params, const CardUID& card)
{
    return _Outcome([&] { return FormatKey(pattern, params, card); });
}

// Compiles once and formats kCards forwards and then backwards, each key by value and into one
// string that every earlier key has written, checking each against a fresh FormatKey.
void ExpectSameAsFresh(const std::string& pattern, const std::string& params, std::string& kept)
{
    std::unique_ptr<CCompiledFormat> compiled;
    const std::string compiling = _Outcome([&] {
        compiled = std::make_unique<CCompiledFormat>(pattern, params);
        return std::string();
    });
    std::vector<const CardUID*> order;
    for (const CardUID& card : kCards)
        order.push_back(&card);
    for (auto it = kCards.rbegin(); it != kCards.rend(); ++it)
        order.push_back(&*it);
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("card " + std::to_string(i));
        const CardUID& card = *order[i];
        const std::string fresh = _Fresh(pattern, params, card);
        if (!compiled) {
            EXPECT_EQ(compiling, fresh) << "the parameters fail when compiled, as FormatKey fails";
            continue;
        }
        EXPECT_EQ(_Outcome([&] { return compiled->Format(card); }), fresh);
        EXPECT_EQ(_Outcome([&] {
                      compiled->Format(card, kept);
                      return kept;
                  }),
                  fresh);
    }
}

TEST(CompiledFormatTest, EveryPresetGivesFormatKeysKeyForCardAfterCard)
{
    std::string kept = "a key longer than any the presets give, which each Format must replace entirely";
    for (const SPresetFormat& row : CPresetFormats::get_formats()) {
        SCOPED_TRACE(row.title.str());
        ExpectSameAsFresh(row.pattern.str(), row.params.str(), kept);
    }
}

struct SCase {
    const char* what;
    const char* pattern;
    const char* params;
    // For the Em-Marine card, the first of kCards.
    const char* outcome;
};

const SCase kCases[] = {
    {"a register read before it is set", "%u %u", "get(1) set(1, b0)", "key '0 57'"},
    {"registers set by every expression", "%u %u %u", "set(0, b0) set(0, get(0) + bl) get(0) + get(7)",
     "key '57 62 62'"},
    {"bytes past the identifier", "%u %u %.2X", "bl b6 x[bl - 1]", "key '5 0 00'"},
    {"check digits over the identifier", "%.2X %.2X", "bx by", "key '55 FE'"},
    {"a width from the values", "%.*X|", "bl*2 m01234567", "key '00017B3039|'"},
    {"no conversions", "plain \\t text", "b0 b1", "key 'plain \\t text'"},
    {"a shift count from the card", "%x", "1 << b0", "key '200000000000000'"},
    {"a division by the card", "%d %d", "100 / b3, 100 % b4", "key '100 0'"},
    {"Wiegand and Dallas functions", "%.8X %.2X", "w(26, 1, b0, b1, b2) ds(1, 1, b0, b1, b2, b3, b4, 0)",
     "key '2004F66073 55'"},
    // parameter errors come from compiling, whatever the pattern
    {"an unknown symbol", "%u", "b0 + #", "parameters 2 at 5 '#': Unknown symbol (position 5)"},
    {"an unclosed bracket", "%u", "(b0", "parameters 4 at 3 '': Expected ')' or ']' (position 3)"},
    {"a character of two bytes", "%u", "b0+\xC3\xA9",
     "parameters 2 at 3 '\xC3\xA9': Unknown symbol (position 3)"},
    {"an empty argument", "%u", "set(1,)", "parameters 6 at 6 ')': Unexpected operator (position 6)"},
    {"parameters before the pattern", "%s", "#", "parameters 2 at 0 '#': Unknown symbol (position 0)"},
    // pattern errors come from formatting
    {"too few values", "%u%u", "b0", "pattern 0 at 3: Not enough parameters (position 3)"},
    {"no values at all", "ab%u", "", "pattern 0 at 3: Not enough parameters (position 3)"},
    {"an unsupported conversion", "%.2X%s", "b0 b1",
     "pattern 1 at 5: The parameter type is not supported (position 5)"},
    {"a pattern ending in %", "abc%", "b0", "pattern 1 at 4: The parameter type is not supported (position 4)"},
    {"a width too large", "%1025u", "b0", "pattern 2 at 1: The width or precision is too large (position 1)"},
    {"a precision past 32 bits", "x%.99999999999u", "b0",
     "pattern 2 at 3: The width or precision is too large (position 3)"},
    {"a width of -1 reads as none", "[%-1.3u]", "b0", "key '[057]'"},
    // errors that depend on the card: the Em-Marine card fails, the two-byte card that follows does not
    {"a width from the card", "%*u|", "w01 b0", "pattern 2 at 1: The width or precision is too large (position 1)"},
    {"a precision from the card", "%.*u|", "w01 b0",
     "pattern 2 at 2: The width or precision is too large (position 2)"},
    {"a width of -1 from the values", "%*.*u|", "0 - 1, w01, b0",
     "pattern 2 at 3: The width or precision is too large (position 3)"},
};

TEST(CompiledFormatTest, KeysAndErrorsMatchFormatKeyForCardAfterCard)
{
    std::string kept;
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_Fresh(c.pattern, c.params, kCards[0]), c.outcome);
        ExpectSameAsFresh(c.pattern, c.params, kept);
    }
}

TEST(CompiledFormatTest, CountsTheValuesOfEachCard)
{
    EXPECT_EQ(CCompiledFormat("%u", "").GetValueCount(), 0u);
    EXPECT_EQ(CCompiledFormat("%u", "b0, b1 b2 -b3").GetValueCount(), 3u);
}

} // namespace
