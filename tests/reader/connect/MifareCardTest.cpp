/*
 * Tests memory reads and card identification on a Q-7 USB MF emulator. Each row of the read table
 * fills SCardReadSettings through a callback, can run an emulator command before connecting, and
 * places a card file. It then checks the data status, the data itself, and that the card's memory
 * is read at most once per presentation. Separate tests hand in settings while connected, identify
 * each card family, keep ISO commands away from a reader that refused RATS, and keep keys out of
 * the traffic log.
 */
#include <functional>

#include "ClassicBlock.h"
#include "ConnectFixture.h"

namespace {

// One read scenario: `settings` is applied to m_Read before connecting, `setup` runs after the
// emulator starts and before Connect, and dataHex is compared only when status is MY_OK.
struct ReadCase {
    const char* name;
    const char* setup;    ///< emulator command run before the card is placed ("" for none)
    const char* cardFile; ///< the card on the reader
    std::function<void(SCardReadSettings&)> settings;
    MyStatus status;
    const char* dataHex;
};

// Turns on UltraLight reading of `count` pages starting at `page`.
void UltraLightPages(SCardReadSettings& rs, int page, int count)
{
    rs.mfulEnabled = true;
    rs.mfulPage = page;
    rs.mfulCount = count;
}

// Reads sector 1 block 1 by an explicit key rather than a mask; the 16 key bytes equal the ones on
// kPlusCard's aeskey line.
void PlusSector1Block1(SCardReadSettings& rs)
{
    rs.mfpEnabled = true;
    rs.mfpSector = 1;
    rs.mfpBlock = 1;
    rs.mfpByMask = false;
    rs.mfpKey = MfPlusKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
}

// A Plus card in security level 3 whose sector 1 opens with the key above.
constexpr const char* kPlusCard =
    "type \"Mifare Plus 2K\"\nuid 04A1B2C3D4E5F6\naeskey 4002 000102030405060708090A0B0C0D0E0F\nblock 5 "
    "00112233445566778899AABBCCDDEEFF\n";

// Sector/block pairs map to the card's absolute block: on Classic, sector 1 block 1 is block 5 (1
// * 4 + 1); on 4K, sectors from 32 on hold 16 blocks, so sector 35 block 2 is 128 + 3 * 16 + 2 =
// 178. The UltraLight row expects the twelve bytes of pages 4 to 6 in reverse order, and sector 16
// lies past the sixteen sectors of a 1K card.
const ReadCase kReads[] = {
    {"ClassicByKey", "",
     "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\nblock 5 00112233445566778899AABBCCDDEEFF\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 1, 1, 0xA1B2C3D4E5F6); }, MY_OK, kBlockDataHex},
    {"ClassicWrongKey", "",
     "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\nblock 5 00112233445566778899AABBCCDDEEFF\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 1, 1, 0x010203040506); }, MY_CARD_AUTH_ERROR, ""},
    {"ClassicByKeyMemory", "slot 3 0A0B0C0D0E0F",
     "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 0 0A0B0C0D0E0F\nblock 2 00112233445566778899AABBCCDDEEFF\n",
     [](SCardReadSettings& rs) {
         // The key value is 0 because the key is taken from the reader's memory; mask 0x00000008
         // is 1 << 3, the bit of slot 3 that the setup command filled.
         ClassicKey(rs, 0, 2, 0);
         rs.mfcByMask = true;
         rs.mfcMask = 0x00000008u;
     },
     MY_OK, kBlockDataHex},
    {"Classic4KSector35Block2", "",
     "type \"Mifare Classic 4K\"\nuid 04A1B2C3\nkeya 35 A1B2C3D4E5F6\nblock 178 00112233445566778899AABBCCDDEEFF\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 35, 2, 0xA1B2C3D4E5F6); }, MY_OK, kBlockDataHex},
    {"ClassicSectorBeyondCard", "", "type \"Mifare Classic 1K\"\nuid 04A1B2C3\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 16, 0, 0xFFFFFFFFFFFF); }, MY_BAD_PARAMS, ""},
    {"UltraLightThreePages", "",
     "type \"Mifare UltraLight\"\nuid 04112233445566\npage 4 01020304\npage 5 05060708\npage 6 090A0B0C\npage 7 "
     "0D0E0F10\n",
     [](SCardReadSettings& rs) { UltraLightPages(rs, 4, 3); },
     MY_OK, "0C0B0A090807060504030201"},
    {"PlusSl3ByKey", "",
     kPlusCard,
     PlusSector1Block1,
     MY_OK, kBlockDataHex},
    // A read answered OK but short still reports the card, with the error.
    {"ClassicReadCutShort", "cut 51 100",
     "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\nblock 5 00112233445566778899AABBCCDDEEFF\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 1, 1, 0xA1B2C3D4E5F6); }, MY_BAD_RESPONSE, ""},
    {"UltraLightReadCutShort", "cut 51 100", "type \"Mifare UltraLight\"\nuid 04112233445566\npage 4 01020304\n",
     [](SCardReadSettings& rs) { UltraLightPages(rs, 4, 1); },
     MY_BAD_RESPONSE, ""},
    {"PlusSl3ReadCutShort", "cut 61 100",
     kPlusCard,
     PlusSector1Block1,
     MY_BAD_RESPONSE, ""},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class MifareReadTest : public ConnectFixture, public testing::WithParamInterface<ReadCase> {};

TEST_P(MifareReadTest, ReadsTheNumberOncePerPresentation)
{
    const ReadCase& c = GetParam();
    c.settings(m_Read);
    StartEmu("Q-7 USB MF");
    // An empty setup string has '\0' as its first character, so no emulator command is run.
    if (*c.setup)
        Emu(c.setup);
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(c.cardFile);
    ASSERT_TRUE(WaitCards(1));
    // Gives the session time to send any repeated read, so the count below can catch a second one.
    Settle(800);
    ASSERT_EQ(m_Cards.size(), 1u);
    const CardInfo& card = m_Cards[0];
    EXPECT_NE(card.uid.length, 0) << "a failed read still reports the card";
    EXPECT_EQ(card.dataStatus, c.status) << get_my_error_text(card.dataStatus);
    if (c.status == MY_OK) {
        EXPECT_EQ(DataHex(card), c.dataHex);
    }
    // Only OK and MY_BAD_RESPONSE rows get as far as the read; an auth error or bad parameters
    // stop before it. For example, ClassicWrongKey gives MY_CARD_AUTH_ERROR and expects 0 reads.
    const bool readSent = c.status == MY_OK || c.status == MY_BAD_RESPONSE;
    // Adds both commands so that one expression covers every row; the cut-short rows name 51 for
    // Classic and UltraLight and 61 for Plus.
    EXPECT_EQ(MifRequests(0x51).size() + MifRequests(0x61).size(), readSent ? 1u : 0u)
        << "memory is read once while the card stays";
}

INSTANTIATE_TEST_SUITE_P(Reads, MifareReadTest, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// `place` is the argument of the emulator's place command; memorySize is 0 for DESFire, and sl is
// MP_SL_NONE for the non-Plus families.
struct IdentCase {
    const char* place;
    CardType type;
    uint32_t memorySize;
    MfPlusSL sl;
};

const IdentCase kIdents[] = {
    {"\"Mifare Classic 1K\" 04A1B2C3", CT_MF_CLASSIC_1K, 1024, MP_SL_NONE},
    {"\"Mifare Classic 4K\" 04A1B2C3", CT_MF_CLASSIC_4K, 4096, MP_SL_NONE},
    {"\"Mifare Mini\" 04A1B2C3", CT_MF_MINI, 320, MP_SL_NONE},
    {"\"Mifare UltraLight\" 04112233445566", CT_MF_ULTRALIGHT, 64, MP_SL_NONE},
    {"\"Mifare Plus 1K\" 04A1B2C3", CT_MF_PLUS_1K, 1024, MP_SL1},
    {"\"Mifare Plus 2K\" 04A1B2C3D4E5F6", CT_MF_PLUS_2K, 2048, MP_SL3},
    {"\"Mifare Plus 4K\" 04A1B2C3D4E5F6", CT_MF_PLUS_4K, 4096, MP_SL3},
    {"\"Mifare DESFire\" 04A1B2C3D4E5F6", CT_MF_DESFIRE, 0, MP_SL_NONE},
};

using MifareSettingsTest = ConnectFixture;

// The first presentation uses the default settings and gets MY_NO_DATA. The key is then handed in
// through SetCardReadSettings while connected. m_Cards keeps both cards, so the second one is at
// index 1.
TEST_F(MifareSettingsTest, HandedInWhileConnectedApplyToTheNextCard)
{
    constexpr const char* kCard =
        "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\nblock 5 00112233445566778899AABBCCDDEEFF\n";
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(kCard);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].dataStatus, MY_NO_DATA);
    Emu("remove");
    ASSERT_TRUE(WaitNoCurrentCard());

    ClassicKey(m_Read, 1, 1, 0xA1B2C3D4E5F6);
    m_Thread->SetCardReadSettings(m_Read);
    PlaceCardFile(kCard);
    ASSERT_TRUE(WaitCards(2));
    EXPECT_EQ(m_Cards[1].dataStatus, MY_OK) << get_my_error_text(m_Cards[1].dataStatus);
    EXPECT_EQ(DataHex(m_Cards[1]), kBlockDataHex);
}

using MifareIdentTest = ConnectFixture;

TEST_F(MifareIdentTest, IdentifiesEachCardFamily)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    for (const IdentCase& c : kIdents) {
        SCOPED_TRACE(c.place);
        // Clearing first makes WaitCards(1) wait for this card rather than count the previous one;
        // the remove and WaitNoCurrentCard that follow make each placement a new presentation.
        m_Cards.clear();
        Emu(std::string("place ") + c.place);
        ASSERT_TRUE(WaitCards(1));
        EXPECT_EQ(m_Cards[0].type, c.type) << kCardTypeNames[m_Cards[0].type];
        EXPECT_EQ(m_Cards[0].memorySize, c.memorySize);
        EXPECT_EQ(m_Cards[0].plusSL, c.sl);
        Emu("remove");
        ASSERT_TRUE(WaitNoCurrentCard());
    }
}

TEST_F(MifareIdentTest, ReaderRefusingRatsNeverGetsIsoCommandsAgain)
{
    StartEmu("Q-7 USB MF");
    // Sent before Connect, so the refusal holds from the first card on.
    Emu("iso off");
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    for (const char* place : {"\"Mifare Plus 2K\" 04A1B2C3D4E5F6", "\"Mifare DESFire\" 04A1B2C3D4E5F7",
                              "\"Mifare UltraLight\" 04112233445566", "\"Mifare Classic 1K\" 04A1B2C3"}) {
        SCOPED_TRACE(place);
        m_Cards.clear();
        Emu(std::string("place ") + place);
        ASSERT_TRUE(WaitCards(1));
        Emu("remove");
        ASSERT_TRUE(WaitNoCurrentCard());
    }
    EXPECT_EQ(MifRequests(0x48).size(), 1u) << "RATS is tried once, refused, and not sent again";
    EXPECT_TRUE(MifRequests(0x6E).empty()) << "no ISO 14443-4 exchange after the refusal";
}

TEST_F(MifareIdentTest, KeysNeverReachTheTrafficLog)
{
    ClassicKey(m_Read, 1, 1, 0xA1B2C3D4E5F6);
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile("type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\n");
    ASSERT_TRUE(WaitCards(1));
    // Ensures at least one 0x50 request went out, so the searches below run over a log that holds
    // traffic.
    ASSERT_FALSE(MifRequests(0x50).empty());
    const std::string log = Log();
    EXPECT_NE(log.find("<< ("), std::string::npos) << "the traffic is logged at level 4";
    // The key goes out least significant byte first.
    EXPECT_EQ(log.find("F6E5D4C3B2A1"), std::string::npos);
    // Also rejects the first and the last four bytes of that order on their own, so a key logged
    // only in part still fails.
    EXPECT_EQ(log.find("F6E5D4C3"), std::string::npos);
    EXPECT_EQ(log.find("D4C3B2A1"), std::string::npos);
}

} // namespace
