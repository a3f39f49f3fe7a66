// The port controls of the "Transfer" page, as an operator uses them.
#include <fcntl.h>
#include <sched.h>

#include "MainWindowFixture.h"
#include "reader/pcsc/CCcidConnection.h"

namespace {

using PortsTest = MainWindowTest;

/// An emulator for a port typed by hand: nothing is saved in the settings.
std::unique_ptr<emu::CReaderEmuServer> StartBareEmu(const std::string& model)
{
    emu::SEmuServerOptions options;
    options.reader.model = model;
    options.reader.serial = 4711;
    options.reader.version = "1.8.0";
    auto emu = std::make_unique<emu::CReaderEmuServer>(options);
    emu->Start();
    return emu;
}

/// The card behind the daemon's first reader, played by the emulator inside the daemon's network
/// namespace.
std::unique_ptr<emu::CReaderEmuServer> CardBehindTheFirstReader(const CPcscDaemon& daemon)
{
    emu::SEmuServerOptions options;
    options.reader.model = "Q-7 MF CCID";
    options.vpcd = "127.0.0.1:" + std::to_string(CPcscDaemon::VpcdPort(0, 0));
    auto emu = std::make_unique<emu::CReaderEmuServer>(options);
    std::thread([&] {
        const CFileHandle ns(::open(daemon.NetNamespacePath().c_str(), O_RDONLY | O_CLOEXEC));
        if (ns.get() >= 0 && ::setns(ns.get(), CLONE_NEWNET) == 0)
            emu->Start();
    }).join();
    return emu;
}

TEST_F(PortsTest, CustomPortTypedOnAFreshProfileIsOpenedAndSaved)
{
    m_emu = StartBareEmu("Q-7 RD_ALL");
    m_settings->set_boolean("transfer-enabled", true);
    OpenWindow();
    const auto view = m_window->GetPortView();
    ASSERT_EQ(view.items.size(), 2u) << "Auto and Custom... without any reader found";
    m_window->ChoosePortItem(1);
    EXPECT_TRUE(m_window->GetPortView().customShown);
    EXPECT_EQ(m_window->GetPortView().customType, 0u) << "USB is what the type control shows";
    // Typed while "Enabled" is on: taken when complete, without switching "Enabled" off and on.
    m_window->EnterCustomName(m_emu->PortName());
    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 RD_ALL")) << m_window->GetLastTransferView().key;
    CloseWindow();
    EXPECT_EQ(m_settings->get_string("port-type"), "comport");
    EXPECT_EQ(m_settings->get_string("port-name").raw(), m_emu->PortName());
}

TEST_F(PortsTest, CustomChosenAgainAfterAutoOpensTheShownPort)
{
    StartEmu();
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    m_window->ChoosePortItem(0);
    ASSERT_TRUE(WaitForKey("<Reader disconnected")) << "Auto without a reader found lets the custom port go";
    m_window->ChoosePortItem(static_cast<guint>(m_window->GetPortView().items.size() - 1));
    const auto view = m_window->GetPortView();
    EXPECT_TRUE(view.customShown);
    EXPECT_EQ(view.customName.raw(), m_emu->PortName());
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    CloseWindow();
    EXPECT_EQ(m_settings->get_string("port-name").raw(), m_emu->PortName()) << "not saved as Auto";
}

struct FailureCase {
    const char* name;
    const char* model; ///< emulated reader, or nullptr for a port that does not exist
    const char* message; ///< "PORT" stands for the port's name
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// A port that never connected was not disconnected: it is reported as not opening, with the
// system's reason, in "Key:" and in the status line alike.
const FailureCase kFailures[] = {
    {"NoSuchPort", nullptr, "Cannot open PORT: No such file or directory"},
    {"UnsupportedModel", "Lattice V", "Cannot use the reader on PORT: The device model is not supported"},
};

class PortFailureTest : public MainWindowTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PortFailureTest, ReasonIsShownOnceWhileTheRetriesRepeatIt)
{
    const FailureCase& c = GetParam();
    std::string port = m_dir.Path("no-such-port");
    if (c.model) {
        m_emu = StartBareEmu(c.model);
        port = m_emu->PortName();
    }
    m_settings->set_string("port-type", "comport");
    m_settings->set_string("port-name", port);
    m_settings->set_boolean("transfer-enabled", true);
    std::string expected = c.message;
    expected.replace(expected.find("PORT"), 4, port);
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<" + expected + ">")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetStatusView().text.raw(), expected);
    EXPECT_EQ(m_window->GetStatusView().level, EStatusLevel::Error);
    EXPECT_EQ(m_window->GetResultMark(), CMainWindow::EResultMark::None) << "no card failed";
    const Glib::ustring shownAt = m_window->GetLastTransferView().time;
    // The connection thread tries again every 5 s; each failure is the same.
    RunUntil([] { return false; }, 7s);
    EXPECT_EQ(m_window->GetLastTransferView().key.raw(), "<" + expected + ">");
    EXPECT_EQ(m_window->GetLastTransferView().time, shownAt) << "a repeated failure is recorded once";
}

INSTANTIATE_TEST_SUITE_P(Ports, PortFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

/// A PC/SC reader of the maker is found by discovery; Auto connects to it and its cards are transferred.
TEST_F(PortsTest, AutoConnectsToAReaderDiscoveryFound)
{
    CPcscDaemon daemon({"Varnholt Test"});
    std::string why;
    const auto outcome = daemon.Start(why);
    if (outcome == CPcscDaemon::Unavailable)
        GTEST_SKIP() << why;
    ASSERT_EQ(outcome, CPcscDaemon::Started) << why;
    m_settings->set_string("method", "clipboard");
    m_settings->set_boolean("transfer-enabled", true);
    OpenWindow();
    UseFormat("%X", "b0");
    ASSERT_TRUE(RunUntil([&] { return m_window->GetPortView().items.size() == 4; }));
    const auto view = m_window->GetPortView();
    EXPECT_EQ(view.items[0], "Auto [Varnholt Test 00 00] - Q-7 MF CCID");
    EXPECT_EQ(view.items[1], "Varnholt Test 00 00 - Q-7 MF CCID");
    EXPECT_EQ(view.items[2], "Varnholt Test 00 01 - Q-7 MF CCID");
    EXPECT_EQ(view.selected, 0u);
    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 MF CCID)>")) << m_window->GetLastTransferView().key;

    m_emu = CardBehindTheFirstReader(daemon);
    Place("\"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitForKey("Mifare Classic 1K [04A1B2C3]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "C3");
    CloseWindow();
    m_emu->Stop();
}

// A card behind a PC/SC reader that never answers holds a transmission nothing can cut short:
// closing the window still ends KeySlate within a second. Closing ends this process, so it runs
// in a child of its own.
TEST_F(PortsTest, ClosingEndsAtOnceWhileACardHoldsATransmission)
{
    {
        CPcscDaemon probe({"Varnholt Test"});
        std::string why;
        if (probe.Start(why) == CPcscDaemon::Unavailable)
            GTEST_SKIP() << why;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CPcscDaemon daemon({"Varnholt Test"});
            std::string why;
            if (daemon.Start(why) != CPcscDaemon::Started)
                std::_Exit(6);
            m_settings->set_string("method", "clipboard");
            m_settings->set_boolean("transfer-enabled", true);
            OpenWindow();
            if (!WaitForKey("<Reader connected (Q-7 MF CCID)>"))
                std::_Exit(2);
            m_emu = CardBehindTheFirstReader(daemon);
            m_emu->Execute("delay 600000 1");
            Place("\"Mifare Classic 1K\" 04A1B2C3");
            if (!m_emu->WaitForRequest([](const emu::SEmuRequest& r) { return r.kind == emu::SEmuRequest::Kind::Apdu; },
                                       8000))
                std::_Exit(3);
            RunUntil([] { return false; }, std::chrono::milliseconds(200));
            // Longer than the window may take: a close that waits for the card ends here instead.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                std::_Exit(4);
            }).detach();
            CloseWindow();
            std::_Exit(5);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
