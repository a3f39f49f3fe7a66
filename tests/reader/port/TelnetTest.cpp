/*
 * Tests the Telnet input filter and the two encoders against each other. The filter keeps data
 * bytes, collapses a doubled 0xFF into one, drops two-byte commands and whole subnegotiations, and
 * keeps its state between calls so a stream split anywhere filters the same. Escaped data and
 * SET-BAUDRATE frames built by the encoders are fed back through the filter to show that data
 * survives and the frame vanishes.
 */
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/port/CTelnetFilter.h"
#include "reader/port/Telnet.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Filters the whole input in one call on a new filter, so no state from another case carries over.
Bytes FilterAll(const Bytes& in)
{
    CTelnetFilter f;
    Bytes out;
    f.Filter(in.data(), in.size(), out);
    return out;
}

struct FilterCase {
    const char* name;
    Bytes in;
    Bytes data;
};

TEST(Telnet, FilterKeepsDataAndDropsCommands)
{
    // 0xFF with the next byte forms a command that is dropped while the byte after it is data;
    // 0xFF 0xFA opens a subnegotiation that drops everything up to 0xFF 0xF0, doubled 0xFF inside
    // included; a lone trailing 0xFF emits nothing yet.
    const FilterCase cases[] = {
        {"doubled IAC is one data byte", {0x41, 0xFF, 0xFF, 0x42}, {0x41, 0xFF, 0x42}},
        {"subnegotiation dropped", {0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, 0x43}, {0x43}},
        {"doubled IAC inside a subnegotiation dropped", {0xFF, 0xFA, 0x2C, 0xFF, 0xFF, 0x01, 0xFF, 0xF0, 0x44}, {0x44}},
        {"a command drops only itself", {0xFF, 0xFB, 0x01, 0x45}, {0x01, 0x45}},
        {"SE outside a subnegotiation is a dropped command", {0xFF, 0xF0, 0x46}, {0x46}},
        {"unterminated subnegotiation swallows the rest", {0xFF, 0xFA, 0x2C, 0x41, 0x42}, {}},
        {"trailing IAC waits", {0x41, 0xFF}, {0x41}},
        {"plain data", {0x00, 0x0D, 0x0A, 0xFE}, {0x00, 0x0D, 0x0A, 0xFE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_BYTES_EQ(c.data, FilterAll(c.in));
    }
}

TEST(Telnet, FilterStateCarriesAcrossReadsAtEverySplit)
{
    // Trace: 0x41, a doubled 0xFF, 0x42; the subnegotiation from 0xFF 0xFA to 0xFF 0xF0 goes with
    // its doubled 0xFF; 0x43; 0xFF 0xFD is a command and the 0x2C after it is data; the final
    // doubled 0xFF is one data byte.
    const Bytes stream{0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0xFF, 0xFF,
                       0x25, 0xFF, 0xF0, 0x43, 0xFF, 0xFD, 0x2C, 0xFF, 0xFF};
    const Bytes expected{0x41, 0xFF, 0x42, 0x43, 0x2C, 0xFF};
    // cut runs from 0 to the full size, so splits with an empty first or second call are tried as
    // well.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        CTelnetFilter f;
        Bytes out;
        const std::size_t first = f.Filter(stream.data(), cut, out);
        const std::size_t second = f.Filter(stream.data() + cut, stream.size() - cut, out);
        // Filter returns how many bytes it appended, and the two counts must account for all of
        // the output.
        EXPECT_EQ(out.size(), first + second);
        EXPECT_BYTES_EQ(expected, out);
    }
}

TEST(Telnet, EscapedDataSurvivesTheFilterWithIacAnywhere)
{
    // 0xFF at every position of the data, the stream cut at every position.
    for (std::size_t at = 0; at < 8; ++at) {
        // 0xFA and 0xF0 are in the data so that a lost escape would turn them into a
        // subnegotiation start or end and change the output.
        Bytes data{0x00, 0x41, 0xFA, 0xF0, 0x10, 0xFE, 0x42, 0x43};
        data[at] = 0xFF;
        Bytes wire;
        Telnet_AppendEscaped(data.data(), data.size(), wire);
        // Only the single 0xFF is doubled, so the wire is one byte longer than the data.
        ASSERT_EQ(data.size() + 1, wire.size());
        for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "0xFF at " << at << ", cut at " << cut);
            CTelnetFilter f;
            Bytes out;
            f.Filter(wire.data(), cut, out);
            f.Filter(wire.data() + cut, wire.size() - cut, out);
            EXPECT_BYTES_EQ(data, out);
        }
    }
}

TEST(Telnet, ResetForgetsAHalfCommand)
{
    CTelnetFilter f;
    Bytes out;
    // Without Reset the open subnegotiation would swallow the 0x41 that follows.
    const Bytes half{0xFF, 0xFA, 0x2C};
    f.Filter(half.data(), half.size(), out);
    f.Reset();
    const Bytes next{0x41};
    f.Filter(next.data(), next.size(), out);
    EXPECT_BYTES_EQ(Bytes{0x41}, out);
}

TEST(Telnet, SetBaudrateSubnegotiation)
{
    // In the third case both 0xFF bytes of the rate are doubled, making that frame two bytes
    // longer than the others.
    const struct {
        unsigned int baud;
        Bytes wire;
    } cases[] = {
        {9600, {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0}},
        {115200, {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0}},
        {0x00FF00FF, {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        // out starts with 0x99 to show the frame is appended after existing bytes.
        Bytes out{0x99};
        Telnet_AppendSetBaudrate(c.baud, out);
        Bytes expected{0x99};
        expected.insert(expected.end(), c.wire.begin(), c.wire.end());
        EXPECT_BYTES_EQ(expected, out);
        EXPECT_BYTES_EQ(Bytes{0x99}, FilterAll(out)) << "a converter echoing it back must not leak into the data";
    }
}

} // namespace
