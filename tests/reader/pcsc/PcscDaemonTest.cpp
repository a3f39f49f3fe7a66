/*
 * Tests a harness that runs a PC/SC daemon in its own network namespace, with virtual reader
 * (vpcd) ports inside it. Each test starts the daemon through START_PCSCD_OR_SKIP, which skips the
 * test where the machine cannot run it, after SetUp has called ClientSetup. The tests check four
 * things: the vpcd listeners sit in the daemon's namespace and not the test's, and /run/pcscd is
 * left alone. Programs spawned through the harness join that namespace, and a stopped daemon is
 * reaped and serves clients again once restarted. A virtual card plugged into a card socket shows
 * its ATR and answers an APDU.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "CVirtualCard.h"
#include "PcscTestSupport.h"
#include "reader/pcsc/CScContext.h"

namespace {

// Namespaces are compared by the inode of their /proc ns link; 0 means stat failed, so callers
// must reject 0 before comparing two results.
ino_t NamespaceOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Matches a kernel tcp table row bound to `port` on any local address, with the all-zero remote
// address and state 0A; %04X gives the kernel's upper-case hex, e.g. port 35963 becomes ":8C7B
// 00000000:0000 0A".
bool Listens(const std::string& tcpTable, int port)
{
    char local[32];
    std::snprintf(local, sizeof(local), ":%04X 00000000:0000 0A", port); // 0A: LISTEN
    std::ifstream in(tcpTable);
    for (std::string line; std::getline(in, line);)
        if (line.find(local) != std::string::npos)
            return true;
    return false;
}

class PcscDaemonTest : public testing::Test {
protected:
    void SetUp() override { CPcscDaemon::ClientSetup(); }
};

TEST_F(PcscDaemonTest, VpcdListensInTheDaemonsOwnNetwork)
{
    CPcscDaemon daemon({"Acme Test", "Beta Test"});
    START_PCSCD_OR_SKIP(daemon);
    // A zero here would make the inequality below pass for the wrong reason.
    const ino_t own = NamespaceOf("/proc/self/ns/net");
    ASSERT_NE(0u, own);
    EXPECT_NE(own, NamespaceOf(daemon.NetNamespacePath()));
    // The daemon's /proc/<pid>/net/tcp shows the sockets of its own network namespace, so its
    // listeners appear there and not in the test's own table.
    const std::string table = "/proc/" + std::to_string(daemon.Pid()) + "/net/tcp";
    // Two entries times two slots gives four ports, each of which must be listening.
    for (int entry : {0, 1})
        for (int slot : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "entry " << entry << " slot " << slot);
            EXPECT_TRUE(Listens(table, CPcscDaemon::VpcdPort(entry, slot)));
        }
}

TEST_F(PcscDaemonTest, LeavesTheSystemsRunFolderAlone)
{
    struct stat st{};
    // Only when /run/pcscd was absent beforehand can the test tell that the daemon did not create
    // it; otherwise nothing is checked.
    const bool before = ::stat("/run/pcscd", &st) == 0;
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    if (!before) {
        EXPECT_NE(0, ::stat("/run/pcscd", &st));
    }
}

TEST_F(PcscDaemonTest, SpawnedProgramRunsInTheDaemonsNetwork)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    // readlink does not add a terminator; the zeroed buffer and the size-1 limit keep the text
    // terminated.
    char link[64] = {};
    ASSERT_GT(::readlink(daemon.NetNamespacePath().c_str(), link, sizeof(link) - 1), 0);
    // The shell compares its own namespace link with the daemon's, so exit status 0 means they are
    // the same namespace.
    const pid_t pid = daemon.SpawnInNamespace({"sh", "-c", std::string("test \"$(readlink /proc/self/ns/net)\" = '") +
                                                                link + "'"});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PcscDaemonTest, StoppedDaemonIsGoneAndStartsAgainOnTheSameSocket)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    const pid_t first = daemon.Pid();
    daemon.Stop();
    EXPECT_FALSE(daemon.IsRunning());
    // Signal 0 only probes; ESRCH shows the process is fully gone, since a zombie still answers
    // the probe.
    EXPECT_EQ(-1, ::kill(first, 0)); // reaped, not a zombie
    EXPECT_EQ(ESRCH, errno);

    // The same object is started again; a context and a reader list succeeding show clients reach
    // the new daemon.
    START_PCSCD_OR_SKIP(daemon);
    SCARDCONTEXT handle = 0;
    ASSERT_EQ(SCARD_S_SUCCESS, SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle));
    CScContext context(handle);
    char readers[256];
    DWORD length = sizeof(readers);
    EXPECT_EQ(SCARD_S_SUCCESS, SCardListReaders(context, nullptr, readers, &length));
}

TEST_F(PcscDaemonTest, VirtualCardGivesItsAtrAndItsApduAnswer)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    const std::vector<uint8_t> atr{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
    CVirtualCard card(atr, {0x01, 0x02, 0x90, 0x00});
    // The card goes to entry 0, slot 1, which the test expects the daemon to list as reader "Acme
    // Test 00 01".
    card.Insert(daemon.ConnectCardSocket(0, 1));

    SCARDCONTEXT handle = 0;
    ASSERT_EQ(SCARD_S_SUCCESS, SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle));
    CScContext context(handle);
    SCARD_READERSTATE state{};
    state.szReader = "Acme Test 00 01";
    // The card is seen at the daemon's next poll of vpcd.
    for (int i = 0; i < 30 && !(state.dwEventState & SCARD_STATE_PRESENT); ++i) {
        // SCardGetStatusChange returns once the state differs from dwCurrentState; feeding back
        // the last event state without CHANGED makes each call wait for a new change, up to 30
        // calls of 500 ms.
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        SCardGetStatusChange(context, 500, &state, 1);
    }
    ASSERT_TRUE(state.dwEventState & SCARD_STATE_PRESENT) << daemon.Log();
    EXPECT_BYTES_EQ(atr, std::vector<uint8_t>(state.rgbAtr, state.rgbAtr + state.cbAtr));

    SCARDHANDLE cardHandle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCARD_S_SUCCESS, SCardConnect(context, "Acme Test 00 01", SCARD_SHARE_SHARED,
                                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &cardHandle, &protocol));
    // FF CA 00 00 00 is the PC/SC GET DATA pseudo-APDU for the card UID; the virtual card answers
    // it with its fixed reply.
    const uint8_t getUid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    uint8_t answer[32];
    DWORD answerLength = sizeof(answer);
    // The PCI passed must match the protocol negotiated by SCardConnect.
    EXPECT_EQ(SCARD_S_SUCCESS, SCardTransmit(cardHandle, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                                             getUid, sizeof(getUid), nullptr, answer, &answerLength));
    EXPECT_BYTES_EQ((std::vector<uint8_t>{0x01, 0x02, 0x90, 0x00}),
                    std::vector<uint8_t>(answer, answer + answerLength));
    // One recorded APDU shows the transmit reached the card exactly once.
    EXPECT_EQ(1, card.ApduCount());
    SCardDisconnect(cardHandle, SCARD_LEAVE_CARD);
}

} // namespace
