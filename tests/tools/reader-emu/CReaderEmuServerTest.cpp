// The emulator on its real transports: a pseudo-terminal and a Telnet line on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CReaderEmuServer.h"
#include "EmuTestKit.h"
#include "core/CFileHandle.h"

using namespace emu;
using Bytes = std::vector<uint8_t>;

namespace {



// Reads until `want` bytes arrived or the wait ends; returns what came.
Bytes ReadUntil(int fd, std::size_t want, int waitMs = kWaitMs)
{
    // Each poll waits only for the time left to one shared deadline. It stops early on timeout,
    // poll error, end of file or read error. It may return more than want if one read brings extra
    // bytes.
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void Write(int fd, const Bytes& b)
{
    // An ASSERT in a void helper returns only from the helper, so a short write fails the test
    // while the caller carries on.
    ASSERT_EQ(static_cast<ssize_t>(b.size()), ::write(fd, b.data(), b.size()));
}

CFileHandle OpenSerial(const std::string& path, speed_t speed)
{
    // O_NONBLOCK keeps open from waiting, and raw mode stops the terminal layer from translating
    // bytes. Settings failures are ignored; callers check only the descriptor.
    CFileHandle fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios t{};
    if (fd.get() >= 0 && ::tcgetattr(fd.get(), &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(fd.get(), TCSANOW, &t);
    }
    return fd;
}

void SetSpeed(int fd, speed_t speed)
{
    termios t{};
    // Changes only the speeds, keeping the raw mode set by OpenSerial.
    ASSERT_EQ(0, ::tcgetattr(fd, &t));
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ASSERT_EQ(0, ::tcsetattr(fd, TCSANOW, &t));
}

CFileHandle Connect(const std::string& port)
{
    CFileHandle fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // port is the decimal text that Address() gives in TCP mode. A failed connect closes fd, so
    // callers see a negative descriptor.
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        fd.close();
    return fd;
}

// The fixed serial and version reappear in the expected info texts, e.g. S/N: 31 and 2.10.0.
SEmuServerOptions Options(const std::string& model, bool tcp)
{
    SEmuServerOptions o;
    o.reader.model = model;
    o.reader.serial = 31;
    o.reader.version = "2.10.0";
    o.tcp = tcp;
    return o;
}

// The expected answer to i from the Q-7 RD_ALL model built by Options.
const std::string kInfoRdAll = "Q-7 RD_ALL\r\nS/N: 31 [0301]\r\nSoftware version: 2.10.0\r\nBuild Nov 16 2010 12:00:00\r\n";

} // namespace

TEST(EmuServerPty, AnswersOnThePseudoTerminal)
{
    CReaderEmuServer server(Options("Q-7 RD_ALL", false));
    server.Start();
    const std::string path = server.PortName();
    // find returning 0 means the name starts with /dev/pts/.
    ASSERT_EQ(0u, path.find("/dev/pts/"));
    EXPECT_EQ(path, server.Address());
    CFileHandle port = OpenSerial(path, B9600);
    ASSERT_GE(port.get(), 0);

    Write(port.get(), B("i"));
    EXPECT_BYTES_EQ(B(kInfoRdAll), ReadUntil(port.get(), kInfoRdAll.size()));
    // Placing a card makes the emulator send its line unasked, so no request is written first.
    EXPECT_EQ("ok", server.Execute("place \"Em-Marine\" 01047BB26E"));
    const std::string line = "Em-Marine[0104] 123,45678\r\n";
    EXPECT_BYTES_EQ(B(line), ReadUntil(port.get(), line.size()));

    // At another rate the reader hears only noise.
    const std::size_t before = server.RequestCount();
    SetSpeed(port.get(), B115200);
    Write(port.get(), B("r\r"));
    EXPECT_TRUE(server.WaitForRequest(
        [](const SEmuRequest& r) { return r.kind == SEmuRequest::Kind::Note && r.text.find("115200") != std::string::npos; },
        kWaitMs, before));
    // Waits only 200 ms for a single byte, since nothing should come back.
    EXPECT_TRUE(ReadUntil(port.get(), 1, 200).empty());
}

TEST(EmuServerPty, SeesTheRateAMifareReaderIsSwitchedTo)
{
    CReaderEmuServer server(Options("Q-7 USB MFI", false));
    server.Start();
    CFileHandle port = OpenSerial(server.PortName(), B9600);
    ASSERT_GE(port.get(), 0);
    // 0x2F 01 04 under sequence 1: 02+01+08+2F+01+04 = 0x3F.
    Write(port.get(), {0x02, 0x01, 0x08, 0x2F, 0x01, 0x04, 0x3F, 0x00});
    EXPECT_BYTES_EQ((Bytes{0x02, 0x01, 0x07, 0x2F, 0x55, 0x8E, 0x00}), ReadUntil(port.get(), 7));
    // Only the test side changes rate after the first answer; the next frame is still answered at
    // 115200.
    SetSpeed(port.get(), B115200);
    // RAS without a card: 02+02+07+45+00 = 0x50.
    Write(port.get(), {0x02, 0x02, 0x07, 0x45, 0x00, 0x50, 0x00});
    EXPECT_BYTES_EQ((Bytes{0x02, 0x02, 0x07, 0x45, 0x09, 0x59, 0x00}), ReadUntil(port.get(), 7));
}

TEST(EmuServerPty, HangUpMakesANewPseudoTerminal)
{
    CReaderEmuServer server(Options("Q-7 RD_ALL", false));
    std::mutex lock;
    std::string reported;
    // reported is guarded because the sink may be called while the test thread reads it.
    server.SetAddressSink([&](const std::string& p) {
        std::lock_guard<std::mutex> g(lock);
        reported = p;
    });
    server.Start();
    const std::string first = server.PortName();
    CFileHandle port = OpenSerial(first, B9600);
    ASSERT_GE(port.get(), 0);
    EXPECT_EQ("ok", server.Execute("hangup"));
    pollfd p{port.get(), POLLIN, 0};
    // The hangup shows on the old descriptor as POLLHUP within kWaitMs.
    ASSERT_EQ(1, ::poll(&p, 1, kWaitMs));
    EXPECT_TRUE(p.revents & POLLHUP);
    // The hung up note is awaited before reading PortName so the second name is the new terminal.
    EXPECT_TRUE(server.WaitForRequest([](const SEmuRequest& r) { return r.text == "hung up"; }, kWaitMs));
    const std::string second = server.PortName();
    EXPECT_NE(first, second);
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(second, reported);
    }
    CFileHandle again = OpenSerial(second, B9600);
    Write(again.get(), B("i"));
    // Only the length is checked; the text itself was checked in the first test.
    EXPECT_EQ(kInfoRdAll.size(), ReadUntil(again.get(), kInfoRdAll.size()).size());
}

TEST(EmuServerPty, ScriptStepsRunInOrder)
{
    CReaderEmuServer server(Options("Q-7 EHR", false));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> replies;
    server.SetScriptSink([&](const std::string& cmd, const std::string& reply) {
        std::lock_guard<std::mutex> g(lock);
        replies.push_back(cmd + ": " + reply);
        changed.notify_all();
    });
    server.Start();
    CFileHandle port = OpenSerial(server.PortName(), B9600);
    ASSERT_GE(port.get(), 0);
    // Five steps follow the comment line, but only three replies are expected. The expectations
    // show the sink reports place, remove and place, not the wait steps.
    server.RunScript(ParseEmuScript("# a card comes and goes\nplace \"Em-Marine\" 01047BB26E\nwait 50\nremove\n"
                                    "wait 10\nplace Nothing 00\n"));
    const std::string expect = "Em-Marine[0104] 123,45678\r\nNo card\r\n";
    EXPECT_BYTES_EQ(B(expect), ReadUntil(port.get(), expect.size()));
    std::unique_lock<std::mutex> g(lock);
    // The predicate form catches replies that arrived before wait_for started.
    ASSERT_TRUE(changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return replies.size() == 3; }));
    EXPECT_EQ("remove: ok", replies[1]);
    EXPECT_EQ("place Nothing 00: error: unknown card type \"Nothing\"", replies[2]);
}

TEST(EmuServerTcp, SpeaksTelnetLikeAConverterLine)
{
    SEmuServerOptions o = Options("Lattice III Net", true);
    CReaderEmuServer server(o);
    server.Start();
    const std::string port = server.Address();
    // In TCP mode Address is just the port and PortName adds the loopback address.
    EXPECT_EQ("127.0.0.1:" + port, server.PortName());
    CFileHandle sock = Connect(port);
    ASSERT_GE(sock.get(), 0);

    // SET-BAUDRATE 9600, as the program sends it on connecting; the converter confirms with 101.
    Write(sock.get(), {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0});
    EXPECT_BYTES_EQ((Bytes{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0}), ReadUntil(sock.get(), 10));
    EXPECT_TRUE(server.WaitForRequest([](const SEmuRequest& r) { return r.Describe() == "telnet SET-BAUDRATE 9600"; }, kWaitMs));

    Write(sock.get(), B("i"));
    const std::string info = "Lattice III Net\r\nS/N: 31 [0903]\r\nSoftware version: 2.10.0\r\nBuild Nov 16 2010 12:00:00\r\n";
    EXPECT_BYTES_EQ(B(info), ReadUntil(sock.get(), info.size()));

    // A second program finds the line busy.
    CFileHandle other = Connect(port);
    ASSERT_GE(other.get(), 0);
    pollfd p{other.get(), POLLIN, 0};
    // The busy line accepts the second connection and closes it: poll reports readable and read
    // returns 0.
    ASSERT_EQ(1, ::poll(&p, 1, kWaitMs));
    uint8_t byte;
    EXPECT_EQ(0, ::read(other.get(), &byte, 1));

    // 0xFF in an answer is doubled on the wire: a card whose identifier holds FF bytes.
    ASSERT_EQ("ok", server.Execute("place \"Mifare Classic 1K\" FFFFFF04"));
    const std::string line = "Mifare[04FFFFFF] 1K\r\n";
    EXPECT_BYTES_EQ(B(line), ReadUntil(sock.get(), line.size())) << "still in text mode";
    // 0x2F 01 80 under seq 1 (02+01+08+2F+01+80 = 0xBB), then RAS with seq 2 (02+02+07+45+00 = 0x50).
    Write(sock.get(), {0x02, 0x01, 0x08, 0x2F, 0x01, 0x80, 0xBB, 0x00, 0x02, 0x02, 0x07, 0x45, 0x00, 0x50, 0x00});
    // 02+02+0E+45+55+04+00+08+04+FF+FF+FF = 0x3B9
    const Bytes wire{0x02, 0x01, 0x07, 0x2F, 0x55, 0x8E, 0x00, 0x02, 0x02, 0x0E, 0x45, 0x55, 0x04, 0x00, 0x08,
                     0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x03};
    EXPECT_BYTES_EQ(wire, ReadUntil(sock.get(), wire.size()));

    // After SET-BAUDRATE 230400 the reader, still at 9600, no longer understands.
    Write(sock.get(), {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x03, 0x84, 0x00, 0xFF, 0xF0, 'i'});
    // Asks for 11 bytes within 300 ms; exactly 10 should come, the length of the confirmation
    // checked earlier, with no answer to i.
    EXPECT_EQ(10u, ReadUntil(sock.get(), 11, 300).size()) << "only the converter's confirmation";

    EXPECT_EQ("ok", server.Execute("hangup"));
    // After hangup the first connection reads end of file.
    p = {sock.get(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, kWaitMs));
    EXPECT_EQ(0, ::read(sock.get(), &byte, 1));
    CFileHandle next = Connect(port);
    EXPECT_GE(next.get(), 0) << "the port keeps listening";
}

TEST(EmuServer, QuitEndsTheLoop)
{
    CReaderEmuServer server(Options("KP-2400", true));
    server.Start();
    EXPECT_EQ("ok", server.Execute("quit"));
    // DoneEvent is a descriptor that becomes readable once quit ends the loop; Stop is still
    // called afterwards.
    pollfd p{server.DoneEvent(), POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, kWaitMs));
    server.Stop();
}
