// The keyslate-reader-emu program as a user runs it: options, first line, commands on stdin.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CEmuProcess.h"
#include "CTempDir.h"
#include "EmuModel.h"
#include "EmuTestKit.h"
#include "FakeVpcd.h"
#include "core/CFileHandle.h"

namespace {


// Program: Starts the emulator executable as a child process and hands the parent's pipe ends to
// CEmuProcess's m_In and m_Out. Send, Line, ReadAll and Wait then talk to the program only through
// its stdin and stdout.
class Program : public CEmuProcess {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        // O_CLOEXEC closes every pipe end when execv runs; the copies made by dup2 do not carry
        // the flag. As a result, only stdin and stdout reach the emulator. When a pipe cannot be
        // made, no child is started.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_Pid = ::fork();
        // In the child, the read end of `in` becomes stdin and the write end of `out` becomes
        // stdout.
        if (m_Pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // stderr goes to /dev/null, so the tests only ever see what the program prints on
            // stdout.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            // argv[0] is the built-in path of the emulator. The const_casts only satisfy execv's
            // char* signature. The c_str pointers stay valid because `args` lives until exec
            // replaces the process.
            std::vector<char*> argv{const_cast<char*>(KEYSLATE_READER_EMU_EXE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv needs a null-terminated array. If execv returns, the child leaves through
            // _exit(127) without running the parent's destructors or flushing its buffers.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the child's stdin and the read end of its stdout. Its
        // copies of the child's ends were closed just before, so a read sees end of file once the
        // program exits.
        m_In.reset(in[1]);
        m_Out.reset(out[0]);
    }
};

} // namespace

// Every model EmuModels returns and every card type name from index 1 up must appear in quotes,
// and so must each command and option fragment in the list.
TEST(EmuProgram, HelpDocumentsModelsCardsCommandsAndFaults)
{
    Program p({"--help"});
    const std::string text = p.ReadAll();
    EXPECT_EQ(0, p.Wait());
    std::size_t count = 0;
    const emu::SEmuModel* models = emu::EmuModels(count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_NE(std::string::npos, text.find(std::string("\"") + kRdModelNames[models[i].model] + "\""));
    for (std::size_t t = 1; t < kCardTypeCount; ++t)
        EXPECT_NE(std::string::npos, text.find(std::string("\"") + kCardTypeNames[t] + "\"")) << kCardTypeNames[t];
    for (const char* word : {"place TYPE HEX", "remove", "quit", "drop", "corrupt", "delay", "split", "garbage",
                             "ignore CMD [N]", "silent", "hangup", "--pty", "--tcp PORT", "--script", "--vpcd HOST:PORT",
                             "\"Other smart card\"", "\"Q-7 MF CCID\"", "sw XXXX", "short [N]", "pull [N]",
                             "atr HEX|none", "apdu FF CA 00 00 00"})
        EXPECT_NE(std::string::npos, text.find(word)) << word;
}

// Each option set must be refused the same way: nothing printed on stdout and exit status 2. The
// cases cover a missing or unknown model, no port option, two port options, port 65536, --vpcd
// alongside --model or --tcp, and --vpcd without a port or without a value.
TEST(EmuProgram, RejectsBadOptions)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--pty"}, {"--model", "Q-7 Nothing", "--pty"}, {"--model", "Q-7 RD_ALL"},
             {"--model", "Q-7 RD_ALL", "--pty", "--tcp", "0"}, {"--model", "Q-7 RD_ALL", "--tcp", "65536"},
             {"--model", "Q-7 MF CCID", "--pty"}, {"--model", "Q-7 RD_ALL", "--vpcd", "127.0.0.1:35963"},
             {"--vpcd", "127.0.0.1:35963", "--tcp", "0"}, {"--vpcd", "127.0.0.1"}, {"--vpcd"}}) {
        SCOPED_TRACE(args.size());
        Program p(args);
        // An empty result from Line is what these tests take as "nothing was printed".
        EXPECT_EQ("", p.Line());
        EXPECT_EQ(2, p.Wait());
    }
}

TEST(EmuProgram, PlacesACardOnThePseudoTerminal)
{
    Program p({"--model", "Q-7 RD_ALL", "--pty"});
    const std::string path = p.Line();
    // find returning 0 means the first line starts with /dev/pts/, i.e. it names the
    // pseudo-terminal's slave.
    ASSERT_EQ(0u, path.find("/dev/pts/")) << path;
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK means
    // the read after poll never blocks.
    CFileHandle port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(port.get(), 0);
    // Raw mode stops the line discipline from changing "\r\n" or holding bytes back until a
    // newline.
    termios t{};
    ASSERT_EQ(0, ::tcgetattr(port.get(), &t));
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ASSERT_EQ(0, ::tcsetattr(port.get(), TCSANOW, &t));

    p.Send("place \"Mifare Classic 1K\" C3B2A104");
    EXPECT_EQ("ok", p.Line());
    // The hex typed as C3B2A104 comes out on the serial side as 04A1B2C3.
    const std::string expect = "Mifare[04A1B2C3] 1K\r\n";
    std::string got;
    // The loop reads until the expected length arrives. It stops when poll times out after kWaitMs
    // or read returns 0 or -1, so a short answer fails the comparison instead of hanging the test.
    while (got.size() < expect.size()) {
        pollfd fd{port.get(), POLLIN, 0};
        if (::poll(&fd, 1, kWaitMs) <= 0)
            break;
        char buf[64];
        const ssize_t n = ::read(port.get(), buf, sizeof(buf));
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(expect, got);
    p.Send("set sak 09");
    EXPECT_EQ("ok", p.Line());
    // An unknown command gets an error line, and the program keeps reading commands.
    p.Send("hop");
    EXPECT_EQ("error: unknown command \"hop\" (see --help)", p.Line());
    p.Send("quit");
    EXPECT_EQ("ok", p.Line());
    EXPECT_EQ(0, p.Wait());
}

TEST(EmuProgram, CardFileAndScriptOptions)
{
    const CTempDir dir("keyslate-emu");
    const std::string card = dir.Path("card.json");
    const std::string script = dir.Path("steps.txt");
    {
        // Each temporary stream is flushed and closed at the end of its statement, before any
        // Program reads the file.
        std::ofstream(card) << R"({"type": "Mifare Classic 1K", "uid": "C3B2A104", "keya": {"1": "A0A1A2A3A4A5"}})";
        std::ofstream(script) << "wait 20\nremove\nquit\n";
    }
    {
        Program p({"--model", "Q-7 Base", "--pty", "--quiet", "--card", card});
        ASSERT_EQ(0u, p.Line().find("/dev/pts/"));
        p.Send("status");
        // With --quiet the first line is still the pty path. The status shows the card exactly as
        // the file gave it.
        EXPECT_EQ("ok model=\"Q-7 Base\" mode=text rate=9600 card=\"Mifare Classic 1K\" C3B2A104 faults=none", p.Line());
    }
    {
        // With --tcp 0 the first line is the chosen port. The script's steps run without any
        // command on stdin.
        Program p({"--model", "Q-7 Base", "--tcp", "0", "--quiet", "--card", card, "--script", script});
        EXPECT_FALSE(p.Line().empty());
        EXPECT_EQ(0, p.Wait()) << "the script's quit ends the program";
    }
    {
        // A card file that does not exist is refused like a bad option.
        Program p({"--model", "Q-7 Base", "--pty", "--card", dir.Path("missing.json")});
        EXPECT_EQ("", p.Line());
        EXPECT_EQ(2, p.Wait());
    }
}

TEST(EmuProgram, PrintsTheChosenTcpPort)
{
    Program p({"--model", "KP-2400", "--tcp", "0", "--quiet"});
    const std::string port = p.Line();
    ASSERT_FALSE(port.empty());
    // std::stoi throws on text that is not a number, which fails the test.
    EXPECT_GT(std::stoi(port), 0);
    p.Send("status");
    EXPECT_EQ("ok model=\"KP-2400\" mode=kp24 rate=115200 card=none faults=none", p.Line());
}

// In --vpcd mode the program connects to FakeVpcd only while a card is placed, and its first line
// repeats the address it was given.
TEST(EmuProgram, PlaysAPcscCardForVpcd)
{
    FakeVpcd vpcd;
    ASSERT_TRUE(vpcd.Listening());
    Program p({"--vpcd", vpcd.Address(), "--quiet"});
    EXPECT_EQ(vpcd.Address(), p.Line());
    // 300 ms without a connection shows that nothing connects before a card is placed.
    EXPECT_FALSE(vpcd.Accept(300)) << "no card yet";
    p.Send("place \"Mifare Classic 1K\" C3B2A104");
    EXPECT_EQ("ok", p.Line());
    ASSERT_TRUE(vpcd.Accept(kWaitMs));
    // The one-byte message {0x04} is answered with a 20-byte framed reply, which the test takes as
    // the ATR.
    vpcd.Send({0x04});
    const std::optional<std::vector<uint8_t>> atr = vpcd.Receive(kWaitMs);
    ASSERT_TRUE(atr.has_value());
    EXPECT_EQ(20u, atr->size());
    p.Send("sw 6A82");
    EXPECT_EQ("ok", p.Line());
    p.Send("status");
    // Without --model, vpcd mode reports the model "Q-7 MF CCID" and no rate. The fault armed by
    // "sw 6A82" shows in the status.
    EXPECT_EQ("ok model=\"Q-7 MF CCID\" mode=pcsc card=\"Mifare Classic 1K\" C3B2A104 faults=sw 6A82 1", p.Line());
    vpcd.Send({0xFF, 0xCA, 0x00, 0x00, 0x00});
    // With the sw fault armed, the APDU FF CA 00 00 00 is answered with just the two status bytes
    // 6A 82.
    EXPECT_EQ((std::vector<uint8_t>{0x6A, 0x82}), vpcd.Receive(kWaitMs));
    p.Send("remove");
    EXPECT_EQ("ok", p.Line());
    // Removing the card closes the connection, which FakeVpcd sees as end of stream.
    EXPECT_TRUE(vpcd.WaitClosed(kWaitMs));
    p.Send("quit");
    EXPECT_EQ("ok", p.Line());
    EXPECT_EQ(0, p.Wait());
}
