#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "KeyEvents.h"
#include "QuietKeyboardTest.h"

namespace {

// A lost event must make typing report failure, so that the card transfer does not count it.
using SendKeyWriteFailureTest = QuietKeyboardTest;

TEST_F(SendKeyWriteFailureTest, EveryTypingOperationReportsALostEvent)
{
    struct Case {
        const char* name;
        std::function<bool(CSendKey&, uint32_t&)> type;
        EventLog events;  // all events when nothing fails
    };
    const EventLog unicodeE9 = Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + Tap(KEY_U) + Up(KEY_LEFTCTRL) +
                               Up(KEY_LEFTSHIFT) + Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9) +
                               Tap(KEY_ENTER);
    const Case cases[] = {
        {"emit", [](CSendKey& k, uint32_t&) { return k.emit(EV_KEY, KEY_A, 1); }, {"down 30"}},
        {"presskey", [](CSendKey& k, uint32_t&) { return k.presskey(KEY_A); }, Tap(KEY_A)},
        {"downkey", [](CSendKey& k, uint32_t&) { return k.downkey(KEY_A); }, Down(KEY_A)},
        {"upkey", [](CSendKey& k, uint32_t&) { return k.upkey(KEY_A); }, Up(KEY_A)},
        {"emulate_char", [](CSendKey& k, uint32_t& m) { return k.emulate_char('B', m); },
         Down(KEY_LEFTSHIFT) + Tap(KEY_B)},
        {"emulate_key", [](CSendKey& k, uint32_t& m) { return k.emulate_key(KEY_ENTER, CSendKey::kModCtrl, m); },
         Down(KEY_LEFTCTRL) + Tap(KEY_ENTER)},
        {"emulate_uchar", [](CSendKey& k, uint32_t& m) { return k.emulate_uchar(0xE9, m); }, unicodeE9},
    };
    for (const Case& c : cases) {
        for (std::size_t failAt = 0; failAt < c.events.size(); ++failAt) {
            for (const int err : {EIO, 0}) {
                SCOPED_TRACE(testing::Message() << c.name << ", write " << failAt
                                                << (err == 0 ? " cut short" : " failing"));
                m_mock.ClearLog();
                m_mock.FailWrites(failAt, 1, err);
                uint32_t mods = 0;
                EXPECT_FALSE(c.type(m_kbd, mods));
                const EventLog log = m_mock.Log();
                ASSERT_GT(log.size(), failAt);
                EXPECT_EQ(Head(log, failAt + 1), Failed(Head(c.events, failAt + 1), failAt));
                m_mock.FailWrites(0, 0, 0);
                // Whatever is still held is known to the caller, who lets it go.
                m_kbd.emulate_key(0, 0, mods);
            }
        }
    }
}

TEST_F(SendKeyWriteFailureTest, UnicodeEntryStopsBeforeTypingStrayDigits)
{
    // U lost: the digits and Enter would land in the window as text and a submit.
    m_mock.FailWrites(4, 1, EIO);
    uint32_t mods = 0;
    EXPECT_FALSE(m_kbd.emulate_uchar(0xE9, mods));
    EXPECT_EQ(m_mock.Log(), Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + Failed(Down(KEY_U), 0) + Up(KEY_U));
    EXPECT_EQ(mods, CSendKey::kModCtrl | CSendKey::kModShift);
}

TEST_F(SendKeyWriteFailureTest, PressUReleasesItsModifiersAfterALostEvent)
{
    m_mock.FailWrites(4, 1, EIO);
    EXPECT_FALSE(m_kbd.pressU(0xE9));
    EXPECT_EQ(m_mock.Log(), Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + Failed(Down(KEY_U), 0) + Up(KEY_U) +
                                Up(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT));
}

TEST_F(SendKeyWriteFailureTest, HeldSetTracksModifiersThatReallyWentDown)
{
    // Shift is lost on the way down: it must not be believed held.
    m_mock.FailWrites(2, 1, EIO);
    uint32_t mods = 0;
    EXPECT_FALSE(m_kbd.emulate_key(KEY_A, CSendKey::kModCtrl | CSendKey::kModShift, mods));
    EXPECT_EQ(mods, CSendKey::kModCtrl);
}

TEST_F(SendKeyWriteFailureTest, LostEventInAKeyTextReleasesTheModifiersItHeld)
{
    // "AB": Shift down, then the press of A is lost; the text fails and Shift must not stay down.
    m_mock.FailWrites(2, 1, EIO);
    EXPECT_FALSE(m_kbd.TypeKey("AB"));
    const EventLog log = m_mock.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Head(log, 3), Down(KEY_LEFTSHIFT) + EventLog{"down 30 FAILED"});
    EXPECT_EQ(EventLog(log.end() - 2, log.end()), Up(KEY_LEFTSHIFT));
    EXPECT_EQ(std::count(log.begin(), log.end(), "down 48"), 0) << "B is not typed after the loss";
}

TEST_F(SendKeyWriteFailureTest, ClosedKeyboardTypesNothing)
{
    m_kbd.Close();
    uint32_t mods = 0;
    EXPECT_FALSE(m_kbd.emulate_char('a', mods));
    EXPECT_FALSE(m_kbd.presskey(KEY_A));
}

}  // namespace
