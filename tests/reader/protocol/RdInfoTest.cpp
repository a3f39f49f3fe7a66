/*
 * Tests the handling of a reader's information answer. Rd_CheckGetInfoResp decides when the bytes
 * gathered so far hold a whole answer, and it keeps that buffer bounded. Rd_TakeInfo removes a
 * complete answer from the input and parses it into a fresh SReaderIdentity. Rd_ParseInfo extracts
 * model, serial, version and build time from the text, and RdModelCodeToModel maps the bracketed
 * code to a model. The parse tables record which outputs each kind of text writes, on success and
 * on failure.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/protocol/RdInfo.h"

namespace {

// Turns text into the raw bytes a reader sends, without the terminating NUL.
std::vector<unsigned char> ToBytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

TEST(RdInfo, DecidesWhenTheInfoAnswerIsComplete)
{
    // An answer is complete only once a line after the first ends in CR LF. A lone CR, a missing
    // line end, or the first line on its own is not enough.
    const struct {
        const char* text;
        bool complete;
    } cases[] = {
        {"Q-7 S/N: 12 [0811]\r\nSoftware version: 1.8.0\r\n", true},
        {"Q-7 S/N: 12 [0811]\r\nSoftware version: 1.8.0", false},
        {"\rSoftware version: 1.8.0", false},
        {"Q-7 S/N: 12 [0802]\r\nBuild Nov 16 2010 10:00:00\r\n", true},
        {"Q-7 S/N: 12 [0802]\r\nBuild Nov 16 2010", false},
        {"Q-7 S/N: 12 [0802]\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto in = ToBytes(c.text);
        EXPECT_EQ(c.complete, Rd_CheckGetInfoResp(in));
    }
}

TEST(RdInfo, InputAwaitingTheAnswerStaysBounded)
{
    const std::string answer = "Q-7 S/N: 12 [0811]\r\nSoftware version: 1.8.0\r\n";
    // A device that talks without answering: the wait keeps only the newest bytes.
    std::vector<unsigned char> in;
    // One hundred reads of 10000 bytes each, far past kRdInfoMaxInput. Each check must trim the
    // buffer to that bound and find no answer.
    for (int read = 0; read < 100; ++read) {
        const std::vector<unsigned char> noise(10000, 'x');
        in.insert(in.end(), noise.begin(), noise.end());
        EXPECT_FALSE(Rd_CheckGetInfoResp(in));
        ASSERT_LE(in.size(), kRdInfoMaxInput);
    }
    // The answer after all that noise is still found whole.
    in.insert(in.end(), answer.begin(), answer.end());
    // The answer arrives after all the trimming, so it must still be kept whole at the end of the
    // buffer and parse to its model.
    EXPECT_TRUE(Rd_CheckGetInfoResp(in));
    const std::string text(in.begin(), in.end());
    EXPECT_EQ(text.substr(text.size() - answer.size()), answer);
    ReaderModel model = RM_NONE;
    int serial = 0;
    unsigned int version = 0;
    long buildTime = 0;
    EXPECT_TRUE(Rd_ParseInfo(text.c_str(), model, serial, version, buildTime));
    EXPECT_EQ(RM_Q7_USB_MF, model);
}

// Both threads that identify readers keep the identity of the last one in a record of their own:
// what one answer leaves out must not come from the reader before.
TEST(RdInfo, TakesACompleteAnswerOutOfTheInputIntoAFreshIdentity)
{
    // The previous reader's identity. Its nonzero build time must not carry over into a whole
    // answer that has no build line.
    const SReaderIdentity before{RM_LATTICE6, 99, 0x02000000, 1289908800};
    // Incomplete input stays where it is and leaves the identity unchanged. A whole answer is
    // removed from the input, and one without S/N leaves the identity as it was. The 43 bytes left
    // are the answer so far: 20 for the first line with its CR LF and 23 for the version text.
    const struct {
        const char* name;
        const char* input;
        EInfoAnswer answer;
        SReaderIdentity identity;
        std::size_t left; ///< bytes still in the input
    } cases[] = {
        {"whole answer", "Q-7 S/N: 12 [0811]\r\nSoftware version: 1.8.0\r\n", EInfoAnswer::Read,
         {RM_Q7_USB_MF, 12, 0x01080000, 0}, 0},
        {"answer still coming", "Q-7 S/N: 12 [0811]\r\nSoftware version: 1.8.0", EInfoAnswer::Incomplete, before, 43},
        {"nothing yet", "", EInfoAnswer::Incomplete, before, 0},
        {"whole answer without a serial number", "Q-7 [0811]\r\nSoftware version: 1.8.0\r\n",
         EInfoAnswer::Unreadable, before, 0},
        {"silent reader with its build date", "S/N: 1 [0802]\r\nBuild Nov 16 2010 09:00:00\r\n", EInfoAnswer::Read,
         {RM_LATTICE5, 1, 0x09630000, 1289898000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = ToBytes(c.input);
        // Each case starts from the earlier identity, so a Read result shows that every field was
        // replaced.
        SReaderIdentity identity = before;
        EXPECT_EQ(Rd_TakeInfo(in, identity), c.answer);
        EXPECT_EQ(identity, c.identity) << "model " << identity.model << " s/n " << identity.serial << " version "
                                        << std::hex << identity.version << std::dec << " built " << identity.buildTime;
        EXPECT_EQ(in.size(), c.left);
    }
}

TEST(RdInfo, MapsModelCodes)
{
    // Codes above 16 bits are matched whole: 0x20496 and 0x20498 map to models, while 0x10811,
    // whose low 16 bits are a known code, gives RM_NONE. 0xFFFF maps to the same model as 0x0802.
    const struct {
        unsigned int code;
        ReaderModel model;
    } cases[] = {
        {0x0301, RM_Q7_RD_ALL},   {0x0302, RM_Q7_EHR},     {0x0303, RM_Q7_BASE},         {0x0501, RM_LATTICE3_RD_ALL},
        {0x0802, RM_LATTICE5},    {0x0811, RM_Q7_USB_MF},  {0x0821, RM_KP2400},          {0x0903, RM_LATTICE3_NET},
        {0x0F11, RM_KP_Q7MF},     {0x20496, RM_LATTICE6},  {0x20498, RM_Q7_USB_MFI},     {0xFFFF, RM_LATTICE5},
        {0x0000, RM_NONE},        {0x0304, RM_NONE},       {0x10811, RM_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.model, RdModelCodeToModel(c.code));
    }
}

// The build time the parser leaves in place when it finds no full date.
constexpr long kUntouched = 777;

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    ReaderModel model;
    int serial;
    unsigned int version;
    long buildTime;
};

TEST(RdInfo, ParsesInfoAnswers)
{
    // The test main pins TZ to UTC, so build times are plain epoch seconds.
    const ParseCase cases[] = {
        {"serial and code only", "S/N: 12 [0303]", true, RM_Q7_BASE, 12, 0, kUntouched},
        {"full answer", "Q-7 USB MF S/N: 4711 [0811]\r\nSoftware version: 1.8.0\r\nBuild Nov 16 2010 12:34:56\r\n",
         true, RM_Q7_USB_MF, 4711, 0x01080000, 1289910896},
        {"MF-I refines 0811", "Q-7 USB MF-I S/N: 5 [0811]\r\n", true, RM_Q7_USB_MFI, 5, 0, kUntouched},
        {"MF-I does not touch other codes", "Q-7 MF-I S/N: 5 [0303]", true, RM_Q7_BASE, 5, 0, kUntouched},
        {"no blank after the colons", "S/N:9 [0903]version:2.10.1 Build:Mar  5 2012 08:09:10", true, RM_LATTICE3_NET,
         9, 0x020A0100, 1330934950},
        {"negative serial", "S/N: -3 [0821]", true, RM_KP2400, -3, 0, kUntouched},
        {"silent reader built 16 Nov 2010", "S/N: 1 [0802]\r\nBuild Nov 16 2010 09:00:00\r\n", true, RM_LATTICE5, 1,
         0x09630000, 1289898000},
        {"silent reader built another day", "S/N: 1 [FFFF]\r\nBuild Nov 17 2010 09:00:00\r\n", true, RM_LATTICE5, 1,
         0x01000000, 1289984400},
        {"silent reader without a build line keeps 0", "S/N: 1 [0802]\r\n", true, RM_LATTICE5, 1, 0, kUntouched},
        {"a reported version wins", "S/N: 1 [0802] version: 3\r\nBuild Nov 16 2010 09:00:00\r\n", true, RM_LATTICE5,
         1, 3, 1289898000},
        {"date without a time is midnight", "S/N: 2 [0303] Build Nov 16 2010", true, RM_Q7_BASE, 2, 0, 1289865600},
        {"date without a year leaves the time", "S/N: 2 [0303] Build Nov 16", true, RM_Q7_BASE, 2, 0, kUntouched},
        {"month only leaves the time", "S/N: 2 [0303] Build Nov", true, RM_Q7_BASE, 2, 0, kUntouched},
        {"unknown month leaves the time", "S/N: 2 [0303] Build Xyz 16 2010 10:00:00", true, RM_Q7_BASE, 2, 0,
         kUntouched},
        {"incomplete date of a silent reader", "S/N: 2 [0802] Build Nov 16", true, RM_LATTICE5, 2, 0x01000000,
         kUntouched},
        {"text ends right after Build", "S/N: 2 [0303] Build", true, RM_Q7_BASE, 2, 0, kUntouched},
        {"text ends one past Build", "S/N: 2 [0303] Build:", true, RM_Q7_BASE, 2, 0, kUntouched},
        {"unknown code", "S/N: 2 [1234]", true, RM_NONE, 2, 0, kUntouched},
        {"code too long for 32 bits", "S/N: 2 [1000000000303]", true, RM_NONE, 2, 0, kUntouched},
        {"huge serial", "S/N: 99999999999999999999 [0303]", true, RM_Q7_BASE, 1000000000, 0, kUntouched},
        {"no serial number", "Q-7 [0303] Software version: 1.0\r", false, RM_NONE, -1, 0, kUntouched},
        {"no opening bracket", "S/N: 12 0303]", false, RM_NONE, 12, 0, kUntouched},
        {"bracket only before the serial", "[0303] S/N: 12", false, RM_NONE, 12, 0, kUntouched},
        {"no closing bracket", "S/N: 12 [0303", false, RM_NONE, 12, 0, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderModel model = RM_NONE;
        int serial = 0;
        unsigned int version = 0;
        long buildTime = kUntouched;
        ASSERT_EQ(c.ok, Rd_ParseInfo(c.text, model, serial, version, buildTime));
        EXPECT_EQ(c.serial, serial);
        // A failed parse may still have written the serial, so only the serial is checked here; -1
        // marks text without S/N.
        if (!c.ok)
            continue;
        EXPECT_EQ(c.model, model);
        EXPECT_EQ(c.version, version) << std::hex << version;
        EXPECT_EQ(c.buildTime, buildTime);
    }
}

} // namespace
