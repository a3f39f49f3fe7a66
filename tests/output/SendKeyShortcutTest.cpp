// Shortcuts such as the Paste method's Ctrl+V: the key that gives the letter in the layout in use,
// or its US position where the layout has no key of its own for it.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "KeyEvents.h"
#include "QuietKeyboardTest.h"
#include "output/CLayoutLearner.h"

namespace {

using SendKeyShortcutTest = QuietKeyboardTest;

TEST_F(SendKeyShortcutTest, PasteShortcutsOnEachLayout)
{
    const SShortcut ctrlV{CSendKey::kModCtrl, 'v', KEY_V};
    const SShortcut shiftInsert{CSendKey::kModShift, 0, KEY_INSERT};
    const struct {
        const char* layout;
        SShortcut shortcut;
        EventLog events;
    } cases[] = {
        {"us", ctrlV, Down(KEY_LEFTCTRL) + Tap(KEY_V) + Up(KEY_LEFTCTRL)},
        // Dvorak's v is where US has the full stop.
        {"us(dvorak)", ctrlV, Down(KEY_LEFTCTRL) + Tap(KEY_DOT) + Up(KEY_LEFTCTRL)},
        {"fr", ctrlV, Down(KEY_LEFTCTRL) + Tap(KEY_V) + Up(KEY_LEFTCTRL)},
        // Russian has no v: the US position, which applications match Ctrl+V by.
        {"ru", ctrlV, Down(KEY_LEFTCTRL) + Tap(KEY_V) + Up(KEY_LEFTCTRL)},
        {"us(dvorak)", shiftInsert, Down(KEY_LEFTSHIFT) + Tap(KEY_INSERT) + Up(KEY_LEFTSHIFT)},
    };
    SLayoutEnv env;
    env.systemKeyboardFile = "/nonexistent/keyboard";
    CLayoutLearner learner(env);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        m_kbd.SetLayout(learner.Learn(c.layout, std::nullopt));
        m_mock.ClearLog();
        EXPECT_TRUE(m_kbd.TypeShortcut(c.shortcut));
        EXPECT_EQ(m_mock.Log(), c.events);
    }
}

} // namespace
