// Characters a layout has no key for: a dead key, the Ctrl+Shift+U entry, the keypad for digits
// the main row cannot give, and a refusal that types nothing; each fallback is logged.
#include <filesystem>
#include <fstream>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CKeyDecoder.h"
#include "CLogCapture.h"
#include "CTempDir.h"
#include "KeyEvents.h"
#include "QuietKeyboardTest.h"
#include "output/CKeyLayout.h"
#include "output/XkbRefs.h"

namespace {

// Digits sit on the fifth level of the main row, and no key of the keymap gives Level5.
constexpr const char* kDigitsOutOfReach = R"xkb(
default partial alphanumeric_keys
xkb_symbols "basic" {
    include "us(basic)"
    name[Group1] = "Digits out of reach";
    key <AE01> { type[Group1] = "EIGHT_LEVEL", [ exclam, exclam, exclam, exclam, 1, 1, 1, 1 ] };
    key <AE02> { type[Group1] = "EIGHT_LEVEL", [ at, at, at, at, 2, 2, 2, 2 ] };
    key <AE03> { type[Group1] = "EIGHT_LEVEL", [ numbersign, numbersign, numbersign, numbersign, 3, 3, 3, 3 ] };
    key <AE04> { type[Group1] = "EIGHT_LEVEL", [ dollar, dollar, dollar, dollar, 4, 4, 4, 4 ] };
    key <AE05> { type[Group1] = "EIGHT_LEVEL", [ percent, percent, percent, percent, 5, 5, 5, 5 ] };
};
)xkb";

// Fixture that compiles a named layout, hands it to the keyboard and reads back what the recorded
// events type; the layout outofreach is not system data but a symbols file this fixture writes
// into a temporary directory.
class LayoutFallbackTest : public QuietKeyboardTest {
protected:
    void SetUp() override
    {
        QuietKeyboardTest::SetUp();
        m_pContext = NewXkbContext();
        ASSERT_TRUE(m_pContext);
        // xkb looks a layout name up as symbols/<name> under each include path, so the file must
        // sit in a symbols subdirectory for the name outofreach to resolve.
        std::filesystem::create_directories(m_Dir.Dir() / "symbols");
        std::ofstream(m_Dir.Path("symbols/outofreach")) << kDigitsOutOfReach;
        // Without this path the keymap for outofreach cannot be compiled and Use fails its
        // assertion.
        xkb_context_include_path_append(m_pContext.get(), m_Dir.Dir().c_str());
        m_pCompose.reset(
            xkb_compose_table_new_from_locale(m_pContext.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
    }

    // Rebuilds keymap and layout for each case; numLock is both the lock state the layout plans
    // for and the state Decode later reads with, so the two agree.
    void Use(const char* layout, bool numLock)
    {
        const xkb_rule_names names{nullptr, nullptr, layout, nullptr, nullptr};
        m_pKeymap.reset(xkb_keymap_new_from_names(m_pContext.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        ASSERT_TRUE(m_pKeymap) << layout;
        m_fNumLock = numLock;
        // Group 0 with Caps Lock off; the name passed last is the one the fallback log lines
        // quote, as in "in the layout outofreach".
        m_kbd.SetLayout(CKeyLayout::Build(m_pKeymap.get(), 0, {false, numLock}, m_pCompose.get(), layout));
    }

    CKeyDecoder::SDecoded Decode()
    {
        // Replays the mock's event log through a separate decoder with the same keymap, group and
        // locks, giving the text an application would receive.
        return CKeyDecoder(m_pKeymap.get(), 0, false, m_fNumLock, m_pCompose.get()).Decode(m_mock.Log());
    }

    CTempDir m_Dir{"keyslate-xkb"};
    XkbContextPtr m_pContext;
    XkbKeymapPtr m_pKeymap;
    XkbComposeTablePtr m_pCompose;
    bool m_fNumLock = false;
};

TEST_F(LayoutFallbackTest, DigitsOutOfReachComeFromTheKeypadWithNumLockAsItIs)
{
    struct Case {
        bool numLock;
        EventLog events;
    };
    // Num Lock off: it is switched on for the digits and off again at the end.
    const Case cases[] = {
        {true, Tap(KEY_KP1) + Tap(KEY_KP2) + Tap(KEY_KP5)},
        {false, Tap(KEY_NUMLOCK) + Tap(KEY_KP1) + Tap(KEY_KP2) + Tap(KEY_KP5) + Tap(KEY_NUMLOCK)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numLock ? "Num Lock on" : "Num Lock off");
        Use("outofreach", c.numLock);
        // The fallback note is expected at INFO level, so the capture starts there.
        CLogCapture log(LOG_INFO);
        // Cleared after Use so the log holds only this text's events.
        m_mock.ClearLog();
        EXPECT_TRUE(m_kbd.TypeKey("125"));
        EXPECT_EQ(m_mock.Log(), c.events);
        const CKeyDecoder::SDecoded decoded = Decode();
        EXPECT_EQ(ToUtf8(decoded.text), "125");
        // faults.front() is streamed only when the expectation fails, that is only when faults is
        // not empty.
        EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
        EXPECT_NE(log.Text().find("\"1\" (U+0031) has no key of its own in the layout outofreach: typed on the keypad"),
                  std::string::npos)
            << log.Text();
    }
}

TEST_F(LayoutFallbackTest, EachFallbackIsLoggedOncePerText)
{
    struct Case {
        const char* layout;
        const char* key;
        const char* logged;
    };
    // de reaches ô only through a dead key and us reaches é only by Ctrl+Shift+U; each text
    // repeats its character so that logging per character would show as a second line.
    const Case cases[] = {
        {"de", "ôô", "\"ô\" (U+00F4) has no key of its own in the layout de: typed with a dead key"},
        {"us", "éé", "\"é\" (U+00E9) has no key of its own in the layout us: typed by its code (Ctrl+Shift+U)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Use(c.layout, false);
        CLogCapture log(LOG_INFO);
        m_mock.ClearLog();
        EXPECT_TRUE(m_kbd.TypeKey(c.key));
        EXPECT_EQ(ToUtf8(Decode().text), c.key);
        const std::string text = log.Text();
        const std::size_t first = text.find(c.logged);
        EXPECT_NE(first, std::string::npos) << text;
        // Searching again from first + 1 finds any repeat of the same line, which would mean the
        // fallback was logged per character instead of once per text.
        EXPECT_EQ(text.find(c.logged, first + 1), std::string::npos) << "logged twice:\n" << text;
        // Nothing fell back in the keys typed the usual way.
        EXPECT_EQ(text.find("has no key", text.find('\n') + 1), std::string::npos) << text;
    }
}

TEST_F(LayoutFallbackTest, ACharacterNoWayReachesFailsTheTextBeforeAnyKey)
{
    Use("ru", false);
    CLogCapture log(LOG_WARNING);
    m_mock.ClearLog();
    gunichar untypable = 0;
    // The digits before A could be typed, yet the text must fail as a whole: TypeKey returns
    // false, names the character it cannot type, and the mock's empty event log shows that no key
    // was sent.
    EXPECT_FALSE(m_kbd.TypeKey("123A5", &untypable));
    EXPECT_EQ(untypable, U'A');
    EXPECT_TRUE(m_mock.Log().empty());
    EXPECT_NE(log.Text().find("\"A\" (U+0041) cannot be typed with the layout ru"), std::string::npos) << log.Text();
}

} // namespace
