/*
 * Checks Ascii_ParseCardInfo on reader text lines of the form family[hex] followed by optional
 * arguments. Each case states the result, the card type and the UID bytes expected; the family
 * decides how the hex and a series,number pair are packed. The parser is handed a preset type and
 * UID, so the cases also show that both are overwritten on every outcome.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/protocol/AsciiCard.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Short names for the three results keep the case table readable.
constexpr EAsciiCard kIsCard = EAsciiCard::Card;
constexpr EAsciiCard kNotACard = EAsciiCard::NotACard;
constexpr EAsciiCard kBadNumber = EAsciiCard::BadNumber;

struct CardLineCase {
    const char* name;
    std::string line;
    EAsciiCard result;
    CardType type;
    Bytes uid;
};

// A negative length is read as no bytes.
Bytes UidBytes(const CardUID& uid)
{
    return Bytes(uid.bytes, uid.bytes + (uid.length > 0 ? uid.length : 0));
}

TEST(AsciiCard, ParsesCardLines)
{
    // 25 bytes of hex, two past the limit, for the case that keeps only 23.
    const std::string hex25 = "0102030405060708090A0B0C0D0E0F101112131415161718FE";
    // Packing: "123,45678" gives 45678 = 0xB26E as 6E B2, then 123 = 0x7B, then bracket bytes 01
    // 04 reversed; HID "4660" is 0x1234 stored 34 12 before the four bracket bytes reversed;
    // Came433 "7,258" gives 258 = 0x0102 as 02 01 then 7. iCode and DALLAS bytes are reversed;
    // Mifare bytes keep their order, except that a 7-byte UID has its last three moved first when
    // the (ATQA,SAK) pair comes last. A series over 255, a number over 65535 or an extra number
    // yields BadNumber with an empty UID but the type set.
    const CardLineCase cases[] = {
        {"Em-Marine with series and number", "Em-Marine[0104] 123,45678", kIsCard, CT_EM_MARINE,
         {0x6E, 0xB2, 0x7B, 0x04, 0x01}},
        {"empty family text is Em-Marine", "[0104] 123,45678", kIsCard, CT_EM_MARINE, {0x6E, 0xB2, 0x7B, 0x04, 0x01}},
        {"Em-Marine of other width keeps 5 bytes", "Em-Marine[010203] 1,2", kIsCard, CT_EM_MARINE,
         {0x02, 0x00, 0x01, 0x00, 0x00}},
        {"Em-Marine without arguments", "Em-Marine[0104]", kIsCard, CT_EM_MARINE, {}},
        {"one separator character before the arguments", "Em-Marine[0104]:123,45678", kIsCard, CT_EM_MARINE,
         {0x6E, 0xB2, 0x7B, 0x04, 0x01}},
        {"one trailing character is no argument", "Em-Marine[0104]x", kIsCard, CT_EM_MARINE, {}},
        {"HID of 6 bytes", "HID[0A0B0C0D0E0F]", kIsCard, CT_HID, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
        {"HID of 4 bytes and a number", "HID[01020304] 4660", kIsCard, CT_HID, {0x34, 0x12, 0x04, 0x03, 0x02, 0x01}},
        {"HID number of two digits", "HID[01020304] 42", kIsCard, CT_HID, {0x2A, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {"HID of 3 bytes stays empty", "HID[010203] 42", kIsCard, CT_HID, {}},
        {"Mifare with a code", "Mifare[04A1B2C3] 1K", kIsCard, CT_MF_CLASSIC_1K, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare 7 bytes, tail moved", "Mifare[04A1B2C3D4E5F6] (0044,08)", kIsCard, CT_MF_CLASSIC_1K,
         {0xD4, 0xE5, 0xF6, 0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare pair then series keeps order", "Mifare[04A1B2C3D4E5F6] (0044,08) 123,456", kIsCard, CT_MF_CLASSIC_1K,
         {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}},
        {"Mifare series before the pair moves the tail", "Mifare[04A1B2C3D4E5F6] 123,456 (0044,08)", kIsCard,
         CT_MF_CLASSIC_1K, {0xD4, 0xE5, 0xF6, 0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare code wins over ATQA/SAK", "Mifare[04A1B2C3] (0344,20) UL", kIsCard, CT_MF_ULTRALIGHT,
         {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare DESFire by ATQA/SAK", "Mifare[04A1B2C3] (0344,20)", kIsCard, CT_MF_DESFIRE, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare codes", "Mifare[04A1B2C3] PX", kIsCard, CT_MF_PROX, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare ATQA without SAK", "Mifare[04A1B2C3] (0044", kNotACard, CT_NONE, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare empty SAK", "Mifare[04A1B2C3] (0044,)", kNotACard, CT_NONE, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare unknown code", "Mifare[04A1B2C3] XX", kNotACard, CT_NONE, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare without type information", "Mifare[04A1B2C3]", kNotACard, CT_NONE, {0x04, 0xA1, 0xB2, 0xC3}},
        {"Mifare of 2 bytes", "Mifare[A1B2] UL", kIsCard, CT_MF_ULTRALIGHT, {0xA1, 0xB2}},
        {"Mifare of 3 bytes", "Mifare[A1B2C3] UL", kIsCard, CT_MF_ULTRALIGHT, {0xA1, 0xB2, 0xC3}},
        {"Mifare empty brackets", "Mifare[] 4K", kIsCard, CT_MF_CLASSIC_4K, {}},
        {"iCode", "iCode[0102030405060708]", kIsCard, CT_ICODE, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"Dallas", "DALLAS[0000000012345601]", kIsCard, CT_DALLAS, {0x01, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}},
        {"odd digit count ignores the lone nibble", "DALLAS[123]", kIsCard, CT_DALLAS, {0x23}},
        {"a non-hex character ends the reading", "DALLAS[zz1234]", kIsCard, CT_DALLAS, {0x34, 0x12}},
        {"at most 23 bytes", "DALLAS[" + hex25 + "]", kIsCard, CT_DALLAS,
         {0xFE, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x10, 0x0F, 0x0E,
          0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03}},
        {"Cod433 Fix", "Cod433 Fix[1234] 12,3456", kIsCard, CT_COD433_FIX, {0x80, 0x0D, 0x0C, 0x34}},
        {"Cod433 of 4 bytes", "Cod433[A1B2C3D4] 12,3456", kIsCard, CT_COD433, {0x80, 0x0D, 0x0C, 0xDC}},
        {"Cod433 without a pair", "Cod433[1234] 3456", kIsCard, CT_COD433, {}},
        {"leading part of Cod433 Fix", "Cod[1234] 12,3456", kIsCard, CT_COD433_FIX, {0x80, 0x0D, 0x0C, 0x34}},
        {"Came433", "Came433[00] 7,258", kIsCard, CT_CAME, {0x02, 0x01, 0x07}},
        {"largest series and number", "Em-Marine[0104] 255,65535", kIsCard, CT_EM_MARINE,
         {0xFF, 0xFF, 0xFF, 0x04, 0x01}},
        {"largest HID number", "HID[01020304] 65535", kIsCard, CT_HID, {0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}},
        {"number past 16 bits", "Em-Marine[0001] 123,99999", kBadNumber, CT_EM_MARINE, {}},
        {"series past 8 bits", "Em-Marine[0001] 300,45678", kBadNumber, CT_EM_MARINE, {}},
        {"a second number after the pair", "Em-Marine[0104] 123,45678 77", kBadNumber, CT_EM_MARINE, {}},
        {"two pairs", "Cod433[1234] 12,3456 13,3456", kBadNumber, CT_COD433, {}},
        {"a trailing word that is no number", "Em-Marine[0104] 123,45678 77x 12,ab", kIsCard, CT_EM_MARINE,
         {0x6E, 0xB2, 0x7B, 0x04, 0x01}},
        {"HID number past 16 bits", "HID[01020304] 65536", kBadNumber, CT_HID, {}},
        {"Came433 number saturated", "Came433[00] 99999999999999999999,99999999999999999999", kBadNumber, CT_CAME, {}},
        {"Cod433 series past 8 bits", "Cod433 Fix[1234] 256,3456", kBadNumber, CT_COD433_FIX, {}},
        {"unused numbers of a Mifare line", "Mifare[04A1B2C3] 1K 999,99999", kIsCard, CT_MF_CLASSIC_1K,
         {0x04, 0xA1, 0xB2, 0xC3}},
        {"unknown family", "Unknown[1234]", kNotACard, CT_NONE, {}},
        {"longer than the family", "DALLASX[1234]", kNotACard, CT_NONE, {}},
        {"no opening bracket", "Mifare 04A1B2C3] 1K", kNotACard, CT_NONE, {}},
        {"no closing bracket", "Mifare[04A1B2C3 1K", kNotACard, CT_NONE, {}},
        {"no card line", "No card", kNotACard, CT_NONE, {}},
        {"empty line", "", kNotACard, CT_NONE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset values the parser must replace: any case expecting CT_NONE or no bytes proves
        // CT_TEMIC and the 3-byte UID were cleared.
        CardType type = CT_TEMIC;
        CardUID uid;
        uid.length = 3;
        uid.bytes[0] = 0x99;
        EXPECT_EQ(c.result, Ascii_ParseCardInfo(c.line.c_str(), type, uid));
        EXPECT_EQ(c.type, type);
        EXPECT_BYTES_EQ(c.uid, UidBytes(uid));
    }
}

} // namespace
