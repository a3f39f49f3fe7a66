/*
 * Checks EncodeTraffic: with no secret ranges it must equal CDebugLog's hex and text encoders, and
 * each byte inside a secret range is shown as "**" in either rendering.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CDebugLog.h"
#include "reader/port/TrafficLog.h"

namespace {

TEST(TrafficLog, WithoutSecretsMatchesTheLogEncoders)
{
    std::vector<unsigned char> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<unsigned char>(b));
    // Lengths around the four-byte hex grouping: empty, one byte, a full group, one past it, two
    // groups, and all 256 byte values.
    for (std::size_t n : {0u, 1u, 4u, 5u, 8u, 256u}) {
        SCOPED_TRACE(n);
        std::string bin, text;
        EXPECT_EQ(CDebugLog::EncodeLogBin(all.data(), n, bin), EncodeTraffic(all.data(), n, true, {}));
        EXPECT_EQ(CDebugLog::EncodeLogText(all.data(), n, text), EncodeTraffic(all.data(), n, false, {}));
    }
}

struct MaskCase {
    const char* name;
    std::string data;
    std::vector<SSecretRange> secrets;
    bool binary;
    std::string expected;
};

TEST(TrafficLog, MasksSecretBytesInBothRenderings)
{
    // Five bytes render in hex as a group of four and a group of one, "0102A0FF 11", so masks must
    // keep that spacing.
    const std::string frame("\x01\x02\xA0\xFF\x11", 5);
    // Ranges are offset and length, clipped to the data; empty or out-of-range ones change
    // nothing. In the password case the range starts at offset 10, just after "t57 06 01 ", and
    // its 11 bytes become 22 asterisks while the escaped "\r" after them stays.
    const MaskCase cases[] = {
        {"hex groups keep their spacing", frame, {{2, 2}}, true, "0102**** 11"},
        {"mask across a group boundary", frame, {{3, 2}}, true, "0102A0** **"},
        {"two ranges", frame, {{0, 1}, {4, 1}}, true, "**02A0FF **"},
        {"range running past the end", frame, {{4, 100}}, true, "0102A0FF **"},
        {"range beyond the data", frame, {{9, 2}}, true, "0102A0FF 11"},
        {"empty range", frame, {{1, 0}}, true, "0102A0FF 11"},
        {"text: escaped bytes are masked whole", frame, {{2, 2}}, false, "\\x01\\x02****\\x11"},
        {"text password", "t57 06 01 78 56 34 12 00 00\r", {{10, 11}}, false, "t57 06 01 **********************"
                                                                              " 00 00\\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, EncodeTraffic(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(),
                                            c.binary, c.secrets));
    }
}

} // namespace
