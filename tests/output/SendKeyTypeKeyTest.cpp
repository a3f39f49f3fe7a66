#include <cerrno>
#include <string>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CFakeClockSendKey.h"
#include "CUinputMock.h"
#include "KeyEvents.h"
#include "QuietKeyboardTest.h"

namespace {

using SendKeyTypeKeyTest = QuietKeyboardTest;

// U+00E9 with Ctrl and Shift already down: U, both let go, 0 0 e 9, Enter.
EventLog EAcuteAfterCtrlShift()
{
    return Tap(KEY_U) + Up(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT) + Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9) +
           Tap(KEY_ENTER);
}

TEST_F(SendKeyTypeKeyTest, KeyTextsBecomeTheseEvents)
{
    struct Case {
        const char* key;
        EventLog events;
    };
    const Case cases[] = {
        {"", {}},
        // A modifier held by the text is let go once the text is done.
        {"aB", Tap(KEY_A) + Down(KEY_LEFTSHIFT) + Tap(KEY_B) + Up(KEY_LEFTSHIFT)},
        {"A\\p5B", Down(KEY_LEFTSHIFT) + Tap(KEY_A) + Sleep(5) + Tap(KEY_B) + Up(KEY_LEFTSHIFT)},
        {"12\\p250\\n", Tap(KEY_1) + Tap(KEY_2) + Sleep(250) + Tap(KEY_ENTER)},
        {"\\p0\\p", {}},
        {"a\\tb", Tap(KEY_A) + Tap(KEY_TAB) + Tap(KEY_B)},
        {"\\\\\\\"\\'", Tap(KEY_BACKSLASH) + Down(KEY_LEFTSHIFT) + Tap(KEY_APOSTROPHE) + Up(KEY_LEFTSHIFT) +
                            Tap(KEY_APOSTROPHE)},
        {"x\\", Tap(KEY_X)},
        {"\\z1", Tap(KEY_1)},
        // Carriage return, delete and other control characters have no key and are passed over.
        {"a\\rb\x7f\x01", Tap(KEY_A) + Tap(KEY_B)},
        {"\\k21C", Down(KEY_LEFTCTRL) + Tap(KEY_ENTER) + Up(KEY_LEFTCTRL)},
        {"\\k1CX", Tap(KEY_ENTER) + Down(KEY_LEFTSHIFT) + Tap(KEY_X) + Up(KEY_LEFTSHIFT)},
        {"\\k51E", Down(KEY_LEFTALT) + Down(KEY_LEFTSHIFT) + Tap(KEY_A) + Up(KEY_LEFTALT) + Up(KEY_LEFTSHIFT)},
        // Key code 0 only holds the modifiers; the next character lets them go.
        {"\\k200a", Down(KEY_LEFTCTRL) + Up(KEY_LEFTCTRL) + Tap(KEY_A)},
        // Bit 8 of an escape names no modifier.
        {"\\k81E", Tap(KEY_A)},
        {"é", Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + EAcuteAfterCtrlShift()},
        // Shift held by a capital carries over into the Unicode entry.
        {"Aé", Down(KEY_LEFTSHIFT) + Tap(KEY_A) + Down(KEY_LEFTCTRL) + EAcuteAfterCtrlShift()},
        {"\\k400é", Down(KEY_LEFTSHIFT) + Down(KEY_LEFTCTRL) + EAcuteAfterCtrlShift()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        m_mock.ClearLog();
        EXPECT_TRUE(m_kbd.TypeKey(c.key));
        EXPECT_EQ(m_mock.Log(), c.events);
    }
}

TEST_F(SendKeyTypeKeyTest, StopsAtTheFirstLostEvent)
{
    struct Case {
        const char* key;
        std::size_t failAt;  // index of the failing write
        EventLog events;
    };
    const Case cases[] = {
        {"abc", 4, Tap(KEY_A) + Failed(Down(KEY_B), 0) + Up(KEY_B)},
        // No pause and nothing after it once a key was lost.
        {"a\\p50b", 0, Failed(Down(KEY_A), 0) + Up(KEY_A)},
        // The final release counts too: a Shift left down would garble what the user types next.
        {"A", 6, Down(KEY_LEFTSHIFT) + Tap(KEY_A) + Failed(Up(KEY_LEFTSHIFT), 0)},
        // A lost digit ends the entry; the character after it is not typed.
        {"éa", 12,
         Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + Tap(KEY_U) + Up(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT) +
             Failed(Down(KEY_0), 0) + Up(KEY_0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        m_mock.ClearLog();
        m_mock.FailWrites(c.failAt, 1, EIO);
        EXPECT_FALSE(m_kbd.TypeKey(c.key));
        EXPECT_EQ(m_mock.Log(), c.events);
        m_mock.FailWrites(0, 0, 0);
    }
}

TEST_F(SendKeyTypeKeyTest, EveryLostEventFailsTheText)
{
    const char* key = "aB\\k21Cé";
    ASSERT_TRUE(m_kbd.TypeKey(key));
    const EventLog all = m_mock.Log();
    ASSERT_EQ(all, Tap(KEY_A) + Down(KEY_LEFTSHIFT) + Tap(KEY_B) + Down(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT) +
                       Tap(KEY_ENTER) + Down(KEY_LEFTSHIFT) + EAcuteAfterCtrlShift());
    for (std::size_t failAt = 0; failAt < all.size(); ++failAt) {
        for (const int err : {EIO, 0}) {
            SCOPED_TRACE(testing::Message() << "write " << failAt << (err == 0 ? " cut short" : " failing"));
            m_mock.ClearLog();
            m_mock.FailWrites(failAt, 1, err);
            EXPECT_FALSE(m_kbd.TypeKey(key));
            const EventLog log = m_mock.Log();
            ASSERT_GT(log.size(), failAt);
            EXPECT_EQ(Head(log, failAt + 1), Failed(Head(all, failAt + 1), failAt));
            m_mock.FailWrites(0, 0, 0);
        }
    }
}

TEST(SendKeyTypeKey, PauseRunsOnTheKeyboardClock)
{
    CUinputMock mock;
    ASSERT_TRUE(mock.AddDevice());
    CFakeClockSendKey kbd(mock);
    kbd.SetInitDelay(100);
    kbd.SetPressDelay(0);
    kbd.SetReleaseDelay(0);
    ASSERT_TRUE(kbd.Open());
    mock.ClearLog();

    // 1 ms after creation, plus the 60 ms pause, leaves 39 ms of the settle time for the first key.
    EXPECT_TRUE(kbd.TypeKey("\\p60a\\p9999"));
    EXPECT_EQ(mock.Log(), Sleep(60) + Sleep(39) + Tap(KEY_A) + Sleep(9999));
}

TEST(SendKeyTypeKey, OpensTheKeyboardOnce)
{
    CUinputMock mock;
    ASSERT_TRUE(mock.AddDevice());
    CFakeClockSendKey kbd(mock);
    kbd.SetInitDelay(0);
    kbd.SetPressDelay(0);
    kbd.SetReleaseDelay(0);

    EXPECT_TRUE(kbd.TypeKey("a"));
    EXPECT_TRUE(kbd.IsOpened());
    const EventLog log = mock.Log();
    const EventLog tail = EventLog{"create", "sleep 1"} + Tap(KEY_A);
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(EventLog(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);

    mock.ClearLog();
    EXPECT_TRUE(kbd.TypeKey("b"));
    EXPECT_EQ(mock.Log(), Tap(KEY_B));
}

TEST(SendKeyTypeKey, KeyboardThatCannotOpenTypesNothing)
{
    CUinputMock mock;
    ASSERT_TRUE(mock.AddDeadNode());
    CFakeClockSendKey kbd(mock);
    EXPECT_FALSE(kbd.TypeKey("a"));
    EXPECT_FALSE(kbd.IsOpened());
    EXPECT_TRUE(mock.Log().empty());
}

}  // namespace
