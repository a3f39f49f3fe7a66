// What the emulated reader writes in text mode, against the line forms of the protocol.
#include <gtest/gtest.h>

#include "EmuCard.h"
#include "EmuText.h"

using namespace emu;

namespace {

// Card: Builds an SEmuCard whose uid holds the given bytes in order, with a length equal to their
// count. The list must fit in CardUID's bytes array.
SEmuCard Card(CardType type, const std::vector<uint8_t>& bytesFromFirst)
{
    CardUID uid;
    uid.length = static_cast<int8_t>(bytesFromFirst.size());
    std::copy(bytesFromFirst.begin(), bytesFromFirst.end(), uid.bytes);
    return MakeEmuCard(type, uid);
}

} // namespace

TEST(EmuText, InfoAnswers)
{
    struct Case {
        const char* model;
        const char* text;
    };
    const Case cases[] = {
        {"Q-7 Base", "Q-7 Base\r\nS/N: 12 [0303]\r\nSoftware version: 1.8.0\r\nBuild Nov 16 2010 12:00:00\r\n"},
        {"Q-7 USB MFI", "Q-7 USB MF-I\r\nS/N: 12 [0811]\r\nSoftware version: 1.8.0\r\nBuild Nov 16 2010 12:00:00\r\n"},
        {"Lattice-VI (NFC K Net)",
         "Lattice-VI (NFC K Net)\r\nS/N: 12 [20496]\r\nSoftware version: 1.8.0\r\nBuild Nov 16 2010 12:00:00\r\n"},
        {"Lattice V", "Lattice V\r\nS/N: 12 [0802]\r\nBuild Nov 16 2010 12:00:00\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const SEmuModel* m = FindEmuModel(c.model);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.text, Ascii_InfoAnswer(*m, 12, "1.8.0", "Nov 16 2010 12:00:00"));
    }
    // Lookup is by exact, case-sensitive name. "Q-7 MF CCID", the vpcd model, is not found by this
    // lookup.
    EXPECT_EQ(nullptr, FindEmuModel("Q-7 MF CCID"));
    EXPECT_EQ(nullptr, FindEmuModel("q-7 rd_all"));
}

TEST(EmuText, CardLines)
{
    struct Case {
        const char* name;
        SEmuCard card;
        const char* line;
    };
    SEmuCard temicEm = Card(CT_TEMIC, {1, 2, 3, 4, 5, 6, 7, 8});
    temicEm.em = Card(CT_EM_MARINE, {0x6E, 0xB2, 0x7B, 0x04, 0x01}).uid;
    const Case cases[] = {
        {"Em-Marine example", Card(CT_EM_MARINE, {0x6E, 0xB2, 0x7B, 0x04, 0x01}), "Em-Marine[0104] 123,45678\r\n"},
        {"Dallas example", Card(CT_DALLAS, {0x01, 0x56, 0x34, 0x12, 0, 0, 0, 0}), "DALLAS[0000000012345601]\r\n"},
        {"Mifare 1K example", Card(CT_MF_CLASSIC_1K, {0x04, 0xA1, 0xB2, 0xC3}), "Mifare[04A1B2C3] 1K\r\n"},
        // Seven bytes u0..u6: the last four come first, then the first three.
        {"Mifare 7 bytes", Card(CT_MF_ULTRALIGHT, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}),
         "Mifare[13141516101112] UL\r\n"},
        {"Mifare without a code", Card(CT_MF_MINI, {0x04, 0xA1, 0xB2, 0xC3}), "Mifare[04A1B2C3] (0004,09)\r\n"},
        {"HID, first byte first", Card(CT_HID, {0x39, 0x30, 0x7B, 0x00, 0x00, 0x00}), "HID[39307B000000]\r\n"},
        {"iCode", Card(CT_ICODE, {0x01, 0x02, 0x03}), "iCode[030201]\r\n"},
        {"Cod433", Card(CT_COD433, {0x39, 0x30, 0x7B, 0x5A}), "Cod433[5A] 123,12345\r\n"},
        {"Cod433 Fix", Card(CT_COD433_FIX, {0x39, 0x30, 0x7B, 0x5A}), "Cod433 Fix[5A] 123,12345\r\n"},
        {"CAME", Card(CT_CAME, {0x39, 0x30, 0x7B}), "Came433[7B] 123,12345\r\n"},
        {"Temic with an Em-Marine number", temicEm, "Em-Marine[0104] 123,45678\r\n"},
        {"bare Temic has no line", Card(CT_TEMIC, {1, 2, 3, 4, 5, 6, 7, 8}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, Ascii_CardLine(c.card));
    }
}

TEST(EmuText, Unescape)
{
    EXPECT_EQ("No card\r\n", Ascii_Unescape("No card\\r\\n"));
    EXPECT_EQ("a\tb\\c,", Ascii_Unescape("a\\tb\\\\c\\x2C"));
    EXPECT_EQ("x\\", Ascii_Unescape("x\\"));
    EXPECT_EQ("xq", Ascii_Unescape("x\\q"));
    EXPECT_EQ("x2", Ascii_Unescape("\\x2"));
}

// T57_Answer parses the hex values of a "t57" line against the card; a null card means no
// transponder. "t57 00" answers "ok" even without a card.
TEST(EmuText, TemicAnswers)
{
    // Identifier bytes 08..01: read 81 returns the first four ("08070605") and read 82 the last
    // four.
    SEmuCard card = Card(CT_TEMIC, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
    SetEmuCardProperty(card, "block", {"1", "DEADBEEF"});
    SEmuCard locked = card;
    // The password 12345678 is sent as 78 56 34 12, least significant byte first, in the "06"
    // form. A changed byte (13) gives "err no t5".
    SetEmuCardProperty(locked, "password", {"12345678"});
    SetEmuCardProperty(locked, "param", {"1", "1"});
    const SEmuCard em = Card(CT_EM_MARINE, {1, 2, 3, 4, 5});
    struct Case {
        const char* name;
        const SEmuCard* card;
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"reset", nullptr, "t57 00", "ok"},
        {"low identifier half", &card, "t57 05 81 02 00", "08070605"},
        {"high identifier half", &card, "t57 05 82 02 00", "04030201"},
        {"data block", &card, "t57 05 01 02 00", "DEADBEEF"},
        {"wrong read parameters", &card, "t57 05 81 01 01", "err no t5"},
        {"no transponder", nullptr, "t57 05 81 02 00", "err no t5"},
        {"another card type", &em, "t57 05 81 02 00", "err no t5"},
        {"identifier of a protected tag", &locked, "t57 05 81 01 01", "08070605"},
        {"data of a protected tag without password", &locked, "t57 05 01 01 01", "err no t5"},
        {"wrong password", &locked, "t57 06 01 78 56 34 13 01 01", "err no t5"},
        {"password, least significant byte first", &locked, "t57 06 01 78 56 34 12 01 01", "DEADBEEF"},
        {"block out of range", &card, "t57 05 09 02 00", "err syntax"},
        {"missing value", &card, "t57 05 81 02", "err syntax"},
        {"not hexadecimal", &card, "t57 05 8x 02 00", "err syntax"},
        {"no values", &card, "t57", "err syntax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, T57_Answer(c.line, c.card));
    }
}
