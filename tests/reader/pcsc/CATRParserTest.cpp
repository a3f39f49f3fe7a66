/*
 * Checks CATRParser against hand-built ATRs. AtrFormTest loads each ATR and compares every field
 * from ATR_TS to ATR_TCK, the historical bytes and the feature list with its table. AtrKeyTypeTest
 * loads ATRs that must load and compares the card type, Mifare Plus level, Plus type and memory
 * size that GetKeyType reports. The remaining tests cover a rejected Load after a good one, a
 * parser with nothing loaded, and the kCardNames table: its order and exact-match lookup through
 * FindCardInfoByName. Each parametrised case prints as its name alone, which also names the
 * generated test.
 */
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/pcsc/CATRParser.h"

using Bytes = std::vector<uint8_t>;

namespace {

// These are values no lookup result should take; GetKeyType's out parameters start at them, so a
// test shows that each one is written.
constexpr CardType kNoType = static_cast<CardType>(0xEEEE);
constexpr MfPlusSL kNoSL = static_cast<MfPlusSL>(0xEEEE);
constexpr MfPlusType kNoPlusType = static_cast<MfPlusType>(0xEEEE);
constexpr unsigned int kNoSize = 0xEEEE;

// The PC/SC part 3 ATR of a storage card: 3B 8F 80 01, RID A0 00 00 03 06, standard 03, then the name.
Bytes PcscStorageAtr(uint8_t name0, uint8_t name1, uint8_t tck)
{
    // T0 8F announces TD1 and 15 historical bytes; TD1 80 announces TD2 and T=0; TD2 01 gives T=1.
    // The 15 historical bytes are 80, the tag 4F with length 0C, the 5-byte RID, the standard
    // byte, the 2 name bytes and 4 zero bytes. The caller supplies TCK as is.
    return {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
            0x03, 0x06, 0x03, name0, name1, 0x00, 0x00, 0x00, 0x00, tck};
}

struct FormCase {
    const char* name;
    Bytes atr;
    bool loads;
    std::map<ATRField, uint8_t> fields; // every field not listed must read 0
    Bytes historical;
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class AtrFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(AtrFormTest, SplitsTheFields)
{
    const FormCase& c = GetParam();
    CATRParser parser;
    // Load must succeed or fail as the case says; for a failing case the field loop then checks
    // that no field is present.
    ASSERT_EQ(c.loads, parser.Load(c.atr.data(), c.atr.size()));
    // Runs over every enumerator from ATR_TS to ATR_TCK, which assumes they are consecutive; an
    // unlisted field must be absent and must read 0.
    for (int f = ATR_TS; f <= ATR_TCK; ++f) {
        const auto field = static_cast<ATRField>(f);
        SCOPED_TRACE(testing::Message() << "field " << f);
        const auto it = c.fields.find(field);
        EXPECT_EQ(it != c.fields.end(), parser.HasField(field));
        EXPECT_EQ(it != c.fields.end() ? it->second : 0, parser.GetField(field));
    }
    const Bytes historical(parser.GetHistoricalBytes(), parser.GetHistoricalBytes() + parser.GetHistoricalCount());
    EXPECT_BYTES_EQ(c.historical, historical);
    // Every form case expects an empty feature list, whatever its historical bytes.
    EXPECT_TRUE(parser.GetFeatures().empty());
}

// 3B 02 14 50 has T0 02: no interface bytes, two historical bytes and nothing after them. In the
// 33-byte case, T0 FF and TD1 and TD2 of F1 announce all four interface bytes of groups 1 to 3,
// and TD3 71 three bytes of group 4: 2 + 15 + 15 historical + TCK = 33, and one byte more is
// refused. In seven_groups_at_most, TD7 still announces more, yet 0x42 is read as the single
// historical byte.
const FormCase kForms[] = {
    {"contactless_storage_card_with_TCK", PcscStorageAtr(0x00, 0x01, 0x6A), true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x8F}, {ATR_TD1, 0x80}, {ATR_TD2, 0x01}, {ATR_TCK, 0x6A}},
     {0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    {"contactless_one_historical_byte", {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x81}, {ATR_TD1, 0x80}, {ATR_TD2, 0x01}, {ATR_TCK, 0x80}}, {0x80}},
    {"T0_no_interface_bytes_no_TCK", {0x3B, 0x02, 0x14, 0x50}, true, {{ATR_TS, 0x3B}, {ATR_T0, 0x02}}, {0x14, 0x50}},
    {"T0_TB1_TC1_no_TCK", {0x3B, 0x65, 0x00, 0x00, 0x9C, 0x11, 0x01, 0x01, 0x03}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x65}, {ATR_TB1, 0x00}, {ATR_TC1, 0x00}}, {0x9C, 0x11, 0x01, 0x01, 0x03}},
    {"T0_TA1_TB1_TC1_TCK", {0x3B, 0x73, 0x11, 0x22, 0x33, 0xA1, 0xA2, 0xA3, 0x5C}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x73}, {ATR_TA1, 0x11}, {ATR_TB1, 0x22}, {ATR_TC1, 0x33}, {ATR_TCK, 0x5C}},
     {0xA1, 0xA2, 0xA3}},
    {"T1_TA1_TC1_TD1_to_TD3_TA4",
     {0x3B, 0xDB, 0x96, 0x00, 0x80, 0xB1, 0xFE, 0x45, 0x1F, 0x83, 0x00,
      0x31, 0xC0, 0x64, 0xC7, 0xFC, 0x10, 0x00, 0x01, 0x90, 0x00, 0x74},
     true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0xDB}, {ATR_TA1, 0x96}, {ATR_TC1, 0x00}, {ATR_TD1, 0x80}, {ATR_TD2, 0xB1},
      {ATR_TA3, 0xFE}, {ATR_TB3, 0x45}, {ATR_TD3, 0x1F}, {ATR_TA4, 0x83}, {ATR_TCK, 0x74}},
     {0x00, 0x31, 0xC0, 0x64, 0xC7, 0xFC, 0x10, 0x00, 0x01, 0x90, 0x00}},
    {"inverse_convention_TS_3F", {0x3F, 0x65, 0x25, 0x00, 0x2C, 0x09, 0x69, 0x90, 0x00}, true,
     {{ATR_TS, 0x3F}, {ATR_T0, 0x65}, {ATR_TB1, 0x25}, {ATR_TC1, 0x00}}, {0x2C, 0x09, 0x69, 0x90, 0x00}},
    {"no_historical_bytes", {0x3B, 0x80, 0x80, 0x01}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x80}, {ATR_TD1, 0x80}, {ATR_TD2, 0x01}}, {}},
    {"bytes_after_TCK_position_are_not_TCK", {0x3B, 0x02, 0x14, 0x50, 0xAA, 0xBB}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x02}}, {0x14, 0x50}},
    {"seven_groups_at_most", {0x3B, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x42, 0x99}, true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0x81}, {ATR_TD1, 0x80}, {ATR_TD2, 0x80}, {ATR_TD3, 0x80}, {ATR_TD4, 0x80},
      {ATR_TD5, 0x80}, {ATR_TD6, 0x80}, {ATR_TD7, 0x80}, {ATR_TCK, 0x99}},
     {0x42}},
    {"33_bytes_longest_accepted",
     {0x3B, 0xFF, 0x01, 0x02, 0x03, 0xF1, 0x04, 0x05, 0x06, 0xF1, 0x07, 0x08, 0x09, 0x71, 0x0A, 0x0B, 0x0C,
      0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0x77},
     true,
     {{ATR_TS, 0x3B}, {ATR_T0, 0xFF}, {ATR_TA1, 0x01}, {ATR_TB1, 0x02}, {ATR_TC1, 0x03}, {ATR_TD1, 0xF1},
      {ATR_TA2, 0x04}, {ATR_TB2, 0x05}, {ATR_TC2, 0x06}, {ATR_TD2, 0xF1}, {ATR_TA3, 0x07}, {ATR_TB3, 0x08},
      {ATR_TC3, 0x09}, {ATR_TD3, 0x71}, {ATR_TA4, 0x0A}, {ATR_TB4, 0x0B}, {ATR_TC4, 0x0C}, {ATR_TCK, 0x77}},
     {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE}},
    {"34_bytes_rejected",
     {0x3B, 0xFF, 0x01, 0x02, 0x03, 0xF1, 0x04, 0x05, 0x06, 0xF1, 0x07, 0x08, 0x09, 0x71, 0x0A, 0x0B, 0x0C,
      0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0x77, 0x00},
     false, {}, {}},
    {"historical_bytes_past_the_end", {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0}, false, {}, {}},
    {"historical_bytes_one_short", {0x3B, 0x02, 0x14}, false, {}, {}},
    {"historical_bytes_without_interface_bytes_past_the_end", {0x3B, 0x0F}, false, {}, {}},
    {"interface_bytes_past_the_end", {0x3B, 0xF0, 0x11}, false, {}, {}},
    {"TD_chain_past_the_end", {0x3B, 0x80, 0x80}, false, {}, {}},
    {"TS_neither_3B_nor_3F", {0x3C, 0x02, 0x14, 0x50}, false, {}, {}},
    {"one_byte", {0x3B}, false, {}, {}},
    {"empty", {}, false, {}, {}},
};

// Test names come from the case names, which must therefore be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, AtrFormTest, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FormCase>& p) { return std::string(p.param.name); });

struct TypeCase {
    const char* name;
    Bytes atr;
    CardType type;
    MfPlusSL plusSL;
    MfPlusType plusType;
    unsigned int memorySize;
};

void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class AtrKeyTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(AtrKeyTypeTest, ClassifiesTheCard)
{
    const TypeCase& c = GetParam();
    CATRParser parser;
    ASSERT_TRUE(parser.Load(c.atr.data(), c.atr.size()));
    MfPlusSL sl = kNoSL;
    MfPlusType plusType = kNoPlusType;
    unsigned int size = kNoSize;
    EXPECT_EQ(c.type, parser.GetKeyType(&sl, &plusType, &size));
    EXPECT_EQ(c.plusSL, sl);
    EXPECT_EQ(c.plusType, plusType);
    EXPECT_EQ(c.memorySize, size);
    // A second call with null out parameters must give the same type, so the type does not depend
    // on them being supplied.
    EXPECT_EQ(c.type, parser.GetKeyType(nullptr, nullptr, nullptr));
}

Bytes Contactless(const Bytes& historical)
{
    // T0 is 80 plus the historical count, with TD1 80 and TD2 01 as in PcscStorageAtr. The count
    // must fit T0's low nibble, so historical may hold at most 15 bytes; for the seven Plus X
    // bytes, T0 becomes 87.
    Bytes atr{0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    atr.push_back(0x00); // TCK, not checked
    return atr;
}

// The first nine rows map names 00 01 to 00 3A to a type and memory size. An unknown name, another
// tag or RID, a TS of 3F, any layout other than TD1 80 then TD2 01, and a contact card all give
// CT_MF_ULTRALIGHT with size 0, as an empty parser does. eleven_historical_bytes_with_RID takes
// the name from historical bytes 9 and 10 even though the four bytes after it are missing: 00 26
// is Mini, 320 bytes.
const TypeCase kTypes[] = {
    {"Classic_1K", PcscStorageAtr(0x00, 0x01, 0x6A), CT_MF_CLASSIC_1K, MP_SL_NONE, MP_TYPE_NONE, 1024},
    {"Classic_4K", PcscStorageAtr(0x00, 0x02, 0x69), CT_MF_CLASSIC_4K, MP_SL_NONE, MP_TYPE_NONE, 4096},
    {"UltraLight", PcscStorageAtr(0x00, 0x03, 0x68), CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 64},
    {"Mini", PcscStorageAtr(0x00, 0x26, 0x4D), CT_MF_MINI, MP_SL_NONE, MP_TYPE_NONE, 320},
    {"Plus_2K_SL1", PcscStorageAtr(0x00, 0x36, 0x5D), CT_MF_PLUS_2K, MP_SL1, MP_TYPE_NONE, 2048},
    {"Plus_4K_SL1", PcscStorageAtr(0x00, 0x37, 0x5C), CT_MF_PLUS_4K, MP_SL1, MP_TYPE_NONE, 4096},
    {"Plus_2K_SL2", PcscStorageAtr(0x00, 0x38, 0x53), CT_MF_PLUS_2K, MP_SL2, MP_TYPE_NONE, 2048},
    {"Plus_4K_SL2", PcscStorageAtr(0x00, 0x39, 0x52), CT_MF_PLUS_4K, MP_SL2, MP_TYPE_NONE, 4096},
    {"UltraLight_C", PcscStorageAtr(0x00, 0x3A, 0x51), CT_MF_ULTRALIGHT_C, MP_SL_NONE, MP_TYPE_NONE, 64},
    {"standard_byte_not_examined",
     {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x11, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x78},
     CT_MF_CLASSIC_1K, MP_SL_NONE, MP_TYPE_NONE, 1024},
    {"unknown_name_00_04_is_no_neighbour", PcscStorageAtr(0x00, 0x04, 0x6F), CT_MF_ULTRALIGHT, MP_SL_NONE,
     MP_TYPE_NONE, 0},
    {"DESFire_by_historical_byte_80", {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}, CT_MF_DESFIRE, MP_SL_NONE, MP_TYPE_NONE,
     0},
    {"Plus_X_by_historical_bytes", Contactless({0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD6}), CT_MF_PLUS_4K,
     MP_SL_NONE, MP_TYPE_X, 4096},
    {"JCOP_by_historical_text", Contactless({'J', 'C', 'O', 'P', '3', 'P', '6', '0'}), CT_SMART_MX_4K, MP_SL_NONE,
     MP_TYPE_NONE, 4096},
    {"two_historical_bytes_looked_up_whole", Contactless({0x00, 0x02}), CT_MF_CLASSIC_4K, MP_SL_NONE, MP_TYPE_NONE,
     4096},
    {"ten_historical_bytes_too_long_for_a_name",
     Contactless({0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00}), CT_MF_ULTRALIGHT, MP_SL_NONE,
     MP_TYPE_NONE, 0},
    {"other_RID", Contactless({0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x07, 0x03, 0x00, 0x01, 0x00}),
     CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"other_tag_than_4F", Contactless({0x80, 0x4E, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01, 0x00}),
     CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"eleven_historical_bytes_with_RID", Contactless({0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                                                      0x26}),
     CT_MF_MINI, MP_SL_NONE, MP_TYPE_NONE, 320},
    {"no_historical_bytes", {0x3B, 0x80, 0x80, 0x01}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"inverse_convention_TS_3F",
     {0x3F, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x6A},
     CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"TA1_before_TD1", {0x3B, 0x91, 0x11, 0x80, 0x01, 0x80, 0x00}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"TD1_not_80", {0x3B, 0x81, 0x81, 0x01, 0x80, 0x00}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"TD2_not_01", {0x3B, 0x81, 0x80, 0x02, 0x80, 0x00}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
    {"contact_card", {0x3B, 0x02, 0x14, 0x50}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 0},
};

INSTANTIATE_TEST_SUITE_P(Cards, AtrKeyTypeTest, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<TypeCase>& p) { return std::string(p.param.name); });

TEST(ATRParser, RejectedLoadForgetsTheEarlierCard)
{
    // Each parser first loads a valid Classic 1K ATR, so the checks after the failed Load show
    // that the earlier card's fields, historical bytes and type are gone.
    const Bytes good = PcscStorageAtr(0x00, 0x01, 0x6A);
    // There is one rejected ATR per reason: too short, longer than 33 bytes, a TS other than 3B or
    // 3F, and a T0 of 8F promising 15 historical bytes when only 5 follow.
    const Bytes rejected[] = {
        {0x3B},                                                  // too short
        Bytes(34, 0x3B),                                         // too long
        {0x3C, 0x8F, 0x80, 0x01},                                // TS
        {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00}, // historical bytes past the end
    };
    for (const Bytes& atr : rejected) {
        SCOPED_TRACE(testing::Message() << "length " << atr.size());
        CATRParser parser;
        ASSERT_TRUE(parser.Load(good.data(), good.size()));
        ASSERT_FALSE(parser.Load(atr.data(), atr.size()));
        unsigned int size = kNoSize;
        // After the rejection the parser classifies like one that never loaded: CT_MF_ULTRALIGHT
        // with size 0.
        EXPECT_EQ(CT_MF_ULTRALIGHT, parser.GetKeyType(nullptr, nullptr, &size));
        EXPECT_EQ(0u, size);
        EXPECT_EQ(0u, parser.GetHistoricalCount());
        for (int f = ATR_TS; f <= ATR_TCK; ++f)
            EXPECT_FALSE(parser.HasField(static_cast<ATRField>(f))) << "field " << f;
    }
}

TEST(ATRParser, NothingLoadedClassifiesWithTheDefaults)
{
    // A parser that never loaded reports the fallback type, both Plus values at their NONE
    // members, size 0 and a TS that reads 0.
    CATRParser parser;
    MfPlusSL sl = kNoSL;
    MfPlusType plusType = kNoPlusType;
    unsigned int size = kNoSize;
    EXPECT_EQ(CT_MF_ULTRALIGHT, parser.GetKeyType(&sl, &plusType, &size));
    EXPECT_EQ(MP_SL_NONE, sl);
    EXPECT_EQ(MP_TYPE_NONE, plusType);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, parser.GetField(ATR_TS));
}

TEST(ATRParser, CardNamesAreSortedByLengthThenBytes)
{
    // The comparison is strict, so besides fixing the order it forbids two rows with the same
    // length and bytes.
    for (std::size_t i = 1; i < CATRParser::kCardNames.size(); ++i) {
        const auto& a = CATRParser::kCardNames[i - 1];
        const auto& b = CATRParser::kCardNames[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(a.length < b.length || (a.length == b.length && std::memcmp(a.name, b.name, a.length) < 0));
    }
}

TEST(ATRParser, FindsEveryRowByItsOwnName)
{
    for (std::size_t i = 0; i < CATRParser::kCardNames.size(); ++i) {
        const auto& row = CATRParser::kCardNames[i];
        SCOPED_TRACE(i);
        // Each row's own name must return its own index, so no other row shadows it.
        EXPECT_EQ(static_cast<int>(i), CATRParser::FindCardInfoByName(row.name, row.length));
    }
}

TEST(ATRParser, FindsNoNeighbourOfAName)
{
    // These byte strings sit next to names in the table by value, by length or by a changed last
    // byte, and each must match no row, which FindCardInfoByName reports as -1.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"one byte below 80", {0x7F}},
        {"one byte above 80", {0x81}},
        {"00 alone", {0x00}},
        {"below the first two-byte name", {0x00, 0x00}},
        {"between 00 03 and 00 26", {0x00, 0x04}},
        {"just below 00 26", {0x00, 0x25}},
        {"just above 00 26", {0x00, 0x27}},
        {"just below 00 36", {0x00, 0x35}},
        {"just above the last two-byte name", {0x00, 0x3B}},
        {"high byte differs", {0x01, 0x01}},
        {"80 with a second byte", {0x80, 0x00}},
        {"00 01 with a third byte", {0x00, 0x01, 0x00}},
        {"Plus X name without its last byte", {0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC}},
        {"Plus X name with its last byte changed", {0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD7}},
        {"JCOP name without its last byte", {'J', 'C', 'O', 'P', '3', 'P', '6'}},
        {"JCOP name with one byte more", {'J', 'C', 'O', 'P', '3', 'P', '6', '0', '0'}},
        {"ten bytes", {'J', 'C', 'O', 'P', '3', 'P', '6', '0', 0x00, 0x00}},
        {"a known name followed by eight bytes", {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, CATRParser::FindCardInfoByName(c.bytes.data(), c.bytes.size()));
    }
    // A null pointer with a nonzero length must also give -1.
    EXPECT_EQ(-1, CATRParser::FindCardInfoByName(nullptr, 2));
}

} // namespace
