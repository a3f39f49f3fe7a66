/*
 * Tests that drive CConnectThread against the in-process reader emulator, a loopback server
 * standing in for a converter, and a private network namespace. The parameterised family test
 * starts one emulator per model, connects, checks the reported identity and log line, then places
 * and removes a card to check it is queued exactly once. The other tests cover a card already
 * present at connect, gating on SetPortExist, draining with GetNewCards, the capped card queue,
 * speed switching, extreme timeouts and cutting short a request that is waiting. Tests that loop
 * over cases call TearDown and then SetUp between cases, so each case gets a fresh emulator and
 * thread.
 */
#include <iostream>
#include <thread>

#include "CLoopbackServer.h"
#include "CNetnsLab.h"
#include "ConnectFixture.h"

namespace {

// placeType and placeUid are the arguments of the emulator's "place" command, and reportedType and
// reportedUid are what the thread must queue for it; hint goes to SetPortName, and RM_NONE leaves
// the model to the identification.
struct FamilyCase {
    const char* name;
    const char* model;
    bool tcp;
    ReaderModel hint;
    ReaderModel expected;
    const char* placeType;
    const char* placeUid;
    CardType reportedType;
    const char* reportedUid;
};

// One reader of each command set, over the transport it is usually found on, and what the
// program must report for a card placed on it.
const FamilyCase kFamilies[] = {
    {"MifareUsb", "Q-7 USB MF", false, RM_Q7_USB_MF, RM_Q7_USB_MF, "\"Mifare Classic 1K\"", "04A1B2C3",
     CT_MF_CLASSIC_1K, "04A1B2C3"},
    {"MifareUsbMfi", "Q-7 USB MFI", false, RM_Q7_USB_MFI, RM_Q7_USB_MFI, "\"Mifare Classic 4K\"", "11223344",
     CT_MF_CLASSIC_4K, "11223344"},
    {"MifareNetTcp", "Lattice III Net", true, RM_NONE, RM_LATTICE3_NET, "\"Mifare UltraLight\"", "04112233445566",
     CT_MF_ULTRALIGHT, "04112233445566"},
    {"MifareKpQ7", "KP-Q-7MF", false, RM_NONE, RM_KP_Q7MF, "\"Mifare Classic 1K\"", "0A0B0C0D", CT_MF_CLASSIC_1K,
     "0A0B0C0D"},
    {"TextRdAll", "Q-7 RD_ALL", false, RM_NONE, RM_Q7_RD_ALL, "Em-Marine", "017B04B26E", CT_EM_MARINE,
     "017B04B26E"},
    {"TextLatticeTcp", "Lattice III Rd-All", true, RM_NONE, RM_LATTICE3_RD_ALL, "Em-Marine", "017B04B26E",
     CT_EM_MARINE, "017B04B26E"},
    {"TextBase", "Q-7 Base", false, RM_NONE, RM_Q7_BASE, "Em-Marine", "017B04B26E", CT_DALLAS,
     "000000017B04B26E"},
    {"Kp24", "KP-2400", false, RM_KP2400, RM_KP2400, "Em-Marine", "017B04B26E", CT_EM_MARINE, "017B04B26E"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FamilyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each kFamilies row runs through the fixture's own SetUp and TearDown.
class ReaderFamilyTest : public ConnectFixture, public testing::WithParamInterface<FamilyCase> {};

TEST_P(ReaderFamilyTest, ConnectsIdentifiesAndReportsEachCardOnce)
{
    const FamilyCase& c = GetParam();
    StartEmu(c.model, c.tcp);
    Connect(c.hint);
    // The last error is printed so that a timeout of WaitConnected (kWaitMs, 8 s) shows why the
    // thread did not connect.
    ASSERT_TRUE(WaitConnected()) << "last error " << m_Thread->GetLastError();

    const SReaderIdentity reader = m_Thread->GetReaderInfo();
    EXPECT_EQ(reader.model, c.expected);
    EXPECT_EQ(reader.serial, 4711);
    // The default firmware "1.8.0" is expected packed one part per byte: 1 in the top byte, 8 in
    // the next, 0 in the third.
    EXPECT_EQ(reader.version, 0x01080000u);
    EXPECT_NE(Log().find(std::string("Reader connected (") + kRdModelNames[c.expected] + " s/n 4711 FW 1.8.0)"),
              std::string::npos)
        << Log();

    Emu(std::string("place ") + c.placeType + " " + c.placeUid);
    ASSERT_TRUE(WaitCards(1));
    // Settle sleeps 1.2 s and then drains the queue, so a second report of the card that is still
    // lying on the reader would land in m_Cards.
    Settle();
    ASSERT_EQ(m_Cards.size(), 1u) << "a card that stays must be reported once";
    EXPECT_EQ(m_Cards[0].type, c.reportedType);
    EXPECT_EQ(CardUidToStr(m_Cards[0].uid), c.reportedUid);
    EXPECT_EQ(m_Cards[0].dataStatus, MY_NO_DATA);
    // The current card is tracked apart from the queue, and it must match the queued record.
    EXPECT_EQ(CardUidToStr(m_Thread->GetCurrentCard().uid), c.reportedUid);

    Emu("remove");
    // Polls until the current card's uid length drops to zero, which marks the removal as seen.
    ASSERT_TRUE(WaitNoCurrentCard());
    Settle();
    EXPECT_EQ(m_Cards.size(), 1u) << "a removal queues nothing";
    EXPECT_EQ(Count(Log(), "Card found:"), 1u) << Log();
    EXPECT_EQ(Count(Log(), "Card lost:"), 1u) << Log();
    EXPECT_EQ(m_Thread->GetConnectStatus(), CS_CONNECTED);
}

// Test names come from FamilyCase::name, so each row needs a unique name that is a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Families, ReaderFamilyTest, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<FamilyCase>& p) { return std::string(p.param.name); });

using ConnectThreadTest = ConnectFixture;

TEST_F(ConnectThreadTest, CardOnTheReaderAtConnectBecomesCurrentButIsNotQueued)
{
    // One Mifare-frame reader and one text reader; in each case the card is placed before Connect,
    // so it is present at the first scan.
    const struct {
        const char* model;
        const char* place;
    } cases[] = {{"Q-7 USB MF", "place \"Mifare Classic 1K\" 04A1B2C3"}, {"Q-7 RD_ALL", "place Em-Marine 017B04B26E"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        StartEmu(c.model);
        Emu(c.place);
        Connect();
        ASSERT_TRUE(WaitConnected());
        EXPECT_NE(m_Thread->GetCurrentCard().uid.length, 0);
        EXPECT_NE(Log().find("Card found:"), std::string::npos);
        Settle(800);
        EXPECT_TRUE(m_Cards.empty()) << "the card was already there before the connection";
        // Gives the next case a new emulator and thread; SetUp also empties m_Cards and m_History,
        // but the log capture keeps running.
        TearDown();
        SetUp();
    }
}

TEST_F(ConnectThreadTest, PortNameAloneDoesNotConnectAndPortExistDoes)
{
    StartEmu("Q-7 RD_ALL");
    m_Thread->SetConnectOptions(false, 1000, 2);
    m_Thread->SetPortName(PT_COMPORT, m_Emu->PortName(), RM_NONE);
    m_Thread->SetEnabled(true);
    m_Thread->Start();
    // Without SetPortExist the thread must stay disconnected and send nothing, even after 600 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(m_Thread->GetConnectStatus(), CS_DISCONNECTED);
    EXPECT_TRUE(TextRequests().empty()) << "nothing may be sent to a port that is not known to exist";
    m_Thread->SetPortExist(true);
    EXPECT_TRUE(WaitConnected());
    unsigned int bits = 0;
    // GetNMsgs hands out the bits gathered since the last call and clears them, so the second call
    // yields 0.
    m_Thread->GetNMsgs(bits);
    EXPECT_TRUE(bits & NMsgConnection);
    m_Thread->GetNMsgs(bits);
    EXPECT_EQ(bits, 0u) << "GetNMsgs clears the mask";
}

TEST_F(ConnectThreadTest, GetNewCardsHandsOutTheQueueOnceInOrder)
{
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    Emu("place Em-Marine 0100000001");
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetCurrentCard().uid.length != 0; }));
    Emu("place Em-Marine 0100000002");
    ASSERT_TRUE(WaitUntil([this] { return CardUidToStr(m_Thread->GetCurrentCard().uid) == "0100000002"; }));
    // The vector starts with one default record; since two come back, GetNewCards replaced the
    // contents rather than appending to them.
    std::vector<CardInfo> first{CardInfo{}};
    m_Thread->GetNewCards(first);
    ASSERT_EQ(first.size(), 2u) << "earlier contents of the vector are dropped";
    EXPECT_EQ(CardUidToStr(first[0].uid), "0100000001");
    EXPECT_EQ(CardUidToStr(first[1].uid), "0100000002");
    std::vector<CardInfo> second;
    m_Thread->GetNewCards(second);
    EXPECT_TRUE(second.empty());
}

// A reader flooding cards: the window finds the newest waiting, the oldest dropped with one log
// line, and nothing at all once "Enabled" is off.
TEST_F(ConnectThreadTest, TheCardQueueKeepsTheNewestAndOffEmptiesIt)
{
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    // "00000000%.2X" gives ten characters plus the terminator, which fits uid[11]: n = 6 gives
    // "0000000006", n = 0x80 gives "0000000080".
    auto place = [&](int n) {
        char uid[11];
        std::snprintf(uid, sizeof(uid), "00000000%.2X", n);
        Emu(std::string("place Em-Marine ") + uid);
        Emu("remove");
        return std::string(uid);
    };
    std::string last;
    // 70 distinct cards against a queue that keeps 64: the oldest 70 - 64 = 6 (uids 00 to 05) are
    // dropped, so the front is 06.
    for (int n = 0; n < 70; ++n)
        last = place(n);
    // Waiting for the last card's log line makes sure all 70 were read before the queue is
    // drained.
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Card found: Em-Marine " + last) != std::string::npos; }));
    TakeCards();
    ASSERT_EQ(m_Cards.size(), 64u);
    EXPECT_EQ(CardUidToStr(m_Cards.front().uid), "0000000006") << "the oldest six dropped";
    EXPECT_EQ(CardUidToStr(m_Cards.back().uid), last);
    EXPECT_EQ(Count(Log(), "6 cards came faster than they were taken"), 1u) << Log();

    m_Cards.clear();
    // Three more cards are read while Enabled is on, and SetEnabled(false) comes before TakeCards,
    // so the queue must be empty by then.
    for (int n = 0x80; n < 0x83; ++n)
        last = place(n);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Card found: Em-Marine " + last) != std::string::npos; }));
    m_Thread->SetEnabled(false);
    TakeCards();
    EXPECT_TRUE(m_Cards.empty()) << "cards read before \"Enabled\" went off are not transferred after it";
}

TEST_F(ConnectThreadTest, UsbMifareReaderAtTheFastRateIsFoundByTheFallback)
{
    emu::SEmuServerOptions options;
    options.reader.model = "Q-7 USB MF";
    options.reader.serial = 12;
    options.reader.version = "1.9.0";
    options.reader.baud = 115200;
    // Built directly rather than by StartEmu so that the line rate can be set; m_Tcp stays false,
    // so Connect opens it as PT_COMPORT.
    m_Emu = std::make_unique<emu::CReaderEmuServer>(options);
    m_Emu->Start();
    // A 400 ms request timeout and a single attempt, yet the reader at 115200 must still be
    // identified.
    Connect(RM_Q7_USB_MF, 400, 1);
    ASSERT_TRUE(WaitConnected()) << "last error " << m_Thread->GetLastError();
    const SReaderIdentity reader = m_Thread->GetReaderInfo();
    EXPECT_EQ(reader.model, RM_Q7_USB_MF);
    EXPECT_EQ(reader.serial, 12);
}

} // namespace

namespace {

TEST_F(ConnectThreadTest, NoAttemptsAllowedMeansThePortIsNeverOpened)
{
    StartEmu("Q-7 RD_ALL");
    Connect(RM_NONE, 1000, 0);
    // With zero attempts the thread must record MY_BAD_PARAMS on a transition to disconnected, as
    // captured by the notify callback in m_History.
    ASSERT_TRUE(WaitUntil([this] { return SawTransition(CS_DISCONNECTED, MY_BAD_PARAMS); }));
    EXPECT_TRUE(TextRequests().empty());
    EXPECT_EQ(Log().find("Port is open"), std::string::npos) << Log();
}

// A stored request timeout is any 32-bit number; the longest ones must still be waited for as
// "very long", never turned into a negative or a past wait.
class LongTimeoutTest : public ConnectFixture, public testing::WithParamInterface<unsigned int> {};

// The parameter is the request timeout in ms.
TEST_P(LongTimeoutTest, ReaderConnectsAndReportsCards)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_NONE, GetParam(), 2);
    ASSERT_TRUE(WaitConnected()) << Log();
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    EXPECT_TRUE(WaitCards(1));
}

// The largest signed 32-bit value, that value plus one (negative if read as a signed int), and the
// largest unsigned value.
INSTANTIATE_TEST_SUITE_P(Timeouts, LongTimeoutTest, testing::Values(0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu));

} // namespace

namespace {

// One row per model and firmware, with the expected second byte of the 0x2F mode frame and the
// rate the emulator's line ends at.
struct SpeedCase {
    const char* model;
    const char* version;
    bool tcp;
    uint8_t speedIndex;    ///< the second byte of the binary-mode command
    unsigned int lineRate; ///< the rate the line is left at
};

// Which line speed each Mifare-frame reader is switched to, by model and firmware.
const SpeedCase kSpeeds[] = {
    {"Lattice III Net", "2.10.0", true, 5, 230400},
    {"Lattice III Net", "3.0.0", true, 5, 230400},
    {"Lattice III Net", "2.9.0", true, 0x80, 9600},
    {"Q-7 USB MF", "1.8.0", false, 4, 115200},
    {"Q-7 USB MF", "1.7.0", false, 0x80, 9600},
    {"Q-7 USB MFI", "1.0.0", false, 4, 115200},
    {"KP-Q-7MF", "2.0.0", false, 0x80, 9600},
};

TEST_F(ConnectThreadTest, MifareReadersAreSwitchedToTheirFastestSpeed)
{
    for (const SpeedCase& c : kSpeeds) {
        SCOPED_TRACE(std::string(c.model) + " " + c.version);
        StartEmu(c.model, c.tcp, c.version);
        Connect();
        ASSERT_TRUE(WaitConnected()) << "last error " << m_Thread->GetLastError();
        // The emulator logs every 0x2F frame; the first is the switch to binary mode, with 0x01
        // followed by the speed index.
        const std::vector<emu::SEmuRequest> modes = MifRequests(0x2F);
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.front().data, (std::vector<uint8_t>{0x01, c.speedIndex}));
        // The emulator's "status" reply holds the line's current rate as "rate=N".
        EXPECT_NE(m_Emu->Execute("status").find("rate=" + std::to_string(c.lineRate)), std::string::npos)
            << m_Emu->Execute("status");
        // The reader still answers at the new speed.
        Emu("place \"Mifare Classic 1K\" 04A1B2C3");
        EXPECT_TRUE(WaitCards(1));
        TearDown();
        SetUp();
    }
}

} // namespace

namespace {

// A converter line that takes the connection and never answers, and the longest request time-out
// an operator could set: what the operator does next must not wait for that time-out.
TEST(ConnectThreadInterrupt, OffAnotherPortAndReconnectCutAWaitingRequestShort)
{
    // Each action is run on a thread whose info request is pending on a converter that never
    // answers.
    const struct {
        const char* name;
        std::function<void(CConnectThread&)> act;
    } cases[] = {
        {"off", [](CConnectThread& t) { t.SetEnabled(false); }},
        {"another port",
         [](CConnectThread& t) {
             // UnusedPort gives a port with no listener, so the new address cannot take over the
             // old connection.
             t.SetPortName(PT_SERVER, "127.0.0.1:" + std::to_string(CLoopbackServer::UnusedPort()), RM_NONE);
             t.SetPortExist(true);
         }},
        {"reconnect", [](CConnectThread& t) { t.Reconnect(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackServer converter;
        CConnectThread thread;
        // A 600000 ms (ten minute) request timeout; the action must close the converter's
        // connection within 2 s instead.
        thread.SetConnectOptions(false, 600000, 2);
        thread.SetPortName(PT_SERVER, converter.Address(), RM_NONE);
        thread.SetEnabled(true);
        thread.SetPortExist(true);
        thread.Start();
        ASSERT_TRUE(converter.Accept());
        // The info request went out and is waited on.
        std::string sent;
        // Reads at most 50 single bytes, each waited for up to 100 ms (about 5 s in all), until
        // the info request 'i' appears.
        for (int i = 0; i < 50 && sent.find('i') == std::string::npos; ++i) {
            const auto bytes = converter.Read(1, 100);
            sent.append(bytes.begin(), bytes.end());
        }
        ASSERT_NE(sent.find('i'), std::string::npos);
        EXPECT_EQ(thread.GetConnectStatus(), CS_CONNECTING);

        const auto start = std::chrono::steady_clock::now();
        c.act(thread);
        EXPECT_TRUE(converter.WaitClosed(2000)) << "the connection stayed open";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << c.name << ": closed after " << ms.count() << " ms\n";
        // A cut-short wait must not leave MY_UNKNOWN_ERROR behind.
        EXPECT_NE(thread.GetLastError(), MY_UNKNOWN_ERROR);
        thread.Stop();
    }
}

// A connect still waiting for the converter's answer (its SYN unanswered on a link of a network
// namespace of the test's own) cut short by "off": no error is left to show.
TEST(ConnectThreadInterrupt, OffDuringAPendingConnectLeavesNoError)
{
    CNetns ns;
    // Creating the namespace may be refused in some environments; the test is then skipped with
    // the reason.
    if (!ns.Ok())
        GTEST_SKIP() << ns.Why();
    std::string why;
    ASSERT_TRUE(ns.AddSilentLink("198.51.100.1", why)) << why;
    CConnectThread thread;
    thread.SetPortName(PT_SERVER, "198.51.100.9:1000", RM_NONE);
    thread.SetEnabled(true);
    thread.SetPortExist(true);
    // Its sockets belong to the namespace the thread starts in.
    ns.RunOnThisThread([&] { thread.Start(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(thread.GetConnectStatus(), CS_CONNECTING);
    thread.SetEnabled(false);
    // Polls for up to 200 x 10 ms = 2 s for the pending connect to end after "off".
    for (int i = 0; i < 200 && thread.GetConnectStatus() == CS_CONNECTING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(thread.GetConnectStatus(), CS_CONNECTING);
    EXPECT_EQ(thread.GetLastError(), MY_OK) << get_my_error_text(thread.GetLastError());
    thread.Stop();
}

} // namespace
