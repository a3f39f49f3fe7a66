/*
 * Tests the KP24 frame codec. A request is the command byte, the data and a checksum, with 0xC0
 * and 0xDB in data or checksum stuffed and 0xC0 ending the frame. A response carries a command, a
 * result byte and data; decoding unstuffs, checks the sum and splits the parts, and
 * Kp24_FindResponse locates a frame's end in the port input. The round-trip test ties encoder and
 * decoder together.
 */
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/protocol/Kp24Frame.h"

using Bytes = std::vector<uint8_t>;

namespace {

struct EncodeCase {
    const char* name;
    Kp24Cmd cmd;
    Bytes data;
    Bytes expected;
};

TEST(Kp24Frame, EncodesRequests)
{
    // The checksum makes all unstuffed bytes add to zero modulo 256: 0x02 + 0x01 + 0x00 = 0x03, so
    // the checksum is 0x100 - 0x03 = 0xFD; with 0xC0 in the data the sum is 0xC2 and the checksum
    // 0x3E. 0xC0 is sent as 0xDB 0x01 and 0xDB as 0xDB 0xDD.
    const EncodeCase cases[] = {
        {"indication", KP24_INDICATION, {0x01, 0x00}, {0x02, 0x01, 0x00, 0xFD, 0xC0}},
        {"read card", KP24_READ_CARD, {0x0B, 0x64, 0x03}, {0x61, 0x0B, 0x64, 0x03, 0x2D, 0xC0}},
        {"END in the data", KP24_INDICATION, {0xC0, 0x00}, {0x02, 0xDB, 0x01, 0x00, 0x3E, 0xC0}},
        {"ESC in the data", KP24_INDICATION, {0xDB, 0x00}, {0x02, 0xDB, 0xDD, 0x00, 0x23, 0xC0}},
        {"checksum 0xDB is stuffed", KP24_INDICATION, {0x23}, {0x02, 0x23, 0xDB, 0xDD, 0xC0}},
        {"checksum 0xC0 is stuffed", KP24_INDICATION, {0x3E}, {0x02, 0x3E, 0xDB, 0x01, 0xC0}},
        {"no data", KP24_READ_CARD, {}, {0x61, 0x9F, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected frames lack the two starting bytes, so EncodeRequest replaces the contents
        // of out.
        Bytes out{0x55, 0x66};
        Kp24_EncodeRequest(c.cmd, c.data.data(), c.data.size(), &out);
        EXPECT_BYTES_EQ(c.expected, out);
    }
}

TEST(Kp24Frame, EncodeDataAppends)
{
    // Unlike EncodeRequest, EncodeData appends after what out holds and adds neither checksum nor
    // end byte.
    Bytes out{0x11};
    const Bytes data{0xC0, 0xDB, 0x01};
    Kp24_EncodeData(data.data(), data.size(), &out);
    EXPECT_BYTES_EQ((Bytes{0x11, 0xDB, 0x01, 0xDB, 0xDD, 0x01}), out);
}

struct UnstuffCase {
    const char* name;
    Bytes in;
    Bytes expected;
};

TEST(Kp24Frame, DecodeDataUnstuffsAndDropsBrokenEscapes)
{
    // An escape followed by anything but 0x01 or 0xDD drops both bytes, and an escape with nothing
    // after it is dropped.
    const UnstuffCase cases[] = {
        {"plain", {0x01, 0x02}, {0x01, 0x02}},
        {"ESC 01 is END", {0xDB, 0x01}, {0xC0}},
        {"ESC DD is ESC", {0xDB, 0xDD}, {0xDB}},
        {"the usual DC is not this reader's escape", {0x01, 0xDB, 0xDC, 0x02}, {0x01, 0x02}},
        {"ESC at the end", {0x01, 0xDB}, {0x01}},
        {"ESC ESC drops both", {0xDB, 0xDB, 0x01}, {0x01}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // DecodeData appends after the 0x77 already in out.
        Bytes out{0x77};
        Kp24_DecodeData(c.in.data(), c.in.size(), &out);
        Bytes expected{0x77};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_BYTES_EQ(expected, out);
    }
}

struct DecodeCase {
    const char* name;
    Bytes frame;
    bool valid;
    unsigned char cmd;
    bool ok;
    Bytes data;
};

TEST(Kp24Frame, DecodesResponses)
{
    // "success with data": 0x61 + 0xAA + 0x01 + 0x02 = 0x10E, and 0x10E + 0xF2 = 0x200, zero
    // modulo 256. The cases treat result 0xAA as success and 0x01 as failure. After unstuffing a
    // frame needs command, result and checksum, so two bytes are too few.
    const DecodeCase cases[] = {
        {"success with data", {0x61, 0xAA, 0x01, 0x02, 0xF2, 0xC0}, true, 0x61, true, {0x01, 0x02}},
        {"failure result", {0x61, 0x01, 0x9E, 0xC0}, true, 0x61, false, {}},
        {"stuffed data byte", {0x61, 0xAA, 0xDB, 0x01, 0x35, 0xC0}, true, 0x61, true, {0xC0}},
        {"stuffed checksum", {0x02, 0xAA, 0x79, 0xDB, 0xDD, 0xC0}, true, 0x02, true, {0x79}},
        {"wrong checksum", {0x61, 0xAA, 0x01, 0x02, 0xF3, 0xC0}, false, 0, false, {}},
        {"too short", {0x61, 0xAA, 0xC0}, false, 0, false, {}},
        {"header unstuffs to one byte", {0xDB, 0x01, 0x3F, 0xC0}, false, 0, false, {}},
        {"nothing left for a checksum", {0x61, 0xAA, 0xDB, 0xC0}, false, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char cmd = 0;
        bool ok = false;
        // The valid cases expect only the payload, so DecodeResponse replaces the 0x99 in data.
        Bytes data{0x99};
        ASSERT_EQ(c.valid, Kp24_DecodeResponse(c.frame.data(), c.frame.size(), &cmd, &ok, &data));
        if (c.valid) {
            EXPECT_EQ(c.cmd, cmd);
            EXPECT_EQ(c.ok, ok);
            EXPECT_BYTES_EQ(c.data, data);
        }
    }
}

TEST(Kp24Frame, EncodedRequestDecodesBackWhateverTheBytes)
{
    // A request has no result byte, so the command and first data byte play cmd and result here.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // 0xAA comes first so it decodes as the success result; 0xC0 and 0xDB force stuffing in
        // every frame, and b walks all byte values.
        const Bytes data{0xAA, static_cast<uint8_t>(b), 0xC0, 0xDB};
        Bytes frame;
        Kp24_EncodeRequest(KP24_READ_CARD, data.data(), data.size(), &frame);
        unsigned char cmd = 0;
        bool ok = false;
        Bytes decoded;
        ASSERT_TRUE(Kp24_DecodeResponse(frame.data(), frame.size(), &cmd, &ok, &decoded));
        EXPECT_EQ(KP24_READ_CARD, cmd);
        EXPECT_TRUE(ok);
        EXPECT_BYTES_EQ((Bytes{static_cast<uint8_t>(b), 0xC0, 0xDB}), decoded);
    }
}

TEST(Kp24Frame, FindsTheFrameUpToItsEndAndDropsInputWithoutOne)
{
    struct FindCase {
        const char* name;
        Bytes in;
        bool found;
        std::size_t frameLen;
        std::size_t left; ///< bytes the input holds afterwards
    };
    // One byte over kKp24MaxFrame followed by the end byte, all in one buffer.
    Bytes longFrame(kKp24MaxFrame + 1, 0x41);
    longFrame.push_back(kKp24End);
    // Finding a frame leaves the input untouched and gives the length through the end byte;
    // without an end the input is kept while it fits in kKp24MaxFrame and dropped once longer,
    // unless the end is already in the same buffer.
    const FindCase cases[] = {
        {"a frame", {0x61, 0xAA, 0x01, 0x02, 0xF2, 0xC0}, true, 6, 6},
        {"a frame and the start of the next", {0x02, 0xAA, 0x54, 0xC0, 0x61}, true, 4, 5},
        {"no end yet", {0x61, 0xAA, 0x01}, false, 0, 3},
        {"no end within the longest frame", Bytes(kKp24MaxFrame, 0x41), false, 0, kKp24MaxFrame},
        {"no end beyond it", Bytes(kKp24MaxFrame + 1, 0x41), false, 0, 0},
        {"an end that came in the same read is still found", longFrame, true, kKp24MaxFrame + 2, kKp24MaxFrame + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = c.in;
        std::size_t len = 0;
        // len is checked only when a frame was found.
        ASSERT_EQ(c.found, Kp24_FindResponse(in, &len));
        if (c.found) {
            EXPECT_EQ(c.frameLen, len);
        }
        EXPECT_EQ(c.left, in.size());
    }
}

} // namespace
