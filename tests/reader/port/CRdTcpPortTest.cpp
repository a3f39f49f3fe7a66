/*
 * Exercises the Telnet-over-TCP port against an in-process loopback server: address splitting, the
 * non-blocking connect, IAC escaping and filtering, the input cap, rate negotiation, error
 * statuses and the traffic log. The fixture's Connect opens the port, lets the server accept and
 * drives the port with PumpPort until the connect has finished and the queued output is gone, so
 * later reads on the server start at the data a test sends. Errors surface as exceptions thrown
 * from the event handlers that PumpPort calls, and StatusWhilePumping turns them into a status.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CLoopbackServer.h"
#include "CLogCapture.h"
#include "PortPump.h"
#include "reader/port/CRdPortException.h"
#include "reader/port/CRdTcpPort.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Expected SET-BAUDRATE frame for 9600: the rate 9600 is 0x00002580 and sits as four big-endian
// bytes between the subnegotiation header and its end.
const Bytes kSetBaud9600{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0};

// Each test gets a fresh server and a closed port; the port connects only when a test calls
// Connect or Open.
class RdTcpPort : public testing::Test {
protected:
    /// Opens the port to the server and completes the connect; the rate 0 sends no SET-BAUDRATE.
    void Connect(unsigned int baud = 0)
    {
        port.Name = server.Address();
        port.BaudRate = baud;
        port.Open();
        // m_fd is -1 while the port is closed, so this catches an Open that returned without a
        // socket.
        ASSERT_NE(-1, port.m_fd);
        ASSERT_TRUE(server.Accept());
        // Waits for both the end of the connect and an empty OutData, so any SET-BAUDRATE frame is
        // already on the wire when Connect returns.
        ASSERT_TRUE(PumpPort(port, [&] { return !port.Connecting && port.OutData.empty(); }));
    }

    // Pumps with a condition that never holds, so it ends either by an exception, whose status it
    // returns, or after 2000 ms with MY_OK.
    MyStatus StatusWhilePumping()
    {
        try {
            PumpPort(port, [] { return false; }, 2000);
        } catch (const CMyException& e) {
            return e.status();
        }
        return MY_OK;
    }

    CLoopbackServer server;
    CRdTcpPort port;
};

// The cases show that the split is at the last colon even inside an IPv6 literal, that a name
// without a colon gets the service "1000", and that a trailing colon leaves the service empty.
TEST(RdTcpPortAddress, SplitsAtTheLastColon)
{
    const struct {
        const char* name;
        const char* host;
        const char* service;
    } cases[] = {
        {"192.0.2.7:4001", "192.0.2.7", "4001"},
        {"192.0.2.7", "192.0.2.7", "1000"},
        {"converter.example:telnet", "converter.example", "telnet"},
        {"2001:db8::7", "2001:db8:", "7"},
        {"192.0.2.7:", "192.0.2.7", ""},
        {"", "", "1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host, service;
        CRdTcpPort::SplitAddress(c.name, host, service);
        EXPECT_EQ(c.host, host);
        EXPECT_EQ(c.service, service);
    }
}

TEST_F(RdTcpPort, ConnectCompletesOnTheFirstWritableEventAndSetsTheRate)
{
    // Set up by hand rather than through Connect so the state right after Open can be checked.
    port.Name = server.Address();
    port.BaudRate = 9600;
    port.Open();
    // Linux reports even a loopback connect as in progress.
    EXPECT_TRUE(port.Connecting);
    EXPECT_TRUE(port.OutData.empty()) << "nothing may be written before the connect completes";
    ASSERT_TRUE(server.Accept());
    // While Connecting is set PumpPort asks for POLLOUT; the writable event ends the connect and
    // the rate frame goes out only after that, which is why OutData was empty before.
    ASSERT_TRUE(PumpPort(port, [&] { return !port.Connecting; }));
    EXPECT_BYTES_EQ(kSetBaud9600, server.Read(kSetBaud9600.size()));
}

TEST_F(RdTcpPort, IacIsEscapedBothWays)
{
    Connect();
    // The one 0xFF in the data goes out doubled, four bytes for three.
    EXPECT_TRUE(port.Send("\x02\xFF\x03", 3));
    EXPECT_BYTES_EQ((Bytes{0x02, 0xFF, 0xFF, 0x03}), server.Read(4));

    // In the other direction the filter collapses the doubled 0xFF back into one data byte.
    server.Write({0x41, 0xFF, 0xFF, 0x42});
    ASSERT_TRUE(PumpPort(port, [&] { return port.InData.size() >= 3; }));
    EXPECT_BYTES_EQ((Bytes{0x41, 0xFF, 0x42}), port.InData);
}

TEST_F(RdTcpPort, TelnetStateSurvivesReadBoundaries)
{
    Connect();
    // Each piece arrives before the next is sent, so every one is a read of its own.
    const std::vector<Bytes> pieces = {
        {0x41, 0xFF}, {0xFF, 0x42, 0xFF}, {0xFA, 0x2C, 0x65, 0x00}, {0x00, 0x25, 0x80, 0xFF}, {0xF0, 0x43},
    };
    // Trace: the 0xFF ending the first piece pairs with the 0xFF opening the second to give one
    // data byte; the next 0xFF with 0xFA opens a subnegotiation that runs across two more reads to
    // 0xFF 0xF0, leaving 0x41 0xFF 0x42 0x43.
    for (const Bytes& piece : pieces) {
        server.Write(piece);
        // Waiting for POLLIN first makes each Receive find its piece, so no call comes back with
        // nothing read.
        pollfd p{port.m_fd, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 5000));
        port.Receive();
    }
    EXPECT_BYTES_EQ((Bytes{0x41, 0xFF, 0x42, 0x43}), port.InData);
}

TEST_F(RdTcpPort, InputNobodyTakesKeepsOnlyTheNewestBytes)
{
    Connect();
    // A megabyte in 64 KiB writes, each read before the next is sent.
    for (int i = 0; i < 16; ++i) {
        // Each chunk is a different letter, so the last byte of InData tells which write was read
        // last.
        Bytes chunk(64 * 1024, static_cast<uint8_t>('a' + i));
        server.Write(chunk);
        // Loopback hands a write to the peer at once, so nothing waiting means all of it was read.
        ASSERT_TRUE(PumpPort(port, [&] {
            int waiting = 0;
            // The letter shows the newest chunk has arrived and FIONREAD at 0 shows none of it is
            // still waiting in the socket; together they mean the whole chunk was taken.
            return !port.InData.empty() && port.InData.back() == chunk.back() &&
                   ::ioctl(port.m_fd, FIONREAD, &waiting) == 0 && waiting == 0;
        }));
        ASSERT_LE(port.InData.size(), CRdPort::kMaxInData);
    }
    // The last byte is from the sixteenth chunk, so trimming InData to the cap never dropped the
    // newest input.
    EXPECT_EQ(port.InData.back(), 'a' + 15);
}

TEST_F(RdTcpPort, SetConfigSendsTheRateOnlyWhenItChanges)
{
    // Reads away the rate frame from Connect so the next read starts at whatever SetConfig sends.
    Connect(9600);
    ASSERT_BYTES_EQ(kSetBaud9600, server.Read(kSetBaud9600.size()));
    // Repeating the current rate and passing 0 must queue nothing; only the change to 115200,
    // 0x0001C200, puts a frame ahead of the 'Z'.
    port.SetConfig(9600, true);
    port.SetConfig(0, false);
    port.SetConfig(115200, false);
    port.Send("Z", 1);
    const Bytes expected{0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0, 'Z'};
    EXPECT_BYTES_EQ(expected, server.Read(expected.size()));
    // test_baud_rate accepts 230400 without changing BaudRate, which stays at the last rate set.
    EXPECT_TRUE(port.test_baud_rate(230400));
    EXPECT_EQ(115200u, port.BaudRate);

    // On a port that was never opened SetConfig only records the rate and the stop bits; nothing
    // is queued.
    CRdTcpPort closed;
    closed.SetConfig(19200, true);
    EXPECT_EQ(19200u, closed.BaudRate);
    EXPECT_TRUE(closed.TwoStopBits);
    EXPECT_TRUE(closed.OutData.empty());
}

TEST_F(RdTcpPort, ARefusedConnectIsReportedOnTheWritableEvent)
{
    // A port nothing listens on, so the connect that Open starts is refused.
    port.Name = "127.0.0.1:" + std::to_string(CLoopbackServer::UnusedPort());
    port.Open();
    ASSERT_TRUE(port.Connecting);
    // The refusal comes out of the writable event as MY_CONNECTION_LOST, and Connecting is cleared
    // afterwards.
    EXPECT_EQ(MY_CONNECTION_LOST, StatusWhilePumping());
    EXPECT_FALSE(port.Connecting);
}

TEST_F(RdTcpPort, BadServiceFailsToOpen)
{
    // The service name cannot be resolved, so Open fails before a socket is kept.
    port.Name = "127.0.0.1:no-such-keyslate-service";
    try {
        port.Open();
        ADD_FAILURE() << "opened";
    } catch (const CRdPortException& e) {
        EXPECT_EQ(MY_PORT_OPEN_ERROR, e.status());
    }
    EXPECT_EQ(-1, port.m_fd);
}

TEST_F(RdTcpPort, ThePeerClosingIsAConnectionLoss)
{
    Connect();
    // The byte written before the close must reach InData before the hang-up is reported.
    server.Write({0x41});
    server.CloseClient();
    EXPECT_EQ(MY_CONNECTION_LOST, StatusWhilePumping());
    EXPECT_BYTES_EQ(Bytes{0x41}, port.InData) << "data sent before the close is kept";
}

TEST_F(RdTcpPort, WritingToAResetConnectionThrowsInsteadOfRaisingSigpipe)
{
    Connect();
    // The server side is dropped with a reset rather than an orderly close.
    server.ResetClient();
    pollfd p{port.m_fd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 5000));
    // The read takes the reset; the next write then meets a dead socket (EPIPE).
    EXPECT_THROW(port.Receive(), CRdPortException);
    try {
        // The write to the dead socket must come back as a CRdPortException with
        // MY_CONNECTION_LOST rather than as a signal that would end the test process.
        port.Send("ping", 4);
        ADD_FAILURE() << "no exception";
    } catch (const CRdPortException& e) {
        EXPECT_EQ(MY_CONNECTION_LOST, e.status());
    }
}

TEST_F(RdTcpPort, LogsUnescapedTrafficWithSecretsMasked)
{
    // Made before Connect so the capture covers the whole session, and destroyed only at the end
    // so the file is read before it is removed.
    CLogCapture log;
    Connect();
    port.BinaryLog = true;
    port.Send("\x02\xFF\x03", 3);
    // Range {1, 1} masks the byte at offset 1 in the log only; the server still gets the real
    // byte, as the next check shows.
    const SSecretRange key{1, 1};
    port.Send("\x02\xFF\x03", 3, {&key, 1});
    EXPECT_BYTES_EQ((Bytes{0x02, 0xFF, 0xFF, 0x03, 0x02, 0xFF, 0xFF, 0x03}), server.Read(8));
    server.Write({0x41, 0xFF, 0xFF, 0x42});
    ASSERT_TRUE(PumpPort(port, [&] { return port.InData.size() >= 3; }));
    port.Clear();
    EXPECT_TRUE(port.InData.empty());
    port.Close();

    const std::string text = log.Text();
    // The log holds the data as given to Send, before escaping: three bytes, not four. "<<" marks
    // sent and ">>" received traffic, the received line already filtered.
    EXPECT_NE(std::string::npos, text.find("<< (3) 02FF03\n"));
    EXPECT_NE(std::string::npos, text.find("<< (3) 02**03\n"));
    EXPECT_NE(std::string::npos, text.find(">> (3) 41FF42\n"));
    EXPECT_NE(std::string::npos, text.find("Port cleared"));
    EXPECT_NE(std::string::npos, text.find("Port is closed"));
}

} // namespace
