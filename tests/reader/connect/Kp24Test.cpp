/*
 * Runs a KP-2400 emulator through ConnectFixture and checks what the session reports and sends.
 * The table-driven test places one Temic transponder that also carries an Em-Marine number, and
 * checks which type and uid come out depending on whether Temic reading is on. The other tests
 * look at the requests the emulator logged: the indications repeated while a card stays, the ones
 * sent after it leaves, and whether a corrupted answer is asked for again. Each test starts the
 * emulator, connects and waits for the connection before placing a card.
 */
#include <ostream>

#include "ConnectFixture.h"

namespace {

// One table row. readTemic goes into m_Read.tmcEnabled before connecting; type and uid are what
// the first reported card must carry.
struct Kp24CardCase {
    const char* name;
    bool readTemic;
    CardType type;
    const char* uid;
};

// A Temic transponder that also sends an Em-Marine number.
constexpr const char* kTemicWithEm = "type Temic\nuid 0123456789ABCDEF\nem 017B04B26E\n";

// Both rows place the same card file and differ only in readTemic, so the expected result switches
// between the Em-Marine number and the Temic uid.
const Kp24CardCase kKp24Cards[] = {
    {"EmMarineUnlessTemicReading", false, CT_EM_MARINE, "017B04B26E"},
    {"TemicWhenTemicReading", true, CT_TEMIC, "0123456789ABCDEF"},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Kp24CardCase& c, std::ostream* os)
{
    *os << c.name;
}

class Kp24CardTest : public ConnectFixture, public testing::WithParamInterface<Kp24CardCase> {};

TEST_P(Kp24CardTest, TemicWithEmMarineNumber)
{
    const Kp24CardCase& c = GetParam();
    // Set before StartEmu and Connect, so the value is already in place when the session starts.
    m_Read.tmcEnabled = c.readTemic;
    StartEmu("KP-2400");
    Connect(RM_KP2400);
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(kTemicWithEm);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].type, c.type);
    EXPECT_EQ(CardUidToStr(m_Cards[0].uid), c.uid);
}

// Uses each row's name as the test name, so the names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kp24, Kp24CardTest, testing::ValuesIn(kKp24Cards),
                         [](const testing::TestParamInfo<Kp24CardCase>& p) { return std::string(p.param.name); });

using Kp24Test = ConnectFixture;

// Collects, in log order, the data of every Kp24 request with command 0x02 from index `from` on;
// returns empty when `from` is at or past the end of the log.
std::vector<std::vector<uint8_t>> Indications(const std::vector<emu::SEmuRequest>& log, std::size_t from)
{
    std::vector<std::vector<uint8_t>> found;
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].kind == emu::SEmuRequest::Kind::Kp24 && log[i].cmd == 0x02)
            found.push_back(log[i].data);
    return found;
}

TEST_F(Kp24Test, IndicationFollowsTheCard)
{
    StartEmu("KP-2400");
    Connect(RM_KP2400);
    ASSERT_TRUE(WaitConnected());
    Emu("place Em-Marine 017B04B26E");
    ASSERT_TRUE(WaitCards(1));
    // Marks where the log stood when the card was reported, so only requests sent while the card
    // stays are checked.
    const std::size_t onReader = m_Emu->RequestCount();
    Settle(800);
    ASSERT_FALSE(Indications(m_Emu->Requests(), onReader).empty());
    for (const std::vector<uint8_t>& sign : Indications(m_Emu->Requests(), onReader))
        EXPECT_EQ(sign, (std::vector<uint8_t>{0x01, 0x00})) << "the card's indication repeats while it stays";

    Emu("remove");
    ASSERT_TRUE(WaitNoCurrentCard());
    const std::size_t removed = m_Emu->RequestCount();
    Settle(1000);
    const std::vector<emu::SEmuRequest> log = m_Emu->Requests();
    // Walks back from the count at removal to just past the last Kp24 request with command 0x61,
    // so indications sent before the fixture saw the card go are included; e.g. with that request
    // at index 40 and removed = 43, lostAt ends at 41; with no such request it reaches 0 and the
    // whole log is scanned.
    std::size_t lostAt = removed;
    while (lostAt > 0 && !(log[lostAt - 1].kind == emu::SEmuRequest::Kind::Kp24 && log[lostAt - 1].cmd == 0x61))
        --lostAt;
    const std::vector<std::vector<uint8_t>> after = Indications(log, lostAt);
    // Exactly these two, in this order; any further indication after the loss fails the
    // comparison.
    const std::vector<std::vector<uint8_t>> expected = {{0x0C, 0x05}, {0x02, 0x00}};
    EXPECT_EQ(after, expected) << "one loss indication, then an empty field sends nothing";
    EXPECT_EQ(Count(Log(), "Card lost:"), 1u);
}

TEST_F(Kp24Test, CorruptAnswerIsAskedForAgain)
{
    StartEmu("KP-2400");
    Connect(RM_KP2400);
    ASSERT_TRUE(WaitConnected());
    Emu("place Em-Marine 017B04B26E");
    Emu("corrupt 1");
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(CardUidToStr(m_Cards[0].uid), "017B04B26E");
    EXPECT_NE(Log().find("Kp24 bad response"), std::string::npos) << Log();
}

} // namespace
