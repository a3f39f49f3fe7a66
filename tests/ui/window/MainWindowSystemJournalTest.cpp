// What the window tells the system journal of a reader and a card. The program runs in a mount
// namespace of its own whose /run/systemd is the test's (tests/ui/CMakeLists.txt): the socket the
// test binds there is where libsystemd sends, and nothing reaches the machine's journal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "JournalNative.h"
#include "MainWindowFixture.h"
#include "transfer/SystemJournal.h"

namespace {

using NativeEntry = std::map<std::string, std::string>;

class MainWindowSystemJournalTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (std::getenv("KEYSLATE_PRIVATE_RUN_SYSTEMD") == nullptr)
            GTEST_SKIP() << "needs a /run/systemd of its own, as ctest gives it";
        // The socket is replaced below: never the machine's own journal's. The test's /run/systemd
        // is a file system mounted over the machine's folder, not the folder itself.
        struct stat run {}, mounted {};
        ASSERT_EQ(::stat("/run", &run), 0) << std::strerror(errno);
        ASSERT_EQ(::stat("/run/systemd", &mounted), 0) << std::strerror(errno);
        ASSERT_NE(run.st_dev, mounted.st_dev) << "/run/systemd is the machine's, not one of the test's own";
        MainWindowTest::SetUp();
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        ::unlink(address.sun_path);
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    // The program's entries that have arrived, in order.
    std::vector<NativeEntry> Received()
    {
        std::vector<NativeEntry> entries;
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            NativeEntry entry = ParseJournalNative(std::string(buffer.data(), static_cast<std::size_t>(n)));
            if (entry["SYSLOG_IDENTIFIER"] == "keyslate")
                entries.push_back(std::move(entry));
        }
        return entries;
    }

    // A reader connects, a card is transferred, the reader goes; the window is closed, which
    // sends whatever still waits.
    std::vector<NativeEntry> CardAndDisconnection()
    {
        StartEmu();
        m_settings->set_string("method", "clipboard");
        OpenWindow();
        UseFormat("%.3u,%.5u", "b2 w01");
        EXPECT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
        Place("Em-Marine 01007B3039");
        EXPECT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
        const std::string port = m_emu->PortName();
        m_emu->Stop();
        m_emu.reset();
        EXPECT_TRUE(WaitForKey("<Reader disconnected")) << m_window->GetLastTransferView().key;
        CloseWindow();
        std::vector<NativeEntry> entries = Received();
        for (const NativeEntry& e : entries) {
            if (e.count("KEYSLATE_READER_PORT")) {
                EXPECT_EQ(e.at("KEYSLATE_READER_PORT"), port);
            }
        }
        return entries;
    }

    int m_socket = -1;
};

TEST_F(MainWindowSystemJournalTest, AReaderAndACardReachTheSystemJournal)
{
    const std::vector<NativeEntry> entries = CardAndDisconnection();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at("MESSAGE_ID"), SystemEventId(SystemEvent::ReaderConnected));
    EXPECT_EQ(entries[0].at("KEYSLATE_READER_TYPE"), "comport");
    EXPECT_EQ(entries[0].at("KEYSLATE_READER_MODEL"), "Q-7 RD_ALL");

    const NativeEntry& card = entries[1];
    EXPECT_EQ(card.at("MESSAGE_ID"), SystemEventId(SystemEvent::Transferred));
    EXPECT_EQ(card.at("KEYSLATE_CARD_TYPE"), "Em-Marine");
    EXPECT_EQ(card.at("KEYSLATE_CARD_NUMBER"), "01007B3039");
    EXPECT_EQ(card.at("KEYSLATE_FORMAT"), "test format %.3u,%.5u");
    EXPECT_EQ(card.at("KEYSLATE_METHOD"), "clipboard");
    EXPECT_EQ(card.at("KEYSLATE_RESULT"), "success");
    EXPECT_EQ(card.count("KEYSLATE_KEY"), 0u) << "key texts are off by default";

    EXPECT_EQ(entries[2].at("MESSAGE_ID"), SystemEventId(SystemEvent::ReaderDisconnected));
    EXPECT_EQ(entries[2].at("KEYSLATE_REASON"), "The connection to the device was lost");
    EXPECT_EQ(entries[2].at("PRIORITY"), "4");
}

TEST_F(MainWindowSystemJournalTest, TheKeyGoesOnlyWhereTheSiteAllowsIt)
{
    m_settings->set_boolean("system-journal-keys", true);
    const std::vector<NativeEntry> entries = CardAndDisconnection();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].at("KEYSLATE_KEY"), "123,12345");
}

} // namespace
