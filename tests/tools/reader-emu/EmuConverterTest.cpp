// The emulated network converter: its answer to the discovery probe, its commands, its lines, and
// the program's --converter mode. Everything that goes over the network runs in network
// namespaces made by the test (CNetnsLab), never on this machine's own interfaces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CEmuProcess.h"
#include "CConverterEmuServer.h"
#include "CEmuConverter.h"
#include "CNetnsLab.h"
#include "EmuTestKit.h"
#include "EmuTokens.h"
#include "core/CFileHandle.h"

using namespace emu;
using Ports = std::array<uint16_t, CEmuConverter::kLines>;
using Connected = std::array<std::string, CEmuConverter::kLines>;

namespace {

// The probe is these eleven characters and a trailing NUL; IsProbe takes nothing else, not even
// the same text with a second NUL.
const std::vector<uint8_t> kProbe{'S', 'E', 'E', 'K', ' ', 'N', '6', '4', '0', 'I', 'P', 0};

// The converter holds neither ports nor connections, so each call is given the line ports and the
// addresses of connected programs.
std::string Command(CEmuConverter& c, const std::string& command, const Ports& ports, const Connected& connected = {})
{
    return c.Execute(SplitEmuCommand(command), ports, connected);
}

// Sends `bytes` to 127.0.0.1:`port` from inside `ns` and returns the answer, if one comes.
std::optional<std::string> Ask(const CNetns& ns, const std::vector<uint8_t>& bytes, uint16_t port = 9000,
                               int waitMs = 1000)
{
    // Left empty when sending fails or nothing arrives within waitMs, which tests tell apart from
    // an empty answer.
    std::optional<std::string> answer;
    ns.RunInside([&] {
        CFileHandle s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0)
            return;
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        char buf[2048];
        // A zero-length datagram gives an empty answer, which is not the same as no answer.
        const ssize_t n = ::recv(s.get(), buf, sizeof(buf), 0);
        if (n >= 0)
            answer = std::string(buf, static_cast<std::size_t>(n));
    });
    return answer;
}

// A TCP connection to 127.0.0.1:`port` made inside `ns`.
CFileHandle Connect(const CNetns& ns, uint16_t port)
{
    // On a failed connect the handle is closed, so callers check get() for a negative value.
    CFileHandle fd;
    ns.RunInside([&] {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
            fd.close();
    });
    return fd;
}

// What arrives on `fd` within the wait; stops early at the end of the stream or after `until`.
std::string Read(int fd, const std::string& until = "", int waitMs = kWaitMs)
{
    // The remaining time is worked out again on each pass, so the whole read never waits longer
    // than waitMs.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return got;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        // A read of 0 means the peer closed; what came before it is returned, and the held-line
        // test relies on this.
        if (n <= 0)
            return got;
        got.append(buf, static_cast<std::size_t>(n));
        // With an empty `until`, reading goes on until the wait runs out or the stream ends.
        if (!until.empty() && got.find(until) != std::string::npos)
            return got;
    }
}

// Calls `done` every 10 ms until it returns true, or returns false once waitMs have passed.
bool Eventually(const std::function<bool()>& done, int waitMs = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(EmuConverter, AnswersAsItsStateSays)
{
    // L1 and L2 in the answers take their ports from this pair; a port of 0 is shown as 0.
    const Ports two{1000, 1001};
    const struct {
        const char* name;
        SEmuConverterConfig config;
        std::vector<std::string> commands;
        Ports ports;
        Connected connected;
        std::optional<std::string> answer;
    } cases[] = {
        {"two free lines", {}, {}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"its own model, firmware and serial", {"L_VI_WF", "4.1.2", 7}, {}, two, {},
         "L_VI_WF-SW:4.1.2 SN7 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"one line", {}, {}, {1000, 0}, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:0 L2_Conn:0.0.0.0 Lock:0"},
        {"a connected program holds its line", {}, {}, two, {"", "198.51.100.1"},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:198.51.100.1 Lock:0"},
        {"held", {}, {"hold 1 198.51.100.7"}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:198.51.100.7 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"hold names the holder over the connection", {}, {"hold 1 198.51.100.7"}, two, {"198.51.100.1", ""},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:198.51.100.7 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"released", {}, {"hold 2 198.51.100.7", "release 2"}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"released while connected", {}, {"hold 2 198.51.100.7", "release 2"}, two, {"", "198.51.100.1"},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:198.51.100.1 Lock:0"},
        {"locked", {}, {"lock 3"}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:3"},
        {"silent", {}, {"silent on"}, two, {}, std::nullopt},
        {"silent, then not", {}, {"silent on", "silent off"}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"a text of the operator's", {}, {"answer \"N640IP-ALL SN1\""}, two, {}, "N640IP-ALL SN1"},
        {"an empty text", {}, {"answer \"\""}, two, {}, ""},
        {"back to normal", {}, {"answer junk", "answer normal"}, two, {},
         "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0"},
        {"silence wins over a text", {}, {"answer junk", "silent on"}, two, {}, std::nullopt},
    };
    // A new converter for each case, so commands from one case never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEmuConverter converter(c.config);
        for (const std::string& command : c.commands)
            ASSERT_EQ("ok", Command(converter, command, c.ports)) << command;
        EXPECT_EQ(c.answer, converter.Answer(c.ports, c.connected));
    }
}

TEST(EmuConverter, RefusesBadCommands)
{
    const struct {
        const char* command;
        Ports ports;
    } cases[] = {
        {"hold 3 198.51.100.7", {1000, 1001}}, {"hold 0 198.51.100.7", {1000, 1001}},
        {"hold 2 198.51.100.7", {1000, 0}},    {"hold 1 converter.example", {1000, 1001}},
        {"hold 1", {1000, 1001}},              {"release", {1000, 1001}},
        {"release x", {1000, 1001}},           {"lock -1", {1000, 1001}},
        {"lock", {1000, 1001}},                {"silent maybe", {1000, 1001}},
        {"answer", {1000, 1001}},              {"answer a b", {1000, 1001}},
        {"frobnicate", {1000, 1001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CEmuConverter converter({});
        // Besides the error, a refused command must leave the answer as it was.
        const std::optional<std::string> before = converter.Answer(c.ports, {});
        EXPECT_EQ(0u, Command(converter, c.command, c.ports).rfind("error: ", 0));
        EXPECT_EQ(before, converter.Answer(c.ports, {}));
    }
}

TEST(EmuConverter, KnowsOnlyTheExactProbe)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool probe;
    } cases[] = {
        {"the probe", kProbe, true},
        {"without its NUL", {kProbe.begin(), kProbe.end() - 1}, false},
        {"with a second NUL", [] { auto b = kProbe; b.push_back(0); return b; }(), false},
        {"in lower case", {'s', 'e', 'e', 'k', ' ', 'n', '6', '4', '0', 'i', 'p', 0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.probe, CEmuConverter::IsProbe(c.bytes.data(), c.bytes.size()));
    }
}

TEST(EmuConverter, RefusesNamesThatWouldBreakTheAnswer)
{
    // In the answer the model is followed by "-SW:" and the firmware, and fields are split by
    // spaces; an empty name, a space, or a "-SW:" inside the model would all break that layout.
    const SEmuConverterConfig configs[] = {{"", "3.2", 1}, {"N640 IP", "3.2", 1}, {"X-SW:Y", "3.2", 1}, {"N640IP-ALL", "3 2", 1}};
    for (const SEmuConverterConfig& config : configs) {
        SCOPED_TRACE(config.model + "/" + config.firmware);
        EXPECT_THROW(CEmuConverter{config}, std::invalid_argument);
    }
}

class ConverterServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped where network namespaces cannot be made, with the reason.
        if (!m_Ns.Ok())
            GTEST_SKIP() << m_Ns.Why();
        SEmuConverterOptions o;
        // The two lines have serials 501 and 502 and port 0, so tests ask LinePort for the ports
        // actually in use.
        o.lines = {{{"Q-7 RD_ALL", 501}, 0}, {{"Lattice III Net", 502}, 0}};
        // The server is built inside the namespace, so its sockets live there.
        m_Ns.RunInside([&] { m_Converter = std::make_unique<CConverterEmuServer>(o); });
        m_Converter->Start();
    }

    CNetns m_Ns;
    std::unique_ptr<CConverterEmuServer> m_Converter;
};

TEST_F(ConverterServer, AnswersTheProbeAndLogsEveryDatagram)
{
    // Ask's default port 9000 is where this server listens for probes.
    const std::optional<std::string> answer = Ask(m_Ns, kProbe);
    ASSERT_TRUE(answer);
    EXPECT_EQ(m_Converter->Answer(), *answer);
    EXPECT_EQ(0u, answer->find("N640IP-ALL-SW:3.2 SN1234 L1_Port:" + std::to_string(m_Converter->LinePort(1)) +
                               " L1_Conn:0.0.0.0 L2_Port:" + std::to_string(m_Converter->LinePort(2))));
    // A shorter wait is enough to show that no answer comes.
    EXPECT_FALSE(Ask(m_Ns, {'S', 'E', 'E', 'K'}, 9000, 300)) << "only the probe is answered";

    // Both datagrams are logged, answered or not, in the order they came.
    ASSERT_TRUE(m_Converter->WaitForProbes(2, kWaitMs));
    const std::vector<SEmuProbe> probes = m_Converter->Probes();
    EXPECT_EQ("127.0.0.1", probes[0].from);
    EXPECT_TRUE(probes[0].answered);
    EXPECT_EQ(*answer, probes[0].answer);
    EXPECT_FALSE(probes[1].answered);
    // Describe writes the NUL of the probe as \0.
    EXPECT_NE(std::string::npos, probes[0].Describe().find("\"SEEK N640IP\\0\" answered")) << probes[0].Describe();
}

TEST_F(ConverterServer, LinesAreReadersThatReportTheirConnection)
{
    CFileHandle line = Connect(m_Ns, m_Converter->LinePort(2));
    ASSERT_GE(line.get(), 0);
    // The connection shows in the answer only after the server has accepted it, so the test waits
    // for it.
    ASSERT_TRUE(Eventually([&] { return m_Converter->Answer().find("L2_Conn:127.0.0.1") != std::string::npos; }))
        << m_Converter->Answer();
    ASSERT_EQ(1, ::write(line.get(), "i", 1));
    const std::string info = Read(line.get(), "S/N: 502");
    EXPECT_NE(std::string::npos, info.find("S/N: 502")) << info;

    // Closing the socket frees the line, and its Conn field goes back to 0.0.0.0.
    line.close();
    EXPECT_TRUE(Eventually([&] { return m_Converter->Answer().find("L2_Conn:0.0.0.0") != std::string::npos; }))
        << m_Converter->Answer();
}

TEST_F(ConverterServer, HeldLineRefusesConnections)
{
    ASSERT_EQ("ok", m_Converter->Execute("hold 1 198.51.100.7"));
    // The TCP connection is accepted and closed at once, so Read sees the end of the stream and
    // returns an empty string.
    CFileHandle refused = Connect(m_Ns, m_Converter->LinePort(1));
    ASSERT_GE(refused.get(), 0);
    EXPECT_EQ("", Read(refused.get())) << "the connection is closed at once";
    const std::vector<SEmuRequest> log = m_Converter->Line(1).Requests();
    ASSERT_FALSE(log.empty());
    // The refusal is logged by the line's own reader, naming the holder.
    EXPECT_NE(std::string::npos, log.back().text.find("held by 198.51.100.7")) << log.back().text;

    ASSERT_EQ("ok", m_Converter->Execute("release 1"));
    CFileHandle accepted = Connect(m_Ns, m_Converter->LinePort(1));
    ASSERT_EQ(1, ::write(accepted.get(), "i", 1));
    EXPECT_NE(std::string::npos, Read(accepted.get(), "S/N: 501").find("S/N: 501"));
}

TEST_F(ConverterServer, LineCommandsReachTheirReader)
{
    EXPECT_EQ("ok", m_Converter->Execute("line 2 place \"Em-Marine\" 01047BB26E"));
    EXPECT_NE(std::string::npos, m_Converter->Execute("line 2 status").find("card=\"Em-Marine\""));
    EXPECT_NE(std::string::npos, m_Converter->Execute("line 1 status").find("card=none"));
    // Refused: lines outside 1 to 2, a line with no command, a line that is not a number, and
    // "quit" sent to a line.
    for (const char* bad : {"line 3 status", "line 0 status", "line 1", "line x status", "line 1 quit"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(0u, m_Converter->Execute(bad).rfind("error: ", 0));
    }
}

class Program : public CEmuProcess {
public:
    Program(const CNetns& ns, const std::vector<std::string>& args)
    {
        // KEYSLATE_READER_EMU_EXE gives the path of the program built under test; it is run inside
        // the namespace with the given arguments, its standard input and output on m_In and m_Out.
        std::vector<std::string> argv{KEYSLATE_READER_EMU_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        m_Pid = ns.Spawn(argv, m_In, m_Out);
    }
};

TEST(EmuConverterProgram, AnswersProbesAndTakesCommands)
{
    CNetns ns;
    if (!ns.Ok())
        GTEST_SKIP() << ns.Why();
    Program p(ns, {"--converter", "T4V-WEB", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL@1000", "--line",
                   "Lattice III Net@1001", "--cvt-serial", "77", "--firmware", "2.5", "--quiet"});
    ASSERT_TRUE(p.Started());
    // On start the program prints its probe answer as its first line.
    const std::string first = p.Line();
    EXPECT_EQ("T4V-WEB-SW:2.5 SN77 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0", first);
    EXPECT_EQ(first, Ask(ns, kProbe).value_or("(none)"));

    p.Send("hold 2 198.51.100.7");
    EXPECT_EQ("ok", p.Line());
    EXPECT_EQ("T4V-WEB-SW:2.5 SN77 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:198.51.100.7 Lock:0",
              Ask(ns, kProbe).value_or("(none)"));
    p.Send("line 1 status");
    EXPECT_EQ(0u, p.Line().find("ok model=\"Q-7 RD_ALL\""));

    // The reader on line 2 reports the serial number one higher.
    p.Send("release 2");
    EXPECT_EQ("ok", p.Line());
    // Port 1001 is the one set by the second --line option.
    CFileHandle line = Connect(ns, 1001);
    ASSERT_EQ(1, ::write(line.get(), "i", 1));
    EXPECT_NE(std::string::npos, Read(line.get(), "S/N: 2").find("S/N: 2"));

    p.Send("quit");
    EXPECT_EQ("ok", p.Line());
    // After "quit" the program ends with exit code 0.
    EXPECT_EQ(0, p.Wait());
}

TEST(EmuConverterProgram, RejectsBadOptions)
{
    CNetns ns;
    if (!ns.Ok())
        GTEST_SKIP() << ns.Why();
    // Each case breaks one rule: a missing --udp, a missing --line, a third line, an unknown
    // model, a port over 65535, an address that is not one, a converter name with a space, or
    // --converter together with --model or --tcp, or --udp without --converter.
    const std::vector<std::vector<std::string>> cases = {
        {"--converter", "N640IP-ALL", "--line", "Q-7 RD_ALL"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL", "--line", "Q-7 EHR", "--line",
         "Q-7 Base"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0", "--line", "Q-7 Nothing"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL@70000"},
        {"--converter", "N640IP-ALL", "--udp", "no.address", "--line", "Q-7 RD_ALL"},
        {"--converter", "N640 IP", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL", "--model", "Q-7 RD_ALL"},
        {"--converter", "N640IP-ALL", "--udp", "0.0.0.0", "--line", "Q-7 RD_ALL", "--tcp", "0"},
        {"--model", "Q-7 RD_ALL", "--tcp", "0", "--udp", "0.0.0.0"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        Program p(ns, args);
        ASSERT_TRUE(p.Started());
        // Each bad case gets a message that starts with the program name and exit code 2.
        EXPECT_EQ(0u, p.Line().find("keyslate-reader-emu: "));
        EXPECT_EQ(2, p.Wait());
    }
}

} // namespace
