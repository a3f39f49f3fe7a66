// Under X11 the layout is the X server's: its keymap, its active group and its locks, followed
// as setxkbmap changes them between two texts.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB header is C and uses explicit as an identifier, which C++ reserves; renaming it for this
// one include lets the header compile, and the #undef restores the keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <gtest/gtest.h>

#include "CKeyDecoder.h"
#include "QuietKeyboardTest.h"
#include "output/CLayoutLearner.h"
#include "output/XkbRefs.h"

namespace {

// Runs a program with the emulated devices' preload taken away; its exit status, or -1.
int RunProgram(std::initializer_list<const char*> argv, pid_t* background = nullptr)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("LD_PRELOAD");
        // Descriptors inherited from the test, such as an open X connection, would otherwise stay
        // open in the program for as long as it runs.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        std::vector<char*> args;
        for (const char* a : argv)
            args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (background != nullptr) {
        *background = pid;
        // A background program is not waited for; the caller holds its pid and must kill and reap
        // it, as StartServer and TearDown do.
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives -1; a failed execvp gives 127 from the child.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class X11LayoutTest : public QuietKeyboardTest {
protected:
    void SetUp() override
    {
        QuietKeyboardTest::SetUp();
        // command -v fails when either program is missing, so the test is skipped instead of
        // failing on a machine without them.
        if (RunProgram({"sh", "-c", "command -v Xvfb >/dev/null && command -v setxkbmap >/dev/null"}) != 0)
            GTEST_SKIP() << "needs Xvfb and setxkbmap (xvfb, x11-xkb-utils)";
        ASSERT_TRUE(StartServer()) << "no free X display for Xvfb";
        m_pConnection = xcb_connect(m_sDisplay.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_pConnection), 0);
        ASSERT_TRUE(xkb_x11_setup_xkb_extension(m_pConnection, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                                nullptr, nullptr, nullptr));
        // The core keyboard's id is used both to lock group and Caps Lock and to read the keymap
        // and state back.
        m_nDevice = xkb_x11_get_core_keyboard_device_id(m_pConnection);
        m_pContext = NewXkbContext();
        m_pCompose.reset(
            xkb_compose_table_new_from_locale(m_pContext.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
        SLayoutEnv env;
        env.x11Display = m_sDisplay;
        // A path that does not exist, so no system keyboard file can supply a layout to the
        // learner.
        env.systemKeyboardFile = "/nonexistent/keyboard";
        m_pLearner = std::make_unique<CLayoutLearner>(env);
    }

    // Xvfb on the first display nobody holds; true once it takes connections. Below the numbers
    // the other tests' xvfb-run start from (100 and up), so that neither takes the other's.
    bool StartServer()
    {
        for (int number = 40; number < 100; ++number) {
            // An existing lock file means another server holds that display number.
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            const std::string display = ":" + std::to_string(number);
            // Without -noreset the server resets, and forgets the layout, when setxkbmap disconnects.
            RunProgram({"Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "320x200x24"},
                       &m_nServer);
            // Up to 100 probes 50 ms apart, about 5 s, before this display number is given up.
            for (int wait = 0; wait < 100; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Xvfb exiting on its own means it could not take the display, so the loop moves
                // on to the next number.
                if (::waitpid(m_nServer, nullptr, WNOHANG) == m_nServer)
                    break; // someone took the display meanwhile
                xcb_connection_t* probe = xcb_connect(display.c_str(), nullptr);
                const bool up = xcb_connection_has_error(probe) == 0;
                xcb_disconnect(probe);
                if (up) {
                    m_sDisplay = display;
                    return true;
                }
            }
            ::kill(m_nServer, SIGTERM);
            ::waitpid(m_nServer, nullptr, 0);
            // Reset so that TearDown does not signal a pid that has already been reaped.
            m_nServer = -1;
        }
        return false;
    }

    void TearDown() override
    {
        // The learner goes first, while the connection and the server it learns from still exist.
        m_pLearner.reset();
        if (m_pConnection != nullptr)
            xcb_disconnect(m_pConnection);
        if (m_nServer > 0) {
            ::kill(m_nServer, SIGTERM);
            ::waitpid(m_nServer, nullptr, 0);
        }
        QuietKeyboardTest::TearDown();
    }

    void SetLayout(const char* layout)
    {
        ASSERT_EQ(RunProgram({"setxkbmap", "-display", m_sDisplay.c_str(), "-layout", layout}), 0) << layout;
    }

    // What the operator does with the layout switcher and the Caps Lock key.
    void LockGroupAndCaps(uint8_t group, bool caps)
    {
        // Only the Lock modifier is affected, set or cleared by caps; the group is locked
        // (lockGroup 1) to a 0-based index, so group 1 is the layout's second group.
        const xcb_void_cookie_t cookie = xcb_xkb_latch_lock_state_checked(
            m_pConnection, static_cast<xcb_xkb_device_spec_t>(m_nDevice), XCB_MOD_MASK_LOCK,
            caps ? XCB_MOD_MASK_LOCK : 0, 1, static_cast<xcb_xkb_group_t>(group), 0, 0, 0);
        // xcb_request_check gives null when the server accepted the request and an error reply
        // otherwise.
        ASSERT_EQ(xcb_request_check(m_pConnection, cookie), nullptr);
    }

    // Types through the layout learnt now and reads the events back with the server's keymap and state.
    std::string TypeAndDecode(const std::string& text)
    {
        // The layout is learnt again for each text, so a setxkbmap or group change made since the
        // last text is seen.
        m_kbd.SetLayout(m_pLearner->Learn("", std::nullopt));
        EXPECT_EQ(m_pLearner->GetSource(), ELayoutSource::X11);
        m_mock.ClearLog();
        EXPECT_TRUE(m_kbd.TypeKey(text));
        // Keymap and state are read from the server after typing, so the decoder interprets the
        // events with exactly what the server holds.
        XkbKeymapPtr keymap(xkb_x11_keymap_new_from_device(m_pContext.get(), m_pConnection, m_nDevice,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
        XkbStatePtr state(xkb_x11_state_new_from_device(keymap.get(), m_pConnection, m_nDevice));
        const bool caps = xkb_state_led_name_is_active(state.get(), XKB_LED_NAME_CAPS) > 0;
        // The effective group, 0-based, picks which layout of the keymap the decoder reads the
        // keycodes with.
        const auto group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
        CKeyDecoder decoder(keymap.get(), group, caps, false, m_pCompose.get());
        const CKeyDecoder::SDecoded decoded = decoder.Decode(m_mock.Log());
        for (const std::string& fault : decoded.faults)
            ADD_FAILURE() << fault;
        return ToUtf8(decoded.text);
    }

    pid_t m_nServer = -1;
    std::string m_sDisplay;
    xcb_connection_t* m_pConnection = nullptr;
    int32_t m_nDevice = -1;
    XkbContextPtr m_pContext;
    XkbComposeTablePtr m_pCompose;
    std::unique_ptr<CLayoutLearner> m_pLearner;
};

TEST_F(X11LayoutTest, FollowsTheServersLayoutGroupAndCapsLock)
{
    struct Step {
        const char* layout; ///< set with setxkbmap before the text, or null to keep
        uint8_t group;
        bool caps;
        const char* name;
    };
    // Steps run in order: a null layout keeps the previous step's setxkbmap, so the third and
    // fourth steps still use us,de.
    const Step steps[] = {
        {"fr", 0, false, "French (X server group 1)"},
        {"us,de", 1, false, "German (X server group 2)"},
        {nullptr, 1, true, "German (X server group 2)"},
        {nullptr, 0, true, "English (US) (X server group 1)"},
        {"cz", 0, false, "Czech (X server group 1)"},
    };
    // Written in key-text escapes: the two backslashes type one backslash, and backslash-n types a
    // newline. That is why the expected result holds one backslash and a real newline.
    const std::string text = "zyZY@123,45\\\\^|\\n";
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.layout ? step.layout : "same") << " group " << int(step.group)
                                        << (step.caps ? " Caps Lock" : ""));
        if (step.layout != nullptr)
            SetLayout(step.layout);
        // Group and Caps Lock are set at every step, so the Caps Lock locked in step three is
        // cleared again by step five.
        LockGroupAndCaps(step.group, step.caps);
        EXPECT_EQ(TypeAndDecode(text), "zyZY@123,45\\^|\n");
        // The name counts groups from 1: locked group 1 reads "X server group 2".
        EXPECT_EQ(m_kbd.GetLayout().Name(), step.name);
        EXPECT_EQ(m_kbd.GetLayout().Locks().caps, step.caps);
    }
}

} // namespace
