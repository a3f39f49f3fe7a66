/*
 * End-to-end tests of the main window against an emulated reader, built on the MainWindowFixture
 * helpers. The usual order is to start the reader, pick the transfer method, open the window,
 * choose a format, wait for "<Reader connected", and only then place or remove cards. WaitForKey
 * waits until the "Last transfer" frame shows the given text. Results are read back from
 * GetLastTransferView, from the settings, from the clipboard through xclip, or from the uinput
 * log. The restart class at the end runs as two processes sharing one configuration folder: the
 * first phase writes what the second checks.
 */
#include <algorithm>
#include <fstream>

#include <gtkmm/icontheme.h>

#include "MainWindowFixture.h"

namespace {

TEST_F(MainWindowTest, ClipboardTransferEndToEnd)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    // The pattern holds a backslash and an n, and the key that is transferred ends in a real line
    // feed. With card 01007B3039, the expected 123,12345 is 7B and 3039 in decimal, printed with
    // three and five digits.
    UseFormat("%.3u,%.5u\\n", "b2 w01");

    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 RD_ALL s/n: 4711 fw: 1.8.0)>"))
        << m_window->GetLastTransferView().key;
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;

    // Copied now, because it is compared with the view of the next window after this one is
    // closed.
    const auto view = m_window->GetLastTransferView();
    EXPECT_EQ(view.where, "Clipboard");
    EXPECT_EQ(view.counter, "1");
    EXPECT_EQ(view.transferred, "123,12345\n");
    EXPECT_EQ(ReadClipboardWithXclip(), "123,12345\n");
    // Stored within the window's write delay for the card state, all of it together.
    EXPECT_TRUE(RunUntil([&] { return m_settings->get_uint("transferred") == 1u; }));
    EXPECT_EQ(m_settings->get_string("card-number"), "01007B3039");
    EXPECT_EQ(m_settings->get_string("card-type"), "Em-Marine");
    EXPECT_EQ(m_settings->get_string("transfer-key"), "123,12345\n");

    // The next window starts with the same last transfer: card, key and time.
    CloseWindow();
    // A new window reads its last transfer only from what the closed window stored in the
    // settings.
    OpenWindow();
    const auto restored = m_window->GetLastTransferView();
    EXPECT_FALSE(restored.time.empty());
    EXPECT_EQ(restored.time, view.time);
    EXPECT_EQ(restored.key, view.key);
    EXPECT_EQ(restored.transferred, view.transferred);
    EXPECT_EQ(restored.counter, "1");
}

// A card left on the reader is not transferred when the connection opens; the operator is told
// so, and the same card placed again is transferred.
TEST_F(MainWindowTest, ACardOnTheReaderAtConnectIsNamedNotTransferred)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    // The card is placed before the window opens, so it is already on the reader when the
    // connection opens.
    Place("Em-Marine 01007B3039");
    OpenWindow();
    UseFormat("%.3u,%.5u", "b2 w01");
    ASSERT_TRUE(WaitForKey("<Card on the reader: remove it and place it again. Reader connected (Q-7 RD_ALL s/n: "
                           "4711 fw: 1.8.0)>"))
        << m_window->GetLastTransferView().key;
    // Nothing was transferred, so the counter has not moved.
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
    // Execute returns the emulator's reply; rfind("ok", 0) == 0 checks that the reply starts with
    // "ok".
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
}

// With the guard on, a card placed again at once is refused and named with the reason; the key
// of its transfer a moment ago stays on the clipboard for the paste.
TEST_F(MainWindowTest, TheSameCardPlacedAgainAtOnceIsRefusedWhileTheGuardIsOn)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    m_settings->set_boolean("repeat-guard", true);
    // Long enough that a slow run still places the card again within it.
    m_settings->set_uint("repeat-guard-seconds", 60);
    OpenWindow();
    UseFormat("%.3u,%.5u", "b2 w01");
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    Place("Em-Marine 01007B3039");
    // The 60 in the message comes from repeat-guard-seconds.
    ASSERT_TRUE(WaitForKey("<Same card again within 60 s: not transferred> Em-Marine [01007B3039]"))
        << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    // The first transfer's key is still on the clipboard, without a line feed because this pattern
    // has none.
    EXPECT_EQ(ReadClipboardWithXclip(), "123,12345");
}

TEST_F(MainWindowTest, HelpWithoutAManualSaysWhereItLooked)
{
    const std::filesystem::path manual = "/usr/share/doc/keyslate/keyslate.pdf";
    // With the manual present, Help would open it and no message box would appear to check.
    if (std::filesystem::exists(manual))
        GTEST_SKIP() << "the manual is installed on this machine";
    OpenWindow();
    m_window->activate_action("main.help");
    ASSERT_TRUE(RunUntil([&] { return m_window->GetMessageBox() != nullptr; }));
    const std::string text = m_window->GetMessageBox()->property_text().get_value();
    EXPECT_NE(text.find(manual.string()), std::string::npos) << text;
}

TEST_F(MainWindowTest, FreshProfileShowsNoLastTransfer)
{
    OpenWindow();
    const auto view = m_window->GetLastTransferView();
    EXPECT_EQ(view.time, "") << "no transfer yet, not the start of 1970";
    EXPECT_EQ(view.key, "");
    EXPECT_EQ(view.transferred, "");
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
    // These are plain sleeps, not RunUntil, so the window handles no events until both cards have
    // come and gone.
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    std::this_thread::sleep_for(1000ms);
    Place("Em-Marine 0000000022");
    std::this_thread::sleep_for(1000ms);

    // A counter of 2 shows that both queued cards were transferred; the last view must be the
    // second card's.
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().counter == "2"; }))
        << m_window->GetLastTransferView().counter;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "22");
    EXPECT_EQ(ReadClipboardWithXclip(), "22");
}

TEST_F(MainWindowTest, FailuresShowTheirTextAndAreNotCounted)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    // No format has this id, which gives the "Format is not specified." failure.
    m_settings->set_int64("format-id", 999999);
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected"));

    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("<Format is not specified.>")) << m_window->GetLastTransferView().key;
    // A failed transfer leaves the counter at 0.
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
    // These settings go through g_AppSet, and NotifyObservers announces the change instead of a
    // settings write.
    g_AppSet->SetReadMfCEnabled(true);
    g_AppSet->SetReadMfCKey(0x112233445566);
    g_AppSet->NotifyObservers();
    Place("\"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitForKey("<Card authorization error>")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "");
}

// The README's walk-through for card memory, step for step: its card file, its settings, its key.
TEST_F(MainWindowTest, TheReadmesMemoryExampleTransfersTheNumberInTheBlock)
{
    StartEmu("Q-7 USB MF");
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected (Q-7 USB MF")) << m_window->GetLastTransferView().key;
    UseFormat("%.3u,%.5u", "b2 w01");
    m_settings->set_boolean("read-mfc-enabled", true);
    m_settings->set_int("read-mfc-sector", 1);
    m_settings->set_int("read-mfc-block", 0);
    m_settings->set_int64("read-mfc-key", 0xFFFFFFFFFFFF);
    const std::string card = m_dir.Path("memory-card.txt");
    // Sector 1, block 0 of a Classic 1K card, with four blocks per sector, is absolute block 4,
    // the block this file fills.
    std::ofstream(card) << "type \"Mifare Classic 1K\"\nuid 04A1B2C3\nblock 4 39307B00010000000000000000000000\n";
    const std::string reply = m_emu->Execute("card " + card);
    ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    ASSERT_TRUE(WaitForKey("Mifare Classic 1K [04A1B2C3]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "123,12345");
}

TEST_F(MainWindowTest, DisconnectIsShown)
{
    StartEmu();
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    // Stopping and dropping the emulator cuts the line, which the window reports as a lost
    // connection.
    m_emu->Stop();
    m_emu.reset();
    EXPECT_TRUE(WaitForKey("<Reader disconnected: The connection to the device was lost>"))
        << m_window->GetLastTransferView().key;
}

TEST_F(MainWindowKeyboardTest, TransferTypesEscapes)
{
    // AddDevice fails unless the umockdev preload is in place, so the case is skipped rather than
    // failed.
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    // Under the umockdev preload every serial ioctl fails, so this reader is a converter line.
    StartEmu("Q-7 RD_ALL", true);
    OpenWindow();
    // As the expected log shows, "1" gives KEY_1, \k21C gives Enter with Ctrl held, and \n gives
    // Enter; \p20 adds no key event.
    UseFormat("1\\p20\\k21C\\n", "");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    uinput.ClearLog();
    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("Em-Marine [0000000011]")) << m_window->GetLastTransferView().key;

    std::vector<std::string> typed;
    // Only key presses, releases and syn events are kept; other uinput log entries are dropped
    // before the comparison.
    for (const auto& entry : uinput.Log())
        if (entry.rfind("down", 0) == 0 || entry.rfind("up", 0) == 0 || entry == "syn")
            typed.push_back(entry);
    const EventLog expected = Tap(KEY_1) + Down(KEY_LEFTCTRL) + Tap(KEY_ENTER) + Up(KEY_LEFTCTRL) + Tap(KEY_ENTER);
    EXPECT_EQ(typed, expected);
    // Typing names no place, unlike the clipboard transfer, which shows "Clipboard".
    EXPECT_EQ(m_window->GetLastTransferView().where, "");
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    // The frame shows the pattern as written, with its escapes, not the keys that were typed.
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
    // Writes to the uinput device fail with EIO, so typing cannot finish and the transfer must
    // fail uncounted.
    uinput.FailWrites(0, 1000, EIO);
    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("<Cannot type on the keyboard.>")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().counter, "0");
}

// GNOME centres a dialog over the window it belongs to and puts one that belongs to none in a
// corner of the screen, far from where the operator looks.
TEST_F(MainWindowTest, EveryDialogBelongsToTheMainWindow)
{
    if (std::filesystem::exists("/usr/share/doc/keyslate/keyslate.pdf"))
        GTEST_SKIP() << "the manual is installed on this machine, and Help would open it";
    OpenWindow();
    const char* actions[] = {"main.about", "main.settings", "main.help", "popup.add", "popup.entrykey",
                             "popup.importcsv"};
    for (const char* action : actions) {
        SCOPED_TRACE(action);
        // Windows that exist before the action are excluded, so only windows the action opened are
        // checked.
        const std::vector<Gtk::Window*> before = Gtk::Window::list_toplevels();
        m_window->activate_action(action);
        std::vector<Gtk::Window*> opened;
        ASSERT_TRUE(RunUntil([&] {
            opened.clear();
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                if (w->get_visible() && std::find(before.begin(), before.end(), w) == before.end())
                    opened.push_back(w);
            return !opened.empty();
        })) << "no dialog opened";
        for (Gtk::Window* dialog : opened) {
            Gtk::Window* owner = dialog;
            // Following get_transient_for up the chain lets a dialog opened from another dialog
            // pass if that chain ends at the main window.
            while (owner != nullptr && owner != m_window)
                owner = owner->get_transient_for();
            EXPECT_EQ(owner, m_window) << "\"" << dialog->get_title() << "\" belongs to no window of KeySlate's";
            dialog->close();
        }
        // Waits for the closed dialogs to disappear so they are not counted as new windows for the
        // next action; a timeout here is not an error.
        RunUntil([&] {
            return std::none_of(opened.begin(), opened.end(), [](Gtk::Window* w) { return w->get_visible(); });
        });
    }
}

// A reader flooding cards, then "Enabled" switched off: nothing read before is transferred after.
TEST_F(MainWindowTest, OffStopsTheCardsStillWaiting)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%X", "b0");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    // Each key waits for the clipboard's settle time, so most of these are still waiting at "off".
    for (int n = 0; n < 30; ++n) {
        char card[32];
        // With n from 0 to 29, this gives card numbers 0000000100 to 000000011D, thirty distinct
        // cards.
        std::snprintf(card, sizeof(card), "Em-Marine 00000001%.2X", n);
        Place(card);
        ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    }
    // Either the stored count or the window's counter shows that transfers have begun before
    // "Enabled" goes off.
    ASSERT_TRUE(RunUntil([&] { return m_settings->get_uint("transferred") >= 1 ||
                                      m_window->GetLastTransferView().counter != "0"; }));
    m_window->SetTransferEnabled(false);
    const Glib::ustring atOff = m_window->GetLastTransferView().counter;
    // With a predicate that is never true, this just keeps the main loop running for 1.5 s.
    RunUntil([] { return false; }, 1500ms);
    EXPECT_EQ(m_window->GetLastTransferView().counter, atOff) << "cards counted after \"Enabled\" went off";
    // A count below 30 shows that cards still waiting were dropped rather than all delivered
    // before "off".
    EXPECT_LT(std::stoul(atOff.raw()), 30u);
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
    // Gives the window time to draw the card before any screenshot is taken.
    RunUntil([] { return false; }, 300ms);
    const char* out = std::getenv("KEYSLATE_SCREENSHOT");
    // The skip comes after the transfer checks, so the window's flow is tested even without a
    // screenshot file.
    if (out == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT names no file";
    // The command runs on another thread so that RunUntil can keep the main loop serving the
    // window while import grabs the screen.
    auto shot = std::async(std::launch::async, [out] {
        return std::system(("import -window root " + std::string(out)).c_str());
    });
    RunUntil([&] { return shot.wait_for(0ms) == std::future_status::ready; });
    EXPECT_EQ(shot.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(MainWindowTest, AboutShowsTheProgramsIcon)
{
    OpenWindow();
    EXPECT_TRUE(Gtk::IconTheme::get_for_display(m_window->get_display())->has_icon("org.keyslate.KeySlate"))
        << "the icon is not where the icon theme looks";
    m_window->activate_action("main.about");
    RunUntil([] { return false; }, 300ms);
    const char* out = std::getenv("KEYSLATE_SCREENSHOT");
    if (out) {
        // For example, KEYSLATE_SCREENSHOT=/tmp/shots/window.png gives
        // /tmp/shots/keyslate-about.png.
        const std::string shot = std::filesystem::path(out).replace_filename("keyslate-about.png").string();
        auto done = std::async(std::launch::async, [&] { return std::system(("import -window root " + shot).c_str()); });
        RunUntil([&] { return done.wait_for(0ms) == std::future_status::ready; });
        EXPECT_EQ(done.get(), 0);
    }
}

} // namespace

// A restart is two processes sharing one configuration folder and the keyfile backend; the
// script restart_test.sh runs the two phases in turn.
class MainWindowRestartTest : public testing::Test {
protected:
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
    // The first phase writes these values for the second phase to read from the shared folder.
    m_settings->set_string("port-type", "server");
    m_settings->set_string("port-name", "127.0.0.1:4001");
    auto* window = Gtk::make_managed<CMainWindow>(TheApp());
    TheApp()->add_window(*window);
    window->present();
    // Lets the window be presented before its size is changed.
    RunUntil([] { return false; }, 200ms);
    window->set_default_size(820, 400);
    g_AppSet->SetMethod(TM_CLIPBOARD);
    // The second phase expects the window to start with this count, 7.
    g_AppSet->SetTransferCount(7);
    window->set_visible(false);
    TheApp()->remove_window(*window);
    window->destroy();
}

TEST_F(MainWindowRestartTest, SecondRunFindsIt)
{
    // No window of this process exists yet, so these values can only come from what the first
    // process stored.
    EXPECT_EQ(m_settings->get_int("mainwnd-width"), 820);
    EXPECT_EQ(m_settings->get_int("mainwnd-height"), 400);
    EXPECT_EQ(m_settings->get_string("port-type"), "server");
    EXPECT_EQ(m_settings->get_string("port-name"), "127.0.0.1:4001");
    EXPECT_EQ(m_settings->get_string("method"), "clipboard");
    auto* window = Gtk::make_managed<CMainWindow>(TheApp());
    TheApp()->add_window(*window);
    int width = 0, height = 0;
    window->get_default_size(width, height);
    EXPECT_EQ(width, 820);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(window->GetLastTransferView().counter, "7");
    window->set_visible(false);
    TheApp()->remove_window(*window);
    window->destroy();
}
