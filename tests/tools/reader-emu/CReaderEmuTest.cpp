// Whole sessions against the reader engine, byte for byte, with a clock the test moves.
#include <random>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CReaderEmu.h"
#include "EmuTestKit.h"
#include "EmuText.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {


// A request frame as the program sends it, built by hand from the frame layout.
Bytes MifRequest(uint8_t seq, uint8_t cmd, const Bytes& data)
{
    // The frame is start byte 0x02, sequence, total length, command, data, then a 16-bit sum of
    // every earlier byte. The length counts the whole frame: four header bytes, the data and two
    // sum bytes, hence data size + 6. For seq 0x01, cmd 0x2F, data {0x01, 0x80}: the length is 8,
    // the sum is 02+01+08+2F+01+80 = 0xB9, and the last two bytes are B9 00.
    Bytes f{0x02, seq, static_cast<uint8_t>(data.size() + 6), cmd};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : f)
        sum += b;
    // The sum goes out low byte first; the mask and shift keep only 16 bits of it.
    f.push_back(static_cast<uint8_t>(sum & 0xFF));
    f.push_back(static_cast<uint8_t>(sum >> 8 & 0xFF));
    return f;
}

// The tests drive the emulator with their own clock: `now` is passed to every input, output and
// command call and only moves when a test adds to it, so timeouts, delays and gaps are exact.
class ReaderEmuTest : public testing::Test {
protected:
    // Serial 7 and version 1.8.0 are what the expected info texts below contain. A baud of 0
    // leaves the start rate to the model: the KP-2400 test relies on it starting at 115200.
    void Make(const std::string& model, unsigned baud = 0)
    {
        SEmuConfig c;
        c.model = model;
        c.serial = 7;
        c.version = "1.8.0";
        c.baud = baud;
        // emplace destroys any earlier emulator first, so one test can run several models in turn.
        emu.emplace(c);
    }
    // The rate is the one the bytes claim to be sent at; the emulator compares it with its own
    // line rate, and 0 counts as matching.
    void Feed(const Bytes& b, unsigned baud) { emu->Input(b.data(), b.size(), baud, now); }
    // Everything due now, as one byte string.
    Bytes Out()
    {
        Bytes all, chunk;
        // TakeOutput hands back one chunk at a time and only what is due by `now`; delayed or
        // split output stays queued for a later call.
        while (emu->TakeOutput(now, chunk))
            all.insert(all.end(), chunk.begin(), chunk.end());
        return all;
    }
    std::string Cmd(const std::string& line) { return emu->Execute(line, now); }
    // The response to one request: status and data checked through a hand-built frame.
    void ExpectMif(uint8_t seq, uint8_t cmd, const Bytes& data, unsigned baud, uint8_t status, const Bytes& reply)
    {
        Feed(MifRequest(seq, cmd, data), baud);
        // An answer frame has one more byte than a request, the status after the command, so its
        // length is reply size + 7; an empty reply gives a 7-byte frame.
        Bytes expect{0x02, seq, static_cast<uint8_t>(reply.size() + 7), cmd, status};
        expect.insert(expect.end(), reply.begin(), reply.end());
        unsigned sum = 0;
        for (uint8_t b : expect)
            sum += b;
        expect.push_back(static_cast<uint8_t>(sum & 0xFF));
        expect.push_back(static_cast<uint8_t>(sum >> 8 & 0xFF));
        // Out drains all that is due, so any extra byte, a second frame included, fails the
        // comparison.
        EXPECT_BYTES_EQ(expect, Out());
    }

    // Held in an optional so each test builds it with its own configuration through Make.
    std::optional<CReaderEmu> emu;
    // Starts at the real time but is never read again from the system clock.
    CReaderEmu::Clock::time_point now = CReaderEmu::Clock::now();
};

TEST_F(ReaderEmuTest, RejectsBadConfiguration)
{
    SEmuConfig c;
    c.model = "Q-7 Nothing";
    EXPECT_THROW(CReaderEmu{c}, std::invalid_argument);
    c.model = "Q-7 RD_ALL";
    // Each string breaks the build date in a single way: not a date at all, a bad month name, a
    // trailing character, a scrambled month.
    for (const char* build : {"yesterday", "Nox 16 2010 12:00:00", "Nov 16 2010 12:00:00x", "ovN 16 2010 12:00:00"}) {
        SCOPED_TRACE(build);
        c.build = build;
        EXPECT_THROW(CReaderEmu{c}, std::invalid_argument);
    }
    // A leap day in a leap year is accepted.
    c.build = "Feb 29 2024 23:59:59";
    EXPECT_NO_THROW(CReaderEmu{c});
}

TEST_F(ReaderEmuTest, TextReaderReportsCardsAndAnswersRequests)
{
    Make("Q-7 RD_ALL");
    Feed(B("i"), 9600);
    // With no build set, the info answer carries the build date that other tests also expect.
    EXPECT_BYTES_EQ(B("Q-7 RD_ALL\r\nS/N: 7 [0301]\r\nSoftware version: 1.8.0\r\nBuild Nov 16 2010 12:00:00\r\n"), Out());
    // In text mode a placed card is reported unasked.
    EXPECT_EQ("ok", Cmd("place \"Em-Marine\" 01047BB26E"));
    EXPECT_BYTES_EQ(B("Em-Marine[0104] 123,45678\r\n"), Out());
    // "r" followed by CR asks again for the current card and gets the same line.
    Feed(B("r\r"), 9600);
    EXPECT_BYTES_EQ(B("Em-Marine[0104] 123,45678\r\n"), Out());
    Feed(B("~\r"), 9600);
    EXPECT_TRUE(Out().empty()) << "the tilde line is ignored";
    EXPECT_EQ("ok", Cmd("remove"));
    EXPECT_BYTES_EQ(B("No card\r\n"), Out());
    Feed(B("r\r"), 9600);
    EXPECT_BYTES_EQ(B("No card\r\n"), Out());
    // A second remove with no card gives no "No card" line.
    EXPECT_EQ("ok", Cmd("remove"));
    EXPECT_TRUE(Out().empty()) << "nothing to take away";
    // The result is a single error line, so the leading LF does not count as a line of its own.
    Feed(B("\nx\r"), 9600);
    EXPECT_BYTES_EQ(B("err unknown command\r\n"), Out());
}

TEST_F(ReaderEmuTest, ConfiguredCardLineOfTheQ7Base)
{
    Make("Q-7 Base");
    // The texts the program sends to a Q-7 Base, with backslash letters for CR and LF.
    Feed(B("tFMTDALLAS[%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X] 000,00000\\r\\n\r"), 9600);
    // Each setting is acknowledged with "ok" and CR LF.
    EXPECT_BYTES_EQ(B("ok\r\n"), Out());
    // With b7 down to b0, the line shows the identifier in the order it was written in the place
    // command.
    Feed(B("tARGb7 b6 b5 b4 b3 b2 b1 b0\r"), 9600);
    EXPECT_BYTES_EQ(B("ok\r\n"), Out());
    Feed(B("hNOCNo card here\\r\\n\r"), 9600);
    EXPECT_BYTES_EQ(B("ok\r\n"), Out());
    EXPECT_EQ("ok", Cmd("place Dallas 0000000012345601"));
    EXPECT_BYTES_EQ(B("DALLAS[0000000012345601] 000,00000\r\n"), Out());
    EXPECT_EQ("ok", Cmd("remove"));
    EXPECT_BYTES_EQ(B("No card here\r\n"), Out());

    // Three values for eight %.2X fields: the next card gives no line, and the reason goes to the
    // request log as a note.
    Feed(B("tARGb0 b1 b2\r"), 9600);
    EXPECT_BYTES_EQ(B("ok\r\n"), Out());
    EXPECT_EQ("ok", Cmd("place Dallas 0000000012345601"));
    EXPECT_TRUE(Out().empty()) << "a format with too few values gives no line";
    const std::vector<SEmuRequest>& log = emu->Requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(SEmuRequest::Kind::Note, log.back().kind);
}

TEST_F(ReaderEmuTest, MifareReaderSwitchesModeAndSpeed)
{
    Make("Q-7 USB MFI");
    Feed(B("i"), 9600);
    EXPECT_FALSE(Out().empty());
    // The line writes the identifier from its first byte on, the command from its last.
    EXPECT_EQ("ok", Cmd("place \"Mifare Classic 1K\" C3B2A104"));
    EXPECT_BYTES_EQ(B("Mifare[04A1B2C3] 1K\r\n"), Out()) << "text mode still reports cards";

    // Binary mode at speed index 4: the answer still at 9600, then 115200.
    ExpectMif(0x01, 0x2F, {0x01, 0x04}, 9600, 0x55, {});
    // The switch takes effect as soon as the answer is queued.
    EXPECT_TRUE(emu->BinaryMode());
    EXPECT_EQ(115200u, emu->LineRate());
    // The same request at the old rate is not understood and gets no answer.
    Feed(MifRequest(0x02, 0x45, {0x00}), 9600);
    EXPECT_TRUE(Out().empty()) << "9600 is no longer understood";
    // The last four bytes of the poll answer carry the identifier in the order the text line shows
    // it.
    ExpectMif(0x03, 0x45, {0x00}, 115200, 0x55, {0x04, 0x00, 0x08, 0x04, 0xA1, 0xB2, 0xC3});
    EXPECT_EQ("ok", Cmd("remove"));
    EXPECT_TRUE(Out().empty()) << "binary mode is polled, not reported";
    // With the card gone the same poll is answered with status 0x09 and no data.
    ExpectMif(0x04, 0x45, {0x00}, 115200, 0x09, {});
    ExpectMif(0x05, 0x2F, {0x01, 0x80}, 115200, 0x55, {});
    EXPECT_EQ(115200u, emu->LineRate()) << "0x80 keeps the speed";

    // The program's farewell: text mode, out-of-table index.
    ExpectMif(0x06, 0x2F, {0x00, 0x08}, 115200, 0x55, {});
    EXPECT_FALSE(emu->BinaryMode());
    EXPECT_EQ(9600u, emu->LineRate());
    // Even the farewell frame is recorded in the request log, with its command and its data.
    bool logged = false;
    for (const SEmuRequest& r : emu->Requests())
        logged |= r.kind == SEmuRequest::Kind::Mifare && r.cmd == 0x2F && r.data == Bytes{0x00, 0x08};
    EXPECT_TRUE(logged);
    Feed(B("i"), 9600);
    EXPECT_FALSE(Out().empty());
}

TEST_F(ReaderEmuTest, RefusesTheWrongRateSoTheProgramFallsBack)
{
    // Started at 115200, so a request at 9600 is ignored, and the note logged for it names both
    // rates.
    Make("Q-7 USB MF", 115200);
    Feed(B("i"), 9600);
    EXPECT_TRUE(Out().empty());
    ASSERT_FALSE(emu->Requests().empty());
    EXPECT_EQ("note ignored 1 byte(s) sent at 9600 bit/s (reader at 115200 bit/s)", emu->Requests().back().Describe());
    // "~" and CR come first, as the program sends them before retrying "i".
    Feed(B("~\r"), 115200);
    Feed(B("i"), 115200);
    EXPECT_FALSE(Out().empty());
    Feed(B("i"), 0);
    EXPECT_FALSE(Out().empty()) << "an unknown rate is taken as matching";
    // With the speed check off, the rate of the input no longer matters.
    EXPECT_EQ("ok", Cmd("speedcheck off"));
    Feed(B("i"), 9600);
    EXPECT_FALSE(Out().empty());
}

TEST_F(ReaderEmuTest, BinaryModeTimesOutToTextMode)
{
    Make("KP-Q-7MF");
    // On this model speed index 2 gives 38400.
    ExpectMif(0x01, 0x2F, {0x01, 0x02}, 9600, 0x55, {});
    EXPECT_EQ(38400u, emu->LineRate());
    // Once binary mode is on, a timer is pending and NextDue reports when it falls due.
    ASSERT_TRUE(emu->NextDue().has_value());
    // One millisecond short of the timeout the reader is still in binary mode; at the timeout
    // exactly it returns to text mode at 9600.
    now += CReaderEmu::kBinaryIdleTimeout - 1ms;
    emu->Tick(now);
    EXPECT_TRUE(emu->BinaryMode());
    now += 1ms;
    emu->Tick(now);
    EXPECT_FALSE(emu->BinaryMode());
    EXPECT_EQ(9600u, emu->LineRate());
}

TEST_F(ReaderEmuTest, StalledFrameIsDropped)
{
    Make("Q-7 USB MF");
    // A start byte and a length of 200 would otherwise swallow the next 197 bytes.
    Feed({0x02, 0x01, 0xC8}, 9600);
    // At exactly kFrameGap the frame is still open, so the "i" is taken as part of it.
    now += CReaderEmu::kFrameGap;
    Feed(B("i"), 9600);
    EXPECT_TRUE(Out().empty()) << "still within the frame";
    // More than kFrameGap after the last byte fed, the stalled frame is dropped, and "i" is read
    // as a text request again.
    now += CReaderEmu::kFrameGap + 1ms;
    Feed(B("i"), 9600);
    EXPECT_FALSE(Out().empty());
}

TEST_F(ReaderEmuTest, PowerCycleStartsOverInTextMode)
{
    Make("Lattice-VI (NFC K Net)", 19200);
    ExpectMif(0x01, 0x2F, {0x01, 0x04}, 19200, 0x55, {});
    // A half frame at the new rate is left behind, so the test can show that the power cycle
    // discards it.
    Feed({0x02, 0x02}, 115200);
    emu->PowerCycle();
    EXPECT_FALSE(emu->BinaryMode());
    EXPECT_EQ(19200u, emu->LineRate()) << "the rate it was started at";
    Feed(B("i"), 19200);
    const Bytes info = Out();
    ASSERT_FALSE(info.empty());
    // The info answer starts with the model name, so an 'L' first means no bytes from the half
    // frame came before it.
    EXPECT_EQ('L', info.front()) << "no half frame left over";
}

TEST_F(ReaderEmuTest, NoiseDoesNotWedgeAnyModel)
{
    std::size_t count = 0;
    // EmuModels returns the model table and sets count to its length.
    const SEmuModel* models = EmuModels(count);
    for (std::size_t m = 0; m < count; ++m) {
        const std::string name = kRdModelNames[models[m].model];
        SCOPED_TRACE(name);
        Make(name);
        // A card of the reader's own protocol is placed, so card reports and answers are produced
        // while the noise comes in.
        ASSERT_EQ("ok", Cmd(models[m].protocol == EmuProtocol::Mifare ? "place \"Mifare Plus 4K\" 04112233445566"
                                                                       : "place Temic 0102030405060708"));
        Cmd("speedcheck off");
        // Seeded with the model index, so each model gets the same noise on every run.
        std::mt19937 random(static_cast<unsigned>(m));
        Bytes noise(4096);
        for (int round = 0; round < 16; ++round) {
            for (uint8_t& b : noise)
                b = static_cast<uint8_t>(random());
            Feed(noise, 0);
            // Output caused by the noise is thrown away; only the answer to the final "i" is
            // checked.
            Out();
        }
        // What the program does after a failed info request: wait, "~" CR, "i".
        now += CReaderEmu::kFrameGap + 1ms;
        Feed(B("~\r"), 0);
        Feed(B("i"), 0);
        const Bytes out = Out();
        const std::string info = Ascii_InfoAnswer(models[m], 7, "1.8.0", "Nov 16 2010 12:00:00");
        // Only the tail is compared, since a card report or the answer to a noise frame may still
        // come before the info text.
        ASSERT_GE(out.size(), info.size());
        EXPECT_EQ(info, std::string(out.end() - static_cast<std::ptrdiff_t>(info.size()), out.end()));
    }
}

TEST_F(ReaderEmuTest, Kp24Reader)
{
    Make("KP-2400");
    Feed(B("i"), 9600);
    // A KP-2400 ignores input sent at 9600.
    EXPECT_TRUE(Out().empty()) << "the KP-2400 starts at 115200";
    Feed(B("i"), 115200);
    EXPECT_FALSE(Out().empty());
    // "~" and CR are sent before the binary requests, as the program does after an info request.
    Feed(B("~\r"), 115200);
    struct Case {
        const char* name;
        const char* command;
        Bytes request;
        Bytes answer;
    };
    // Each frame here ends in 0xC0, and the byte before that is a checksum that makes the sum of
    // the bytes before 0xC0 end in 00: 61+0B+64+03 = 0xD3, so the checksum is 0x2D.
    const Bytes read{0x61, 0x0B, 0x64, 0x03, 0x2D, 0xC0};
    // The cases run in order on one emulator: "Temic with Em-Marine" adds an Em-Marine code to the
    // Temic card placed before it, and the Mifare card then replaces that card.
    const Case cases[] = {
        {"indication", nullptr, {0x02, 0x01, 0x00, 0xFD, 0xC0}, {0x02, 0xAA, 0x54, 0xC0}},
        // 61 + 01 + 00 = 0x62 -> 9E
        {"empty field", nullptr, read, {0x61, 0x01, 0x00, 0x9E, 0xC0}},
        // 61 + 01 + 20 + 6E + B2 + 7B + 04 + 01 = 0x222 -> DE
        {"Em-Marine", "place \"Em-Marine\" 01047BB26E", read,
         {0x61, 0x01, 0x20, 0x6E, 0xB2, 0x7B, 0x04, 0x01, 0xDE, 0xC0}},
        // 61 + AA + 00 + 01..08 = 0x12F -> D1
        {"Temic", "place Temic 0807060504030201", read,
         {0x61, 0xAA, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xD1, 0xC0}},
        // 61 + AA + 20 + 01..08 + 6E + B2 + 7B + 04 + 01 = 0x14F + 0x1A0 = 0x2EF -> 11
        {"Temic with Em-Marine", "set em 01047BB26E", read,
         {0x61, 0xAA, 0x20, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x6E, 0xB2, 0x7B, 0x04, 0x01, 0x11, 0xC0}},
        {"a Mifare card is not seen", "place \"Mifare Classic 1K\" 04A1B2C3", read, {0x61, 0x01, 0x00, 0x9E, 0xC0}},
        {"bad checksum gets no answer", nullptr, {0x61, 0x0B, 0x64, 0x03, 0x2E, 0xC0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The operator command runs before the request, so the answer reflects it.
        if (c.command) {
            ASSERT_EQ("ok", Cmd(c.command));
        }
        Feed(c.request, 115200);
        EXPECT_BYTES_EQ(c.answer, Out());
    }
}

TEST_F(ReaderEmuTest, Faults)
{
    Make("Q-7 RD_ALL");
    // A fault-free info answer, kept as the expected output for the checks below.
    const Bytes info = [&] {
        Feed(B("i"), 9600);
        return Out();
    }();

    // "drop 2" swallows the next two requests; the third is answered normally.
    EXPECT_EQ("ok", Cmd("drop 2"));
    Feed(B("i"), 9600);
    Feed(B("i"), 9600);
    EXPECT_TRUE(Out().empty());
    Feed(B("i"), 9600);
    EXPECT_BYTES_EQ(info, Out());

    // "delay 500" holds answers back 500 ms, and the "r" answer is queued behind the info answer.
    EXPECT_EQ("ok", Cmd("delay 500"));
    Feed(B("i"), 9600);
    Feed(B("r\r"), 9600);
    EXPECT_TRUE(Out().empty());
    // At 499 ms nothing is due yet; at 500 ms both answers come out in the order they were asked
    // for.
    now += 499ms;
    EXPECT_TRUE(Out().empty());
    now += 1ms;
    Bytes expect = info;
    const Bytes noCard = B("No card\r\n");
    expect.insert(expect.end(), noCard.begin(), noCard.end());
    EXPECT_BYTES_EQ(expect, Out()) << "a later answer never overtakes a delayed one";

    // "split" hands the next answer out in two chunks: the first is size / 2 bytes, the rest
    // follows kSplitGap later; for an odd size of 93 that is 46, then 47.
    EXPECT_EQ("ok", Cmd("split"));
    Feed(B("i"), 9600);
    Bytes chunk;
    ASSERT_TRUE(emu->TakeOutput(now, chunk));
    EXPECT_EQ(info.size() / 2, chunk.size());
    EXPECT_FALSE(emu->TakeOutput(now, chunk));
    now += CReaderEmu::kSplitGap;
    ASSERT_TRUE(emu->TakeOutput(now, chunk));
    EXPECT_EQ(info.size() - info.size() / 2, chunk.size());

    // The bytes 01 02 follow the next answer.
    EXPECT_EQ("ok", Cmd("garbage 1 0102"));
    Feed(B("r\r"), 9600);
    EXPECT_BYTES_EQ(B("No card\r\n\x01\x02"), Out());

    // While silent, both the info answer and the card report are withheld, and none of them comes
    // out later.
    EXPECT_EQ("ok", Cmd("silent on"));
    Feed(B("i"), 9600);
    EXPECT_EQ("ok", Cmd("place \"Em-Marine\" 01047BB26E"));
    EXPECT_TRUE(Out().empty());
    EXPECT_EQ("ok", Cmd("silent off"));

    // TakeHangup reports a pending hangup once and then clears it.
    EXPECT_FALSE(emu->TakeHangup());
    EXPECT_EQ("ok", Cmd("hangup"));
    EXPECT_TRUE(emu->TakeHangup());
    EXPECT_FALSE(emu->TakeHangup());

    // "clear" removes pending faults, the "drop 3" just set included, so the next request is
    // answered.
    EXPECT_EQ("ok", Cmd("drop 3"));
    EXPECT_EQ("ok", Cmd("clear"));
    Feed(B("i"), 9600);
    EXPECT_BYTES_EQ(info, Out());
}

TEST_F(ReaderEmuTest, CorruptedChecksum)
{
    Make("Lattice III Net");
    EXPECT_EQ("ok", Cmd("corrupt 1"));
    Feed(B("i"), 9600);
    // A text answer has no checksum, so it arrives as usual.
    EXPECT_FALSE(Out().empty()) << "text has no checksum to corrupt";
    Feed(MifRequest(0x01, 0x2F, {0x01, 0x80}), 9600);
    const Bytes bad = Out();
    // An empty reply gives a 7-byte frame, with the sum in bytes 5 and 6.
    ASSERT_EQ(7u, bad.size());
    // 02+01+07+2F+55 = 0x8E
    EXPECT_FALSE(bad[5] == 0x8E && bad[6] == 0x00);
    // "corrupt 1" spoils a single answer: the next one carries a correct sum.
    ExpectMif(0x02, 0x2F, {0x01, 0x80}, 9600, 0x55, {});
}

TEST_F(ReaderEmuTest, IgnoredFramesAreLostUntilTheCountRunsOut)
{
    Make("Lattice III Net");
    EXPECT_EQ("ok", Cmd("ignore 2F 2"));
    // status lists pending faults, so the ignore count can be read back.
    EXPECT_NE(std::string::npos, Cmd("status").find("faults=ignore 2F 2")) << Cmd("status");
    // Another command passes untouched; the ignored one neither answers nor changes the mode.
    ExpectMif(0x01, 0x24, {0x00}, 9600, 0x55, {});
    // Both frames count against the ignore count of 2; the third 0x2F frame gets through.
    for (uint8_t seq : {0x02, 0x03}) {
        Feed(MifRequest(seq, 0x2F, {0x01, 0x80}), 9600);
        EXPECT_TRUE(Out().empty()) << int(seq);
    }
    // An ignored request does not switch modes.
    EXPECT_NE(std::string::npos, Cmd("status").find("mode=text")) << Cmd("status");
    ExpectMif(0x03, 0x2F, {0x01, 0x80}, 9600, 0x55, {});
    EXPECT_NE(std::string::npos, Cmd("status").find("mode=binary")) << Cmd("status");
    // rfind with position 0 only matches at the start, so each reply must begin with "error: ".
    for (const char* bad : {"ignore", "ignore 5", "ignore 2F x"})
        EXPECT_EQ(0u, Cmd(bad).rfind("error: ", 0)) << bad;
}

TEST_F(ReaderEmuTest, Commands)
{
    Make("Q-7 USB MF");
    struct Case {
        const char* line;
        const char* reply;
    };
    // The cases share one emulator and run in order: "set sak" fails because no card is placed
    // yet, the card placed later lets the "set" commands be checked against it, and status reports
    // that card and the "drop 2" fault.
    const Case cases[] = {
        {"", "ok"},
        {"place \"Em-Marine\"", "error: \"place\" takes 2 value(s)"},
        {"place Nothing 1234", "error: unknown card type \"Nothing\""},
        {"place \"Mifare Classic 1K\" 04A1B2", "error: an identifier of 3 bytes does not fit a card of type \"Mifare Classic 1K\""},
        {"place \"Mifare Classic 1K\" 04A1B2CX", "error: not a hexadecimal identifier: 04A1B2CX"},
        {"place \"Mifare Classic 1K", "error: unclosed quote"},
        {"set sak 20", "error: there is no card on the reader"},
        {"slot 32 FFFFFFFFFFFF", "error: expected a number up to 31: 32"},
        {"aesslot 1 00", "error: an AES key has 16 bytes"},
        {"baud 0", "error: the line rate cannot be 0"},
        {"iso maybe", "error: \"iso\" takes on or off"},
        {"delay", "error: \"delay\" needs the delay in ms"},
        {"frobnicate", "error: unknown command \"frobnicate\" (see --help)"},
        {"place \"Mifare Classic 1K\" 04A1B2C3", "ok"},
        {"set keya 16 FFFFFFFFFFFF", "error: the card has 16 sectors"},
        {"set block 1 00", "error: a block of this card holds 16 bytes"},
        {"set colour red", "error: unknown card property \"colour\""},
        {"drop 2", "ok"},
        {"status", "ok model=\"Q-7 USB MF\" mode=text rate=9600 card=\"Mifare Classic 1K\" 04A1B2C3 faults=drop 2"},
        {"quit", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.reply, Cmd(c.line));
    }
    // "quit" answers "ok" and leaves a flag for the caller; the emulator itself carries on.
    EXPECT_TRUE(emu->QuitRequested());
}

} // namespace
