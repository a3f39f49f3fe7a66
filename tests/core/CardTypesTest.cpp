/*
 * Tests the text functions of the core card types. MakeUid builds a CardUID from bytes in memory
 * order. The cases then check hex printing with the last byte first, parsing back a trailing hex
 * run, and equality over the valid bytes only. They also cover the Em-Marine, HID and Dallas
 * forms, the full card line with its Mifare Plus suffix, the Dallas checksum, the name tables and
 * a fresh CardInfo's defaults.
 */
#include "core/CardTypes.h"

#include <gtest/gtest.h>

namespace {

// Starts from a default CardUID and appends each byte at the current length, so the list must not
// exceed CardUID::kMaxLength.
CardUID MakeUid(std::initializer_list<uint8_t> bytes)
{
    CardUID uid;
    for (uint8_t b : bytes)
        uid.bytes[uid.length++] = b;
    return uid;
}

TEST(CardUidText, WritesLastByteFirst)
{
    EXPECT_EQ(CardUidToStr(CardUID()), "");
    // Bytes 56 34 12 in memory print as 123456, the last byte first.
    EXPECT_EQ(CardUidToStr(MakeUid({0x56, 0x34, 0x12})), "123456");
    CardUID full;
    // A full identifier of 23 bytes, A0 through B6, prints as 46 hex digits with B6 first and A0
    // last.
    full.length = CardUID::kMaxLength;
    for (int i = 0; i < CardUID::kMaxLength; ++i)
        full.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string text = CardUidToStr(full);
    EXPECT_EQ(text.size(), 46u);
    EXPECT_EQ(text.substr(0, 4), "B6B5");
    EXPECT_EQ(text.substr(42), "A1A0");
}

TEST(CardUidText, ReadsTrailingHexRun)
{
    struct Case {
        const char* text;
        int length;
        std::vector<uint8_t> bytes; // expected first bytes, including an unpaired nibble
    };
    // Worked cases: "0A1b" reads as bytes 1B,0A with length 2; "123" keeps the unpaired leading 1
    // in byte 1 but has length 1; "12 34" takes only the run after the space; text without hex
    // gives length 0.
    const Case cases[] = {
        {"", 0, {0x00}},
        {"0A1b", 2, {0x1B, 0x0A}},
        {"x:12", 1, {0x12}},
        {"123", 1, {0x23, 0x01}},
        {"zz", 0, {0x00}},
        {"12 34", 1, {0x34, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Prefilled with EE so each case shows which bytes TryStrToUid overwrites or clears.
        CardUID uid = MakeUid({0xEE, 0xEE, 0xEE});
        // Every case returns true, even text with no hex digit at all.
        EXPECT_TRUE(TryStrToUid(c.text, uid));
        EXPECT_EQ(uid.length, c.length);
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(uid.bytes[i], c.bytes[i]) << "byte " << i;
    }
}

TEST(CardUidText, FiftyDigitsKeepTheLastFortySix)
{
    // Fifty digits exceed the 46 that fit in 23 bytes, so the first four digits, 0123, are
    // dropped.
    const std::string digits = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    ASSERT_EQ(digits.size(), 50u);
    CardUID uid;
    TryStrToUid(digits, uid);
    EXPECT_EQ(uid.length, 23);
    EXPECT_EQ(CardUidToStr(uid), digits.substr(4));
}

TEST(CardUidText, RoundTripsEvenLengthHexInUpperCase)
{
    // Even-length inputs in mixed case; the last has exactly 46 digits, the longest that fits.
    const char* texts[] = {"00", "ab", "0a1B2c", "DEADbeef", "0123456789abcdef0123456789abcdef0123456789abcd"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CardUID uid;
        TryStrToUid(text, uid);
        std::string upper = text;
        for (auto& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(CardUidToStr(uid), upper);
    }
}

TEST(CardUidEquality, ComparesOnlyValidBytes)
{
    CardUID a = MakeUid({1, 2, 3});
    CardUID b = MakeUid({1, 2, 3});
    b.bytes[5] = 0x77; // beyond length: ignored
    EXPECT_EQ(a, b);
    b.bytes[2] = 4;
    EXPECT_NE(a, b);
    // The lengths differ, so a trailing zero byte still makes the identifiers unequal.
    EXPECT_NE(MakeUid({1, 2}), MakeUid({1, 2, 0}));
}

TEST(CardUidText, EmMarineHidAndDallasForms)
{
    // Em-Marine: bytes 3 and 4 printed reversed make [0001]; byte 2 (0x7B = 123) and bytes 0-1
    // read little-endian (0x3039 = 12345) make 123,12345.
    const CardUID em = MakeUid({0x39, 0x30, 0x7B, 0x01, 0x00});
    EXPECT_EQ(EmMarineUidToStr(em), "[0001] 123,12345");
    EXPECT_EQ(EmMarineUidToStr(MakeUid({0xFF, 0xFF, 0x00, 0xCD, 0xAB})), "[ABCD] 000,65535");
    // HID: the number is the first two bytes read little-endian as five digits; the bracket shows
    // the remaining bytes last first, except at 16 bits, where it stays empty.
    EXPECT_EQ(HidUidToStr(MakeUid({0x39, 0x30, 0x7B}), 26), "(26) [7B] 12345");
    EXPECT_EQ(HidUidToStr(MakeUid({0x39, 0x30, 0x7B}), 16), "(16) [] 12345");
    EXPECT_EQ(HidUidToStr(MakeUid({0x05, 0x00, 0x01, 0x02, 0x03}), 42), "(42) [030201] 00005");
    // Unlike the hex form, the Dallas form prints the bytes in memory order, spaced, after a
    // leading 01.
    EXPECT_EQ(CardUidToDallasStr(em), "01 39 30 7B 01 00 00 55");
}

TEST(CardInfoText, TypeIdentifierSeriesNumberAndPlusSuffix)
{
    struct Case {
        const char* name;
        uint32_t type;
        CardUID uid;
        uint32_t plusType;
        uint32_t plusSL;  // level plus one, 0 for none
        const char* text;
    };
    // The line ends with the third byte as three digits and the first two bytes read little-endian
    // as five: bytes 04 A1 B2 C3 give 0xB2 = 178 and 0xA104 = 41220, and missing bytes count as
    // zero.
    const Case cases[] = {
        {"em-marine", CT_EM_MARINE, MakeUid({0x39, 0x30, 0x7B, 0x01, 0x00}), MP_TYPE_NONE, MP_SL_NONE,
         "Em-Marine [00017B3039] 123,12345"},
        {"classic", CT_MF_CLASSIC_1K, MakeUid({0x04, 0xA1, 0xB2, 0xC3}), MP_TYPE_NONE, MP_SL_NONE,
         "Mifare Classic 1K [C3B2A104] 178,41220"},
        {"seven bytes", CT_MF_DESFIRE, MakeUid({0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}), MP_TYPE_NONE,
         MP_SL_NONE, "Mifare DESFire [66554433221104] 034,04356"},
        {"largest digits", CT_HID, MakeUid({0xFF, 0xFF, 0xFF}), MP_TYPE_NONE, MP_SL_NONE,
         "HID [FFFFFF] 255,65535"},
        // Short identifiers: the missing bytes of a cleared identifier count as zero.
        {"two bytes", CT_DALLAS, MakeUid({0x39, 0x30}), MP_TYPE_NONE, MP_SL_NONE, "Dallas [3039] 000,12345"},
        {"one byte", CT_TEMIC, MakeUid({0x2A}), MP_TYPE_NONE, MP_SL_NONE, "Temic [2A] 000,00042"},
        {"plus type and level", CT_MF_PLUS_2K, MakeUid({0x01, 0x02, 0x03, 0x04}), MP_TYPE_EV1, MP_SL3,
         "Mifare Plus 2K [04030201] 003,00513    EV1 SL3"},
        {"level zero", CT_MF_PLUS, MakeUid({0x01, 0x02, 0x03, 0x04}), MP_TYPE_S, MP_SL0,
         "Mifare Plus [04030201] 003,00513    S SL0"},
        {"level without type", CT_MF_PLUS_4K, MakeUid({0x01, 0x02, 0x03, 0x04}), MP_TYPE_NONE, MP_SL1,
         "Mifare Plus 4K [04030201] 003,00513     SL1"},
        {"type without level", CT_MF_PLUS_1K, MakeUid({0x01, 0x02, 0x03, 0x04}), MP_TYPE_X, MP_SL_NONE,
         "Mifare Plus 1K [04030201] 003,00513    X"},
        // An index past the tables prints no name, but the rest of the line stays.
        {"unknown card type", 99, MakeUid({0x39, 0x30, 0x7B}), MP_TYPE_NONE, MP_SL_NONE, " [7B3039] 123,12345"},
        {"no card type", CT_NONE, MakeUid({0x39, 0x30, 0x7B}), MP_TYPE_NONE, MP_SL_NONE, " [7B3039] 123,12345"},
        {"unknown plus type", CT_MF_PLUS, MakeUid({0x01, 0x02, 0x03, 0x04}), 6, MP_SL2,
         "Mifare Plus [04030201] 003,00513     SL2"},
        {"unknown plus type alone", CT_MF_PLUS, MakeUid({0x01, 0x02, 0x03, 0x04}), 6, MP_SL_NONE,
         "Mifare Plus [04030201] 003,00513    "},
    };
    // When either Plus field is set, the suffix is four spaces, the type name (empty if unknown)
    // and, for a level, a space and SLn; with unknown type 6 and no level, only the four spaces
    // remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardInfo card;
        card.type = static_cast<CardType>(c.type);
        card.uid = c.uid;
        card.plusType = static_cast<MfPlusType>(c.plusType);
        card.plusSL = static_cast<MfPlusSL>(c.plusSL);
        EXPECT_EQ(CardInfoToStr(card), c.text);
    }

    // A number read from card memory is the key, not the card: the line still names the identifier.
    CardInfo read;
    read.type = CT_MF_CLASSIC_1K;
    read.uid = MakeUid({0x04, 0xA1, 0xB2, 0xC3});
    read.data[0] = 0x77;
    read.data[2] = 0x66;
    read.dataSize = 4;
    read.dataStatus = MY_OK;
    EXPECT_EQ(CardInfoToStr(read), "Mifare Classic 1K [C3B2A104] 178,41220");
}

TEST(DallasCrc, KnownValues)
{
    const uint8_t familyOnly[7] = {0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(GetDallasCS(familyOnly), 0x3D);
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(GetDallasCS(digits, sizeof(digits)), 0xA1);
    // A zero length gives 0.
    EXPECT_EQ(GetDallasCS(digits, 0), 0);
}

TEST(NameTables, FixedValuesMatchNames)
{
    // CT_NONE indexes an empty name, which is why a card without a type starts its line with the
    // space before the bracket.
    EXPECT_STREQ(kCardTypeNames[CT_NONE], "");
    EXPECT_STREQ(kCardTypeNames[CT_EM_MARINE], "Em-Marine");
    EXPECT_STREQ(kCardTypeNames[CT_TEMIC], "Temic");
    EXPECT_STREQ(kCardTypeNames[CT_MF_CLASSIC_1K], "Mifare Classic 1K");
    EXPECT_STREQ(kCardTypeNames[CT_SMART_MX_4K], "Smart MX with Mifare Classic 4K");
    EXPECT_STREQ(kCardTypeNames[CT_MF_PROX], "Mifare ProX");
    EXPECT_STREQ(kRdModelNames[RM_KP2400], "KP-2400");
    EXPECT_STREQ(kRdModelNames[RM_LATTICE6], "Lattice-VI (NFC K Net)");
    EXPECT_STREQ(kRdModelNames[RM_Q7_MF_CCID], "Q-7 MF CCID");
    EXPECT_STREQ(kMpTypeNames[MP_TYPE_EV2], "EV2");
}

TEST(CardInfoDefaults, FreshRecordHasNoData)
{
    // A default CardInfo has no type, identifier or data, and MY_NO_DATA is the status
    // UpdateLastTransferView does not count as a card's attempt.
    const CardInfo info;
    EXPECT_EQ(info.type, CT_NONE);
    EXPECT_EQ(info.uid.length, 0);
    EXPECT_EQ(info.dataSize, 0u);
    EXPECT_EQ(info.dataStatus, MY_NO_DATA);
}

} // namespace
