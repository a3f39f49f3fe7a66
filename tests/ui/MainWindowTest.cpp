/*
 * Drives the real main window end to end against an emulated card reader. Each test resets the
 * GSettings schema inside a private configuration folder, starts the emulator and points the port
 * settings at it, then opens a window, selects a format and places cards. It then checks the
 * last-transfer view, the clipboard, the uinput event log or the stored settings. RunUntil is the
 * only way the tests let GTK work, so every wait pumps the default main context.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <gtkmm/application.h>
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CReaderEmuServer.h"
#include "CTempDir.h"
#include "CUinputMock.h"
#include "KeyEvents.h"
#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"
#include "ui/CMainWindow.h"
#include "ui/Resources.h"

namespace {

using namespace std::chrono_literals;

// GTK can be initialised once per process; every test shares this application.
Glib::RefPtr<Gtk::Application> TheApp()
{
    // Static locals are built once, in order, on the first call, so the resource bundles exist
    // before the application is created; NON_UNIQUE keeps the application from looking for another
    // running instance with the same id.
    static CResourceBundles resources;
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto a = Gtk::Application::create("org.keyslate.KeySlate.Test", Gio::Application::Flags::NON_UNIQUE);
        a->register_application();
        return a;
    }();
    return app;
}

// Runs the GUI main loop until `done` holds; false after the timeout.
template <class Pred>
bool RunUntil(Pred done, std::chrono::milliseconds timeout = 10s)
{
    auto context = Glib::MainContext::get_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the deadline, so a condition already true returns true even
    // with a zero timeout; with a predicate that never holds, as in RunUntil([] { return false; },
    // 50ms), this just runs the loop for that long and returns false.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // iteration(false) never blocks, so looping until it returns false dispatches everything
        // pending; the 2 ms sleep keeps the wait from spinning the CPU.
        while (context->iteration(false)) {
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string ReadClipboardWithXclip()
{
    // xclip asks this process for the selection, so the main loop must keep running meanwhile.
    auto result = std::async(std::launch::async, [] {
        std::string out;
        if (FILE* pipe = popen("timeout 5 xclip -o -selection clipboard", "r")) {
            char buf[256];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
                out.append(buf, n);
            pclose(pipe);
        }
        return out;
    });
    // The future is polled with a zero wait, so the main loop, which answers for the clipboard,
    // keeps serving xclip until the reading thread finishes.
    RunUntil([&] { return result.wait_for(0ms) == std::future_status::ready; });
    return result.get();
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The configuration folder is pointed at this test's temporary directory before the
        // application or any settings are touched, so nothing is read from or written to the
        // user's own.
        setenv("XDG_CONFIG_HOME", m_dir.Dir().c_str(), 1);
        std::filesystem::create_directories(m_dir.Dir() / "keyslate");
        TheApp();
        m_settings = Gio::Settings::create("org.keyslate.KeySlate");
        // Every schema key goes back to its default, so a method, port or format id set by an
        // earlier test does not carry into this one.
        for (const auto& key : Gio::SettingsSchemaSource::get_default()->lookup("org.keyslate.KeySlate", true)->list_keys())
            m_settings->reset(key);
        m_settings->set_uint("kb-init-delay", 0);
        m_settings->set_uint("kb-press-delay", 0);
        m_settings->set_uint("kb-release-delay", 0);
    }

    void TearDown() override
    {
        CloseWindow();
        if (m_emu)
            m_emu->Stop();
    }

    // A serial reader on a pseudo-terminal, or a converter line on loopback TCP.
    void StartEmu(const std::string& model = "Q-7 RD_ALL", bool tcp = false)
    {
        emu::SEmuServerOptions options;
        options.reader.model = model;
        // These values are what ClipboardTransferEndToEnd expects in the connection line "s/n:
        // 4711 fw: 1.8.0".
        options.reader.serial = 4711;
        options.reader.version = "1.8.0";
        options.tcp = tcp;
        m_emu = std::make_unique<emu::CReaderEmuServer>(options);
        m_emu->Start();
        // The port settings are written after Start, since the port name comes from the running
        // server; a window opened afterwards connects to it.
        m_settings->set_string("port-type", tcp ? "server" : "comport");
        m_settings->set_string("port-name", m_emu->PortName());
        m_settings->set_boolean("transfer-enabled", true);
    }

    void OpenWindow()
    {
        m_window = Gtk::make_managed<CMainWindow>(TheApp());
        TheApp()->add_window(*m_window);
        m_window->present();
    }

    // The way the application ends a window: hidden, removed, then destroyed.
    void CloseWindow()
    {
        if (!m_window)
            return;
        m_window->set_visible(false);
        TheApp()->remove_window(*m_window);
        m_window->destroy();
        // Clearing the pointer makes a second call, as from TearDown, return at once; 50 ms of
        // main loop lets the destruction finish.
        m_window = nullptr;
        RunUntil([] { return false; }, 50ms);
    }

    // Adds a format and selects it; returns nothing, the id goes to the settings.
    void UseFormat(const char* pattern, const char* params)
    {
        g_Db->AddFormat("test format", "", pattern, params, false);
        // The new format's id is found through its title; ASSERT_TRUE ends the test here if the
        // lookup yields no format.
        const auto format = g_Db->GetFormat(g_Db->FindFormatByTitle("test format"));
        ASSERT_TRUE(format);
        g_AppSet->SetFormatId(static_cast<long>(format->GetId()));
    }

    void Place(const std::string& card)
    {
        const std::string reply = m_emu->Execute("place " + card);
        // rfind at position 0 can only match at the start, so this asserts the reply begins with
        // "ok" and prints the whole reply otherwise.
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    }

    bool WaitForKey(const Glib::ustring& prefix)
    {
        // find(prefix) == 0 is a prefix test on the key column, so a later line replacing it makes
        // the predicate false again.
        return RunUntil([&] { return m_window->GetLastTransferView().key.find(prefix) == 0; });
    }

    CTempDir m_dir{"keyslate-ui"};
    Glib::RefPtr<Gio::Settings> m_settings;
    std::unique_ptr<emu::CReaderEmuServer> m_emu;
    CMainWindow* m_window = nullptr;
};

// Typing runs in its own process under the umockdev preload. The device outlives the window,
// whose keyboard removes it on closing.
class MainWindowKeyboardTest : public MainWindowTest {
protected:
    CUinputMock uinput;
};

TEST_F(MainWindowTest, ClipboardTransferEndToEnd)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    // With card number 01007B3039, 0x7B is 123 and 0x3039 is 12345, which %.3u and %.5u print as
    // "123,12345"; the \n escape reaches the clipboard as a real newline.
    UseFormat("%.3u,%.5u\\n", "b2 w01");

    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 RD_ALL s/n: 4711 fw: 1.8.0)>"))
        << m_window->GetLastTransferView().key;
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;

    const auto view = m_window->GetLastTransferView();
    EXPECT_EQ(view.where, "Clipboard");
    EXPECT_EQ(view.counter, "1");
    EXPECT_EQ(view.transferred, "123,12345\n");
    EXPECT_EQ(ReadClipboardWithXclip(), "123,12345\n");
    // The transfer count and the last card's number and type are also stored in the settings.
    EXPECT_EQ(m_settings->get_uint("transferred"), 1u);
    EXPECT_EQ(m_settings->get_string("card-number"), "01007B3039");
    EXPECT_EQ(m_settings->get_string("card-type"), "Em-Marine");
}

TEST_F(MainWindowTest, CardsQueuedBetweenNotificationsAreTransferredInOrder)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%X", "b0");
    ASSERT_TRUE(WaitForKey("<Reader connected"));

    // The GUI loop stands still while two cards come and go, so both wait in the queue.
    Place("Em-Marine 0000000011");
    // Plain sleeps instead of RunUntil keep the main loop from running, so the reader's
    // notifications pile up meanwhile.
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    std::this_thread::sleep_for(1000ms);
    Place("Em-Marine 0000000022");
    std::this_thread::sleep_for(1000ms);

    // A counter of 2 shows both queued cards were handled, and "22" as the last transfer shows the
    // second card came last.
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().counter == "2"; }))
        << m_window->GetLastTransferView().counter;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "22");
    EXPECT_EQ(ReadClipboardWithXclip(), "22");
}

TEST_F(MainWindowTest, FailuresShowTheirTextAndAreNotCounted)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    // An id that names no stored format: the card is read, but the transfer fails with the format
    // message.
    m_settings->set_int64("format-id", 999999);
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected"));

    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("<Format is not specified.>")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");

}

TEST_F(MainWindowTest, FailedMemoryReadShowsItsStatus)
{
    StartEmu("Q-7 USB MF");
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 USB MF")) << m_window->GetLastTransferView().key;
    // A Classic card whose block cannot be read with the configured key: the status text, no key.
    UseFormat("%u", "b0");
    // The read settings are changed on g_AppSet directly, so NotifyObservers is needed for the
    // window to act on them before the card is placed.
    g_AppSet->SetReadMfCEnabled(true);
    g_AppSet->SetReadMfCKey(0x112233445566);
    g_AppSet->NotifyObservers();
    Place("\"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitForKey("<Card authorization error>")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "");
}

TEST_F(MainWindowTest, DisconnectIsShown)
{
    StartEmu();
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    // Stopping and then resetting leaves TearDown no emulator to stop again.
    m_emu->Stop();
    m_emu.reset();
    EXPECT_TRUE(WaitForKey("<Reader disconnected>")) << m_window->GetLastTransferView().key;
}

TEST_F(MainWindowKeyboardTest, TransferTypesEscapes)
{
    // Without the preload AddDevice fails, and the test is skipped rather than failed.
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    // Under the umockdev preload every serial ioctl fails, so this reader is a converter line.
    StartEmu("Q-7 RD_ALL", true);
    OpenWindow();
    UseFormat("1\\p20\\k21C\\n", "");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    // Log entries from before the card are dropped, so only the transfer's typing is compared.
    uinput.ClearLog();
    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("Em-Marine [0000000011]")) << m_window->GetLastTransferView().key;

    std::vector<std::string> typed;
    // Only down, up and syn entries are compared; any other log lines are ignored.
    for (const auto& entry : uinput.Log())
        if (entry.rfind("down", 0) == 0 || entry.rfind("up", 0) == 0 || entry == "syn")
            typed.push_back(entry);
    const EventLog expected = Tap(KEY_1) + Down(KEY_LEFTCTRL) + Tap(KEY_ENTER) + Up(KEY_LEFTCTRL) + Tap(KEY_ENTER);
    EXPECT_EQ(typed, expected);
    // A keyboard transfer leaves the where column empty, and transferred shows the pattern's own
    // text with its escapes as written.
    EXPECT_EQ(m_window->GetLastTransferView().where, "");
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "1\\p20\\k21C\\n");
}

TEST_F(MainWindowKeyboardTest, DeviceThatCannotTypeIsReported)
{
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    // Under the umockdev preload every serial ioctl fails, so this reader is a converter line.
    StartEmu("Q-7 RD_ALL", true);
    OpenWindow();
    UseFormat("%u", "b0");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    // Writes to the mock device are made to fail with EIO, so the transfer ends with the typing
    // message and is not counted.
    uinput.FailWrites(0, 1000, EIO);
    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("<Cannot type on the keyboard.>")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
}

TEST_F(MainWindowTest, ScreenshotOfTheWindow)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%.3u,%.5u", "b2 w01");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine"));
    // 300 ms more of main loop gives the window time to draw the new line before the capture.
    RunUntil([] { return false; }, 300ms);
    const char* out = std::getenv("KEYSLATE_SCREENSHOT");
    if (out == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT names no file";
    // As with xclip, the external command runs on a thread while the main loop keeps the window
    // serving its display.
    auto shot = std::async(std::launch::async, [out] {
        return std::system(("import -window root " + std::string(out)).c_str());
    });
    RunUntil([&] { return shot.wait_for(0ms) == std::future_status::ready; });
    EXPECT_EQ(shot.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

} // namespace

// A restart is two processes sharing one configuration folder and the keyfile backend; the
// script restart_test.sh runs the two phases in turn.
class MainWindowRestartTest : public testing::Test {
protected:
    // Unlike MainWindowTest, nothing is reset and no temporary folder is made, since both runs
    // must see the same configuration the script provides.
    void SetUp() override
    {
        if (std::getenv("KEYSLATE_RESTART_DIR") == nullptr)
            GTEST_SKIP() << "run by restart_test.sh";
        TheApp();
        m_settings = Gio::Settings::create("org.keyslate.KeySlate");
    }

    Glib::RefPtr<Gio::Settings> m_settings;
};

TEST_F(MainWindowRestartTest, FirstRunChangesState)
{
    // The port settings go through the settings object before the window exists; the method and
    // count go through g_AppSet once it is up.
    m_settings->set_string("port-type", "server");
    m_settings->set_string("port-name", "127.0.0.1:4001");
    auto* window = Gtk::make_managed<CMainWindow>(TheApp());
    TheApp()->add_window(*window);
    window->present();
    RunUntil([] { return false; }, 200ms);
    // The size, method and count set here are what SecondRunFindsIt expects to read back.
    window->set_default_size(820, 400);
    g_AppSet->SetMethod(TM_CLIPBOARD);
    g_AppSet->SetTransferCount(7);
    window->set_visible(false);
    TheApp()->remove_window(*window);
    window->destroy();
}

TEST_F(MainWindowRestartTest, SecondRunFindsIt)
{
    // The settings are checked before a window is created, so they can only come from the first
    // run's stored configuration.
    EXPECT_EQ(m_settings->get_int("mainwnd-width"), 820);
    EXPECT_EQ(m_settings->get_int("mainwnd-height"), 400);
    EXPECT_EQ(m_settings->get_string("port-type"), "server");
    EXPECT_EQ(m_settings->get_string("port-name"), "127.0.0.1:4001");
    EXPECT_EQ(m_settings->get_string("method"), "clipboard");
    auto* window = Gtk::make_managed<CMainWindow>(TheApp());
    TheApp()->add_window(*window);
    int width = 0, height = 0;
    // The new window's default size is expected from the stored width and height, and its counter
    // from the stored count of 7.
    window->get_default_size(width, height);
    EXPECT_EQ(width, 820);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(window->GetLastTransferView().counter, "7");
    window->set_visible(false);
    TheApp()->remove_window(*window);
    window->destroy();
}
