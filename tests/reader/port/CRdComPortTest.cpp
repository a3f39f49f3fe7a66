/*
 * Tests CRdComPort against a pseudo-terminal pair, where the port opens the slave path and the
 * test plays the device through the master. Data moves only while PumpPort drives the port until a
 * condition holds, so tests write to the master or queue output and then pump. Covered are line
 * settings, the exclusive claim, open errors mapped to a status and errno, ordered transfer across
 * partial writes, the input cap, Clear, unplugging as connection loss, and traffic logging with
 * secret ranges masked. Failures arrive as CRdPortException and as log lines tagged with the port
 * name.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CLogCapture.h"
#include "CPtyPair.h"
#include "CTempDir.h"
#include "PortPump.h"
#include "reader/port/CRdComPort.h"
#include "reader/port/CRdPortException.h"

using Bytes = std::vector<uint8_t>;

namespace {

class RdComPort : public testing::Test {
protected:
    // Open applies the settings stored in these fields, so they must be set before it.
    void OpenPort(unsigned int baud = 9600, bool twoStopBits = false)
    {
        port.Name = pty.SlavePath();
        port.BaudRate = baud;
        port.TwoStopBits = twoStopBits;
        port.Open();
    }

    /// Pumps the port while draining the master until `count` bytes came out of it.
    Bytes DrainMaster(std::size_t count)
    {
        Bytes got;
        // The condition needs both enough bytes at the master and an empty OutData, so a queued
        // remainder keeps being pumped.
        PumpPort(port, [&] {
            const Bytes now = pty.ReadNow();
            got.insert(got.end(), now.begin(), now.end());
            return got.size() >= count && port.OutData.empty();
        });
        return got;
    }

    // The condition never holds, so pumping ends only at the 2000 limit or through an exception;
    // MY_OK means no exception came.
    MyStatus LostStatusWhilePumping()
    {
        try {
            PumpPort(port, [] { return false; }, 2000);
        } catch (const CRdPortException& e) {
            return e.status();
        }
        return MY_OK;
    }

    CPtyPair pty;
    CRdComPort port;
};

TEST_F(RdComPort, OpensARawNonBlockingLineAtAnyRate)
{
    const struct {
        unsigned int baud;
        bool twoStopBits;
    } cases[] = {{9600, false}, {115200, true}, {12345, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        OpenPort(c.baud, c.twoStopBits);
        ASSERT_NE(-1, port.m_fd);
        const int flags = ::fcntl(port.m_fd, F_GETFL);
        EXPECT_TRUE(flags & O_NONBLOCK);
        // Close-on-exec keeps the port descriptor out of spawned programs.
        EXPECT_TRUE(::fcntl(port.m_fd, F_GETFD) & FD_CLOEXEC);

        SPtyLine line;
        ASSERT_TRUE(pty.GetLine(line));
        EXPECT_EQ(c.baud, line.ospeed);
        EXPECT_EQ(c.baud, line.ispeed);
        EXPECT_EQ(c.twoStopBits, line.cstopb);
        EXPECT_FALSE(line.crtscts);
        EXPECT_TRUE(line.clocal);
        EXPECT_TRUE(line.cread);
        EXPECT_FALSE(line.icanon);
        EXPECT_FALSE(line.echo);
        EXPECT_FALSE(line.isig);
        EXPECT_FALSE(line.opost);
        EXPECT_FALSE(line.ixon);
        EXPECT_FALSE(line.icrnl);
        // VMIN and VTIME of 0 make reads return at once with whatever is buffered.
        EXPECT_EQ(0, line.vmin);
        EXPECT_EQ(0, line.vtime);
        // Close resets m_fd to -1, so the fixture's port can be reopened for the next case.
        port.Close();
        EXPECT_EQ(-1, port.m_fd);
    }
}

TEST_F(RdComPort, SetConfigStoresAndTestBaudRateDoesNot)
{
    OpenPort(9600);
    // SetConfig changes both the line and the stored BaudRate; test_baud_rate changes only the
    // line, and it fails on a closed port.
    port.SetConfig(57600, true);
    SPtyLine line;
    ASSERT_TRUE(pty.GetLine(line));
    EXPECT_EQ(57600u, line.ospeed);
    EXPECT_TRUE(line.cstopb);
    EXPECT_EQ(57600u, port.BaudRate);

    EXPECT_TRUE(port.test_baud_rate(230400));
    ASSERT_TRUE(pty.GetLine(line));
    EXPECT_EQ(230400u, line.ospeed);
    EXPECT_EQ(57600u, port.BaudRate);

    port.Close();
    EXPECT_FALSE(port.test_baud_rate(9600));
}

TEST(RdComPortLine, RefusedLineChangesAreReported)
{
    // A pseudo-terminal has no modem lines (ENOTTY); once its master is gone every ioctl on the
    // slave fails with EIO, as on an unplugged adapter.
    const struct {
        const char* name;
        bool unplug;
        void (*call)(CRdComPort&);
        MyStatus status;
        const char* tag;
        const char* text;
    } cases[] = {
        {"settings of an unplugged line", true, [](CRdComPort& p) { p.SetConfig(19200, true); }, MY_CONNECTION_LOST,
         "[SetConfig]", "Error configuring COM port (19200 baud): Input/output error"},
        {"DTR without modem lines", false, [](CRdComPort& p) { p.SetDtr(true); }, MY_PORT_ERROR, "[SetDtr]",
         "Error setting DTR on (TIOCMGET): Inappropriate ioctl for device"},
        {"RTS without modem lines", false, [](CRdComPort& p) { p.SetRts(false); }, MY_PORT_ERROR, "[SetRts]",
         "Error setting RTS off (TIOCMGET): Inappropriate ioctl for device"},
        {"DTR of an unplugged line", true, [](CRdComPort& p) { p.SetDtr(false); }, MY_CONNECTION_LOST, "[SetDtr]",
         "Error setting DTR off (TIOCMGET): Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        CPtyPair pty;
        CRdComPort port;
        port.Name = pty.SlavePath();
        port.Open();
        // Closing the master makes each later ioctl on the slave fail with EIO, expected as
        // MY_CONNECTION_LOST, while ENOTTY is expected as MY_PORT_ERROR.
        if (c.unplug)
            pty.CloseMaster();
        try {
            c.call(port);
            ADD_FAILURE() << "no exception";
        } catch (const CRdPortException& e) {
            EXPECT_EQ(c.status, e.status());
        }
        // The owner closes the port when it catches the exception, not the port itself.
        EXPECT_NE(-1, port.m_fd);
        const std::string text = log.Text();
        // The tag is "[E ", the port name, two spaces, "[CRdPort]" and the method's tag.
        EXPECT_NE(std::string::npos, text.find("[E " + pty.SlavePath() + "  [CRdPort] " + c.tag + " [")) << text;
        EXPECT_NE(std::string::npos, text.find(c.text)) << text;
    }
}

TEST_F(RdComPort, ClaimsTheLineExclusively)
{
    OpenPort();
    int exclusive = 0;
    // TIOCGEXCL reads the exclusive flag that Open must have set.
    ASSERT_EQ(0, ::ioctl(port.m_fd, TIOCGEXCL, &exclusive));
    EXPECT_EQ(1, exclusive);

    // Root passes TIOCEXCL through CAP_SYS_ADMIN, so the second opener drops to nobody.
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chmod(pty.SlavePath().c_str(), 0666));
    }
    // The second open runs in a child so it can change user; its exit code carries the exception
    // status, 0 means it opened, and 100 means the user change failed.
    const pid_t pid = ::fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        CRdComPort second;
        second.Name = pty.SlavePath();
        try {
            second.Open();
        } catch (const CRdPortException& e) {
            ::_exit(static_cast<int>(e.status()));
        }
        ::_exit(0);
    }
    int status = 0;
    // The child is reaped so its exit code can be compared with MY_PORT_BUSY.
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot drop to an unprivileged user, whom TIOCEXCL would stop";
    EXPECT_EQ(MY_PORT_BUSY, WEXITSTATUS(status));
}

TEST_F(RdComPort, OpenErrorsByCause)
{
    CLogCapture log;
    const struct {
        const char* path;
        MyStatus status;
        int systemError;
    } cases[] = {{"/dev/keyslate-no-such-port", MY_PORT_NOT_EXISTS, ENOENT}, {"/", MY_PORT_OPEN_ERROR, EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CRdComPort p;
        p.Name = c.path;
        try {
            p.Open();
            ADD_FAILURE() << "opened";
        } catch (const CRdPortException& e) {
            EXPECT_EQ(c.status, e.status());
            EXPECT_EQ(c.systemError, e.systemError());
        }
        // A failed Open leaves no descriptor behind.
        EXPECT_EQ(-1, p.m_fd);
    }
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos,
              text.find("[E /dev/keyslate-no-such-port  [CRdPort] [Open] [")) << text;
    EXPECT_NE(std::string::npos, text.find("Error opening COM port: No such file or directory")) << text;
}

// A pseudo-terminal keeps its exclusive mode after the claiming descriptor closes: the emulator
// or another program opening the line next would be refused.
TEST_F(RdComPort, ClosingGivesTheExclusiveClaimBack)
{
    // The watcher opens the slave before the claim, so it can still read the flag through its own
    // descriptor.
    const int watcher = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    OpenPort();
    int exclusive = 0;
    ASSERT_EQ(0, ::ioctl(watcher, TIOCGEXCL, &exclusive));
    ASSERT_EQ(1, exclusive);
    // After Close the watcher must see the flag cleared.
    port.Close();
    ASSERT_EQ(0, ::ioctl(watcher, TIOCGEXCL, &exclusive));
    EXPECT_EQ(0, exclusive);
    ::close(watcher);
}

TEST_F(RdComPort, OpenOfANonTerminalFailsTheExclusiveClaim)
{
    CTempDir dir;
    // A regular file opens, but the exclusive claim fails on it with ENOTTY, so Open fails as a
    // whole.
    const std::string name = dir.Path("not-a-tty");
    std::ofstream(name).put('\n');
    CRdComPort p;
    p.Name = name;
    try {
        p.Open();
        ADD_FAILURE() << "opened";
    } catch (const CRdPortException& e) {
        EXPECT_EQ(MY_PORT_OPEN_ERROR, e.status());
        EXPECT_EQ(ENOTTY, e.systemError());
    }
    EXPECT_EQ(-1, p.m_fd);
}

TEST_F(RdComPort, BytesTravelBothWaysInOrder)
{
    OpenPort(115200);
    EXPECT_TRUE(port.Send("i", 1));
    EXPECT_TRUE(port.Send("\x02\x01\x06", 3));
    EXPECT_BYTES_EQ((Bytes{'i', 0x02, 0x01, 0x06}), DrainMaster(4));

    Bytes reply;
    // The values i * 7 wrap at 256, e.g. i = 40 gives 24, so reordered or missing bytes change the
    // sequence.
    for (int i = 0; i < 3000; ++i)
        reply.push_back(static_cast<uint8_t>(i * 7));
    pty.Write(reply);
    ASSERT_TRUE(PumpPort(port, [&] { return port.InData.size() >= reply.size(); }));
    EXPECT_BYTES_EQ(reply, port.InData);
}

// A device that talks while nobody takes its bytes (a reader between two scans, an identification
// that never completes) must not grow the input without end; what it said last is kept.
TEST_F(RdComPort, InputNobodyTakesKeepsOnlyTheNewestBytes)
{
    OpenPort(115200);
    CLogCapture log(LOG_WARNING);
    // 1024 chunks of 1024 bytes make 1 MiB; each chunk's value, 1 to 200, tells which chunk the
    // last byte came from, and InData must stay within kMaxInData after every chunk.
    for (int i = 0; i < 1024; ++i) {
        const Bytes chunk(1024, static_cast<uint8_t>(1 + i % 200));
        pty.Write(chunk);
        ASSERT_TRUE(PumpPort(port, [&] { return !port.InData.empty() && port.InData.back() == chunk.back(); }));
        ASSERT_LE(port.InData.size(), CRdPort::kMaxInData);
    }
    const Bytes last{'e', 'n', 'd'};
    pty.Write(last);
    ASSERT_TRUE(PumpPort(port, [&] {
        return port.InData.size() >= 3 && Bytes(port.InData.end() - 3, port.InData.end()) == last;
    }));
    // Trimming must keep at least half the cap, not empty the buffer.
    EXPECT_GE(port.InData.size(), CRdPort::kMaxInData / 2);
    // The byte before "end" must come from chunk 1023, whose value is 1 + 1023 % 200 = 24.
    EXPECT_EQ(port.InData[port.InData.size() - 4], 1 + 1023 % 200) << "the newest bytes are the ones kept";
    const std::string text = log.Text();
    // An equal first and last position means at most one warning was logged.
    EXPECT_EQ(text.find("oldest dropped"), text.rfind("oldest dropped")) << "one warning, not one per read\n" << text;
    EXPECT_NE(text.find("oldest dropped"), std::string::npos) << text;
}

TEST_F(RdComPort, APartialWriteQueuesTheRestInOrder)
{
    OpenPort(115200);
    // Values i % 251 repeat with a prime period, so a shifted or repeated block does not line up
    // by chance.
    Bytes big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i % 251);
    // Send returns false when not everything was written at once; the rest waits in OutData.
    EXPECT_FALSE(port.Send(big.data(), big.size())) << "the pty took a whole mebibyte at once";
    EXPECT_FALSE(port.OutData.empty());
    const Bytes tail{'T', 'A', 'I', 'L'};
    // Bytes sent while OutData is non-empty must queue behind it, so this Send also returns false.
    EXPECT_FALSE(port.Send(tail.data(), tail.size()));

    Bytes expected = big;
    expected.insert(expected.end(), tail.begin(), tail.end());
    const Bytes got = DrainMaster(expected.size());
    EXPECT_TRUE(port.OutData.empty());
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got) << "bytes reordered or changed";
}

TEST_F(RdComPort, ClearDropsPendingInputAndQueuedOutput)
{
    OpenPort();
    pty.Write({'j', 'u', 'n', 'k'});
    // Wait without reading: the bytes must still be in the driver when Clear runs.
    for (int i = 0; i < 100 && port.GetInCount() < 4; ++i) {
        pollfd p{port.m_fd, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    ASSERT_EQ(4u, port.GetInCount());
    port.InData = {1, 2};
    port.OutData = {3};
    // Clear must empty InData, OutData and the driver's pending input; Receive then finds nothing.
    port.Clear();
    EXPECT_TRUE(port.InData.empty());
    EXPECT_TRUE(port.OutData.empty());
    EXPECT_EQ(0u, port.GetInCount());
    EXPECT_FALSE(port.Receive());

    // Clear on a closed port still empties InData.
    port.Close();
    port.InData = {1};
    port.Clear();
    EXPECT_TRUE(port.InData.empty());
}

TEST_F(RdComPort, UnplugIsAConnectionLoss)
{
    OpenPort();
    pty.CloseMaster();
    // Pumping an unplugged port must raise MY_CONNECTION_LOST, and so must each call below.
    EXPECT_EQ(MY_CONNECTION_LOST, LostStatusWhilePumping());

    const struct {
        const char* name;
        void (*call)(CRdComPort&);
    } calls[] = {
        {"receive", [](CRdComPort& p) { p.Receive(); }},
        {"send", [](CRdComPort& p) { p.Send("x", 1); }},
        {"hang-up event", [](CRdComPort& p) { p.ProcessConnectionClosedEvent(); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        try {
            c.call(port);
            ADD_FAILURE() << "no exception";
        } catch (const CRdPortException& e) {
            EXPECT_EQ(MY_CONNECTION_LOST, e.status());
        }
    }
}

TEST_F(RdComPort, LogsTrafficWithSecretsMasked)
{
    CLogCapture log;
    OpenPort();
    // With BinaryLog set, the log shows hex grouped by four bytes; without it, text with \r
    // escaped.
    port.BinaryLog = true;
    const unsigned char frame[] = {0x01, 0x02, 0xA0, 0xFF, 0x11};
    port.Send(frame, sizeof(frame));
    // Range {2, 2} hides bytes 2 and 3, A0 FF, which the log shows as "****".
    const SSecretRange key{2, 2};
    port.Send(frame, sizeof(frame), {&key, 1});
    port.BinaryLog = false;
    const char password[] = "t57 06 01 78 56 34 12 00 00\r";
    // Range {10, 11} covers characters 10 to 20 of the password line, "78 56 34 12"; the logged
    // length stays the real 28.
    const SSecretRange pw{10, 11};
    port.Send(password, sizeof(password) - 1, {&pw, 1});
    // Masking touches only the log, so the master must receive the real bytes.
    const Bytes wire = DrainMaster(2 * sizeof(frame) + sizeof(password) - 1);
    pty.Write({'O', 'K', '\r'});
    ASSERT_TRUE(PumpPort(port, [&] { return port.InData.size() == 3; }));

    Bytes expectedWire(frame, frame + sizeof(frame));
    expectedWire.insert(expectedWire.end(), frame, frame + sizeof(frame));
    expectedWire.insert(expectedWire.end(), password, password + sizeof(password) - 1);
    EXPECT_BYTES_EQ(expectedWire, wire) << "the device must get the real bytes";

    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Port is open"));
    // "<<" marks sent traffic and ">>" received traffic, each with its byte count in parentheses.
    EXPECT_NE(std::string::npos, text.find("<< (5) 0102A0FF 11\n"));
    EXPECT_NE(std::string::npos, text.find("<< (5) 0102**** 11\n"));
    EXPECT_NE(std::string::npos, text.find("<< (28) t57 06 01 ********************** 00 00\\r\n"));
    EXPECT_EQ(std::string::npos, text.find("78 56 34 12"));
    EXPECT_NE(std::string::npos, text.find(">> (3) OK\\r\n"));
    port.Close();
    EXPECT_NE(std::string::npos, log.Text().find("Port is closed"));
}

} // namespace
