/*
 * Checks the MIF framing functions against fixed tables of cases: request encoding, response
 * decoding, searching the input stream, status mapping and the lookup of card types from ATQA and
 * SAK. Mif_EncodeRequest builds a frame. Mif_FindResponse drops noise and answers to other
 * sequence numbers from a growing input buffer and reports the length of the awaited frame.
 * Mif_DecodeResponse splits that frame into sequence, status and data, and Mif_MapStatus turns the
 * status byte into a MyStatus for each operation. Each stage is tested on its own, and one test
 * follows the find-then-decode path for a frame that arrives byte by byte.
 */
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/protocol/MifFrame.h"

using Bytes = std::vector<uint8_t>;

namespace {

// One encoder case: sequence, command and data go in and the whole expected frame comes out; an
// empty data vector stands for a call without data.
struct MifEncodeCase {
    const char* name;
    unsigned char seq;
    MifCmd cmd;
    Bytes data;
    Bytes expected;
};

TEST(MifFrame, EncodesRequests)
{
    // Each expected frame is start byte 0x02, sequence, total frame length, command and data,
    // followed by the 16-bit sum of all the bytes before it, low byte first. For halt,
    // 0x02+0x01+0x06+0x43 = 0x4C gives 4C 00. In the third case the sum is 0x575, so the high byte
    // is 05.
    const MifEncodeCase cases[] = {
        {"halt, no data", 1, MIF_HALT, {}, {0x02, 0x01, 0x06, 0x43, 0x4C, 0x00}},
        {"ras with one byte", 0x10, MIF_RAS, {0x00}, {0x02, 0x10, 0x07, 0x45, 0x00, 0x5E, 0x00}},
        {"checksum carries into its high byte", 0xFF, MIF_ISO_MP4, {0xFF, 0xFF, 0xFF, 0xFF},
         {0x02, 0xFF, 0x0A, 0x6E, 0xFF, 0xFF, 0xFF, 0xFF, 0x75, 0x05}},
        {"set ascii mode", 3, MIF_SET_ASCII_MODE, {0x01, 0x80}, {0x02, 0x03, 0x08, 0x2F, 0x01, 0x80, 0xBD, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This holds more bytes than the shorter expected frames, so a result appended to it, or
        // one that overwrote only its start, would fail the comparison.
        Bytes out{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55}; // old content must go
        // Empty data goes in as a null pointer with length 0.
        Mif_EncodeRequest(c.seq, c.cmd, c.data.empty() ? nullptr : c.data.data(), static_cast<int>(c.data.size()),
                          &out);
        EXPECT_BYTES_EQ(c.expected, out);
    }
}

TEST(MifFrame, EncodeLimitsDataToWhatTheLengthByteCanCount)
{
    // The largest data the encoder accepts fills a 255-byte frame: kMifMaxData bytes plus six
    // bytes of framing, with a length byte of 0xFF.
    const Bytes data(kMifMaxData, 0x01);
    Bytes out;
    Mif_EncodeRequest(1, MIF_ISO_MP4, data.data(), kMifMaxData, &out);
    ASSERT_EQ(255u, out.size());
    EXPECT_EQ(0xFF, out[2]);

    // One byte more would need a length of 256, and a negative count has no meaning; both must
    // throw MY_BAD_PARAMS instead of producing a frame.
    for (int len : {kMifMaxData + 1, -1}) {
        SCOPED_TRACE(len);
        try {
            Mif_EncodeRequest(1, MIF_ISO_MP4, data.data(), len, &out);
            ADD_FAILURE() << "no exception";
        } catch (const CMyException& e) {
            EXPECT_EQ(MY_BAD_PARAMS, e.status());
        }
    }
}

// One decoder case; seq, status and data are checked only when ok is expected.
struct MifDecodeCase {
    const char* name;
    Bytes frame;
    bool ok;
    unsigned char seq;
    unsigned char status;
    Bytes data;
};

TEST(MifFrame, DecodesResponses)
{
    // A response is 0x02, sequence, total length, echoed command, status and data, followed by the
    // same low-first sum used for requests: 0x02+0x05+0x08+0x45+0x55+0xAA = 0x153 gives 53 01. The
    // length byte must equal the frame size exactly. An echoed command of 0x23 is accepted with
    // any checksum.
    const MifDecodeCase cases[] = {
        {"one data byte", {0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53, 0x01}, true, 0x05, 0x55, {0xAA}},
        {"no data", {0x02, 0x07, 0x07, 0x43, 0x09, 0x5C, 0x00}, true, 0x07, 0x09, {}},
        {"echo 0x23 skips the checksum", {0x02, 0x01, 0x09, 0x23, 0x55, 0x01, 0x02, 0xDE, 0xAD}, true, 0x01, 0x55,
         {0x01, 0x02}},
        {"checksum low byte wrong", {0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x5C, 0x01}, false, 0, 0, {}},
        {"checksum high byte wrong", {0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53, 0x00}, false, 0, 0, {}},
        {"wrong start byte", {0x03, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x5C, 0x01}, false, 0, 0, {}},
        {"length byte larger than the frame", {0x02, 0x05, 0x09, 0x45, 0x55, 0xAA, 0x5C, 0x01}, false, 0, 0, {}},
        {"length byte smaller than the frame", {0x02, 0x05, 0x07, 0x45, 0x55, 0xAA, 0x5A, 0x01}, false, 0, 0, {}},
        {"truncated below the minimum", {0x02, 0x05, 0x06, 0x45, 0x55, 0x00}, false, 0, 0, {}},
        {"empty", {}, false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char seq = 0, status = 0;
        // The buffer starts non-empty, so the no-data case shows that the decoder clears data
        // instead of leaving the old byte there.
        Bytes data{0x99};
        const bool ok = Mif_DecodeResponse(c.frame.data(), static_cast<int>(c.frame.size()), &seq, &status, &data);
        ASSERT_EQ(c.ok, ok);
        if (ok) {
            EXPECT_EQ(c.seq, seq);
            EXPECT_EQ(c.status, status);
            EXPECT_BYTES_EQ(c.data, data);
        }
    }
}

struct FindCase {
    const char* name;
    Bytes in;
    unsigned char seq;
    bool found;
    std::size_t frameLen;
    Bytes left; ///< what the buffer holds afterwards
};

TEST(MifFrame, FindsTheResponseInTheInputStream)
{
    const Bytes reply{0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53, 0x01};
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Frames with another sequence number are skipped whole by their length byte. A length of 0
    // cannot move the search forward, so only one byte is dropped. Bytes before a start byte are
    // discarded, and an incomplete frame is kept from its start byte onward to wait for more
    // input.
    const FindCase cases[] = {
        {"exactly the frame", reply, 0x05, true, 8, reply},
        {"noise before the start byte is dropped", cat({0xFF, 0x00, 0x41}, reply), 0x05, true, 8, reply},
        // Nothing before a start byte can become part of a frame; keeping it would let a device
        // that never sends one grow the buffer and every search of it.
        {"no start byte leaves nothing", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, 0x05, false, 0, {}},
        {"a megabyte of noise leaves nothing", Bytes(1 << 20, 0x41), 0x05, false, 0, {}},
        {"noise after skipped answers leaves nothing", cat({0x02, 0x04, 0x07, 0x45, 0x09, 0x5B, 0x00}, Bytes(300, 0x41)),
         0x05, false, 0, {}},
        {"fewer than six bytes wait", {0x00, 0x02, 0x05, 0x08, 0x45}, 0x05, false, 0, {0x02, 0x05, 0x08, 0x45}},
        {"fewer than the length byte says wait", {0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53}, 0x05, false, 0,
         {0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53}},
        {"a late answer to another request is skipped whole",
         cat({0x02, 0x04, 0x07, 0x45, 0x09, 0x5B, 0x00}, reply), 0x05, true, 8, reply},
        {"a length byte of 0 skips one byte", cat({0x02, 0x04, 0x00, 0x00, 0x00, 0x00}, reply), 0x05, true, 8, reply},
        {"stray bytes behind the response are not part of it", cat(reply, {0x02, 0x41}), 0x05, true, 8,
         cat(reply, {0x02, 0x41})},
        {"skipping can leave too little", {0x02, 0x04, 0x07, 0x45, 0x09, 0x5B, 0x00, 0x02, 0x05}, 0x05, false, 0,
         {0x02, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = c.in;
        std::size_t len = 0;
        // The search changes the buffer in place, so it gets a copy, and what remains is compared
        // afterwards.
        ASSERT_EQ(c.found, Mif_FindResponse(in, c.seq, &len));
        if (c.found) {
            EXPECT_EQ(c.frameLen, len);
        }
        EXPECT_BYTES_EQ(c.left, in);
    }
}

TEST(MifFrame, InputLeftWaitingIsAtMostOneFrame)
{
    // Late answers to other requests, thousands of them, then the start of the one awaited.
    const Bytes late{0x02, 0x04, 0x07, 0x45, 0x09, 0x5B, 0x00};
    Bytes in;
    for (int i = 0; i < 20000; ++i)
        in.insert(in.end(), late.begin(), late.end());
    // This frame claims 0xFF bytes but only seven are present; after the 20000 skipped answers, it
    // must be all that is left.
    const Bytes partial{0x02, 0x05, 0xFF, 0x45, 0x55, 0x00, 0x00};
    in.insert(in.end(), partial.begin(), partial.end());
    std::size_t len = 0;
    EXPECT_FALSE(Mif_FindResponse(in, 0x05, &len));
    EXPECT_BYTES_EQ(partial, in);
    // Whatever arrives, what waits is the start of one frame at most.
    for (int i = 0; i < 1000; ++i) {
        // Arbitrary bytes (i*37 cut to eight bits), which include start bytes and length bytes of
        // every size.
        in.push_back(static_cast<unsigned char>(i * 37));
        if (Mif_FindResponse(in, 0x05, &len))
            in.clear(); // as the exchange does with a frame found
        // A length byte counts at most 255 bytes, so keeping no more than one pending frame start
        // holds the buffer to that size whatever arrives.
        ASSERT_LE(in.size(), 255u);
    }
}

TEST(MifFrame, ResponseArrivingInPiecesDecodesOnceComplete)
{
    // One noise byte, the eight-byte frame, then a CR LF that the search must not need.
    const Bytes wire{0x13, 0x02, 0x05, 0x08, 0x45, 0x55, 0xAA, 0x53, 0x01, 0x0D, 0x0A};
    Bytes in;
    std::size_t len = 0;
    std::size_t fed = 0;
    // A byte is fed only while the search fails, so fed ends at the number of bytes needed: the
    // noise byte plus eight frame bytes gives 9.
    while (fed < wire.size() && !Mif_FindResponse(in, 0x05, &len))
        in.push_back(wire[fed++]);
    ASSERT_EQ(9u, fed) << "found before the last byte of the frame arrived";
    unsigned char seq = 0, status = 0;
    Bytes data;
    // The noise byte has been dropped, so the frame now starts at in[0], and len bytes of it
    // decode.
    ASSERT_TRUE(Mif_DecodeResponse(in.data(), static_cast<int>(len), &seq, &status, &data));
    EXPECT_EQ(0x55, status);
    EXPECT_BYTES_EQ(Bytes{0xAA}, data);
}

struct StatusCase {
    MifOp op;
    unsigned char status;
    std::size_t replyLen;
    MyStatus expected;
};

TEST(MifFrame, MapsStatusBytesPerOperation)
{
    // The same status byte means different things for different operations: 0x09 is a device error
    // for MO_SIGN, a card failure for MO_HALT and no card for MO_RAS. A 0x55 status also needs a
    // reply of the expected length (1 byte for MO_SIGN, 3 for MO_RAS, 16 for MO_READ16), or the
    // result is MY_BAD_RESPONSE.
    const StatusCase cases[] = {
        {MO_SIGN, 0x55, 1, MY_OK},
        {MO_SIGN, 0x55, 0, MY_BAD_RESPONSE},
        {MO_SIGN, 0x09, 0, MY_DEVICE_ERROR},
        {MO_RESET1356, 0x55, 0, MY_OK},
        {MO_POWER_OFF, 0x01, 0, MY_DEVICE_ERROR},
        {MO_SET_ASCII_MODE, 0x09, 0, MY_DEVICE_ERROR},
        {MO_HALT, 0x09, 0, MY_CARD_FAILURE},
        {MO_HALT, 0x05, 0, MY_DEVICE_ERROR},
        {MO_RAS, 0x55, 3, MY_OK},
        {MO_RAS, 0x55, 2, MY_BAD_RESPONSE},
        {MO_RAS, 0x09, 0, MY_NO_CARD},
        {MO_RAS, 0x06, 0, MY_DEVICE_ERROR},
        {MO_RR, 0x09, 0, MY_NO_CARD},
        {MO_RATS, 0x09, 0, MY_NO_CARD},
        {MO_RATS, 0x02, 0, MY_UNKNOWN_ERROR},
        {MO_RATS, 0x08, 0, MY_DEVICE_ERROR},
        {MO_AUTH, 0x55, 0, MY_OK},
        {MO_AUTH, 0x08, 0, MY_CARD_AUTH_ERROR},
        {MO_AUTH, 0x0D, 0, MY_BAD_MIFARE_ADDRESS},
        {MO_AUTH, 0x05, 0, MY_NO_CARD},
        {MO_AUTH, 0x09, 0, MY_DEVICE_ERROR},
        {MO_AUTH_BY_MASK, 0x55, 0, MY_BAD_RESPONSE},
        {MO_AUTH_BY_MASK, 0x55, 1, MY_OK},
        {MO_AUTH_BY_MASK, 0x0D, 0, MY_BAD_MIFARE_ADDRESS},
        {MO_READ16, 0x55, 15, MY_BAD_RESPONSE},
        {MO_READ16, 0x55, 16, MY_OK},
        {MO_READ16, 0x06, 0, MY_NO_CARD},
        {MO_READ16, 0x08, 0, MY_CARD_AUTH_ERROR},
        {MO_READ16, 0x09, 0, MY_DEVICE_ERROR},
        {MO_AUTH_PLUS, 0x0D, 0, MY_BAD_MIFARE_ADDRESS},
        {MO_AUTH_PLUS, 0x09, 0, MY_DEVICE_ERROR},
        {MO_AUTH_PLUS_BY_MASK, 0x09, 0, MY_NO_CARD},
        {MO_AUTH_PLUS_BY_MASK, 0x05, 0, MY_NO_CARD},
        {MO_AUTH_PLUS_BY_MASK, 0x08, 0, MY_CARD_AUTH_ERROR},
        {MO_AUTH_PLUS_BY_MASK, 0x0D, 0, MY_DEVICE_ERROR},
        {MO_AUTH_PLUS_BY_MASK, 0x55, 0, MY_BAD_RESPONSE},
        {MO_READ16_PLUS, 0x09, 0, MY_NO_CARD},
        {MO_READ16_PLUS, 0x06, 0, MY_DEVICE_ERROR},
        {MO_READ16_PLUS, 0x55, 16, MY_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " status 0x" << std::hex << int(c.status) << " reply "
                                        << std::dec << c.replyLen);
        EXPECT_EQ(c.expected, Mif_MapStatus(c.op, c.status, c.replyLen));
    }
    // The by-mask and plus operations have table rows of their own but send the commands named
    // here.
    EXPECT_EQ(MIF_AUTH, kMifOps[MO_AUTH_BY_MASK].cmd);
    EXPECT_EQ(MIF_AUTH_PLUS, kMifOps[MO_AUTH_PLUS_BY_MASK].cmd);
    EXPECT_EQ(MIF_READ16_PLUS, kMifOps[MO_READ16_PLUS].cmd);
}

struct AtqSakCase {
    unsigned char sak;
    unsigned short atqa;
    CardType type;
    MfPlusSL sl;
    unsigned int size;
};

TEST(MifFrame, TurnsAtqaAndSakIntoCardTypes)
{
    // SAK 0x20 alone does not decide the type: the ATQA chooses among DESFire, Plus 2K, Plus 4K
    // and Plus of unknown size. SAK 0x10 and 0x11 give security level 2, and unknown combinations
    // give CT_NONE.
    const AtqSakCase cases[] = {
        {0x08, 0x0004, CT_MF_CLASSIC_1K, MP_SL_NONE, 1024},
        {0x08, 0x0344, CT_MF_CLASSIC_1K, MP_SL_NONE, 1024},
        {0x28, 0x0004, CT_SMART_MX_1K, MP_SL_NONE, 1024},
        {0x09, 0x0004, CT_MF_MINI, MP_SL_NONE, 320},
        {0x00, 0x0044, CT_MF_ULTRALIGHT, MP_SL_NONE, 64},
        {0x20, 0x0344, CT_MF_DESFIRE, MP_SL_NONE, 0},
        {0x20, 0x0004, CT_MF_PLUS_2K, MP_SL_NONE, 2048},
        {0x20, 0x0044, CT_MF_PLUS_2K, MP_SL_NONE, 2048},
        {0x20, 0x0002, CT_MF_PLUS_4K, MP_SL_NONE, 4096},
        {0x20, 0x0042, CT_MF_PLUS_4K, MP_SL_NONE, 4096},
        {0x20, 0x0048, CT_MF_PLUS, MP_SL_NONE, 0},
        {0x10, 0x0004, CT_MF_PLUS_2K, MP_SL2, 2048},
        {0x11, 0x0004, CT_MF_PLUS_4K, MP_SL2, 4096},
        {0x18, 0x0002, CT_MF_CLASSIC_4K, MP_SL_NONE, 4096},
        {0x19, 0x0002, CT_MF_CLASSIC_2K, MP_SL_NONE, 2048},
        {0x38, 0x0002, CT_SMART_MX_4K, MP_SL_NONE, 4096},
        {0x0A, 0x0004, CT_NONE, MP_SL_NONE, 0},
        {0x12, 0x0004, CT_NONE, MP_SL_NONE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "sak 0x" << int(c.sak) << " atqa 0x" << c.atqa);
        // These seeds match no expected value, so every case, CT_NONE included, shows that sl and
        // size are written.
        MfPlusSL sl = MP_SL3;
        unsigned int size = 12345;
        EXPECT_EQ(c.type, MifAtqSakToCardType(c.sak, c.atqa, &sl, &size));
        EXPECT_EQ(c.sl, sl);
        EXPECT_EQ(c.size, size);
    }
}

} // namespace
