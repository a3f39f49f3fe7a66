// PC/SC readers end to end: a private pcscd with vpcd readers, the reader emulator playing the
// card behind them, and the connection thread (or keyslate-scan) reading it.
#include <cstdio>
#include <functional>
#include <future>

#include "CcidFixture.h"
#include "ClassicBlock.h"
#include "ScanProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Auth(uint8_t block)
{
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, 0x60, 0x00};
}

Bytes Read(uint8_t block)
{
    return {0xFF, 0xB0, 0x00, block, 0x10};
}

struct CcidReadCase {
    const char* name;
    const char* cardFile;
    std::function<void(SCardReadSettings&)> settings;
    CardType type;
    MyStatus status;
    const char* dataHex;         ///< nullptr: only the length of a successful read is checked
    std::vector<Bytes> sent;     ///< APDUs the card must have received
    bool readsMemory;            ///< false: nothing but the UID is asked for
};

void PrintTo(const CcidReadCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kClassic1k = std::string("type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 A1B2C3D4E5F6\nblock 6 ") +
                               kBlockData + "\n";

const CcidReadCase kCcidReads[] = {
    {"Classic1kSector1Block2", kClassic1k.c_str(), [](SCardReadSettings& rs) { ClassicKey(rs, 1, 2, 0xA1B2C3D4E5F6); },
     CT_MF_CLASSIC_1K, MY_OK, kBlockDataHex, {Auth(4), Read(6)}, true},
    // Block 159 is the sector trailer, whose keys the card hides: only the addresses are checked.
    {"Classic4kSector33Block15", "type \"Mifare Classic 4K\"\nuid 04A1B2C3\nkeya 33 A1B2C3D4E5F6\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 33, 15, 0xA1B2C3D4E5F6); }, CT_MF_CLASSIC_4K, MY_OK, nullptr,
     {Auth(144), Read(159)}, true},
    {"Classic4kSector40", "type \"Mifare Classic 4K\"\nuid 04A1B2C3\n",
     [](SCardReadSettings& rs) { ClassicKey(rs, 40, 0, 0xA1B2C3D4E5F6); }, CT_MF_CLASSIC_4K, MY_BAD_PARAMS, "", {},
     false},
    {"ClassicByMask", kClassic1k.c_str(),
     [](SCardReadSettings& rs) {
         ClassicKey(rs, 1, 2, 0);
         rs.mfcByMask = true;
     },
     CT_MF_CLASSIC_1K, MY_BAD_PARAMS, "", {}, false},
    {"ClassicWrongKey", kClassic1k.c_str(), [](SCardReadSettings& rs) { ClassicKey(rs, 1, 2, 0x010203040506); },
     CT_MF_CLASSIC_1K, MY_CARD_AUTH_ERROR, "", {Auth(4)}, true},
    {"UltraLightCountThree",
     "type \"Mifare UltraLight\"\nuid 04112233445566\npage 4 01020304\npage 5 05060708\npage 6 090A0B0C\n",
     [](SCardReadSettings& rs) {
         rs.mfulEnabled = true;
         rs.mfulPage = 4;
         rs.mfulCount = 3;
     },
     CT_MF_ULTRALIGHT, MY_OK, "0807060504030201", {Read(4)}, true},
    // Any ATR that is not of the contactless form is taken for an UltraLight, whose page is asked for.
    {"OtherSmartCardReadAsUltraLight", "type \"Other smart card\"\nuid 04112233\n",
     [](SCardReadSettings& rs) {
         rs.mfulEnabled = true;
         rs.mfulPage = 4;
         rs.mfulCount = 1;
     },
     CT_MF_ULTRALIGHT, MY_UNKNOWN_ERROR, "", {Read(4)}, true},
};

class CcidReadTest : public CcidTest, public testing::WithParamInterface<CcidReadCase> {};

TEST_P(CcidReadTest, ReportsTheCardOnceWithItsNumber)
{
    const CcidReadCase& c = GetParam();
    c.settings(m_Read);
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(c.cardFile);
    ASSERT_TRUE(WaitCards(1)) << Log();
    Settle(1500);
    ASSERT_EQ(m_Cards.size(), 1u) << "one record per presentation";
    const CardInfo& card = m_Cards[0];
    EXPECT_EQ(card.type, c.type) << kCardTypeNames[card.type];
    EXPECT_NE(card.uid.length, 0) << "a failed read still reports the card";
    EXPECT_EQ(card.dataStatus, c.status) << get_my_error_text(card.dataStatus);
    if (c.dataHex)
        EXPECT_EQ(DataHex(card), c.dataHex);
    else
        EXPECT_EQ(card.dataSize, 16u);
    for (const Bytes& apdu : c.sent)
        EXPECT_TRUE(SentApdu(apdu)) << testing::PrintToString(apdu);
    if (!c.readsMemory) {
        EXPECT_EQ(Apdus(), (std::vector<Bytes>{{0xFF, 0xCA, 0x00, 0x00, 0x00}})) << "only the UID is asked for";
    }
}

INSTANTIATE_TEST_SUITE_P(Ccid, CcidReadTest, testing::ValuesIn(kCcidReads),
                         [](const testing::TestParamInfo<CcidReadCase>& p) { return std::string(p.param.name); });

TEST_F(CcidTest, KeyNeverReachesTheLog)
{
    // Bytes that appear nowhere else in the exchange (UID, block data, commands).
    ClassicKey(m_Read, 1, 2, 0x5A6B7C8D9E1F);
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile("type \"Mifare Classic 1K\"\nuid 04A1B2C3\nkeya 1 5A6B7C8D9E1F\nblock 6 " + std::string(kBlockData) +
                  "\n");
    ASSERT_TRUE(WaitCards(1));
    ASSERT_EQ(m_Cards[0].dataStatus, MY_OK);
    const std::string log = Log();
    EXPECT_NE(log.find("<< (11) FF820000 06****** ******"), std::string::npos) << "the load-key command is logged masked\n"
                                                                             << log;
    // Sent least significant byte first; looked for in either order, whole and in parts.
    for (const char* secret : {"1F9E8D7C6B5A", "5A6B7C8D9E1F", "1F9E8D7C", "8D7C6B5A", "5A6B7C8D", "7C8D9E1F"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

TEST_F(CcidTest, RemovalGivesOneCardLostAndTheNextCardIsReported)
{
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitCards(1));
    Emu("remove");
    ASSERT_TRUE(WaitNoCurrentCard());
    Emu("place \"Mifare UltraLight\" 04112233445566");
    ASSERT_TRUE(WaitCards(2));
    EXPECT_EQ(CardUidToStr(m_Cards[1].uid), "04112233445566");
    EXPECT_EQ(Count(Log(), "Card lost: Mifare Classic 1K"), 1u) << Log();
}

TEST_F(CcidTest, AbsentReaderIsNotConnected)
{
    m_Thread->SetConnectOptions(false, 1000, 2);
    m_Thread->SetPortName(PT_CCID, "Varnholt Test 07 00", RM_Q7_MF_CCID);
    m_Thread->SetEnabled(true);
    m_Thread->SetPortExist(true);
    m_Thread->Start();
    ASSERT_TRUE(WaitUntil([this] { return SawTransition(CS_DISCONNECTED, MY_PORT_NOT_EXISTS); })) << Log();
    EXPECT_FALSE(SawTransition(CS_CONNECTED, MY_OK));
}

TEST_F(CcidTest, DaemonGoneDisconnectsAndItsReturnReconnects)
{
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    m_Emu->Stop();
    m_Daemon.Stop();
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_DISCONNECTED; })) << Log() << m_Daemon.Log();
    EXPECT_TRUE(SawTransition(CS_DISCONNECTED, MY_PORT_NOT_EXISTS));

    std::string why;
    ASSERT_EQ(CPcscDaemon::Started, m_Daemon.Start(why)) << why;
    // The thread tries again every 5 s; the monitor finds the daemon again within a second.
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_CONNECTED; }, 15000)) << Log();
    StartCard();
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    EXPECT_TRUE(WaitCards(1)) << "cards are read again after the return";
}

/// keyslate-scan on a PC/SC reader prints what it prints for serial readers.
TEST_F(CcidTest, ScanToolPrintsTheSameLines)
{
    StartCard();
    PlaceCardFile(kClassic1k);
    auto out = std::async(std::launch::async, [] {
        std::string text;
        FILE* pipe = ::popen(KEYSLATE_SCAN_PATH " --port 'ccid:Varnholt Test 00 00' --seconds 4", "r");
        if (!pipe)
            return text;
        char buf[512];
        while (std::fgets(buf, sizeof(buf), pipe))
            text += buf;
        ::pclose(pipe);
        return text;
    });
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.kind == emu::SEmuRequest::Kind::Apdu; },
                                      kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Emu("remove");
    EXPECT_EQ(out.get(), "connected Q-7 MF CCID s/n -1 fw \n"
                         "card Mifare Classic 1K 04A1B2C3\n"
                         "removed\n"
                         "disconnected\n");
}

/// A card that never answers the identifier request holds the transmission, which PC/SC cannot cut
/// short: SIGTERM still ends keyslate-scan within a second, without waiting for it.
TEST_F(CcidTest, ScanToolStopsAtOnceWhileACardNeverAnswers)
{
    StartCard();
    Emu("delay 600000 1");
    PlaceCardFile(kClassic1k);
    CScanProcess tool({KEYSLATE_SCAN_PATH, "--port", std::string("ccid:") + kReader, "--seconds", "600"});
    ASSERT_GT(tool.Pid(), 0);
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.kind == emu::SEmuRequest::Kind::Apdu; },
                                      kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::chrono::milliseconds took = tool.TerminateAndTime(std::chrono::milliseconds(15000));
    EXPECT_LT(took.count(), 1500) << "it waited for the card";
    Emu("clear");
}

/// The same card held by the thread itself: StopWithin gives up after its limit instead of
/// waiting, and the thread ends once the transmission does.
TEST_F(CcidTest, StopWithinGivesUpOnATransmissionThatNeverEnds)
{
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    Emu("delay 600000 1");
    PlaceCardFile(kClassic1k);
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.kind == emu::SEmuRequest::Kind::Apdu; },
                                      kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_Thread->StopWithin(std::chrono::milliseconds(500)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    // The daemon's end ends the transmission.
    m_Emu->Stop();
    m_Daemon.Stop();
    EXPECT_TRUE(m_Thread->StopWithin(std::chrono::milliseconds(15000)));
}

/// keyslate-scan --list shows what discovery finds: the maker's PC/SC readers, at once and without
/// identification; readers of other makers are not listed.
TEST_F(CcidTest, ScanToolListsTheMakersReaders)
{
    std::string text;
    if (FILE* pipe = ::popen(KEYSLATE_SCAN_PATH " --list --seconds 2", "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof(buf), pipe))
            text += buf;
        ::pclose(pipe);
    }
    const std::string list = "reader\tccid\tVarnholt Test 00 00\tVarnholt Test 00 00 - Q-7 MF CCID\tOK\t\n"
                             "reader\tccid\tVarnholt Test 00 01\tVarnholt Test 00 01 - Q-7 MF CCID\tOK\t\n"
                             "end\n";
    EXPECT_NE(text.find(list), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - list.size()), list) << "the last list printed is the whole list";
}

} // namespace
