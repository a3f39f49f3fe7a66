// The status line: one state for each situation the operator must tell apart at a glance, and
// for a failure, the system's reason and what to do about it.
#include <cerrno>

#include <gtest/gtest.h>

#include "reader/connect/ReaderStatus.h"

namespace {

using L = EStatusLevel;

// Builds an enabled COM-port input with a reader description; the other helpers start from it and
// change one or two fields.
SReaderStatusInput On(const char* port, ConnectionStatus connection, MyStatus error = MY_OK, int systemError = 0)
{
    SReaderStatusInput input;
    input.enabled = true;
    input.portType = PT_COMPORT;
    input.portName = port;
    input.connection = connection;
    input.lastError = error;
    input.systemError = systemError;
    input.readerText = "Q-7 RD_ALL s/n: 4711";
    return input;
}

struct StatusCase {
    const char* name;
    SReaderStatusInput input;
    L level;
    const char* text;
    const char* hintPart; ///< nullptr: no hint at all
};

// The input is connected, yet the case expects L::Off, so being disabled outranks the connection
// state.
SReaderStatusInput Off()
{
    SReaderStatusInput input = On("/dev/ttyUSB0", CS_CONNECTED);
    input.enabled = false;
    return input;
}

// With an empty port name, `searching` decides between Busy while discovery runs and Warning once
// it has found nothing.
SReaderStatusInput NoPort(bool searching)
{
    SReaderStatusInput input = On("", CS_DISCONNECTED);
    input.searching = searching;
    return input;
}

// Connected with MY_BAD_RESPONSE and answering false gives a Warning rather than an Error.
SReaderStatusInput BadAnswers()
{
    SReaderStatusInput input = On("/dev/ttyUSB0", CS_CONNECTED, MY_BAD_RESPONSE);
    input.answering = false;
    return input;
}

// EACCES with a group yields a usermod hint naming it; an empty group sends the hint to the rules
// file instead.
SReaderStatusInput Denied(const char* group)
{
    SReaderStatusInput input = On("/dev/ttyUSB0", CS_DISCONNECTED, MY_PORT_ACCESS_DENIED, EACCES);
    input.portGroup = group;
    return input;
}

// Like LostAndReconnecting but with portPresent false, which turns the Busy "Connecting" state
// into an Error.
SReaderStatusInput Unplugged()
{
    SReaderStatusInput input = On("/dev/ttyUSB0", CS_DISCONNECTED, MY_CONNECTION_LOST);
    input.portPresent = false;
    return input;
}

// A server port with a group set: the hint must say it tries again, and the case name requires
// that no group be named.
SReaderStatusInput DeniedOnTheNetwork()
{
    SReaderStatusInput input = On("10.0.0.5:4001", CS_DISCONNECTED, MY_PORT_ACCESS_DENIED, EACCES);
    input.portType = PT_SERVER;
    input.portGroup = "dialout";
    return input;
}

// Client and proxy lines both expect the same "cannot open this port type" error, with a hint that
// points to "Server".
SReaderStatusInput Typed(PortType type)
{
    SReaderStatusInput input = On("10.0.0.5:4001", CS_DISCONNECTED, MY_PORT_OPEN_ERROR);
    input.portType = type;
    return input;
}

// Disconnected with MY_OK or MY_CONNECTION_LOST still reads as Busy "Connecting". A failure text
// ends in the system's message when systemError is set (ENOENT gives "No such file or directory"),
// and in the program's own text when it is 0 ("Port not exists").
const StatusCase kCases[] = {
    {"OffWinsOverAConnectedReader", Off(), L::Off, "Disabled", "\"Enabled\""},
    {"AutoWhileDiscoveryLooks", NoPort(true), L::Busy, "Searching for readers…", nullptr},
    {"AutoAfterDiscoveryFoundNothing", NoPort(false), L::Warning, "No reader found", "USB"},
    {"Connecting", On("/dev/ttyUSB0", CS_CONNECTING), L::Busy, "Connecting to /dev/ttyUSB0…", nullptr},
    {"NotTriedYet", On("/dev/ttyUSB0", CS_DISCONNECTED), L::Busy, "Connecting to /dev/ttyUSB0…", nullptr},
    {"LostAndReconnecting", On("/dev/ttyUSB0", CS_DISCONNECTED, MY_CONNECTION_LOST), L::Busy,
     "Connecting to /dev/ttyUSB0…", nullptr},
    {"Ready", On("/dev/ttyUSB0", CS_CONNECTED), L::Ready, "Ready: Q-7 RD_ALL s/n: 4711 on /dev/ttyUSB0", nullptr},
    {"ReadyWithAReaderThatSaysNothingOfItself",
     [] {
         // On a CCID port, an empty readerText makes the ready text say "reader" before the port
         // name.
         SReaderStatusInput input = On("ACME Reader 00 00", CS_CONNECTED);
         input.portType = PT_CCID;
         input.readerText = "";
         return input;
     }(),
     L::Ready, "Ready: reader on ACME Reader 00 00", nullptr},
    {"ConnectedButAnswersDoNotDecode", BadAnswers(), L::Warning, "Reader not answering correctly",
     "/dev/ttyUSB0: Bad device response"},
    {"NoSuchDevice", On("/dev/ttyUSB9", CS_DISCONNECTED, MY_PORT_NOT_EXISTS, ENOENT), L::Error,
     "Cannot open /dev/ttyUSB9: No such file or directory", "plugged in"},
    {"DeniedWithTheGroupToJoin", Denied("dialout"), L::Error, "Cannot open /dev/ttyUSB0: Permission denied",
     "usermod -aG dialout $USER"},
    {"DeniedWithoutAGroupPointsToTheRule", Denied(""), L::Error, "Cannot open /dev/ttyUSB0: Permission denied",
     "70-keyslate-readers.rules"},
    {"UnpluggedIsNotConnecting", Unplugged(), L::Error, "Cannot open /dev/ttyUSB0: Port not exists", "plugged in"},
    {"DeniedOnTheNetworkNamesNoGroup", DeniedOnTheNetwork(), L::Error,
     "Cannot open 10.0.0.5:4001: Permission denied", "tries again"},
    {"Busy", On("/dev/ttyUSB0", CS_DISCONNECTED, MY_PORT_BUSY, EBUSY), L::Error,
     "Cannot open /dev/ttyUSB0: Device or resource busy", "Another program"},
    {"ConverterRefuses", On("127.0.0.1:4001", CS_DISCONNECTED, MY_CONNECTION_LOST, ECONNREFUSED), L::Error,
     "Cannot open 127.0.0.1:4001: Connection refused", "tries again"},
    {"OpenFailureWithoutTheSystemsWord", On("host:1", CS_DISCONNECTED, MY_PORT_NOT_EXISTS), L::Error,
     "Cannot open host:1: Port not exists", "plugged in"},
    {"NeverAnswered", On("/dev/ttyUSB0", CS_DISCONNECTED, MY_NO_RESPONSE), L::Error, "Reader not answering correctly",
     "/dev/ttyUSB0: The device is not responding"},
    {"UnsupportedModel", On("/dev/ttyUSB0", CS_DISCONNECTED, MY_MODEL_NOT_SUPPORTED), L::Error,
     "Cannot use the reader on /dev/ttyUSB0: The device model is not supported", "supports"},
    {"ClientLineIsNeverOffered", Typed(PT_CLIENT), L::Error,
     "Cannot open 10.0.0.5:4001: KeySlate cannot open this port type", "\"Server\""},
    {"ProxyLineIsNeverOffered", Typed(PT_PROXY), L::Error,
     "Cannot open 10.0.0.5:4001: KeySlate cannot open this port type", "\"Server\""},
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(ReaderStatusTest, DescribesTheSituation)
{
    const StatusCase& c = GetParam();
    const SReaderStatus status = DescribeReaderStatus(c.input);
    EXPECT_EQ(status.level, c.level);
    EXPECT_EQ(status.text, c.text);
    // A null hintPart requires an empty hint; otherwise only a substring of the raw hint is
    // checked, so wording around it can change.
    if (c.hintPart == nullptr)
        EXPECT_EQ(status.hint, "");
    else
        EXPECT_NE(status.hint.raw().find(c.hintPart), std::string::npos) << status.hint;
}

// Returns the row name as the test name, so names must stay valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Situations, ReaderStatusTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StatusCase>& param) { return param.param.name; });

// With systemError 0 the reason falls back to the program's own text for the status.
TEST(ReaderFailureReason, PrefersTheSystemsWordsAndFallsBackToOurs)
{
    EXPECT_EQ(ReaderFailureReason(MY_PORT_OPEN_ERROR, ENOENT), "No such file or directory");
    EXPECT_EQ(ReaderFailureReason(MY_PORT_OPEN_ERROR, 0), "Error opening port");
}

} // namespace
