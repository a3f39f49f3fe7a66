/*
 * Runs the keyslate-scan binary at KEYSLATE_SCAN_PATH as a shell command against ConnectFixture's
 * reader emulator and checks its standard output, its exit status and how soon SIGTERM ends it.
 * Run starts the tool through popen on a thread of its own and returns a future that is ready once
 * the tool's output closes, so a test can drive the emulator while the tool runs and read the
 * whole output afterwards. Before changing the card, a test waits for the emulator to log the
 * request it expects. Settings reach the tool through the GSettings keyfile backend under a
 * private XDG_CONFIG_HOME.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

#include "CNetnsLab.h"
#include "ConnectFixture.h"
#include "ScanProcess.h"

namespace {

/// Runs keyslate-scan against the emulator and collects what it prints.
class ScanToolTest : public ConnectFixture {
protected:
    // env goes before the program on the same shell line, so assignments such as "A=1 B=2" hold
    // for the tool alone; an empty env leaves only a leading blank.
    std::future<std::string> Run(const std::string& args, const std::string& env = "")
    {
        const std::string command = env + " " KEYSLATE_SCAN_PATH " " + args;
        return std::async(std::launch::async, [command] {
            std::string out;
            FILE* pipe = popen(command.c_str(), "r");
            // When popen fails the future yields an empty string, which then fails the caller's
            // comparison with the expected lines.
            if (!pipe)
                return out;
            char buf[512];
            // fgets returns null at EOF, which comes once the tool closes its output; standard
            // error is not captured.
            while (std::fgets(buf, sizeof(buf), pipe))
                out += buf;
            pclose(pipe);
            return out;
        });
    }
};

TEST_F(ScanToolTest, PrintsOneLinePerEvent)
{
    StartEmu("Q-7 RD_ALL");
    std::future<std::string> out = Run("--port comport:" + m_Emu->PortName() + " --seconds 3");
    // The card is placed only after the emulator has received "r" from the tool, so it arrives
    // while the tool is already connected.
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.text == "r"; }, kWaitMs));
    Emu("place Em-Marine 017B04B26E");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Emu("remove");
    EXPECT_EQ(out.get(), "connected Q-7 RD_ALL s/n 4711 fw 1.8.0\n"
                         "card Em-Marine 017B04B26E\n"
                         "removed\n"
                         "disconnected\n");
}

TEST_F(ScanToolTest, ReadsMemoryWhenTheSettingsAskForIt)
{
    // The tool reads the same settings as the window; a key file stands in for the user's store.
    const std::string config = m_Dir.Path("config");
    // mkdir makes a single level and fails on one that already exists, so each level is made in
    // turn.
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/glib-2.0").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/glib-2.0/settings").c_str(), 0700), 0);
    std::ofstream(config + "/glib-2.0/settings/keyfile")
        << "[org/keyslate/KeySlate]\nread-mful-enabled=true\nread-mful-page=4\nread-mful-count=2\n"
           "read-mfc-enabled=true\nread-mfc-sector=1\nread-mfc-block=1\nread-mfc-key=1\n";
    StartEmu("Q-7 USB MF");
    PlaceCardFile("type \"Mifare UltraLight\"\nuid 04112233445566\npage 4 01020304\npage 5 05060708\n");
    std::future<std::string> out = Run("--port comport:" + m_Emu->PortName() + " --model \"Q-7 USB MF\" --seconds 4",
                                       "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" + config);
    // The indication for a card found while connecting.
    ASSERT_TRUE(m_Emu->WaitForRequest(
        [](const emu::SEmuRequest& r) {
            return r.kind == emu::SEmuRequest::Kind::Mifare && r.cmd == 0x20 && r.data == std::vector<uint8_t>{0xAE, 0x01};
        },
        kWaitMs));
    Emu("remove");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    PlaceCardFile("type \"Mifare UltraLight\"\nuid 04112233445566\npage 4 01020304\npage 5 05060708\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Emu("remove");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    // get() waits for the tool to end after its four seconds. The UltraLight data are the eight
    // bytes of pages 4 and 5, 01020304 and 05060708, printed in reverse order.
    const std::string text = out.get();
    // The card lying there at start becomes current without a "card" line, so its removal is the first event.
    EXPECT_EQ(text, "connected Q-7 USB MF s/n 4711 fw 1.8.0\n"
                    "removed\n"
                    "card Mifare UltraLight 04112233445566 data 0807060504030201\n"
                    "removed\n"
                    "card Mifare Classic 1K 04A1B2C3 error Card authorization error\n"
                    "disconnected\n");
}

TEST_F(ScanToolTest, ExitStatusTellsWhetherTheReaderEverConnected)
{
    StartEmu("Q-7 RD_ALL");
    const struct {
        std::string port;
        int status;
    } cases[] = {{m_Emu->PortName(), 0}, {m_Dir.Path("no-such-port"), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string command = KEYSLATE_SCAN_PATH " --port comport:" + c.port + " --seconds 3 >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

// A host name whose DNS server never answers (the resolver would wait 5 s twice): SIGTERM ends
// the tool at once. The tool runs in a network namespace of the test's own, where the name server
// sits behind a link where nobody answers, with that server in a resolv.conf of its own.
TEST_F(ScanToolTest, StopsAtOnceWhileAHostNameIsLookedUp)
{
    CNetns ns;
    if (!ns.Ok())
        GTEST_SKIP() << ns.Why();
    std::string why;
    ASSERT_TRUE(ns.AddSilentLink("198.51.100.1", why)) << why;
    const std::string resolv = m_Dir.Path("resolv.conf");
    // timeout:5 attempts:2 lets one lookup wait up to 10 s for a server that never answers.
    std::ofstream(resolv) << "nameserver 198.51.100.53\noptions timeout:5 attempts:2\n";
    // unshare gives the shell a private mount namespace, so only the tool sees the bind mount over
    // /etc/resolv.conf; exec makes the tool take over the shell's process, so SIGTERM reaches the
    // tool and not a shell waiting on it.
    const std::string script = "mount --bind " + resolv + " /etc/resolv.conf && exec " KEYSLATE_SCAN_PATH
                               " --port server:reader.example:1000 --seconds 60";
    std::unique_ptr<CScanProcess> tool;
    ns.RunOnThisThread([&] {
        tool = std::make_unique<CScanProcess>(
            std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "sh", "-c", script});
    });
    ASSERT_GT(tool->Pid(), 0);
    // Well inside the lookup.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // 15 s is more than the resolver's 10 s, so a tool that reacted only after the lookup would
    // still end on its own and report seconds, rather than being killed.
    const std::chrono::milliseconds took = tool->TerminateAndTime(std::chrono::milliseconds(15000));
    EXPECT_LT(took.count(), 1000) << "it waited for the resolver";
}

TEST_F(ScanToolTest, RefusesAnUnusableCommandLine)
{
    // Each of these must end with status 2, which keeps them apart from the 1 of a reader that
    // never connected.
    for (const char* args : {"", "--port /dev/ttyUSB0", "--port usb:/dev/ttyUSB0", "--port comport:x --model Q7",
                             "--port comport:x --seconds -1", "--port comport:x --bogus 1", "--list --port comport:x",
                             "--port comport:x --search-ip", "--list --seconds"}) {
        SCOPED_TRACE(args);
        const int status = std::system((std::string(KEYSLATE_SCAN_PATH " ") + args + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

TEST_F(ScanToolTest, HelpDescribesBothModes)
{
    FILE* pipe = ::popen(KEYSLATE_SCAN_PATH " --help", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), pipe))
        text += buf;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* option : {"--port", "--list", "--search-ip", "--seconds", "--model"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

} // namespace
