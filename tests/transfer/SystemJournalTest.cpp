/*
 * Checks what the program sends to the system journal by running each send in a forked child that
 * has its own mount namespace and a tmpfs over /run. The journal socket path there is either a
 * datagram socket the test binds or nothing, so no entry reaches the machine's journal. The child
 * writes frames back through a pipe: first the send function's report string, then each datagram
 * it drained, which the parent parses with ParseJournalNative. Making the namespace needs the
 * privilege for unshare and mount; without it the report starts with "child failed:". The tests
 * cover the field sets, the fixed message ids, and CSystemJournal's ordering, its no-journal case
 * and its bounded Stop.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JournalNative.h"
#include "transfer/CSystemJournal.h"
#include "transfer/SystemJournal.h"

namespace {

using Entry = std::map<std::string, std::string>;

// journald's native-protocol socket, the path libsystemd sends to.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// What arrived at the journal's socket, and what the sending code reported.
struct SPrivateJournal {
    std::vector<Entry> entries;
    std::string report;
};

// WriteAll: Loops over partial writes. It gives up on an error or a zero-length write and returns
// false, leaving the rest unsent.
bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs `send` in a child process whose /run is a tmpfs of its own, so that whatever libsystemd
// sends to the journal reaches a socket of the test (`listening`) or nothing (no socket), never the
// machine's journal. `send` returns a line the test checks; the datagrams come back after it.
SPrivateJournal InPrivateJournal(bool listening, const std::function<std::string()>& send)
{
    // Each frame is a 4-byte native-endian length followed by that many bytes. The first frame is
    // the report or the child's failure text.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {{}, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // On any setup failure the child sends one frame describing it and exits with status 1.
        // The parent then prefixes the report with "child failed: ".
        auto fail = [&](const char* what) {
            const std::string text = std::string("child: ") + what + ": " + std::strerror(errno);
            const uint32_t size = static_cast<uint32_t>(text.size());
            WriteAll(pipe[1], &size, sizeof(size));
            WriteAll(pipe[1], text.data(), text.size());
            ::_exit(1);
        };
        // A new mount namespace keeps the mounts below from reaching the host.
        if (::unshare(CLONE_NEWNS) != 0)
            fail("unshare");
        // Mounts are made recursively private first, so the tmpfs on /run does not propagate back
        // to the host's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("private mounts");
        // The tmpfs hides the real /run, and with it the real journal socket.
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            fail("tmpfs on /run");
        ::mkdir("/run/systemd", 0755);
        ::mkdir("/run/systemd/journal", 0755);
        int journal = -1;
        // With `listening` false no socket exists at the path, and a send finds nobody.
        if (listening) {
            journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, kJournalSocket);
            if (journal < 0 || ::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                fail("binding the journal's socket");
        }
        // `send` runs only after the socket is bound. Its datagrams wait in the socket's queue
        // until the loop below drains them.
        const std::string report = send();
        const uint32_t size = static_cast<uint32_t>(report.size());
        WriteAll(pipe[1], &size, sizeof(size));
        WriteAll(pipe[1], report.data(), report.size());
        std::vector<char> buffer(1 << 20);
        while (journal >= 0) {
            // Each recv takes one datagram. MSG_DONTWAIT makes recv fail once the queue is empty,
            // which ends the loop.
            const ssize_t n = ::recv(journal, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            const uint32_t length = static_cast<uint32_t>(n);
            WriteAll(pipe[1], &length, sizeof(length));
            WriteAll(pipe[1], buffer.data(), length);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::vector<std::string> messages;
    // The parent reads frames until end of file, which comes when the child exits and its write
    // end closes. A short length read ends the loop.
    for (;;) {
        uint32_t size = 0;
        if (::read(pipe[0], &size, sizeof(size)) != sizeof(size))
            break;
        std::string message(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(pipe[0], message.data() + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        messages.push_back(message);
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    SPrivateJournal result;
    if (!messages.empty())
        result.report = messages.front();
    for (std::size_t i = 1; i < messages.size(); ++i)
        result.entries.push_back(ParseJournalNative(messages[i]));
    // A child that was killed or exited non-zero marks the report, so the report assertion fails
    // with the reason.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.report = "child failed: " + result.report;
    return result;
}

// Attempt: Builds a journal entry whose format title holds a quote and a newline. Its key digits
// "13227" let the test search every field for the key.
SJournalEntry Attempt(bool success)
{
    SJournalEntry e;
    e.readerType = "comport";
    e.readerPort = "/dev/ttyUSB0";
    e.readerModel = "Q-7 USB MF";
    e.cardType = "Em-Marine";
    e.cardNumber = "00112233AB";
    e.memoryData = "0A0B";
    e.formatTitle = "Pass \"A\"\nsecond line";
    e.keyText = "170,13227";
    e.method = "keyboard";
    e.success = success;
    e.reason = success ? "" : "Cannot type on the keyboard.";
    return e;
}

// Every field an administrator queries, sent through libsystemd and read back from the socket.
TEST(SystemJournalTest, TransferEntriesArriveWithTheirFields)
{
    const struct {
        const char* name;
        bool success;
        bool withKey;
        SystemEvent event;
        const char* priority;
    } cases[] = {
        {"transferred, keys allowed", true, true, SystemEvent::Transferred, "6"},
        {"transferred, keys not allowed", true, false, SystemEvent::Transferred, "6"},
        {"not transferred", false, false, SystemEvent::NotTransferred, "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SJournalEntry attempt = Attempt(c.success);
        // Each case runs in its own child, so entries from different cases never mix.
        const SPrivateJournal journal = InPrivateJournal(true, [&] {
            return std::to_string(SendToSystemJournal(TransferEventFields(attempt, c.withKey)));
        });
        // SendToSystemJournal's result is reported as text; "0" means it reported success.
        ASSERT_EQ(journal.report, "0");
        ASSERT_EQ(journal.entries.size(), 1u);
        const Entry& e = journal.entries[0];
        EXPECT_EQ(e.at("MESSAGE_ID"), SystemEventId(c.event));
        EXPECT_EQ(e.at("PRIORITY"), c.priority);
        EXPECT_EQ(e.at("SYSLOG_IDENTIFIER"), "keyslate");
        EXPECT_EQ(e.at("KEYSLATE_READER_TYPE"), "comport");
        EXPECT_EQ(e.at("KEYSLATE_READER_PORT"), "/dev/ttyUSB0");
        EXPECT_EQ(e.at("KEYSLATE_READER_MODEL"), "Q-7 USB MF");
        EXPECT_EQ(e.at("KEYSLATE_CARD_TYPE"), "Em-Marine");
        EXPECT_EQ(e.at("KEYSLATE_CARD_NUMBER"), "00112233AB");
        // A title holding a newline travels whole (the protocol's binary form), not cut into fields.
        EXPECT_EQ(e.at("KEYSLATE_FORMAT"), "Pass \"A\"\nsecond line");
        EXPECT_EQ(e.at("KEYSLATE_METHOD"), "keyboard");
        EXPECT_EQ(e.at("KEYSLATE_RESULT"), c.success ? "success" : "failure");
        if (c.success) {
            EXPECT_EQ(e.count("KEYSLATE_REASON"), 0u);
            EXPECT_EQ(e.at("MESSAGE"), "Card Em-Marine 00112233AB transferred");
        } else {
            EXPECT_EQ(e.at("KEYSLATE_REASON"), "Cannot type on the keyboard.");
            EXPECT_EQ(e.at("MESSAGE"), "Card Em-Marine 00112233AB not transferred: Cannot type on the keyboard.");
        }
        // The key, and the memory it is made of, only where the site allows it.
        EXPECT_EQ(e.count("KEYSLATE_KEY"), c.withKey ? 1u : 0u);
        EXPECT_EQ(e.count("KEYSLATE_MEMORY"), c.withKey ? 1u : 0u);
        if (c.withKey) {
            EXPECT_EQ(e.at("KEYSLATE_KEY"), "170,13227");
            EXPECT_EQ(e.at("KEYSLATE_MEMORY"), "0A0B");
        }
        // When keys are not allowed, no field value, MESSAGE included, may contain the key's
        // digits.
        if (!c.withKey) {
            for (const auto& [name, value] : e)
                EXPECT_EQ(value.find("13227"), std::string::npos) << name;
        }
    }
}

TEST(SystemJournalTest, ReaderEventsArriveWithTheirFields)
{
    const SJournalReader reader{PT_SERVER, "10.0.0.5:1000", RM_Q7_RD_ALL};
    const SPrivateJournal journal = InPrivateJournal(true, [&] {
        // Both events are sent from one child, and their entries come back in sending order. The
        // disconnect reason is appended to the message after the port.
        const int a = SendToSystemJournal(ReaderEventFields(true, reader, ""));
        const int b = SendToSystemJournal(ReaderEventFields(false, reader, "Connection lost"));
        return std::to_string(a) + " " + std::to_string(b);
    });
    ASSERT_EQ(journal.report, "0 0");
    ASSERT_EQ(journal.entries.size(), 2u);
    const Entry& up = journal.entries[0];
    EXPECT_EQ(up.at("MESSAGE_ID"), SystemEventId(SystemEvent::ReaderConnected));
    EXPECT_EQ(up.at("MESSAGE"), "Reader connected: 10.0.0.5:1000");
    EXPECT_EQ(up.at("KEYSLATE_READER_TYPE"), "server");
    EXPECT_EQ(up.at("KEYSLATE_READER_PORT"), "10.0.0.5:1000");
    EXPECT_EQ(up.at("KEYSLATE_READER_MODEL"), "Q-7 RD_ALL");
    EXPECT_EQ(up.at("PRIORITY"), "6");
    EXPECT_EQ(up.count("KEYSLATE_REASON"), 0u);
    const Entry& down = journal.entries[1];
    EXPECT_EQ(down.at("MESSAGE_ID"), SystemEventId(SystemEvent::ReaderDisconnected));
    EXPECT_EQ(down.at("MESSAGE"), "Reader disconnected: 10.0.0.5:1000: Connection lost");
    EXPECT_EQ(down.at("KEYSLATE_REASON"), "Connection lost");
    EXPECT_EQ(down.at("PRIORITY"), "4");
}

// Sites filter on these: a changed or shared id silently breaks their queries.
TEST(SystemJournalTest, EachEventKindKeepsAnIdOfItsOwn)
{
    // The ids are pinned as fixed strings; SystemEventId must return exactly these.
    const std::map<SystemEvent, std::string> released = {
        {SystemEvent::Transferred, "eae25136dae944428930b6ade2675a26"},
        {SystemEvent::NotTransferred, "95218218209d4112aedc11fe3f9ba791"},
        {SystemEvent::ReaderConnected, "80c4bd62f98c41849d48ab564725fb28"},
        {SystemEvent::ReaderDisconnected, "619705939be2485ca66b24ec40c8e795"},
    };
    for (const auto& [event, id] : released)
        EXPECT_EQ(SystemEventId(event), id);
}

// The window's sender: entries in order, and a machine without journald costs nothing.
TEST(SystemJournalTest, TheSenderDeliversInOrderAndStopsWithoutAJournal)
{
    // All five entries had reached the socket by the time Stop returned, in the order they were
    // posted.
    const SPrivateJournal delivered = InPrivateJournal(true, [] {
        CSystemJournal sender;
        for (int i = 0; i < 5; ++i)
            sender.Post({"MESSAGE=entry " + std::to_string(i)});
        sender.Stop();
        return std::string("stopped");
    });
    ASSERT_EQ(delivered.report, "stopped");
    ASSERT_EQ(delivered.entries.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(delivered.entries[static_cast<std::size_t>(i)].at("MESSAGE"), "entry " + std::to_string(i));

    const SPrivateJournal none = InPrivateJournal(false, [] {
        // With no socket, the direct send still returns 0, and Stop returns before
        // CSystemJournal::kStopWait.
        const int direct = SendToSystemJournal({"MESSAGE=nobody listens"});
        CSystemJournal sender;
        sender.Post({"MESSAGE=nobody listens"});
        const auto start = std::chrono::steady_clock::now();
        sender.Stop();
        const auto waited = std::chrono::steady_clock::now() - start;
        return std::string(direct == 0 ? "no error" : "error " + std::to_string(direct)) +
               (waited < CSystemJournal::kStopWait ? " stopped" : " waited");
    });
    // libsystemd skips an entry without a journal as taken: nothing for the desk to report.
    EXPECT_EQ(none.report, "no error stopped");
    EXPECT_TRUE(none.entries.empty());
}

// A journal that takes nothing more (journald stopped) blocks the sender's thread only: Post never
// waits, and Stop gives up after its bound.
TEST(SystemJournalTest, AJournalThatStopsReadingBlocksNobody)
{
    // The socket is never read while posting, so 2000 entries of 16 KiB each are far more than it
    // queues unread. Post must still return within one second for all of them, and Stop within
    // kStopWait plus one second.
    const SPrivateJournal journal = InPrivateJournal(true, [] {
        CSystemJournal sender;
        const std::string filler(16 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i)
            sender.Post({"MESSAGE=" + filler});
        const auto posted = std::chrono::steady_clock::now() - start;
        sender.Stop();
        const auto stopped = std::chrono::steady_clock::now() - start;
        return std::string(posted < std::chrono::seconds(1) ? "posted" : "post waited") +
               (stopped < CSystemJournal::kStopWait + std::chrono::seconds(1) ? " stopped" : " stop waited");
    });
    // The child drains the queue only after Stop. Finding at least one entry shows the sender did
    // reach this socket.
    EXPECT_EQ(journal.report, "posted stopped");
    // Without an entry taken, the sender never reached this journal and nothing was blocked.
    EXPECT_GT(journal.entries.size(), 0u);
}

} // namespace
