// The card commands of the Mifare frame with the statuses the protocol lists for them.
#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CEmuMifare.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;

namespace {

// The identifier is given in hex and turned into bytes by ParseUid before MakeEmuCard builds the
// card.
SEmuCard Card(CardType type, const char* uid)
{
    return MakeEmuCard(type, ParseUid(uid));
}

// The fixture holds one CEmuMifare and an optional card. Selection, halt and authentication live
// in mf and carry from one call to the next within a test. Run passes nullptr when no card is
// present.
class EmuMifareTest : public testing::Test {
protected:
    CEmuMifare::SAnswer Run(uint8_t cmd, const Bytes& data) { return mf.Execute(cmd, data, card ? &*card : nullptr); }
    uint8_t Status(uint8_t cmd, const Bytes& data) { return Run(cmd, data).status; }
    // Select sends 0x45 with 00 and Rats sends 0x48 with 00, each asserting 0x55. An ASSERT inside
    // a void helper only leaves the helper, not the test.
    void Select() { ASSERT_EQ(0x55, Status(0x45, {0x00})); }
    void Rats() { ASSERT_EQ(0x55, Status(0x48, {0x00})); }
    // Builds key type, block and six key bytes, least significant first: 0xA0A1A2A3A4A5 becomes A5
    // A4 A3 A2 A1 A0.
    static Bytes AuthKey(uint8_t keyType, uint8_t block, uint64_t key)
    {
        Bytes d{keyType, block};
        for (int i = 0; i < 6; ++i)
            d.push_back(static_cast<uint8_t>(key >> (8 * i)));
        return d;
    }
    // Builds 02, the key address low byte first (0x4008 becomes 08 40), then 16 copies of fill as
    // the key.
    static Bytes AuthPlus(uint16_t address, uint8_t fill)
    {
        Bytes d{0x02, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
        d.insert(d.end(), 16, fill);
        return d;
    }

    CEmuMifare mf;
    std::optional<SEmuCard> card;
};

TEST_F(EmuMifareTest, RequestAnticollisionSelect)
{
    // With no card, the request answers 0x09.
    EXPECT_EQ(0x09, Status(0x45, {0x00})) << "no card";
    card = Card(CT_MF_CLASSIC_1K, "04A1B2C3");
    const CEmuMifare::SAnswer a = Run(0x45, {0x00});
    ASSERT_EQ(0x55, a.status);
    // ATQA low byte first, SAK, then the identifier from its first byte.
    EXPECT_BYTES_EQ((Bytes{0x04, 0x00, 0x08, 0xC3, 0xB2, 0xA1, 0x04}), a.data);

    // After halt (0x43), a request with 00 gets no answer. 0x46 only succeeds when the first byte
    // has the 0x80 bit set and the identifier bytes match C3 B2 A1 04.
    EXPECT_EQ(0x55, Status(0x43, {}));
    EXPECT_EQ(0x09, Status(0x45, {0x00})) << "a halted card only wakes up";
    EXPECT_EQ(0x09, Status(0x46, {0x01, 0xC3, 0xB2, 0xA1, 0x04}));
    EXPECT_EQ(0x55, Status(0x46, {0x81, 0xC3, 0xB2, 0xA1, 0x04}));
    EXPECT_EQ(0x09, Status(0x46, {0x81, 0xC3, 0xB2, 0xA1, 0x05})) << "another identifier";
    // 0x23 resets the field. Afterwards a halt finds nothing selected, and a request with 0x80
    // reaches the card again.
    EXPECT_EQ(0x55, Status(0x23, {0x00, 0x0A, 0x00}));
    EXPECT_EQ(0x09, Status(0x43, {})) << "the field reset deselected the card";
    EXPECT_EQ(0x55, Status(0x45, {0x80}));

    card = Card(CT_EM_MARINE, "0104B26E7B");
    // ResetCardState clears the state left by the Classic card before the 125 kHz card is tried.
    mf.ResetCardState();
    EXPECT_EQ(0x09, Status(0x45, {0x00})) << "a 125 kHz card is not seen";
}

TEST_F(EmuMifareTest, Rats)
{
    card = Card(CT_MF_DESFIRE, "04112233445566");
    // RATS needs a selected card first, just as the other card commands do.
    EXPECT_EQ(0x09, Status(0x48, {0x00})) << "not selected";
    Select();
    const CEmuMifare::SAnswer a = Run(0x48, {0x00});
    ASSERT_EQ(0x55, a.status);
    EXPECT_BYTES_EQ((Bytes{0x06, 0x75, 0x77, 0x81, 0x02, 0x80}), a.data);

    card = Card(CT_MF_CLASSIC_1K, "04A1B2C3");
    Select();
    // A Classic card answers 0x09 to RATS and also loses its selection, so the next authentication
    // gets the same 0x05 an unselected card gets.
    EXPECT_EQ(0x09, Status(0x48, {0x00})) << "a Classic card has no ATS";
    EXPECT_EQ(0x05, Status(0x50, AuthKey(0x02, 4, 0xFFFFFFFFFFFF))) << "and dropped out of selection";

    // Card type is not checked yet at this point: with ISO 14443-4 turned off, even the Classic
    // card gets 0x02, not 0x09.
    mf.SetIsoOffered(false);
    Select();
    EXPECT_EQ(0x02, Status(0x48, {0x00})) << "reader without ISO 14443-4";
}

TEST_F(EmuMifareTest, ClassicAuthenticationAndRead)
{
    card = Card(CT_MF_CLASSIC_4K, "04A1B2C3");
    SetEmuCardProperty(*card, "keya", {"35", "A0A1A2A3A4A5"});
    SetEmuCardProperty(*card, "block", {"178", "00112233445566778899AABBCCDDEEFF"});
    // Before selection, authentication answers 0x05 but a read answers 0x06.
    EXPECT_EQ(0x05, Status(0x50, AuthKey(0x02, 176, 0xA0A1A2A3A4A5))) << "not selected";
    EXPECT_EQ(0x06, Status(0x51, {178})) << "not selected";
    Select();
    EXPECT_EQ(0x08, Status(0x51, {178})) << "not authenticated";
    // Key A of sector 35 was changed, so the default key now fails with 0x08; key B (type 03)
    // keeps the default.
    EXPECT_EQ(0x08, Status(0x50, AuthKey(0x02, 176, 0xFFFFFFFFFFFF)));
    EXPECT_EQ(0x55, Status(0x50, AuthKey(0x03, 176, 0xFFFFFFFFFFFF))) << "key B of sector 35";
    // Sector 35 starts at block 128 + 3 * 16 = 176; block 2 of it is 178.
    ASSERT_EQ(0x55, Status(0x50, AuthKey(0x02, 176, 0xA0A1A2A3A4A5)));
    const CEmuMifare::SAnswer a = Run(0x51, {178});
    ASSERT_EQ(0x55, a.status);
    EXPECT_BYTES_EQ((Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}),
                    a.data);
    // Block 4 is in sector 1; authentication covers only sector 35.
    EXPECT_EQ(0x08, Status(0x51, {4})) << "another sector";

    // Block 191 = 176 + 15 is the trailer of sector 35. It reads back with six zero bytes where
    // key A is, followed by the stored bytes.
    const CEmuMifare::SAnswer trailer = Run(0x51, {191});
    ASSERT_EQ(0x55, trailer.status);
    EXPECT_BYTES_EQ((Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), trailer.data)
        << "key A never reads back";
}

TEST_F(EmuMifareTest, ClassicSizeProbe)
{
    // Authentication of blocks 64 and 145 tells 1K, 2K and 4K apart.
    struct Case {
        CardType type;
        uint8_t block64, block145;
    };
    // The key is wrong everywhere, so 0x08 means the block exists but refuses the key and 0x0D
    // means the block is past the card's end. The Mini answers like a 1K for both blocks.
    const Case cases[] = {
        {CT_MF_CLASSIC_1K, 0x0D, 0x0D},
        {CT_MF_CLASSIC_2K, 0x08, 0x0D},
        {CT_MF_CLASSIC_4K, 0x08, 0x08},
        {CT_MF_MINI, 0x0D, 0x0D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kCardTypeNames[c.type]);
        card = Card(c.type, "04A1B2C3");
        Select();
        EXPECT_EQ(c.block64, Status(0x50, AuthKey(0x02, 64, 0x123456789ABC)));
        EXPECT_EQ(c.block145, Status(0x50, AuthKey(0x02, 145, 0x123456789ABC)));
    }
}

TEST_F(EmuMifareTest, AuthenticationByKeyMemory)
{
    card = Card(CT_MF_CLASSIC_1K, "04A1B2C3");
    SetEmuCardProperty(*card, "keyb", {"1", "B0B1B2B3B4B5"});
    mf.SetClassicSlot(7, 0xB0B1B2B3B4B5ull);
    Select();
    // Key types 00 and 01 pick the key from key memory rather than taking it in the request. The
    // data is a 32-bit slot mask, low byte first, then two zero bytes.
    auto byMask = [](uint8_t keyType, uint8_t block, uint32_t mask) {
        return Bytes{keyType, block, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                     static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24), 0x00, 0x00};
    };
    CEmuMifare::SAnswer a = Run(0x50, byMask(0x01, 4, 1u << 7));
    ASSERT_EQ(0x55, a.status);
    // Slot 7 holds sector 1's key B, so the answer is 7 + 1 = 8.
    EXPECT_BYTES_EQ(Bytes{8}, a.data) << "slot number plus one";
    // With slot 7 masked out, no slot left in the mask holds B0B1B2B3B4B5.
    EXPECT_EQ(0x08, Status(0x50, byMask(0x01, 4, ~(1u << 7)))) << "slot 7 not in the mask";
    // With every slot allowed, key A matches slot 0 and the answer is 0 + 1.
    a = Run(0x50, byMask(0x00, 4, 0xFFFFFFFF));
    ASSERT_EQ(0x55, a.status) << "key A is still the transport key of slot 0";
    EXPECT_BYTES_EQ(Bytes{1}, a.data);
}

TEST_F(EmuMifareTest, UltraLightReadsFourPagesAndWraps)
{
    card = Card(CT_MF_ULTRALIGHT, "04112233445566");
    for (int page = 0; page < 16; ++page) {
        char hex[9];
        // Each page is filled with its own number, e.g. page 4 becomes "04040404".
        std::snprintf(hex, sizeof(hex), "%.2X%.2X%.2X%.2X", page, page, page, page);
        SetEmuCardProperty(*card, "page", {std::to_string(page), hex});
    }
    Select();
    // One read returns 16 bytes, four pages starting at the one asked for.
    CEmuMifare::SAnswer a = Run(0x51, {4});
    ASSERT_EQ(0x55, a.status);
    EXPECT_BYTES_EQ((Bytes{4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7}), a.data);
    // Reading from page 14 wraps past page 15 to pages 0 and 1; page 16 itself is refused.
    a = Run(0x51, {14});
    ASSERT_EQ(0x55, a.status);
    EXPECT_BYTES_EQ((Bytes{14, 14, 14, 14, 15, 15, 15, 15, 0, 0, 0, 0, 1, 1, 1, 1}), a.data);
    EXPECT_EQ(0x08, Status(0x51, {16}));
    EXPECT_EQ(0x05, Status(0x50, AuthKey(0x02, 4, 0xFFFFFFFFFFFF))) << "no Classic sectors";
    EXPECT_EQ(0x09, Status(0x6E, {0x01, 0x60})) << "an UltraLight has no get version";
}

TEST_F(EmuMifareTest, PlusLevel3)
{
    card = Card(CT_MF_PLUS_2K, "04112233445566");
    // Key address 0x4008 is key A of sector 4 (0x4000 + 2 × 4). Block 17 lies in sector 4, which
    // covers blocks 16 to 19.
    SetEmuCardProperty(*card, "aeskey", {"4008", "00CF3BA3E3CC6CC2887CA4115725F521"});
    SetEmuCardProperty(*card, "block", {"17", "0F0E0D0C0B0A09080706050403020100"});
    Select();
    // Plus authentication is refused until RATS, and the Classic 0x50 command is refused too.
    EXPECT_EQ(0x05, Status(0x60, AuthPlus(0x4008, 0xFF))) << "not in ISO 14443-4";
    EXPECT_EQ(0x05, Status(0x50, AuthKey(0x02, 4, 0xFFFFFFFFFFFF))) << "no Classic commands at SL3";
    Rats();
    // Only the version bytes at indexes 2, 4, 5 and 6 are checked, so the answer must be at least
    // eight bytes long.
    const CEmuMifare::SAnswer version = Run(0x6E, {0x01, 0x60});
    ASSERT_EQ(0x55, version.status);
    ASSERT_GE(version.data.size(), 8u);
    EXPECT_EQ(0x02, version.data[2]) << "Mifare Plus";
    EXPECT_EQ(0x00, version.data[4]);
    EXPECT_EQ(0x11, version.data[5]) << "EV1";
    EXPECT_EQ(0x16, version.data[6]) << "2K";
    // The size probe: 0x403E exists on a 2K (sector 31), 0x4040 (sector 32) only on a 4K.
    EXPECT_EQ(0x08, Status(0x60, AuthPlus(0x403E, 0x11)));
    // Here as well, 0x08 means a key that exists but does not match and 0x0D means a key address
    // past this card's end.
    EXPECT_EQ(0x0D, Status(0x60, AuthPlus(0x4040, 0x11)));
    EXPECT_EQ(0x08, Status(0x61, {0x00, 17, 0x00, 0x01})) << "not authenticated";
    // The real key: address 08 40, then bytes 00 to 0F as set by the aeskey property.
    Bytes key{0x02, 0x08, 0x40};
    for (uint8_t i = 0; i < 16; ++i)
        key.push_back(i);
    ASSERT_EQ(0x55, Status(0x60, key)) << "sector 4 key A";
    const CEmuMifare::SAnswer a = Run(0x61, {0x02, 17, 0x00, 0x01});
    ASSERT_EQ(0x55, a.status);
    EXPECT_EQ(0x0F, a.data.at(0));
    // Block 21 belongs to sector 5, which was not authenticated.
    EXPECT_EQ(0x08, Status(0x61, {0x02, 21, 0x00, 0x01})) << "sector 5";

    // Key memory form: 00, address 0x400A (sector 5 key A), a slot mask allowing only slot 0, then
    // two zero bytes; the answer 1 means slot 0.
    const Bytes byMask{0x00, 0x0A, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    const CEmuMifare::SAnswer m = Run(0x60, byMask);
    ASSERT_EQ(0x55, m.status) << "sector 5 keeps the default key of slot 0";
    EXPECT_BYTES_EQ(Bytes{1}, m.data);
}

TEST_F(EmuMifareTest, SecurityLevelProbes)
{
    // Write-perso answers 00 90 only at SL0; deselect answers 00 90 only at SL3.
    struct Case {
        const char* level;
        uint8_t perso;
        Bytes persoData;
        uint8_t deselect;
    };
    const Case cases[] = {
        {"0", 0x55, {0x00, 0x90}, 0x09},
        {"1", 0x55, {0x0B}, 0x09},
        {"3", 0x55, {0x0B}, 0x55},
    };
    // The same write-perso request is used at every level. A fresh card is built on each pass, so
    // nothing written at one level carries into the next.
    Bytes perso{0x13, 0xA8, 0x00, 0x90};
    perso.insert(perso.end(), 16, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        card = Card(CT_MF_PLUS_4K, "04112233445566");
        SetEmuCardProperty(*card, "sl", {c.level});
        Select();
        Rats();
        const CEmuMifare::SAnswer a = Run(0x6E, perso);
        EXPECT_EQ(c.perso, a.status);
        EXPECT_BYTES_EQ(c.persoData, a.data);
        EXPECT_EQ(c.deselect, Status(0x6E, {0x01, 0x48}));
    }
    card = Card(CT_MF_CLASSIC_1K, "04A1B2C3");
    Select();
    // The Classic card gets 0x09 for the Plus-only command.
    EXPECT_EQ(0x09, Status(0x6E, perso)) << "not a Plus";
}

TEST_F(EmuMifareTest, MalformedRequests)
{
    // The card is never selected here, so 0x01 must come before any check of selection or card
    // type. Too-short data and the unknown command 0x99 both get it.
    card = Card(CT_MF_CLASSIC_1K, "04A1B2C3");
    const struct {
        uint8_t cmd;
        Bytes data;
    } cases[] = {{0x20, {0x01}}, {0x45, {}}, {0x50, {0x02, 4}}, {0x51, {}}, {0x60, {0x02}}, {0x61, {0x00}}, {0x99, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(0x01, Status(c.cmd, c.data));
    }
    // With two bytes, 0x20 succeeds without any selection and returns a single byte.
    const CEmuMifare::SAnswer sign = Run(0x20, {0xBE, 0x01});
    EXPECT_EQ(0x55, sign.status);
    EXPECT_EQ(1u, sign.data.size());
}

} // namespace
