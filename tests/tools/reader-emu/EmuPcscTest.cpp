// The PC/SC card's pieces without a link: vpcd framing, ATRs from an ATS, the card type no
// serial reader sees, keys shared with the Mifare frame, and the PC/SC faults' commands.
#include <stdexcept>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CEmuApdu.h"
#include "CEmuMifare.h"
#include "CReaderEmu.h"
#include "EmuCardFile.h"
#include "EmuPcsc.h"
#include "EmuTestKit.h"
#include "EmuVpcd.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;

namespace {


// Only the model is set; every other field keeps the value SEmuConfig gives it by default.
CReaderEmu MakeReader(const std::string& model)
{
    SEmuConfig c;
    c.model = model;
    return CReaderEmu(c);
}

} // namespace

// Each vpcd message gets a two-byte big-endian length in front: 00 01 for one byte, 00 00 for an
// empty message, 01 2C for 300. So 65536 bytes cannot be framed and throws length_error.
TEST(EmuVpcdFrame, MessagesSurviveAnyCut)
{
    // Get ATR, an APDU, an empty message, and an APDU of 300 bytes (two-byte length 01 2C).
    Bytes big(300, 0x5A);
    const std::vector<Bytes> messages = {{0x04}, H("FF CA 00 00 00"), {}, big};
    Bytes stream;
    for (const Bytes& m : messages) {
        const Bytes wire = Vpcd_Encode(m);
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    EXPECT_BYTES_EQ(H("00 01 04 00 05 FF CA 00 00 00 00 00 01 2C"), Bytes(stream.begin(), stream.begin() + 14));
    // The stream is cut at every position, including 0 and the full length. Anything before the
    // cut comes out whole, and a partial message must stay in the buffer until the rest arrives.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes in(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<Bytes> got;
        Bytes m;
        // An empty message is taken as a message, so the loop has to go on past it to reach the
        // 300-byte one.
        while (Vpcd_TakeMessage(in, m))
            got.push_back(m);
        in.insert(in.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        while (Vpcd_TakeMessage(in, m))
            got.push_back(m);
        ASSERT_EQ(messages.size(), got.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_BYTES_EQ(messages[i], got[i]);
        // Nothing may be left over once all four messages are out.
        EXPECT_TRUE(in.empty());
    }
    EXPECT_THROW(Vpcd_Encode(Bytes(65536)), std::length_error);
}

TEST(EmuPcscAtr, HistoricalBytesOfTheAts)
{
    struct Case {
        const char* what;
        const char* ats;
        const char* atr;
    };
    // The ATR is 3B, then 0x80 plus the count of historical bytes, then 80 and 01, the historical
    // bytes, and an XOR check byte, e.g. 80^80^01 = 01 for "TL only". Interface bytes flagged in
    // the ATS format byte (75 flags TA, TB, TC) are skipped. The length byte TL limits which bytes
    // are read, and at most 15 historical bytes are kept.
    const Case cases[] = {
        {"TA, TB and TC, one historical byte", "06 75 77 81 02 80", "3B 81 80 01 80 80"},
        {"TL only", "01", "3B 80 80 01 01"},
        {"no interface bytes", "05 00 11 22 33", "3B 83 80 01 11 22 33 02"},
        {"TC alone", "05 40 02 11 22", "3B 82 80 01 11 22 30"},
        {"bytes beyond TL are not the card's", "04 00 11 22 33 44", "3B 82 80 01 11 22 30"},
        {"TL beyond the bytes there are", "09 00 11", "3B 81 80 01 11 11"},
        {"more than 15 historical bytes",
         "16 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14",
         "3B 8F 80 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0E"},
        {"no RATS answer: a storage card without a name", "none",
         "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 00 00 00 00 00 6B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SEmuCard card = MakeEmuCard(CT_MF_PROX, ParseUid("04112233"));
        SetEmuCardProperty(card, "ats", {c.ats});
        const Bytes atr = Pcsc_CardAtr(card);
        EXPECT_BYTES_EQ(H(c.atr), atr);
        // Every built ATR must also pass the program's own check with a result of 0.
        EXPECT_EQ(0, Pcsc_AtrCheck(atr.data(), atr.size()));
    }
}

TEST(EmuPcscCard, OtherSmartCardInFilesAndOnReaders)
{
    // This type needs its ATR given explicitly; in JSON the hex may contain spaces.
    const char* text = "type \"Other smart card\"\nuid C3B2A104\natr \"3B 88 80 01 00 00 00 00 00 00 00 00 09\"\n";
    const char* json = R"({"type": "Other smart card", "uid": "C3B2A104", "atr": "3B8880010000000000000000 09"})";
    for (const char* source : {text, json}) {
        SCOPED_TRACE(source);
        const SEmuCard card = ParseEmuCard(source);
        EXPECT_TRUE(card.IsOtherSmartCard());
        EXPECT_EQ("Other smart card", EmuCardTypeName(card));
        EXPECT_BYTES_EQ(H("3B 88 80 01 00 00 00 00 00 00 00 00 09"), Pcsc_CardAtr(card));
    }
    // Each must throw: a five-byte identifier for this type, an atr of 34 bytes on a Classic card,
    // and a type name that is not known.
    for (const std::string& bad : std::vector<std::string>{
             "type \"Other smart card\"\nuid 0102030405\n",
             "type \"Mifare Classic 1K\"\nuid C3B2A104\natr 3B" + std::string(66, '0') + "\n",
             "type \"Other card\"\nuid C3B2A104\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseEmuCard(bad), std::invalid_argument);
    }

    struct Case {
        const char* model;
        const char* card;
        bool seen;
    };
    const Case cases[] = {
        {"Q-7 MF CCID", "\"Other smart card\" C3B2A104", true},
        {"Q-7 MF CCID", "\"Mifare Classic 1K\" C3B2A104", true},
        {"Q-7 MF CCID", "\"Em-Marine\" 01047BB26E", false},
        {"Q-7 MF CCID", "Temic 0102030405060708", false},
    };
    // The CCID model sees the two 13.56 MHz cards but not Em-Marine or Temic. place answers ok
    // either way, and CardInField stays 0 when the card is not seen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        CReaderEmu reader = MakeReader(c.model);
        EXPECT_EQ(0u, reader.CardInField());
        ASSERT_EQ("ok", reader.Execute(std::string("place ") + c.card, CReaderEmu::Clock::now()));
        EXPECT_EQ(c.seen, reader.CardInField() != 0);
    }

    // A text reader reports whatever lies on it, except a card it has no line for.
    CReaderEmu text7 = MakeReader("Q-7 RD_ALL");
    const auto now = CReaderEmu::Clock::now();
    ASSERT_EQ("ok", text7.Execute("place \"Other smart card\" C3B2A104", now));
    EXPECT_EQ("ok model=\"Q-7 RD_ALL\" mode=text rate=9600 card=\"Other smart card\" C3B2A104 faults=none",
              text7.Execute("status", now));
    // The text reader's read command ("r\r") at 9600 baud answers "No card" for this type, even
    // though status lists the card.
    text7.Input(reinterpret_cast<const uint8_t*>("r\r"), 2, 9600, now);
    Bytes out, chunk;
    // Output may arrive in several chunks, so TakeOutput is called until it returns false.
    while (text7.TakeOutput(now, chunk))
        out.insert(out.end(), chunk.begin(), chunk.end());
    EXPECT_EQ("No card\r\n", std::string(out.begin(), out.end()));
}

TEST(EmuPcscCard, NewCardEveryPlacement)
{
    // CardInField returns a nonzero number tied to the insertion: a "set" command keeps it,
    // placing the card again changes it, and remove brings it back to 0.
    CReaderEmu reader = MakeReader("Q-7 MF CCID");
    const auto now = CReaderEmu::Clock::now();
    ASSERT_EQ("ok", reader.Execute("place \"Mifare Classic 1K\" C3B2A104", now));
    const unsigned first = reader.CardInField();
    ASSERT_EQ("ok", reader.Execute("set sak 09", now));
    EXPECT_EQ(first, reader.CardInField()) << "a changed card is the same card";
    ASSERT_EQ("ok", reader.Execute("place \"Mifare Classic 1K\" C3B2A104", now));
    EXPECT_NE(first, reader.CardInField()) << "the same card placed again is a new insertion";
    ASSERT_EQ("ok", reader.Execute("remove", now));
    EXPECT_EQ(0u, reader.CardInField());
}

// The program's key value goes least significant byte first on both kinds of reader, so one
// card file key must open the card on both, and the byte-reversed value on neither.
TEST(EmuPcscCard, SameKeyOnMifareFrameAndPcsc)
{
    const SEmuCard card = ParseEmuCard("type \"Mifare Classic 1K\"\nuid C3B2A104\nkeya 1 A1B2C3D4E5F6\n");
    struct Case {
        uint64_t programKey;
        bool opens;
    };
    for (const Case& c : {Case{0xA1B2C3D4E5F6ull, true}, Case{0xF6E5D4C3B2A1ull, false}}) {
        SCOPED_TRACE(c.programKey);
        Bytes keyBytes;
        // The program's key is turned into bytes least significant first, the same order the
        // Mifare frame uses.
        for (int i = 0; i < 6; ++i)
            keyBytes.push_back(static_cast<uint8_t>(c.programKey >> (8 * i)));

        SEmuCard onFrame = card;
        CEmuMifare frame;
        // The card must be selected before the frame's authentication.
        ASSERT_EQ(0x55, frame.Execute(0x45, {0x00}, &onFrame).status);
        Bytes auth{0x02, 4};
        auth.insert(auth.end(), keyBytes.begin(), keyBytes.end());
        EXPECT_EQ(c.opens ? 0x55 : 0x08, frame.Execute(0x50, auth, &onFrame).status);

        CEmuApdu pcsc;
        // FF 82 loads the six key bytes and FF 86 authenticates block 4 with key type 60 using the
        // loaded key. 90 00 means accepted and 63 00 means refused.
        Bytes load = H("FF 82 00 00 06");
        load.insert(load.end(), keyBytes.begin(), keyBytes.end());
        EXPECT_BYTES_EQ(H("90 00"), pcsc.Execute(load, card));
        EXPECT_BYTES_EQ(c.opens ? H("90 00") : H("63 00"), pcsc.Execute(H("FF 86 00 00 05 01 00 04 60 00"), card));
    }
}

TEST(EmuPcscCard, FaultCommands)
{
    struct Case {
        const char* model;
        const char* command;
        const char* reply;
    };
    // Only the CCID model accepts sw, short and pull; the other models answer with the error text.
    // The status word must be exactly four hex digits.
    const Case cases[] = {
        {"Q-7 MF CCID", "sw 6A82 2", "ok"},
        {"Q-7 MF CCID", "sw 6A8", "error: a status word has four hex digits: 6A8"},
        {"Q-7 MF CCID", "sw", "error: \"sw\" needs the status word, four hex digits"},
        {"Q-7 MF CCID", "sw 6Z82", "error: not hexadecimal: 6Z82"},
        {"Q-7 MF CCID", "short 3", "ok"},
        {"Q-7 MF CCID", "pull", "ok"},
        {"Q-7 MF CCID", "slot 31 A1B2C3D4E5F6", "ok"},
        {"Q-7 USB MF", "sw 6A82", "error: \"sw\" is a fault of the card behind a PC/SC reader (--vpcd)"},
        {"Q-7 RD_ALL", "short", "error: \"short\" is a fault of the card behind a PC/SC reader (--vpcd)"},
        {"KP-2400", "pull", "error: \"pull\" is a fault of the card behind a PC/SC reader (--vpcd)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.command);
        CReaderEmu reader = MakeReader(c.model);
        EXPECT_EQ(c.reply, reader.Execute(c.command, CReaderEmu::Clock::now()));
    }
    CReaderEmu reader = MakeReader("Q-7 MF CCID");
    const auto now = CReaderEmu::Clock::now();
    // The faults are given in one order, but status lists them as drop, sw, short, pull. A fault
    // given with no count shows a count of 1.
    for (const char* command : {"sw 6A82 2", "short 3", "pull", "drop"})
        ASSERT_EQ("ok", reader.Execute(command, now));
    EXPECT_EQ("ok model=\"Q-7 MF CCID\" mode=pcsc card=none faults=drop 1, sw 6A82 2, short 3, pull 1",
              reader.Execute("status", now));
}
