/*
 * Tests the single-character and single-key typing calls of CSendKey, using the QuietKeyboardTest
 * fixture and the mock's event log. The calls covered are char_to_key, emulate_char, emulate_key,
 * emulate_uchar and pressU, plus the raw downkey, upkey, presskey and emit calls. The held
 * modifiers travel between calls in a uint32_t passed by reference. Each case clears the log
 * first, then checks both the events written and what that held set contains afterwards.
 */
#include <cctype>
#include <string>

#include <linux/input-event-codes.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "KeyEvents.h"
#include "QuietKeyboardTest.h"

namespace {

// Bit masks of the held-modifier set; cases combine them with | and compare them with the set the
// emulate_* calls leave behind.
constexpr uint32_t kAlt = CSendKey::kModAlt;
constexpr uint32_t kCtrl = CSendKey::kModCtrl;
constexpr uint32_t kShift = CSendKey::kModShift;

// The Ctrl+Shift+U entry after the modifiers are held: U, both let go, digits, Enter.
EventLog UnicodeTail(const EventLog& digits)
{
    // The modifiers go up before the digits, so each hex digit is expected as a plain tap.
    return Tap(KEY_U) + Up(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT) + digits + Tap(KEY_ENTER);
}

// Pauses are covered elsewhere; here only the events count.
class SendKeyTypingTest : public QuietKeyboardTest {
protected:
    // Every byte goes through emulate_char with the same mods, so a Shift held for one capital is
    // still held for the next; on the first false it stops, leaving mods as that call left it.
    bool TypeText(const std::string& text, uint32_t& mods)
    {
        for (const char ch : text) {
            // The cast to unsigned char keeps bytes above 127 from becoming negative before they
            // widen to the parameter type.
            if (!m_kbd.emulate_char(static_cast<unsigned char>(ch), mods))
                return false;
        }
        return true;
    }
};

TEST_F(SendKeyTypingTest, AsciiTextKeepsShiftHeldAcrossCapitals)
{
    struct Case {
        const char* text;
        EventLog events;
        uint32_t modsAfter;
    };
    const Case cases[] = {
        {"aB", Tap(KEY_A) + Down(KEY_LEFTSHIFT) + Tap(KEY_B), kShift},
        {"ABc", Down(KEY_LEFTSHIFT) + Tap(KEY_A) + Tap(KEY_B) + Up(KEY_LEFTSHIFT) + Tap(KEY_C), 0},
        // Key code 214 gives no symbol in any standard keymap: "?" is Shift and the slash key.
        {"?", Down(KEY_LEFTSHIFT) + Tap(KEY_SLASH), kShift},
        // The keypad is not on every keyboard, so the main row's asterisk is preferred.
        {"*", Down(KEY_LEFTSHIFT) + Tap(KEY_8), kShift},
        {"/", Tap(KEY_SLASH), 0},
        {"(", Down(KEY_LEFTSHIFT) + Tap(KEY_9), kShift},
        {"#", Down(KEY_LEFTSHIFT) + Tap(KEY_3), kShift},
        {"0", Tap(KEY_0), 0},
        {"9", Tap(KEY_9), 0},
        {"z~", Tap(KEY_Z) + Down(KEY_LEFTSHIFT) + Tap(KEY_GRAVE), kShift},
        {"\"'", Down(KEY_LEFTSHIFT) + Tap(KEY_APOSTROPHE) + Up(KEY_LEFTSHIFT) + Tap(KEY_APOSTROPHE), 0},
        {"|\\", Down(KEY_LEFTSHIFT) + Tap(KEY_BACKSLASH) + Up(KEY_LEFTSHIFT) + Tap(KEY_BACKSLASH), 0},
        {"\n\t\b\x1b ", Tap(KEY_ENTER) + Tap(KEY_TAB) + Tap(KEY_BACKSPACE) + Tap(KEY_ESC) + Tap(KEY_SPACE), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        m_mock.ClearLog();
        uint32_t mods = 0;
        EXPECT_TRUE(TypeText(c.text, mods));
        EXPECT_EQ(mods, c.modsAfter);
        // The caller ends every text like this; only a held modifier produces events.
        EXPECT_TRUE(m_kbd.emulate_key(0, 0, mods));
        EXPECT_EQ(mods, 0u);
        // modsAfter is only ever 0 or kShift here, so the closing emulate_key adds at most one
        // Shift release.
        const EventLog release = c.modsAfter != 0 ? Up(KEY_LEFTSHIFT) : EventLog{};
        EXPECT_EQ(m_mock.Log(), c.events + release);
    }
}

TEST_F(SendKeyTypingTest, CharacterTableCoversPrintableAsciiAndFourControls)
{
    // The loop runs past 127 so that codes just above ASCII are checked to have no key.
    for (uint32_t ch = 0; ch < 140; ++ch) {
        SCOPED_TRACE(ch);
        int code = 0;
        uint32_t mods = 0;
        // Printable ASCII is 32 to 126, and the four controls are backspace, tab, newline and
        // escape (27); everything else, including 128 to 139, must return false.
        const bool expected = ch < 128 && (std::isprint(static_cast<int>(ch)) || ch == '\b' ||
                                           ch == '\t' || ch == '\n' || ch == 27);
        ASSERT_EQ(m_kbd.char_to_key(ch, code, mods), expected);
        if (expected) {
            EXPECT_GT(code, 0);
            EXPECT_EQ(mods & ~kShift, 0u) << "only Shift is ever needed";
        }
    }
    // Characters without a key type nothing.
    m_mock.ClearLog();
    // Shift starts held to show that a character with no key writes nothing and leaves the held
    // set alone; 0xE9 is refused here rather than routed to Unicode entry.
    uint32_t mods = kShift;
    for (const uint32_t ch : {uint32_t{'\r'}, 127u, 0xE9u})
        EXPECT_FALSE(m_kbd.emulate_char(ch, mods));
    EXPECT_EQ(mods, kShift);
    EXPECT_TRUE(m_mock.Log().empty());
}

TEST_F(SendKeyTypingTest, ShiftedCharactersShareTheKeyOfTheirPlainTwin)
{
    // The two strings pair by position: index 26 pairs '1' with '!', so both must give the same
    // key code.
    const std::string plain = "abcdefghijklmnopqrstuvwxyz1234567890-=[]\\;'`,.";
    const std::string shifted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"~<>";
    ASSERT_EQ(plain.size(), shifted.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(std::string(1, plain[i]) + " / " + shifted[i]);
        int plainCode = 0, shiftedCode = 0;
        // plainMods starts at 1, so the check below proves that char_to_key sets mods to 0 for a
        // plain character rather than leaving it untouched.
        uint32_t plainMods = 1, shiftedMods = 0;
        ASSERT_TRUE(m_kbd.char_to_key(static_cast<unsigned char>(plain[i]), plainCode, plainMods));
        ASSERT_TRUE(m_kbd.char_to_key(static_cast<unsigned char>(shifted[i]), shiftedCode, shiftedMods));
        EXPECT_EQ(plainCode, shiftedCode);
        EXPECT_EQ(plainMods, 0u);
        EXPECT_EQ(shiftedMods, kShift);
    }
}

TEST_F(SendKeyTypingTest, UnicodeGoesThroughCtrlShiftU)
{
    struct Case {
        uint32_t codepoint;
        uint32_t modsBefore;
        EventLog events;
    };
    const EventLog holdBoth = Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT);
    // Digits are hex, padded to at least four: 0xE9 becomes 0 0 E 9, while 0x1F600 and 0x10FFFF
    // keep their five and six digits.
    const Case cases[] = {
        {0xE9, 0, holdBoth + UnicodeTail(Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9))},
        {0x20AC, 0, holdBoth + UnicodeTail(Tap(KEY_2) + Tap(KEY_0) + Tap(KEY_A) + Tap(KEY_C))},
        {0x1F600, 0,
         holdBoth + UnicodeTail(Tap(KEY_1) + Tap(KEY_F) + Tap(KEY_6) + Tap(KEY_0) + Tap(KEY_0))},
        {0x10FFFF, 0,
         holdBoth + UnicodeTail(Tap(KEY_1) + Tap(KEY_0) + Tap(KEY_F) + Tap(KEY_F) + Tap(KEY_F) + Tap(KEY_F))},
        // Shift already held by a capital: only Ctrl goes down.
        {0xE9, kShift, Down(KEY_LEFTCTRL) + UnicodeTail(Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9))},
        // Alt held by a raw key must not turn the entry into Alt+Ctrl+Shift+U.
        {0xE9, kAlt | kShift,
         Up(KEY_LEFTALT) + Down(KEY_LEFTCTRL) + UnicodeTail(Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9))},
        {0xE9, kCtrl | kShift, UnicodeTail(Tap(KEY_0) + Tap(KEY_0) + Tap(KEY_E) + Tap(KEY_9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.codepoint << " held " << c.modsBefore);
        m_mock.ClearLog();
        uint32_t mods = c.modsBefore;
        EXPECT_TRUE(m_kbd.emulate_uchar(c.codepoint, mods));
        // Whatever was held before, the entry ends with nothing held.
        EXPECT_EQ(mods, 0u);
        EXPECT_EQ(m_mock.Log(), c.events);
    }
}

TEST_F(SendKeyTypingTest, PressUHoldsItsOwnModifiers)
{
    // pressU takes no held set, so it presses Ctrl and Shift itself before the same 0xE9 entry.
    EXPECT_TRUE(m_kbd.pressU(0xE9));
    EXPECT_EQ(m_mock.Log(), Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + UnicodeTail(Tap(KEY_0) + Tap(KEY_0) +
                                                                                  Tap(KEY_E) + Tap(KEY_9)));
}

TEST_F(SendKeyTypingTest, RawKeysAdjustModifiersAltCtrlShift)
{
    struct Case {
        int code;
        uint32_t wanted, modsBefore;
        EventLog events;
        uint32_t modsAfter;
    };
    // Modifiers change in the order Alt, Ctrl, Shift. A wanted modifier that is already held
    // produces no event, and the held set afterwards is the wanted bits that name a modifier.
    const Case cases[] = {
        {KEY_ENTER, kCtrl, 0, Down(KEY_LEFTCTRL) + Tap(KEY_ENTER), kCtrl},
        {KEY_F1, kAlt | kCtrl | kShift, 0,
         Down(KEY_LEFTALT) + Down(KEY_LEFTCTRL) + Down(KEY_LEFTSHIFT) + Tap(KEY_F1), kAlt | kCtrl | kShift},
        {0, 0, kAlt | kCtrl | kShift, Up(KEY_LEFTALT) + Up(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT), 0},
        {KEY_X, kCtrl, kShift, Down(KEY_LEFTCTRL) + Up(KEY_LEFTSHIFT) + Tap(KEY_X), kCtrl},
        {KEY_X, kShift, kShift, Tap(KEY_X), kShift},
        {0, 0, 0, {}, 0},
        // Bit 8 of an escape names no modifier: nothing is pressed for it and it is not kept.
        {KEY_A, 8 | kAlt, 0, Down(KEY_LEFTALT) + Tap(KEY_A), kAlt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " wanted " << c.wanted << " held "
                                        << c.modsBefore);
        m_mock.ClearLog();
        uint32_t mods = c.modsBefore;
        EXPECT_TRUE(m_kbd.emulate_key(c.code, c.wanted, mods));
        EXPECT_EQ(mods, c.modsAfter);
        EXPECT_EQ(m_mock.Log(), c.events);
    }
}

TEST_F(SendKeyTypingTest, PresskeyHalvesAndEventStamps)
{
    // Wall-clock readings taken on each side of the writes bound the seconds stamped on the last
    // event.
    timeval before{};
    ::gettimeofday(&before, nullptr);
    EXPECT_TRUE(m_kbd.downkey(KEY_LEFTMETA));
    EXPECT_TRUE(m_kbd.upkey(KEY_LEFTMETA));
    // A press with true followed by one with false logs the same as the downkey and upkey pair
    // above.
    EXPECT_TRUE(m_kbd.presskey(KEY_CAPSLOCK, true));
    EXPECT_TRUE(m_kbd.presskey(KEY_CAPSLOCK, false));
    // emit writes one raw event as given, and the mock logs it as type, code and value.
    EXPECT_TRUE(m_kbd.emit(EV_MSC, MSC_SCAN, 0x70004));
    timeval after{};
    ::gettimeofday(&after, nullptr);

    EXPECT_EQ(m_mock.Log(), Tap(KEY_LEFTMETA) + Tap(KEY_CAPSLOCK) +
                                EventLog{"event " + std::to_string(EV_MSC) + " " +
                                         std::to_string(MSC_SCAN) + " " + std::to_string(0x70004)});
    // Events carry the wall-clock time of writing.
    EXPECT_GE(m_mock.LastEventSeconds(), before.tv_sec);
    EXPECT_LE(m_mock.LastEventSeconds(), after.tv_sec);
}

}  // namespace
