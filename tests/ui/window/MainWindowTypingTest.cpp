// Typing runs beside the window: its main loop keeps going while a key is typed, and the
// "Last transfer" frame shows each card once the typing thread reports it.
#include <algorithm>

#include "MainWindowFixture.h"

namespace {

EventLog KeysOnly(const EventLog& log)
{
    EventLog keys;
    for (const auto& entry : log)
        if (entry.rfind("down", 0) == 0 || entry.rfind("up", 0) == 0 || entry == "syn")
            keys.push_back(entry);
    return keys;
}

TEST_F(MainWindowKeyboardTest, WindowKeepsRunningWhileALongKeyIsTyped)
{
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    // Under the umockdev preload every serial ioctl fails, so this reader is a converter line.
    StartEmu("Q-7 RD_ALL", true);
    OpenWindow();
    UseFormat("1\\p0400\\p04002", "");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    uinput.ClearLog();

    // The main loop's own clock: a tick every 10 ms, and the longest wait between two.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    int ticks = 0;
    auto ticker = Glib::signal_timeout().connect(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
            return true;
        },
        10);
    Place("Em-Marine 0000000011");
    const bool shown = WaitForKey("Em-Marine [0000000011]");
    ticker.disconnect();
    ASSERT_TRUE(shown) << m_window->GetLastTransferView().key;

    const auto writes = uinput.WriteTimes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_GE(writes.back() - writes.front(), 750ms) << "the pauses were not typed";
    EXPECT_LT(longest, 200ms) << "the window stood still while the key was typed";
    EXPECT_GT(ticks, 60);
    // Shown once typed: the last key is in before the frame names the card.
    EXPECT_EQ(KeysOnly(uinput.Log()), Tap(KEY_1) + Tap(KEY_2));
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
}

TEST_F(MainWindowKeyboardTest, KeysAreTypedForTheLayoutOfTheSetting)
{
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    struct Case {
        const char* layout;
        const char* pattern;
        const char* shown;
        EventLog events;
        const char* counter;
    };
    const Case cases[] = {
        {"fr", "qa1", "Em-Marine [0000000011]", Tap(KEY_A) + Tap(KEY_Q) + Down(KEY_LEFTSHIFT) + Tap(KEY_1) +
                                                    Up(KEY_LEFTSHIFT), "1"},
        {"ru", "1\xC3\xA9", "<Cannot type \"\xC3\xA9\" with the keyboard layout ru.>", {}, "0"},
    };
    StartEmu("Q-7 RD_ALL", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        OpenWindow();
        m_settings->set_uint("transferred", 0);
        g_AppSet->SetTransferCount(0);
        g_AppSet->SetKeyboardLayout(c.layout);
        UseFormat(c.pattern, "");
        ASSERT_TRUE(WaitForKey("<Reader connected"));
        uinput.ClearLog();
        Place("Em-Marine 0000000011");
        ASSERT_TRUE(WaitForKey(c.shown)) << m_window->GetLastTransferView().key;
        EXPECT_EQ(KeysOnly(uinput.Log()), c.events);
        EXPECT_EQ(m_window->GetLastTransferView().counter, c.counter);
        ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
        CloseWindow();
    }
}

} // namespace
