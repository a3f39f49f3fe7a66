// The reader's side of the frames, checked against the byte examples of the protocol
// description rather than against the program's own encoder.
#include <gtest/gtest.h>

#include "BytesEq.h"
#include "EmuFrame.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;

// Layout shown by this frame: start byte 02, sequence, length counting all six bytes, command,
// then the 16-bit byte sum 02+01+06+43 = 0x4C written low byte first (4C 00).
TEST(EmuMifFrame, TakesTheDocumentedHaltRequest)
{
    Bytes in{0x02, 0x01, 0x06, 0x43, 0x4C, 0x00};
    SMifRequest req;
    ASSERT_EQ(FrameScan::Frame, Mif_TakeRequest(in, req));
    EXPECT_EQ(0x01, req.seq);
    EXPECT_EQ(0x43, req.cmd);
    EXPECT_TRUE(req.data.empty());
    // The whole frame is taken out of the buffer.
    EXPECT_TRUE(in.empty());
}

// Mif_TakeRequest reads from the front of the buffer and leaves the bytes it did not use. Noise
// before 02 is discarded. A partial frame stays untouched and returns NeedMore. A bad frame drops
// only its 02, so a later start byte in the rest can still be found. A buffer with no 02 is
// emptied.
TEST(EmuMifFrame, StreamCases)
{
    struct Case {
        const char* name;
        Bytes in;
        FrameScan scan;
        uint8_t cmd;
        Bytes data;
        Bytes left;
    };
    // 2F 00 08 under sequence 5: sum 02+05+08+2F+00+08 = 0x46.
    const Bytes disable{0x02, 0x05, 0x08, 0x2F, 0x00, 0x08, 0x46, 0x00};
    // The noise includes a carriage return and letters, so any byte other than 02 is skipped.
    Bytes withNoise{'~', '\r', 'x'};
    withNoise.insert(withNoise.end(), disable.begin(), disable.end());
    Bytes twoFrames = disable;
    twoFrames.insert(twoFrames.end(), {0x02, 0x01});
    Bytes badSum = disable;
    // Index 6 is the checksum's low byte; 0x47 is one more than the true sum 0x46.
    badSum[6] = 0x47;
    // A length of 5 is shorter than the six-byte halt request, the smallest frame here, so the
    // frame is refused before its checksum is checked.
    const Case cases[] = {
        {"noise before the start byte is dropped", withNoise, FrameScan::Frame, 0x2F, {0x00, 0x08}, {}},
        {"a frame followed by the start of the next", twoFrames, FrameScan::Frame, 0x2F, {0x00, 0x08}, {0x02, 0x01}},
        {"incomplete frame waits", Bytes(disable.begin(), disable.begin() + 5), FrameScan::NeedMore, 0, {},
         Bytes(disable.begin(), disable.begin() + 5)},
        {"bad checksum drops the start byte", badSum, FrameScan::Bad, 0, {}, Bytes(badSum.begin() + 1, badSum.end())},
        {"length below a request drops the start byte", {0x02, 0x01, 0x05, 0x43, 0x00}, FrameScan::Bad, 0, {},
         {0x01, 0x05, 0x43, 0x00}},
        {"no start byte at all", {'a', 'b'}, FrameScan::NeedMore, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = c.in;
        SMifRequest req;
        ASSERT_EQ(c.scan, Mif_TakeRequest(in, req));
        if (c.scan == FrameScan::Frame) {
            EXPECT_EQ(c.cmd, req.cmd);
            EXPECT_BYTES_EQ(c.data, req.data);
        }
        // The leftover is checked in every case, including NeedMore and Bad, because the caller
        // keeps feeding the same buffer.
        EXPECT_BYTES_EQ(c.left, in);
    }
}

// A response puts a status byte after the command; the length and checksum follow the request
// rules, e.g. 14 bytes give length 0E and the sum 0x2D9 is written D9 02.
TEST(EmuMifFrame, EncodesResponses)
{
    struct Case {
        const char* name;
        uint8_t seq, cmd, status;
        Bytes data;
        Bytes wire;
    };
    const Case cases[] = {
        // 02+01+07+43+55 = 0xA2
        {"status only", 0x01, 0x43, 0x55, {}, {0x02, 0x01, 0x07, 0x43, 0x55, 0xA2, 0x00}},
        // RAS of a 1K card 04 A1 B2 C3: 02+09+0E+45+55+04+00+08+C3+B2+A1+04 = 0x2D9
        {"RAS answer", 0x09, 0x45, 0x55, {0x04, 0x00, 0x08, 0xC3, 0xB2, 0xA1, 0x04},
         {0x02, 0x09, 0x0E, 0x45, 0x55, 0x04, 0x00, 0x08, 0xC3, 0xB2, 0xA1, 0x04, 0xD9, 0x02}},
        // 02+FF+07+45+09 = 0x156
        {"no card", 0xFF, 0x45, 0x09, {}, {0x02, 0xFF, 0x07, 0x45, 0x09, 0x56, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BYTES_EQ(c.wire, Mif_EncodeResponse(c.seq, c.cmd, c.status, c.data));
        // With the extra true argument, the test only requires the same length and different last
        // two bytes, the checksum.
        Bytes corrupt = Mif_EncodeResponse(c.seq, c.cmd, c.status, c.data, true);
        ASSERT_EQ(c.wire.size(), corrupt.size());
        EXPECT_FALSE(std::equal(c.wire.end() - 2, c.wire.end(), corrupt.end() - 2));
    }
}

// A KP-24 request is command, data and one checksum byte chosen so that all unescaped bytes sum to
// a multiple of 0x100, e.g. 61+0B+64+03+2D = 0x100. The END byte C0 is not included. Only DB 01
// and DB DD are accepted escapes, an escape cut off at the end fails, and one byte is too short.
TEST(EmuKp24Frame, DecodesRequests)
{
    struct Case {
        const char* name;
        Bytes frame; // without END
        bool ok;
        uint8_t cmd;
        Bytes data;
    };
    const Case cases[] = {
        {"indication 01 00", {0x02, 0x01, 0x00, 0xFD}, true, 0x02, {0x01, 0x00}},
        {"read card 0B 64 03", {0x61, 0x0B, 0x64, 0x03, 0x2D}, true, 0x61, {0x0B, 0x64, 0x03}},
        // 02 + C0 + 3E = 0x100
        {"data byte C0 sent as DB 01", {0x02, 0xDB, 0x01, 0x3E}, true, 0x02, {0xC0}},
        // 02 + 23 + DB = 0x100
        {"checksum DB sent as DB DD", {0x02, 0x23, 0xDB, 0xDD}, true, 0x02, {0x23}},
        {"wrong checksum", {0x61, 0x0B, 0x64, 0x03, 0x2E}, false, 0, {}},
        {"unknown escape", {0x02, 0xDB, 0x02, 0x3E}, false, 0, {}},
        {"escape at the end", {0x02, 0xDB}, false, 0, {}},
        {"too short", {0x00}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SKp24Request req;
        ASSERT_EQ(c.ok, Kp24_DecodeRequest(c.frame.data(), c.frame.size(), req));
        if (c.ok) {
            EXPECT_EQ(c.cmd, req.cmd);
            EXPECT_BYTES_EQ(c.data, req.data);
        }
    }
}

// Encoding writes command, result code, data and checksum, escapes any C0 or DB as the decode
// cases show, and ends with C0. The checksum brings the sum to a multiple of 0x100, e.g. 0x143 +
// 0xBD = 0x200.
TEST(EmuKp24Frame, EncodesResponses)
{
    struct Case {
        const char* name;
        uint8_t cmd, result;
        Bytes data;
        Bytes wire;
    };
    const Case cases[] = {
        // 02 + AA + 54 = 0x100
        {"indication done", 0x02, 0xAA, {}, {0x02, 0xAA, 0x54, 0xC0}},
        // 61 + 01 + 20 + C0 + 01 = 0x143 -> checksum BD; C0 stuffed
        {"stuffed data", 0x61, 0x01, {0x20, 0xC0, 0x01}, {0x61, 0x01, 0x20, 0xDB, 0x01, 0x01, 0xBD, 0xC0}},
        // 61 + 01 + 00 + C3 = 0x125 -> checksum DB, stuffed
        {"stuffed checksum", 0x61, 0x01, {0x00, 0xC3}, {0x61, 0x01, 0x00, 0xC3, 0xDB, 0xDD, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BYTES_EQ(c.wire, Kp24_EncodeResponse(c.cmd, c.result, c.data));
    }
}
