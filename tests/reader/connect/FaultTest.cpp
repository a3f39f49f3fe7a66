#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CLoopbackServer.h"
#include "ConnectFixture.h"
#include "core/CFileHandle.h"

namespace {

using FaultTest = ConnectFixture;

TEST_F(FaultTest, ConverterHangUpDisconnectsAndTheThreadComesBack)
{
    StartEmu("Lattice III Rd-All", true);
    Connect();
    ASSERT_TRUE(WaitConnected());
    Emu("hangup");
    ASSERT_TRUE(WaitUntil([this] { return SawTransition(CS_DISCONNECTED, MY_CONNECTION_LOST); }))
        << "the cause stays visible after the port is closed";
    // The converter listens again at once; the thread retries after its reconnect delay.
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_CONNECTED; }, 15000)) << Log();
    Emu("place Em-Marine 017B04B26E");
    EXPECT_TRUE(WaitCards(1));
}

struct LeftBinaryCase {
    const char* name;
    const char* model;
    const char* version;
    const char* status; ///< the emulator's mode and rate while connected
};

// Readers behind converters at each rate their session leaves them at: a rate the identification
// does not use hides the reader from it, and so does binary mode alone.
const LeftBinaryCase kLeftBinary[] = {
    {"Q7UsbMfAt115200", "Q-7 USB MF", "1.8.0", "mode=binary rate=115200"},
    {"Lattice3NetAt230400", "Lattice III Net", "3.0.0", "mode=binary rate=230400"},
    {"Lattice3NetAt9600", "Lattice III Net", "2.9.0", "mode=binary rate=9600"},
};

void PrintTo(const LeftBinaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeftBinaryTest : public ConnectFixture, public testing::WithParamInterface<LeftBinaryCase> {};

TEST_P(LeftBinaryTest, ConverterHangUpLeavesTheReaderReachableAtOnce)
{
    const LeftBinaryCase& c = GetParam();
    StartEmu(c.model, true, c.version);
    Connect();
    ASSERT_TRUE(WaitConnected());
    ASSERT_NE(m_Emu->Execute("status").find(c.status), std::string::npos) << m_Emu->Execute("status");
    const std::size_t before = m_Emu->RequestCount();
    // The converter drops the connection: no text-mode frame goes out, the reader keeps its mode.
    Emu("hangup");
    ASSERT_TRUE(WaitUntil([this] { return SawTransition(CS_DISCONNECTED, MY_CONNECTION_LOST); }));
    // Far below the reader's own 30 s fall-back to text mode, which would hide the fault.
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_CONNECTED; }, 10000)) << Log();

    const std::vector<emu::SEmuRequest> requests = m_Emu->Requests();
    const auto after = requests.begin() + static_cast<std::ptrdiff_t>(before);
    const auto toText = std::find_if(after, requests.end(), [](const emu::SEmuRequest& r) {
        return r.kind == emu::SEmuRequest::Kind::Mifare && r.cmd == 0x2F && r.data == std::vector<uint8_t>{0x00, 0x08};
    });
    const auto info = std::find_if(after, requests.end(), [](const emu::SEmuRequest& r) {
        return r.kind == emu::SEmuRequest::Kind::Text && r.text == "i";
    });
    std::string seen;
    for (auto r = after; r != requests.end(); ++r)
        seen += r->Describe() + "\n";
    ASSERT_NE(toText, requests.end()) << "the reader is returned to text mode\n" << seen;
    ASSERT_NE(info, requests.end()) << seen;
    EXPECT_LT(toText - requests.begin(), info - requests.begin()) << "before it is asked who it is\n" << seen;
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    EXPECT_TRUE(WaitCards(1));
}

INSTANTIATE_TEST_SUITE_P(Converters, LeftBinaryTest, testing::ValuesIn(kLeftBinary),
                         [](const testing::TestParamInfo<LeftBinaryCase>& p) { return std::string(p.param.name); });

TEST_F(FaultTest, UnpluggedSerialReaderIsFoundAgainUnderItsNewName)
{
    StartEmu("Q-7 RD_ALL");
    Connect();
    ASSERT_TRUE(WaitConnected());
    Emu("hangup");
    ASSERT_TRUE(WaitUntil([this] { return SawTransition(CS_DISCONNECTED, MY_CONNECTION_LOST); }));
    std::string path;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(m_Mutex);
        path = m_NewAddress;
        return !path.empty();
    }));
    // What the window does when discovery reports the reader again.
    m_Thread->SetPortName(PT_COMPORT, path, RM_NONE);
    m_Thread->SetPortExist(true);
    EXPECT_TRUE(WaitConnected());
}

TEST_F(FaultTest, SilentReaderStaysConnectedWithNoResponse)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF, 300, 2);
    ASSERT_TRUE(WaitConnected());
    const std::size_t before = MifRequests(0x23).size();
    Emu("silent on");
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetLastError() == MY_NO_RESPONSE; }));
    EXPECT_EQ(m_Thread->GetConnectStatus(), CS_CONNECTED);
    // Each failed scan sends its first request RequestAttempts times.
    ASSERT_TRUE(WaitUntil([&] { return MifRequests(0x23).size() >= before + 2; }));
    const std::vector<emu::SEmuRequest> resets = MifRequests(0x23);
    EXPECT_EQ(resets[before].seq, resets[before + 1].seq) << "a repeated attempt is the same request";
    Emu("silent off");
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    EXPECT_TRUE(WaitCards(1));
}

// Stays connected, as it must (the reader may recover), but the window must be able to say that
// no card from it can be trusted to arrive, and take that back once it answers again.
TEST_F(FaultTest, AReaderWhoseAnswersDoNotDecodeIsMarkedUntilTheyDoAgain)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF, 300, 2);
    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(m_Thread->IsAnswering());
    Emu("corrupt 1000000");
    ASSERT_TRUE(WaitUntil([this] { return !m_Thread->IsAnswering(); })) << Log();
    EXPECT_EQ(m_Thread->GetConnectStatus(), CS_CONNECTED);
    EXPECT_EQ(m_Thread->GetLastError(), MY_BAD_RESPONSE);
    Emu("corrupt 0");
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->IsAnswering(); })) << Log();
    Emu("place \"Mifare Classic 1K\" 04A1B2C3");
    EXPECT_TRUE(WaitCards(1));
}

TEST_F(FaultTest, OneBadAnswerAmongGoodOnesDoesNotMarkTheReader)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF, 300, 2);
    ASSERT_TRUE(WaitConnected());
    const std::size_t before = MifRequests(0x23).size();
    // Two scans fail (each tries twice); the scans after them are answered.
    Emu("corrupt 4");
    bool marked = false;
    ASSERT_TRUE(WaitUntil([&] {
        marked = marked || !m_Thread->IsAnswering();
        return MifRequests(0x23).size() >= before + 8;
    }));
    EXPECT_FALSE(marked) << "two bad passes in a row are not yet a reader that stopped answering";
}

// The operator is told the system's reason ("No such file or directory", "Connection refused"),
// not only that the port did not open.
TEST_F(FaultTest, AFailedOpenKeepsTheSystemsReason)
{
    const std::string refused = "127.0.0.1:" + std::to_string(CLoopbackServer::UnusedPort());

    const struct {
        PortType type;
        std::string name;
        std::vector<MyStatus> statuses;
        int systemError;
    } cases[] = {
        {PT_COMPORT, "/dev/keyslate-no-such-port", {MY_PORT_NOT_EXISTS}, ENOENT},
        {PT_SERVER, refused, {MY_PORT_OPEN_ERROR, MY_CONNECTION_LOST}, ECONNREFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConnectThread thread;
        thread.SetConnectOptions(false, 300, 1);
        thread.SetPortName(c.type, c.name, RM_NONE);
        thread.SetEnabled(true);
        thread.SetPortExist(true);
        thread.Start();
        ASSERT_TRUE(WaitUntil([&] {
            return thread.GetLastError() != MY_OK && thread.GetConnectStatus() == CS_DISCONNECTED;
        }));
        thread.Stop();
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), thread.GetLastError()), c.statuses.end())
            << thread.GetLastError();
        EXPECT_EQ(thread.GetLastSystemError(), c.systemError);
    }
}

TEST_F(FaultTest, DisablingAMifareReaderReturnsItToTextMode)
{
    StartEmu("Q-7 USB MF");
    Connect(RM_Q7_USB_MF);
    ASSERT_TRUE(WaitConnected());
    m_Thread->SetEnabled(false);
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_DISCONNECTED; }));
    ASSERT_TRUE(m_Emu->WaitForRequest(
        [](const emu::SEmuRequest& r) {
            return r.kind == emu::SEmuRequest::Kind::Mifare && r.cmd == 0x2F && r.data == std::vector<uint8_t>{0x00, 0x08};
        },
        kWaitMs));
    const std::vector<emu::SEmuRequest> modes = MifRequests(0x2F);
    EXPECT_EQ(modes.back().data, (std::vector<uint8_t>{0x00, 0x08})) << "nothing follows the switch to text mode";
    EXPECT_NE(m_Emu->Execute("status").find("mode=text"), std::string::npos) << m_Emu->Execute("status");
}

TEST_F(FaultTest, StopDuringAConnectAttemptEndsItAtOnce)
{
    StartEmu("Q-7 USB MF");
    Emu("silent on");
    // Without cancellation the attempt would last 2 x 60 s, past the test's time limit.
    Connect(RM_NONE, 60000, 2);
    ASSERT_TRUE(WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_CONNECTING; }));
    ASSERT_TRUE(m_Emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.text == "i"; }, kWaitMs));
    m_Thread->Stop();
    EXPECT_EQ(m_Thread->GetConnectStatus(), CS_DISCONNECTED);
    EXPECT_EQ(m_Thread->GetLastError(), MY_OK) << "a cancelled attempt is no failure";
}

TEST_F(FaultTest, ClientAndProxyPortsAreNeverOpened)
{
    for (PortType type : {PT_CLIENT, PT_PROXY}) {
        SCOPED_TRACE(type);
        CConnectThread thread;
        thread.SetPortName(type, "127.0.0.1:9", RM_NONE);
        thread.SetEnabled(true);
        thread.SetPortExist(true);
        thread.Start();
        // The error is recorded before the attempt ends, so wait for both.
        EXPECT_TRUE(WaitUntil([&] {
            return thread.GetLastError() == MY_PORT_OPEN_ERROR && thread.GetConnectStatus() == CS_DISCONNECTED;
        })) << "status " << thread.GetConnectStatus() << ", error " << thread.GetLastError();
    }
}

// Drops CAP_SYS_ADMIN, which lets root open a line that another process holds exclusively.
bool DropSysAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_ADMIN);
    data[0].permitted &= ~(1u << CAP_SYS_ADMIN);
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FaultTest, BusyPortIsTriedRequestAttemptsTimesOneSecondApart)
{
    CFileHandle master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(master.get(), 0);
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    char path[64];
    ASSERT_EQ(ptsname_r(master.get(), path, sizeof(path)), 0);
    CFileHandle holder(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(holder.get(), 0);
    ASSERT_EQ(ioctl(holder.get(), TIOCEXCL), 0);

    // The program runs in a child without CAP_SYS_ADMIN, as an ordinary user would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!DropSysAdmin())
            _exit(10);
        CConnectThread thread;
        thread.SetConnectOptions(false, 500, 3);
        thread.SetPortName(PT_COMPORT, path, RM_NONE);
        thread.SetEnabled(true);
        thread.SetPortExist(true);
        const auto start = std::chrono::steady_clock::now();
        auto waitFor = [&](ConnectionStatus status) {
            while (thread.GetConnectStatus() != status && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        thread.Start();
        waitFor(CS_CONNECTING);
        waitFor(CS_DISCONNECTED);
        const auto took = std::chrono::steady_clock::now() - start;
        thread.Stop();
        if (thread.GetLastError() != MY_PORT_BUSY)
            _exit(11);
        // Three tries with a second between them: at least two seconds.
        _exit(took >= std::chrono::milliseconds(1900) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 10) << "cannot drop CAP_SYS_ADMIN here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not MY_PORT_BUSY, 12: retried too fast";
    EXPECT_EQ(Count(Log(), "Error opening COM port"), 3u) << Log();
}

} // namespace
