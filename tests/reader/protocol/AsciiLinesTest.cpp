/*
 * Tests CAsciiLines, which turns port input into CR-terminated lines: Take or Append feed bytes
 * and return how many overlong lines they dropped, NextLine hands out finished lines in order,
 * Kept tells how much of an unfinished line is held and Clear resets it. A line longer than
 * kMaxLine is discarded up to its CR, however many reads it spans, and counted once.
 */
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/protocol/CAsciiLines.h"

namespace {

// Drains every finished line; an unfinished tail stays inside for the next read.
std::vector<std::string> TakeAll(CAsciiLines& lines)
{
    std::vector<std::string> taken;
    std::string line;
    while (lines.NextLine(&line))
        taken.push_back(line);
    return taken;
}

struct LinesCase {
    const char* name;
    std::vector<std::string> reads; ///< what arrives, read by read
    std::vector<std::string> lines;
    std::size_t dropped; ///< overlong lines reported by Append
};

// One character over the limit, so it must be dropped, while kLongest, exactly at the limit, must
// be kept.
const std::string kLong(CAsciiLines::kMaxLine + 1, 'A');
const std::string kLongest(CAsciiLines::kMaxLine, 'B');

// A LF right after a CR is dropped, so CR LF ends one line; a second LF is data of the next line,
// as "\r\n\nx\r" giving "" and "\nx" shows.
const LinesCase kCases[] = {
    {"one line", {"Em-Marine[0104] 123,45678\r"}, {"Em-Marine[0104] 123,45678"}, 0},
    {"CR LF endings", {"ok\r\nNo card\r\n"}, {"ok", "No card"}, 0},
    {"a line in pieces", {"No ", "ca", "rd\r"}, {"No card"}, 0},
    {"an unfinished line waits", {"ok\rNo ca"}, {"ok"}, 0},
    {"empty lines are lines", {"\r\r\n\r"}, {"", "", ""}, 0},
    {"only the first LF is dropped", {"\r\n\nx\r"}, {"", "\nx"}, 0},
    {"the longest line is kept", {kLongest + "\r"}, {kLongest}, 0},
    {"a longer line is dropped with its CR", {kLong + "\rok\r"}, {"ok"}, 1},
    {"a longer line is dropped to its CR however it arrives",
     {kLong.substr(0, 100), kLong.substr(100), "still the same line", "\r\nok\r"},
     {"ok"},
     1},
    {"lines before and after survive", {"a\r" + kLong + "\rb\r"}, {"a", "b"}, 1},
    {"each overlong line counts", {kLong + "\r" + kLong + "\r"}, {}, 2},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class AsciiLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(AsciiLinesTest, SplitsTheInputIntoLines)
{
    const LinesCase& c = GetParam();
    CAsciiLines lines;
    std::size_t dropped = 0;
    std::vector<std::string> taken;
    for (const std::string& read : c.reads) {
        std::vector<unsigned char> in(read.begin(), read.end());
        // Take must empty the vector it is given, so the port's input never holds bytes already
        // split.
        dropped += lines.Take(in);
        EXPECT_TRUE(in.empty()) << "the port's input is taken whole";
        const std::vector<std::string> now = TakeAll(lines);
        taken.insert(taken.end(), now.begin(), now.end());
    }
    EXPECT_EQ(taken, c.lines);
    EXPECT_EQ(dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Lines, AsciiLinesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LinesCase>& p) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // every other character of the case name becomes '_'.
                             std::string name;
                             for (const char* c = p.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(AsciiLines, AnEndlessLineKeepsAtMostTheLimit)
{
    CAsciiLines lines;
    const std::vector<unsigned char> chunk(1024, 'x');
    std::size_t dropped = 0;
    // 64 MiB without a carriage return, a read at a time.
    for (int read = 0; read < 65536; ++read) {
        dropped += lines.Append(chunk.data(), chunk.size());
        // Checked after each of the 65536 reads, so an endless line never grows the buffer past
        // the limit at any point.
        ASSERT_LE(lines.Kept(), CAsciiLines::kMaxLine);
    }
    EXPECT_EQ(dropped, 1u) << "one line, reported once";
    const std::string tail = "\rNo card\r";
    // The CR ends the dropped line, after which "No card" parses normally and nothing is left
    // kept.
    lines.Append(reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
    EXPECT_EQ(TakeAll(lines), std::vector<std::string>{"No card"});
    EXPECT_EQ(lines.Kept(), 0u);
}

TEST(AsciiLines, ClearForgetsALineBeingDropped)
{
    CAsciiLines lines;
    lines.Append(reinterpret_cast<const unsigned char*>(kLong.data()), kLong.size());
    // Without Clear, "ok" would still count as part of the overlong line and be dropped with it.
    lines.Clear();
    const std::string next = "ok\r";
    lines.Append(reinterpret_cast<const unsigned char*>(next.data()), next.size());
    EXPECT_EQ(TakeAll(lines), std::vector<std::string>{"ok"});
}

} // namespace
