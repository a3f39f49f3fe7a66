// The card of a PC/SC reader on its link to vpcd, with the test playing vpcd on 127.0.0.1.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CEmuVpcdTransport.h"
#include "CReaderEmuServer.h"
#include "EmuCard.h"
#include "EmuTestKit.h"
#include "FakeVpcd.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Long enough for an answer that is coming on loopback to have come.
constexpr int kQuietMs = 300;


// Options for a server whose card links to vpcd at `address`, given as host:port, with everything
// else left at its default.
SEmuServerOptions VpcdOptions(const std::string& address)
{
    SEmuServerOptions o;
    o.vpcd = address;
    return o;
}

// A card made by `commands`, whose link goes to `vpcd`.
std::unique_ptr<CReaderEmuServer> StartCard(const FakeVpcd& vpcd, const std::vector<std::string>& commands)
{
    // The server starts before the commands run. A command that does not answer "ok" is reported
    // with its text, and the server is still returned.
    auto server = std::make_unique<CReaderEmuServer>(VpcdOptions(vpcd.Address()));
    server->Start();
    for (const std::string& c : commands)
        EXPECT_EQ("ok", server->Execute(c)) << c;
    return server;
}

// What RunSteps checks after a step's payload is sent.
enum class Then {
    Answer,  ///< this framed answer comes
    NoneYet, ///< not waited for: a stray answer would turn up as the next step's
    Nothing, ///< no answer within kQuietMs, and the link stays up
    Closed,  ///< the card closes its link without answering
    Raw,     ///< these bytes follow the last answer outside any frame
};

struct SStep {
    const char* what;
    const char* send; ///< payload from vpcd; nullptr sends nothing
    Then then;
    // Hex of the expected bytes, used by Answer and Raw only.
    const char* expect = "";
};

// Runs each step in order on the one link. An ASSERT that fails inside returns from RunSteps only,
// so the calling test goes on with its next case.
void RunSteps(FakeVpcd& vpcd, const std::vector<SStep>& steps)
{
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.send)
            vpcd.Send(H(s.send));
        switch (s.then) {
        case Then::Answer: {
            const std::optional<Bytes> got = vpcd.Receive(kWaitMs);
            ASSERT_TRUE(got.has_value()) << "no answer";
            EXPECT_BYTES_EQ(H(s.expect), *got);
            break;
        }
        case Then::NoneYet: break;
        case Then::Nothing:
            // The wait is only kQuietMs, so an answer arriving later would turn up in a later step
            // instead.
            EXPECT_FALSE(vpcd.Receive(kQuietMs).has_value());
            EXPECT_FALSE(vpcd.Closed());
            break;
        case Then::Closed:
            EXPECT_TRUE(vpcd.WaitClosed(kWaitMs));
            // Receive(0) does not wait; it only checks that no answer was queued ahead of the
            // close.
            EXPECT_FALSE(vpcd.Receive(0).has_value()) << "an answer came before the link closed";
            break;
        // Exactly as many bytes are read as the expectation holds.
        case Then::Raw: EXPECT_BYTES_EQ(H(s.expect), vpcd.Raw(H(s.expect).size(), kWaitMs)); break;
        }
    }
}

// Matches a request's whole Describe() text. CountEntries below matches any part of it, so "card
// left" counts however the line goes on.
bool HasEntry(const CReaderEmuServer& server, const std::string& line)
{
    for (const SEmuRequest& r : server.Requests())
        if (r.Describe() == line)
            return true;
    return false;
}

std::size_t CountEntries(const CReaderEmuServer& server, const std::string& part)
{
    std::size_t n = 0;
    for (const SEmuRequest& r : server.Requests())
        n += r.Describe().find(part) != std::string::npos;
    return n;
}

bool AtrChecksOut(const Bytes& atr)
{
    // When TCK is present, the XOR of every byte from T0 through TCK is zero; the first byte, TS,
    // is left out.
    uint8_t x = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        x = static_cast<uint8_t>(x ^ atr[i]);
    return x == 0;
}

// A 1K card with keys for sector 1 and data in blocks 5 and 6. Both blocks lie in that sector,
// since each sector of a 1K card holds four blocks (4 to 7 here).
const std::vector<std::string> kClassic1K = {"place \"Mifare Classic 1K\" C3B2A104", "set keya 1 A1B2C3D4E5F6",
                                             "set keyb 1 B0B1B2B3B4B5",
                                             "set block 5 101112131415161718191A1B1C1D1E1F",
                                             "set block 6 000102030405060708090A0B0C0D0E0F"};

} // namespace

// Each card placed answers vpcd's ATR request, the single byte 04, with the ATR of its type. The
// 2K and 4K cards of one type give other bytes after set sl 1 than by default, and set atr
// replaces the ATR outright.
TEST(EmuVpcd, AtrOfEachCardType)
{
    struct Case {
        std::vector<std::string> card;
        const char* atr;
        bool tck; ///< ends in a check byte (every ATR offering T=1 does)
    };
    const char* storage = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 ";
    const Case cases[] = {
        {{"place \"Mifare Classic 1K\" C3B2A104"}, "00 01 00 00 00 00 6A", true},
        {{"place \"Mifare Classic 4K\" C3B2A104"}, "00 02 00 00 00 00 69", true},
        {{"place \"Mifare Mini\" C3B2A104"}, "00 26 00 00 00 00 4D", true},
        {{"place \"Mifare UltraLight\" 04112233445566"}, "00 03 00 00 00 00 68", true},
        {{"place \"Mifare UltraLight C\" 04112233445566"}, "00 3A 00 00 00 00 51", true},
        {{"place \"Mifare Plus 2K\" 04112233445566", "set sl 1"}, "00 36 00 00 00 00 5D", true},
        {{"place \"Mifare Plus 4K\" 04112233445566", "set sl 1"}, "00 37 00 00 00 00 5C", true},
        {{"place \"Mifare Plus 2K\" 04112233445566"}, "00 38 00 00 00 00 53", true},
        {{"place \"Mifare Plus 4K\" 04112233445566"}, "00 39 00 00 00 00 52", true},
        {{"place \"Mifare Plus 1K\" C3B2A104"}, "00 01 00 00 00 00 6A", true},
        {{"place \"Mifare Classic 2K\" C3B2A104"}, "00 00 00 00 00 00 6B", true},
        {{"place \"Mifare DESFire\" 04112233445566"}, "!3B 81 80 01 80 80", true},
        {{"place \"Smart MX with Mifare Classic 1K\" C3B2A104"}, "!3B 84 80 01 4A 43 4F 50 13", true},
        {{"place \"Other smart card\" C3B2A104"}, "!3B 02 14 50", false},
        {{"place \"Mifare Classic 1K\" C3B2A104", "set atr 3F0200FF"}, "!3F 02 00 FF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.back());
        FakeVpcd vpcd;
        ASSERT_TRUE(vpcd.Listening());
        const auto server = StartCard(vpcd, c.card);
        ASSERT_TRUE(vpcd.Accept(kWaitMs));
        // A leading '!' marks a whole ATR; any other entry is the tail after the shared prefix. So
        // the 1K card expects the prefix followed by 00 01 00 00 00 00 6A.
        const Bytes expect = c.atr[0] == '!' ? H(c.atr + 1) : H(std::string(storage) + c.atr);
        vpcd.Send({0x04});
        const std::optional<Bytes> atr = vpcd.Receive(kWaitMs);
        ASSERT_TRUE(atr.has_value());
        EXPECT_BYTES_EQ(expect, *atr);
        // The other smart card's ATR and the one set by command end in no check byte, so only the
        // rest are XOR-checked.
        if (c.tck) {
            EXPECT_TRUE(AtrChecksOut(*atr)) << "T0..TCK do not XOR to zero";
        }
    }
}

// One link carries a whole session on the card of kClassic1K. The identifier placed as C3B2A104
// reads back as 04 A1 B2 C3. Key A, given as A1B2C3D4E5F6, opens sector 1 only when loaded in the
// reverse order. Key B, given as B0B1B2B3B4B5, likewise goes in as B5 down to B0.
TEST(EmuVpcd, ClassicSession)
{
    FakeVpcd vpcd;
    const auto server = StartCard(vpcd, kClassic1K);
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    // Block data read back in the order it was set, followed by status 90 00.
    const char* block5 = "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 90 00";
    const char* block6 = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00";
    // In the authenticate APDU the eighth byte is the block, the ninth the key type (60 for key A,
    // 61 for key B) and the last the key number. Le 11 asks for 17 bytes of a 16-byte block, hence
    // 6C 10. Block 0 holds the identifier and then its check byte D4, the XOR of 04, A1, B2 and C3
    // (04^A1=A5, A5^B2=17, 17^C3=D4).
    RunSteps(vpcd, {
        {"power on", "01", Then::NoneYet},
        {"identifier, first byte first", "FF CA 00 00 00", Then::Answer, "04 A1 B2 C3 90 00"},
        {"read before any authentication", "FF B0 00 06 10", Then::Answer, "69 82"},
        {"authenticate with no key loaded", "FF 86 00 00 05 01 00 04 60 00", Then::Answer, "63 00"},
        {"key bytes most significant first", "FF 82 00 00 06 A1 B2 C3 D4 E5 F6", Then::Answer, "90 00"},
        {"are another key", "FF 86 00 00 05 01 00 04 60 00", Then::Answer, "63 00"},
        {"key bytes least significant first", "FF 82 00 00 06 F6 E5 D4 C3 B2 A1", Then::Answer, "90 00"},
        {"open sector 1 with key A", "FF 86 00 00 05 01 00 04 60 00", Then::Answer, "90 00"},
        {"read block 6", "FF B0 00 06 10", Then::Answer, block6},
        {"Le 00 reads the whole block", "FF B0 00 06 00", Then::Answer, block6},
        {"Le 4 reads its start", "FF B0 00 06 04", Then::Answer, "00 01 02 03 90 00"},
        {"Le beyond the block", "FF B0 00 06 11", Then::Answer, "6C 10"},
        {"trailer: key A hidden, key B most significant byte first", "FF B0 00 07 10", Then::Answer,
         "00 00 00 00 00 00 FF 07 80 69 B0 B1 B2 B3 B4 B5 90 00"},
        {"sector 2 is not authenticated", "FF B0 00 08 10", Then::Answer, "69 82"},
        {"key A is not key B", "FF 86 00 00 05 01 00 04 61 00", Then::Answer, "63 00"},
        {"a failed attempt ends the authentication", "FF B0 00 06 10", Then::Answer, "69 82"},
        {"key B into key number 1", "FF 82 00 01 06 B5 B4 B3 B2 B1 B0", Then::Answer, "90 00"},
        {"key B from key number 1", "FF 86 00 00 05 01 00 05 61 01", Then::Answer, "90 00"},
        {"read block 5", "FF B0 00 05 10", Then::Answer, block5},
        {"a reset", "02", Then::NoneYet},
        {"ends the authentication", "FF B0 00 05 10", Then::Answer, "69 82"},
        {"transport key", "FF 82 00 00 06 FF FF FF FF FF FF", Then::Answer, "90 00"},
        {"opens sector 0", "FF 86 00 00 05 01 00 00 60 00", Then::Answer, "90 00"},
        {"block 0: identifier, check byte, SAK, ATQA", "FF B0 00 00 10", Then::Answer,
         "04 A1 B2 C3 D4 08 04 00 00 00 00 00 00 00 00 00 90 00"},
        {"power off", "00", Then::NoneYet},
        {"ends it as well", "FF B0 00 00 10", Then::Answer, "69 82"},
    });
    // The log keeps each APDU as vpcd sent it, and the control bytes as named events.
    EXPECT_TRUE(HasEntry(*server, "apdu FF CA 00 00 00"));
    EXPECT_TRUE(HasEntry(*server, "apdu FF 82 00 00 06 F6 E5 D4 C3 B2 A1"));
    EXPECT_TRUE(HasEntry(*server, "vpcd power on"));
    EXPECT_TRUE(HasEntry(*server, "vpcd reset"));
}

// Each refused APDU draws one status word and leaves the link open for the next step. The
// transport key is loaded midway, so the authenticate cases after it are refused for their own
// fields, not for a missing key. Le 2 is below the 4-byte identifier and draws 6C 04; Le 8 is
// above it, so the 4 bytes come with 62 82 instead of 90 00. Block 64 is out of range, since a 1K
// card's blocks run 0 to 63.
TEST(EmuVpcd, RefusedApdus)
{
    FakeVpcd vpcd;
    const auto server = StartCard(vpcd, kClassic1K);
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    RunSteps(vpcd, {
        {"class other than FF", "00 A4 04 00 00", Then::Answer, "6E 00"},
        {"unknown instruction", "FF 88 00 04 60 00", Then::Answer, "6D 00"},
        {"shorter than a header", "FF CA 00", Then::Answer, "67 00"},
        {"get data without Le", "FF CA 00 00", Then::Answer, "67 00"},
        {"get data of the ATS", "FF CA 01 00 00", Then::Answer, "6A 81"},
        {"Le below the identifier", "FF CA 00 00 02", Then::Answer, "6C 04"},
        {"Le above the identifier", "FF CA 00 00 08", Then::Answer, "04 A1 B2 C3 62 82"},
        {"load key with five bytes", "FF 82 00 00 05 01 02 03 04 05", Then::Answer, "67 00"},
        {"key number 32", "FF 82 00 20 06 FF FF FF FF FF FF", Then::Answer, "6A 86"},
        {"load the transport key", "FF 82 00 00 06 FF FF FF FF FF FF", Then::Answer, "90 00"},
        {"authenticate version 2", "FF 86 00 00 05 02 00 04 60 00", Then::Answer, "6A 80"},
        {"key type 62", "FF 86 00 00 05 01 00 04 62 00", Then::Answer, "6A 80"},
        {"authenticate with key number 32", "FF 86 00 00 05 01 00 04 60 20", Then::Answer, "6A 80"},
        {"authenticate with P1 set", "FF 86 01 00 05 01 00 04 60 00", Then::Answer, "6A 86"},
        {"block 64 of a 1K card", "FF 86 00 00 05 01 00 40 60 00", Then::Answer, "6A 82"},
        {"read block 64", "FF B0 00 40 10", Then::Answer, "6A 82"},
        {"read without Le", "FF B0 00 04", Then::Answer, "67 00"},
    });
}

// How each card type maps reads onto its memory, each case on a fresh link and card.
TEST(EmuVpcd, ReadsByCardType)
{
    struct Case {
        std::vector<std::string> card;
        std::vector<SStep> steps;
    };
    // The transport key, all FF, loaded first by each case that authenticates.
    const char* loadFF = "FF 82 00 00 06 FF FF FF FF FF FF";
    // Page cards read four 4-byte pages at a time and hold the identifier 04112233445566,
    // reversed, from page 0 on. A read from page 14 of a 16-page card takes pages 14, 15, 0 and 1,
    // while a read starting at page 16 is refused. On the 4K card sectors 0 to 31 hold four blocks
    // (0 to 127) and later ones sixteen, so sector 33 is 144 to 159 (hex 90 to 9F). On the card
    // with 20 blocks, block 20 (hex 14) is past its end.
    const Case cases[] = {
        {{"place \"Mifare UltraLight\" 04112233445566", "set page 4 A0A1A2A3", "set page 5 B0B1B2B3",
          "set page 6 C0C1C2C3", "set page 7 D0D1D2D3", "set page 15 F0F1F2F3"},
         {{"pages 4 to 7, no authentication", "FF B0 00 04 10", Then::Answer,
           "A0 A1 A2 A3 B0 B1 B2 B3 C0 C1 C2 C3 D0 D1 D2 D3 90 00"},
          {"page 0 starts with the identifier", "FF B0 00 00 04", Then::Answer, "66 55 44 33 90 00"},
          {"past page 15 wraps to page 0", "FF B0 00 0E 10", Then::Answer,
           "00 00 00 00 F0 F1 F2 F3 66 55 44 33 22 11 04 00 90 00"},
          {"page 16 does not exist", "FF B0 00 10 10", Then::Answer, "6A 82"},
          {"no Classic authentication", "FF 86 00 00 05 01 00 04 60 00", Then::Answer, "63 00"}}},
        {{"place \"Mifare UltraLight C\" 04112233445566", "set page 47 E0E1E2E3"},
         {{"the last four of 48 pages", "FF B0 00 2C 10", Then::Answer,
           "00 00 00 00 00 00 00 00 00 00 00 00 E0 E1 E2 E3 90 00"},
          {"page 48 does not exist", "FF B0 00 30 10", Then::Answer, "6A 82"}}},
        {{"place \"Mifare Classic 4K\" C3B2A104", "set keyb 33 B0B1B2B3B4B5"},
         {{"load", loadFF, Then::Answer, "90 00"},
          {"sector 33 starts at block 144", "FF 86 00 00 05 01 00 90 60 00", Then::Answer, "90 00"},
          {"its trailer is block 159", "FF B0 00 9F 10", Then::Answer,
           "00 00 00 00 00 00 FF 07 80 69 B0 B1 B2 B3 B4 B5 90 00"},
          {"block 143 is in sector 32", "FF B0 00 8F 10", Then::Answer, "69 82"}}},
        {{"place \"Mifare Mini\" C3B2A104"},
         {{"load", loadFF, Then::Answer, "90 00"},
          {"a Mini has 20 blocks", "FF 86 00 00 05 01 00 14 60 00", Then::Answer, "6A 82"}}},
        {{"place \"Mifare Plus 2K\" 04112233445566", "set sl 1", "set block 1 0102030405060708090A0B0C0D0E0F10"},
         {{"load", loadFF, Then::Answer, "90 00"},
          {"at SL1 a Plus authenticates like a Classic", "FF 86 00 00 05 01 00 00 60 00", Then::Answer, "90 00"},
          {"and reads like one", "FF B0 00 01 10", Then::Answer,
           "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 90 00"}}},
        {{"place \"Mifare Plus 2K\" 04112233445566"},
         {{"load", loadFF, Then::Answer, "90 00"},
          {"at SL3 it does not", "FF 86 00 00 05 01 00 00 60 00", Then::Answer, "63 00"},
          {"nor reads", "FF B0 00 01 10", Then::Answer, "6A 81"}}},
        {{"place \"Mifare DESFire\" 04112233445566"},
         {{"seven-byte identifier", "FF CA 00 00 00", Then::Answer, "66 55 44 33 22 11 04 90 00"},
          {"no Classic memory", "FF B0 00 04 10", Then::Answer, "6A 81"}}},
        {{"place \"Other smart card\" C3B2A104"},
         {{"identifier", "FF CA 00 00 00", Then::Answer, "04 A1 B2 C3 90 00"},
          {"no memory a reader reads", "FF B0 00 04 10", Then::Answer, "6A 81"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card.front());
        FakeVpcd vpcd;
        const auto server = StartCard(vpcd, c.card);
        ASSERT_TRUE(vpcd.Accept(kWaitMs));
        RunSteps(vpcd, c.steps);
    }
}

// Each fault, given after the 1K card is placed, changes how the card answers and for how long. sw
// and short act on one answer and sw 6300 2 on two, and pcscd's ATR request does not use up a
// fault's count. pull closes the link and leaves no card, and drop loses one answer but keeps the
// link. delay answers only after kQuietMs has passed, garbage adds bytes after the answer outside
// any frame, and silent answers nothing, not even the ATR.
TEST(EmuVpcd, Faults)
{
    struct Case {
        const char* fault;
        std::vector<SStep> steps;
        const char* status = nullptr; ///< "status" afterwards, when it matters
    };
    const char* uid = "04 A1 B2 C3 90 00";
    const char* getUid = "FF CA 00 00 00";
    // The ATR of the 1K card: the shared prefix and its tail from AtrOfEachCardType.
    const char* atr = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A";
    const Case cases[] = {
        {"sw 6A82",
         {{"pcscd's ATR request is not counted", "04", Then::Answer, atr},
          {"the status word alone", getUid, Then::Answer, "6A 82"},
          {"once", getUid, Then::Answer, uid}}},
        {"sw 6300 2",
         {{"first", getUid, Then::Answer, "63 00"},
          {"second", "FF B0 00 04 10", Then::Answer, "63 00"},
          {"then the card answers again", getUid, Then::Answer, uid}}},
        {"short",
         {{"one byte, no status word", getUid, Then::Answer, "04"}, {"once", getUid, Then::Answer, uid}}},
        {"pull",
         {{"ATR still answered", "04", Then::Answer, atr},
          {"the card leaves without answering", getUid, Then::Closed}},
         "ok model=\"Q-7 MF CCID\" mode=pcsc card=none faults=none"},
        {"drop",
         {{"pcscd's ATR request is not counted", "04", Then::Answer, atr},
          {"no answer", getUid, Then::Nothing},
          {"the link stays, the next one is answered", getUid, Then::Answer, uid}}},
        {"delay 800",
         {{"not yet", getUid, Then::Nothing}, {"late", nullptr, Then::Answer, uid}}},
        {"garbage 1 EEDD",
         {{"the answer", getUid, Then::Answer, uid}, {"then noise outside any frame", nullptr, Then::Raw, "EE DD"}}},
        {"silent on",
         {{"no ATR", "04", Then::Nothing}, {"no answer", getUid, Then::Nothing}},
         "ok model=\"Q-7 MF CCID\" mode=pcsc card=\"Mifare Classic 1K\" C3B2A104 faults=silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        FakeVpcd vpcd;
        const auto server = StartCard(vpcd, {"place \"Mifare Classic 1K\" C3B2A104", c.fault});
        ASSERT_TRUE(vpcd.Accept(kWaitMs));
        RunSteps(vpcd, c.steps);
        // status is compared only where the fault changes what it reports: no card after pull, and
        // the silent fault still set.
        if (c.status) {
            EXPECT_EQ(c.status, server->Execute("status"));
        }
    }
}

// A link to vpcd opens when a card the reader can sense is placed and closes when it goes. Any new
// link waits at least kAbsentGap.
TEST(EmuVpcd, PlaceAndRemoveConnectAndDisconnect)
{
    FakeVpcd vpcd;
    const auto server = StartCard(vpcd, {});
    EXPECT_FALSE(vpcd.Accept(kQuietMs)) << "no card, no connection";
    ASSERT_EQ("ok", server->Execute("place \"Em-Marine\" 01047BB26E"));
    EXPECT_FALSE(vpcd.Accept(kQuietMs)) << "a 125 kHz card is not in the field of a 13.56 MHz reader";

    ASSERT_EQ("ok", server->Execute("place \"Mifare Classic 1K\" C3B2A104"));
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    RunSteps(vpcd, {{"the card placed", "FF CA 00 00 00", Then::Answer, "04 A1 B2 C3 90 00"}});

    // Taken before remove, so the measured gap is never shorter than the real one.
    const auto removed = Clock::now();
    ASSERT_EQ("ok", server->Execute("remove"));
    EXPECT_TRUE(vpcd.WaitClosed(kWaitMs));
    EXPECT_FALSE(vpcd.Accept(kQuietMs)) << "nothing comes back";

    // Too soon after the last card, pcscd might never see the reader empty.
    ASSERT_EQ("ok", server->Execute("place \"Mifare UltraLight\" 04112233445566"));
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    EXPECT_GE(Clock::now() - removed, CEmuVpcdTransport::kAbsentGap);
    RunSteps(vpcd, {{"the new card", "FF CA 00 00 00", Then::Answer, "66 55 44 33 22 11 04 90 00"}});

    // A card placed over another one replaces it: the old link closes, a new one opens.
    ASSERT_EQ("ok", server->Execute("place \"Mifare DESFire\" 04A0A1A2A3A4A5"));
    EXPECT_TRUE(vpcd.WaitClosed(kWaitMs));
    // Taken after the close was noticed, which may be a little after it happened; the 50 ms slack
    // allows for that.
    const auto replaced = Clock::now();
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    EXPECT_GE(Clock::now() - replaced, CEmuVpcdTransport::kAbsentGap - std::chrono::milliseconds(50));
    RunSteps(vpcd, {{"DESFire ATR", "04", Then::Answer, "3B 81 80 01 80 80"},
                    {"DESFire identifier", "FF CA 00 00 00", Then::Answer, "A5 A4 A3 A2 A1 A0 04 90 00"}});

    // A hang-up pulls the card and puts it back.
    ASSERT_EQ("ok", server->Execute("hangup"));
    EXPECT_TRUE(vpcd.WaitClosed(kWaitMs));
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    RunSteps(vpcd, {{"the same card again", "FF CA 00 00 00", Then::Answer, "A5 A4 A3 A2 A1 A0 04 90 00"}});
    // Four links opened: the 1K card, the page card, the replacement and the card back after the
    // hang-up. The 125 kHz card opened none.
    EXPECT_EQ(4u, CountEntries(*server, "card inserted: connected to vpcd at " + vpcd.Address()));
    EXPECT_EQ(2u, CountEntries(*server, "card left"));
    EXPECT_EQ(1u, CountEntries(*server, "hung up"));
}

// Nine rounds each send one control byte, 01, 00 and 02 in turn, which is never answered, then an
// ATR request, which always is. 00 goes out at rounds 1, 4 and 7, hence three power-off entries.
// The last read shows no answer to a control byte is waiting in the link.
TEST(EmuVpcd, KeepsAnsweringAtrRequests)
{
    FakeVpcd vpcd;
    const auto server = StartCard(vpcd, {"place \"Mifare UltraLight\" 04112233445566"});
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    const char* atr = "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68";
    const char* controls[] = {"01", "00", "02"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        RunSteps(vpcd, {{"a control, never answered", controls[i % 3], Then::NoneYet},
                        {"get ATR", "04", Then::Answer, atr}});
        // Now and then at pcscd's own pace, so that an idle link is seen to stay.
        if (i % 3 == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(440));
    }
    RunSteps(vpcd, {{"nothing stray before the next answer", "FF CA 00 00 00", Then::Answer,
                     "66 55 44 33 22 11 04 90 00"}});
    EXPECT_EQ(9u, CountEntries(*server, "vpcd get ATR"));
    EXPECT_EQ(3u, CountEntries(*server, "vpcd power off"));
}

TEST(EmuVpcd, WaitsForVpcdAndComesBackAfterIt)
{
    // A FakeVpcd opened and closed at once gives a port that is free as the scope ends, for the
    // card to try with nothing listening.
    uint16_t port = 0;
    {
        FakeVpcd probe;
        port = probe.Port();
    }
    // Nobody listens on the port yet: the card keeps trying.
    auto server = std::make_unique<CReaderEmuServer>(VpcdOptions("127.0.0.1:" + std::to_string(port)));
    server->Start();
    ASSERT_EQ("ok", server->Execute("place \"Mifare Classic 1K\" C3B2A104"));
    ASSERT_TRUE(server->WaitForRequest([](const SEmuRequest& r) { return r.text.find("not reachable") != std::string::npos; },
                                       kWaitMs));
    // Two retry periods make at least one more failed attempt happen, so a single not-reachable
    // entry shows it is logged once.
    std::this_thread::sleep_for(CEmuVpcdTransport::kRetry * 2);
    FakeVpcd vpcd(port);
    ASSERT_TRUE(vpcd.Listening()) << "port " << port << " was taken in between";
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    EXPECT_EQ(1u, CountEntries(*server, "not reachable")) << "said once, not at every attempt";
    RunSteps(vpcd, {{"connected", "FF CA 00 00 00", Then::Answer, "04 A1 B2 C3 90 00"}});

    // pcscd stopped: the card waits on the reader and connects to the next vpcd.
    vpcd.Disconnect();
    // After the link drops the card connects again, and is accepted on the same port.
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    RunSteps(vpcd, {{"again", "FF CA 00 00 00", Then::Answer, "04 A1 B2 C3 90 00"}});
    EXPECT_EQ(1u, CountEntries(*server, "vpcd closed the link"));
}

// Address and PortName both give the vpcd address when the card links to vpcd. Every options set
// below throws std::invalid_argument from the constructor. The PC/SC model named together with
// vpcd at an IPv6 host in brackets is accepted.
TEST(EmuVpcd, ServerOptions)
{
    FakeVpcd vpcd;
    {
        CReaderEmuServer server(VpcdOptions(vpcd.Address()));
        EXPECT_EQ(vpcd.Address(), server.Address());
        EXPECT_EQ(vpcd.Address(), server.PortName());
    }
    struct Case {
        const char* what;
        SEmuServerOptions options;
    };
    std::vector<Case> cases;
    // Each case starts from options that are accepted and changes one thing, so the throw comes
    // from that change.
    auto add = [&](const char* what, auto change) {
        SEmuServerOptions o = VpcdOptions(vpcd.Address());
        change(o);
        cases.push_back({what, o});
    };
    add("a serial model", [](SEmuServerOptions& o) { o.reader.model = "Q-7 RD_ALL"; });
    add("a TCP port as well", [](SEmuServerOptions& o) { o.tcp = true; });
    add("no port", [](SEmuServerOptions& o) { o.vpcd = "127.0.0.1"; });
    add("port 0", [](SEmuServerOptions& o) { o.vpcd = "127.0.0.1:0"; });
    add("port beyond 65535", [](SEmuServerOptions& o) { o.vpcd = "127.0.0.1:65536"; });
    add("no host", [](SEmuServerOptions& o) { o.vpcd = ":35963"; });
    add("the PC/SC model without vpcd", [](SEmuServerOptions& o) {
        o.vpcd.clear();
        o.reader.model = "Q-7 MF CCID";
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(CReaderEmuServer server(c.options), std::invalid_argument);
    }
    SEmuServerOptions named = VpcdOptions("[::1]:" + std::to_string(vpcd.Port()));
    named.reader.model = "Q-7 MF CCID";
    EXPECT_NO_THROW(CReaderEmuServer server(named)) << "the model may be named; IPv6 in brackets";
}
