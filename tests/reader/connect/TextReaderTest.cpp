#include <algorithm>
#include <thread>

#include "ConnectFixture.h"

namespace {

using TextReaderTest = ConnectFixture;

constexpr const char* kTemicUid = "0123456789ABCDEF";

TEST_F(TextReaderTest, BaseReaderIsConfiguredBeforeItIsAskedForTheCard)
{
    StartEmu("Q-7 Base");
    Connect();
    ASSERT_TRUE(WaitConnected());
    const std::vector<std::string> sent = TextRequests();
    const std::vector<std::string> expected = {
        "i",
        "tFMTDALLAS[%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X] 000,00000\\r\\n",
        "tARGb7 b6 b5 b4 b3 b2 b1 b0",
        "tNOCNo card\\r\\n",
        "r",
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(TextReaderTest, NoCardLineEndsTheCardOnce)
{
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Emu("place HID 0123456789AB");
        ASSERT_TRUE(WaitCards(static_cast<std::size_t>(round) + 1));
        EXPECT_EQ(m_Cards.back().type, CT_HID);
        Emu("remove");
        ASSERT_TRUE(WaitNoCurrentCard());
    }
    Settle(500);
    EXPECT_EQ(m_Cards.size(), 2u);
    EXPECT_EQ(Count(Log(), "Card lost: HID 0123456789AB"), 2u) << Log();
}

// A line far longer than any card line is not kept: it is dropped up to its carriage return, once
// in the log, and the lines after it are read as before.
TEST_F(TextReaderTest, OverlongLineIsDroppedToItsEndAndTheReaderGoesOn)
{
    StartEmu("Lattice III Rd-All");
    Connect();
    ASSERT_TRUE(WaitConnected());
    // The card line goes out with 20,000 bytes behind it and no carriage return; the "No card"
    // line of the removal then ends that overlong line and goes with it.
    Emu("garbage 1 " + std::string(40000, '5'));
    Emu("place Em-Marine 017B04B26E");
    ASSERT_TRUE(WaitCards(1));
    Emu("remove");
    Settle(500);
    EXPECT_EQ(m_Thread->GetCurrentCard().type, CT_EM_MARINE) << "the removal was part of the dropped line";
    Emu("place HID 0123456789AB");
    ASSERT_TRUE(WaitCards(2));
    EXPECT_EQ(m_Cards[1].type, CT_HID);
    Emu("remove");
    EXPECT_TRUE(WaitNoCurrentCard());
    EXPECT_EQ(Count(Log(), "Line longer than 4096 bytes dropped"), 1u) << Log();
}

// A card line whose numbers do not fit the card's bytes is reported as a refused card, never as
// another card's number, and the line is in the log.
TEST_F(TextReaderTest, CardLineWithANumberTheCardCannotCarryIsRefused)
{
    StartEmu("Lattice III Rd-All");
    Connect();
    ASSERT_TRUE(WaitConnected());
    const std::string bad = "\r\nEm-Marine[0001] 123,99999\r\n";
    std::string hex;
    for (unsigned char c : bad)
        hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    Emu("garbage 1 " + hex);
    Emu("place Em-Marine 017B04B26E");
    ASSERT_TRUE(WaitCards(2));
    EXPECT_EQ(m_Cards[0].uid.length, 5) << "the card line before it is read as before";
    EXPECT_EQ(m_Cards[1].type, CT_EM_MARINE);
    EXPECT_EQ(m_Cards[1].uid.length, 0);
    EXPECT_EQ(m_Cards[1].dataStatus, MY_BAD_CARD_NUMBER);
    EXPECT_EQ(Count(Log(), "Card line with a number the card cannot carry: Em-Marine[0001] 123,99999"), 1u) << Log();
}

TEST_F(TextReaderTest, TemicCardIsReportedOncePerPresentation)
{
    m_Read.tmcEnabled = true;
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    Emu(std::string("place Temic ") + kTemicUid);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].type, CT_TEMIC);
    EXPECT_EQ(CardUidToStr(m_Cards[0].uid), kTemicUid);
    EXPECT_EQ(m_Cards[0].dataStatus, MY_NO_DATA);
    Settle(2500);
    EXPECT_EQ(m_Cards.size(), 1u) << "scans while the card stays find it again but do not report it";
    Emu("remove");
    // The next scan finds nothing, which lets the same card be reported when it comes back.
    const std::size_t seen = m_Emu->RequestCount();
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.text == "t57 00"; }, kWaitMs, seen));
    Emu(std::string("place Temic ") + kTemicUid);
    ASSERT_TRUE(WaitCards(2));
    EXPECT_EQ(CardUidToStr(m_Cards[1].uid), kTemicUid);
}

struct TemicDataCase {
    const char* name;
    bool password;
    int block;
    int count;
    MyStatus status;
    const char* dataHex;
};

const TemicDataCase kTemicData[] = {
    {"TwoBlocks", false, 1, 2, MY_OK, "0C0B0A0904030201"},
    {"WrapsFromSevenToZero", false, 7, 2, MY_OK, "44332211DDCCBBAA"},
    {"WithPassword", true, 1, 1, MY_OK, "04030201"},
    {"CountOutOfRange", false, 1, 5, MY_BAD_PARAMS, ""},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TemicDataCase& c, std::ostream* os)
{
    *os << c.name;
}

class TemicDataTest : public ConnectFixture, public testing::WithParamInterface<TemicDataCase> {};

TEST_P(TemicDataTest, ReadsTheConfiguredBlocks)
{
    const TemicDataCase& c = GetParam();
    m_Read.tmcEnabled = true;
    m_Read.tmcData = true;
    m_Read.tmcBlock = c.block;
    m_Read.tmcCount = c.count;
    m_Read.tmcByPassword = c.password;
    m_Read.tmcPassword = 0x11223344u;
    StartEmu("Q-7 EHR");
    Connect();
    ASSERT_TRUE(WaitConnected());
    std::string card = std::string("type Temic\nuid ") + kTemicUid +
                       "\nparam 1 1\nblock 0 11223344\nblock 1 01020304\nblock 2 090A0B0C\nblock 7 AABBCCDD\n";
    if (c.password)
        card += "password 11223344\n";
    PlaceCardFile(card);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].type, CT_TEMIC);
    EXPECT_EQ(m_Cards[0].dataStatus, c.status) << get_my_error_text(m_Cards[0].dataStatus);
    EXPECT_EQ(DataHex(m_Cards[0]), c.dataHex);
    if (c.password) {
        EXPECT_EQ(Log().find("44 33 22 11"), std::string::npos) << "the password is masked in the traffic log";
    }
}

INSTANTIATE_TEST_SUITE_P(Temic, TemicDataTest, testing::ValuesIn(kTemicData),
                         [](const testing::TestParamInfo<TemicDataCase>& p) { return std::string(p.param.name); });

TEST_F(TextReaderTest, NoCardWaitsASecondAfterTheLastTemicRead)
{
    m_Read.tmcEnabled = true;
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    Emu(std::string("place Temic ") + kTemicUid);
    ASSERT_TRUE(WaitCards(1));
    const auto temicSeen = std::chrono::steady_clock::now();
    Emu("place Em-Marine 017B04B26E");
    ASSERT_TRUE(WaitCards(2));
    Emu("remove");
    ASSERT_TRUE(WaitNoCurrentCard());
    const auto lost = std::chrono::steady_clock::now();
    // A lower bound only: the card may go later on a slow machine, never sooner.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lost - temicSeen).count(), 900);
}

} // namespace
