// The clipboard and Paste methods on a real desktop, run headless: GNOME's compositor with and
// without Xwayland, KeySlate on Wayland and on X11, and sway; each test program runs on the one
// KEYSLATE_TEST_DESKTOP names. A probe program plays the application the operator works in: it
// has the focus, KeySlate is behind it, and it reads what a paste would give.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "CLogCapture.h"
#include "CProbeClient.h"
#include "DesktopEnvironment.h"
#include "MainWindowFixture.h"

namespace {

const Glib::ustring kRefused =
    "<The desktop did not let KeySlate set the clipboard; use the keyboard method or keep KeySlate in front.>";

// KeySlate itself, started as the desktop starts it at login or as the operator starts it; its
// process, ended when the object goes.
class CKeySlateProcess {
public:
    CKeySlateProcess(const CDesktopSession& desktop, std::vector<std::string> args)
    {
        args.insert(args.begin(), KEYSLATE_PROGRAM);
        const char* backend = std::getenv("GDK_BACKEND");
        m_Pid = desktop.Spawn(args, {{"GDK_BACKEND", backend ? backend : "wayland"}}, m_In, m_Out);
    }
    ~CKeySlateProcess()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
        for (int fd : {m_In, m_Out})
            if (fd >= 0)
                ::close(fd);
    }
    CKeySlateProcess(const CKeySlateProcess&) = delete;
    CKeySlateProcess& operator=(const CKeySlateProcess&) = delete;

    // False once the program has ended: an ended child not yet collected still answers kill(0).
    bool Running()
    {
        int status = 0;
        if (m_Pid > 0 && ::waitpid(m_Pid, &status, WNOHANG) == m_Pid)
            m_Pid = -1;
        return m_Pid > 0;
    }

private:
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
};

class DesktopTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (!CDesktopEnvironment::Desktop()) {
            if (CDesktopEnvironment::Missing())
                GTEST_SKIP() << CDesktopEnvironment::Why();
            FAIL() << CDesktopEnvironment::Why();
        }
        MainWindowTest::SetUp();
        m_settings->set_boolean("debug-write-log", true);
        m_settings->set_string("debug-log-level", "info");
    }

    CDesktopSession& Desktop() { return *CDesktopEnvironment::Desktop(); }

    /// KeySlate's window with a reader, the format %X of the first byte and `method`; the window
    /// takes the focus as it maps.
    void OpenConnected(const char* method, bool tcp = false)
    {
        StartEmu("Q-7 RD_ALL", tcp);
        m_settings->set_string("method", method);
        OpenWindow();
        UseFormat("%X", "b0");
        ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    }

    /// A probe started now takes the focus from KeySlate, as the operator's application would.
    std::unique_ptr<CProbeClient> ProbeInFront()
    {
        auto probe = std::make_unique<CProbeClient>(Desktop());
        EXPECT_TRUE(probe->Started());
        if (CDesktopEnvironment::Kind() == CDesktopSession::EKind::Sway) {
            // sway focuses a window as it maps, but a seat without a keyboard never tells the
            // window so: it cannot know it is active, and only has to answer.
            EXPECT_FALSE(probe->Ask("active").empty()) << "the probe does not answer";
        } else {
            EXPECT_TRUE(probe->WaitActive()) << "the probe never got the focus";
        }
        return probe;
    }

    /// Places a card and waits for its attempt to be shown; the card is taken away again.
    Glib::ustring Transfer(const std::string& card)
    {
        const std::string uid = "[" + card.substr(card.rfind(' ') + 1) + "]";
        Place(card);
        RunUntil([&] {
            const Glib::ustring key = m_window->GetLastTransferView().key;
            return key.raw().find(uid) != std::string::npos || key.find("<The desktop") == 0;
        });
        const Glib::ustring shown = m_window->GetLastTransferView().key;
        EXPECT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
        return shown;
    }

    /// KeySlate behind the operator's application, which pastes every card's key; `mechanism` is
    /// how the log says the clipboard was set.
    void ExpectEveryCardReachesTheApplicationInFront(const std::string& mechanism)
    {
        OpenConnected("clipboard");
        const auto probe = ProbeInFront();
        EXPECT_FALSE(m_window->is_active()) << "KeySlate must be behind the probe";
        const std::pair<const char*, const char*> cards[] = {
            {"Em-Marine 00000000A1", "A1"}, {"Em-Marine 00000000B2", "B2"}, {"Em-Marine 00000000C3", "C3"}};
        for (const auto& [card, key] : cards) {
            SCOPED_TRACE(card);
            EXPECT_EQ(Transfer(card).find("Em-Marine"), 0u) << m_window->GetLastTransferView().key;
            EXPECT_EQ(m_window->GetLastTransferView().transferred, key);
            EXPECT_EQ(probe->Read().value_or("<nothing>"), key) << "what the application in front pastes";
        }
        EXPECT_EQ(m_window->GetLastTransferView().counter, "3");
        EXPECT_NE(m_Log.Text().find(mechanism), std::string::npos) << m_Log.Text();
    }

    /// GNOME focuses a window as it maps: started at login, where the operator may already be
    /// typing into another application, KeySlate's window opens minimised and leaves the keyboard
    /// there.
    void ExpectAStartAtLoginLeavesTheFocusWhereItWas()
    {
        const auto probe = ProbeInFront();
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration mapped{};
        {
            // What the operator's application would suffer from a plain start.
            CKeySlateProcess plain(Desktop(), {});
            EXPECT_TRUE(RunUntil([&] { return probe->Ask("active") == "active 0"; }, std::chrono::seconds(15)))
                << "a plain start did not take the focus: this desktop cannot show the difference";
            mapped = std::chrono::steady_clock::now() - start;
            ASSERT_TRUE(plain.Running());
        }
        ASSERT_TRUE(probe->WaitActive()) << "the probe did not get the focus back";
        CKeySlateProcess atLogin(Desktop(), {"--autostart"});
        // The window started at login maps about as soon as the plain one took the focus (half a
        // second here): waiting several times that, it has mapped whatever the machine's load.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(4 * mapped);
        RunUntil([] { return false; }, std::max<std::chrono::milliseconds>(wait, std::chrono::seconds(4)));
        EXPECT_TRUE(atLogin.Running()) << "the program started at login ended";
        EXPECT_EQ(probe->Ask("active"), "active 1") << "the window started at login took the focus";
    }

    CLogCapture m_Log{LOG_INFO};
};

using GnomeDesktop = DesktopTest;
using GnomeX11Backend = DesktopTest;
using GnomeWithoutXwayland = DesktopTest;
using SwayDesktop = DesktopTest;

class GnomePaste : public DesktopTest {
protected:
    CUinputMock m_Uinput;
};

TEST_F(GnomeDesktop, TheClipboardReachesTheApplicationInFrontThroughXwayland)
{
    ExpectEveryCardReachesTheApplicationInFront("using the X11 clipboard of :");
}

TEST_F(GnomeX11Backend, TheClipboardOfAnX11WindowReachesTheApplicationInFront)
{
    ExpectEveryCardReachesTheApplicationInFront("using the window's clipboard on :");
}

TEST_F(SwayDesktop, TheClipboardReachesTheApplicationInFrontThroughDataControl)
{
    ExpectEveryCardReachesTheApplicationInFront("using wlr-data-control-unstable-v1");
}

TEST_F(GnomeDesktop, StartedAtLoginTheWindowLeavesTheFocusWhereItWas)
{
    ExpectAStartAtLoginLeavesTheFocusWhereItWas();
}

TEST_F(GnomeX11Backend, StartedAtLoginTheWindowLeavesTheFocusWhereItWas)
{
    ExpectAStartAtLoginLeavesTheFocusWhereItWas();
}

// Without Xwayland GNOME lets only the focused program set the clipboard: a card read with
// KeySlate behind must say so and not count, and the application keeps what it had.
TEST_F(GnomeWithoutXwayland, ARefusedClipboardIsShownAndNotCounted)
{
    OpenConnected("clipboard");
    const auto probe = ProbeInFront();
    // The reason, then the card it failed for.
    EXPECT_EQ(Transfer("Em-Marine 00000000A1"), kRefused + " Em-Marine [00000000A1] 000,00161");
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
    EXPECT_NE(probe->Read().value_or("<nothing>"), "A1");
    EXPECT_NE(m_Log.Text().find("the window's Wayland clipboard: the desktop took it back after"), std::string::npos)
        << m_Log.Text();
}

TEST_F(GnomeWithoutXwayland, WithKeySlateInFrontTheClipboardWorks)
{
    OpenConnected("clipboard");
    ASSERT_TRUE(RunUntil([&] { return m_window->is_active(); })) << "KeySlate never got the focus";
    EXPECT_EQ(Transfer("Em-Marine 00000000A1").find("Em-Marine"), 0u) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    // The application the operator switches to finds the key there.
    const auto probe = ProbeInFront();
    EXPECT_EQ(probe->Read().value_or("<nothing>"), "A1");
}

// Paste types any character on any layout: hex letters on a Russian layout, where the keyboard
// method must refuse them, arrive through the clipboard and one Ctrl+V.
TEST_F(GnomePaste, HexLettersOnARussianLayoutArriveThroughThePasteShortcut)
{
    if (!m_Uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    m_settings->set_string("keyboard-layout", "ru");
    // Under the umockdev preload every serial ioctl fails, so this reader is a converter line.
    OpenConnected("paste", true);
    UseFormat("%.2X%.2X%.2X", "b2 b1 b0");
    const auto probe = ProbeInFront();
    m_Uinput.ClearLog();
    Place("Em-Marine 0000ABCDEF");
    ASSERT_TRUE(WaitForKey("Em-Marine [0000ABCDEF]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "ABCDEF");
    EXPECT_EQ(m_window->GetLastTransferView().where, "Pasted from the clipboard");
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    EventLog typed;
    for (const auto& entry : m_Uinput.Log())
        if (entry.rfind("down", 0) == 0 || entry.rfind("up", 0) == 0 || entry == "syn")
            typed.push_back(entry);
    // Russian has no v: Ctrl with the key at the US position of V, which applications take for Ctrl+V.
    EXPECT_EQ(typed, Down(KEY_LEFTCTRL) + Tap(KEY_V) + Up(KEY_LEFTCTRL));
    EXPECT_EQ(probe->Read().value_or("<nothing>"), "ABCDEF") << "what the Ctrl+V pastes";

    // The same card by the keyboard method is refused on this layout, as nothing may be typed half.
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    m_settings->set_string("method", "keyboard");
    RunUntil([] { return false; }, std::chrono::milliseconds(100));
    Place("Em-Marine 0000ABCDEF");
    EXPECT_TRUE(WaitForKey("<Cannot type \"A\" with the keyboard layout ru.>")) << m_window->GetLastTransferView().key;
}

} // namespace
