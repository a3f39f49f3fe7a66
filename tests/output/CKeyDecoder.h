#pragma once

#include <string>
#include <vector>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include "KeyEvents.h"

/// What a desktop makes of the key events written to the virtual keyboard: libxkbcommon's state
/// for the keymap in force, its compose table for dead keys, and the Ctrl+Shift+U entry read the
/// way GTK's and IBus's input methods read it (U with Control and Shift, hexadecimal digit
/// keysyms, Return or space to end; letting Control or Shift go after a digit ends it early).
/// Written apart from the program's inversion, from what the desktop does, so that the two
/// check each other.
class CKeyDecoder {
public:
    /// `capsLock`/`numLock`: the locks are on when typing starts (by the keymap's own modifier names).
    CKeyDecoder(xkb_keymap* keymap, xkb_layout_index_t group, bool capsLock, bool numLock,
                xkb_compose_table* compose);
    ~CKeyDecoder();
    CKeyDecoder(const CKeyDecoder&) = delete;
    CKeyDecoder& operator=(const CKeyDecoder&) = delete;

    struct SDecoded {
        std::u32string text;
        int composed = 0;       ///< characters that came from a dead-key sequence
        int unicodeEntries = 0; ///< characters that came from Ctrl+Shift+U
        int level3 = 0;         ///< characters typed with Level3 (AltGr) in force
        std::vector<std::string> faults; ///< what the desktop would not take as text
    };
    /// Takes the "down N" and "up N" entries of a log; everything else is passed over.
    SDecoded Decode(const EventLog& log);

private:
    void _Press(xkb_keycode_t kc, SDecoded& out);
    void _Release(xkb_keycode_t kc, SDecoded& out);
    void _CommitEntry(SDecoded& out);

    xkb_keymap* m_pKeymap;
    xkb_state* m_pState;
    xkb_compose_state* m_pCompose = nullptr;
    xkb_mod_mask_t m_nLevel3 = 0;
    bool m_fInEntry = false;
    std::string m_sEntryDigits;
};

/// UTF-8 of a UTF-32 text, for messages.
std::string ToUtf8(const std::u32string& text);
/// UTF-32 of a UTF-8 text.
std::u32string ToUtf32(const std::string& text);
