#pragma once

#include <cstdint>

/// How key text reaches the focused application; stored by name in "method".
enum TransferMethod : uint32_t {
    TM_KEYBOARD = 0,
    TM_CLIPBOARD = 1,
    /// On the clipboard, then the paste shortcut pressed on the virtual keyboard.
    TM_PASTE = 2,
};

/// The keys the Paste method presses; stored by name in "paste-shortcut".
enum PasteShortcut : uint32_t {
    PS_CTRL_V = 0,
    /// Terminals take it where Ctrl+V means something else.
    PS_SHIFT_INSERT = 1,
};
