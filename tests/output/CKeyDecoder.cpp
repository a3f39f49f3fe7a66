/*
 * Replays a virtual keyboard's event log through libxkbcommon to recover the text a desktop would
 * receive, noting everything that would not arrive as text. Decode walks the "down N" and "up N"
 * entries and turns evdev codes into XKB keycodes by adding 8. It calls _Press or _Release while
 * the state still shows the moment before the key, then updates the state. _Press sends a key to
 * the open Ctrl+Shift+U entry, a shortcut fault, the compose state or plain output, in that order,
 * and _CommitEntry turns collected hex digits into one code point.
 */
#include "CKeyDecoder.h"

#include <cstdlib>

#include <glib.h>

namespace {

// Keys that only change modifier or lock state produce no text, so _Press skips them without a
// fault.
bool _IsModifierSym(xkb_keysym_t sym)
{
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || sym == XKB_KEY_ISO_Level3_Shift ||
           sym == XKB_KEY_ISO_Level5_Shift || sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock ||
           sym == XKB_KEY_ISO_Level3_Lock || sym == XKB_KEY_ISO_Level5_Lock;
}

// Keysyms for ASCII digits and letters equal their character codes, so the cast gives the digit
// itself; keypad digits are offset, e.g. KP_7 gives '7'. 0 means the key is no hex digit.
char _HexDigit(xkb_keysym_t sym)
{
    if ((sym >= XKB_KEY_0 && sym <= XKB_KEY_9) || (sym >= XKB_KEY_a && sym <= XKB_KEY_f) ||
        (sym >= XKB_KEY_A && sym <= XKB_KEY_F))
        return static_cast<char>(sym);
    if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9)
        return static_cast<char>('0' + (sym - XKB_KEY_KP_0));
    return 0;
}

std::string _SymName(xkb_keysym_t sym)
{
    char name[64];
    xkb_keysym_get_name(sym, name, sizeof(name));
    return name;
}

} // namespace

std::string ToUtf8(const std::u32string& text)
{
    std::string out;
    for (const char32_t ch : text) {
        // g_unichar_to_utf8 writes no terminator, so the zeroed buffer ends each encoded
        // character.
        char buf[8] = {};
        g_unichar_to_utf8(ch, buf);
        out += buf;
    }
    return out;
}

std::u32string ToUtf32(const std::string& text)
{
    std::u32string out;
    // Steps one UTF-8 sequence at a time and stops at the first NUL.
    for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p))
        out += static_cast<char32_t>(g_utf8_get_char(p));
    return out;
}

CKeyDecoder::CKeyDecoder(xkb_keymap* keymap, xkb_layout_index_t group, bool capsLock, bool numLock,
                         xkb_compose_table* compose)
    : m_pKeymap(keymap), m_pState(xkb_state_new(keymap))
{
    xkb_mod_mask_t locked = 0;
    if (capsLock)
        locked |= xkb_mod_mask_t{1} << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    if (numLock)
        locked |= xkb_mod_mask_t{1} << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    // Only locks are set, and the group goes in as the locked layout, so it holds for every key
    // that follows.
    xkb_state_update_mask(m_pState, 0, 0, locked, 0, 0, group);
    if (compose != nullptr)
        m_pCompose = xkb_compose_state_new(compose, XKB_COMPOSE_STATE_NO_FLAGS);
    // The real modifiers behind the keymap's Level3, as a state reports them.
    const xkb_mod_index_t level3 = xkb_keymap_mod_get_index(keymap, "LevelThree");
    if (level3 != XKB_MOD_INVALID) {
        xkb_state* probe = xkb_state_new(keymap);
        xkb_state_update_mask(probe, xkb_mod_mask_t{1} << level3, 0, 0, 0, 0, 0);
        m_nLevel3 = xkb_state_serialize_mods(probe, XKB_STATE_MODS_EFFECTIVE) & 0xff;
        xkb_state_unref(probe);
    }
}

CKeyDecoder::~CKeyDecoder()
{
    // Only the state objects made here are released; the keymap is the caller's and must outlive
    // this decoder.
    xkb_state_unref(m_pState);
    if (m_pCompose != nullptr)
        xkb_compose_state_unref(m_pCompose);
}

void CKeyDecoder::_CommitEntry(SDecoded& out)
{
    // The entry closes before the checks, so a rejected entry ends too instead of swallowing later
    // keys.
    m_fInEntry = false;
    // Read as hexadecimal, e.g. "1f600" gives 0x1F600. An over-long digit string saturates and
    // then fails the range check.
    const unsigned long cp = std::strtoul(m_sEntryDigits.c_str(), nullptr, 16);
    // Empty entries, values past U+10FFFF and surrogate code points become faults rather than
    // text.
    if (m_sEntryDigits.empty() || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.faults.push_back("Unicode entry \"" + m_sEntryDigits + "\" is no character");
        return;
    }
    out.text += static_cast<char32_t>(cp);
    ++out.unicodeEntries;
}

void CKeyDecoder::_Press(xkb_keycode_t kc, SDecoded& out)
{
    // Read before Decode applies this key, so modifiers count only if they were already held.
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(m_pState, kc);
    if (_IsModifierSym(sym) || sym == XKB_KEY_Caps_Lock)
        return;
    const bool ctrl = xkb_state_mod_name_is_active(m_pState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    const bool shift = xkb_state_mod_name_is_active(m_pState, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
    const bool alt = xkb_state_mod_name_is_active(m_pState, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;

    // While an entry is open, every key is consumed: digits collect, Return or space commit, and
    // anything else is a fault that leaves the entry open.
    if (m_fInEntry) {
        if (const char digit = _HexDigit(sym); digit != 0) {
            m_sEntryDigits += digit;
        } else if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter || sym == XKB_KEY_space ||
                   sym == XKB_KEY_KP_Space) {
            _CommitEntry(out);
        } else {
            out.faults.push_back("Unicode entry got " + _SymName(sym));
        }
        return;
    }
    // The sym is the uppercase U because Shift is active; this starts a new entry with no digits.
    if (ctrl && shift && sym == XKB_KEY_U) {
        m_fInEntry = true;
        m_sEntryDigits.clear();
        return;
    }
    // Any other key with Control or Alt is a shortcut fault, and Control is named when both are
    // held.
    if (ctrl || alt) {
        out.faults.push_back(std::string(ctrl ? "Ctrl+" : "Alt+") + _SymName(sym) + " is a shortcut");
        return;
    }
    // Only an accepted feed reads the status; an ignored sym, or NOTHING, falls through to the
    // key's own character.
    if (m_pCompose != nullptr && xkb_compose_state_feed(m_pCompose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(m_pCompose)) {
        case XKB_COMPOSE_COMPOSING:
            return;
        case XKB_COMPOSE_COMPOSED: {
            char utf8[32];
            xkb_compose_state_get_utf8(m_pCompose, utf8, sizeof(utf8));
            // Reset so the next dead key starts a new sequence.
            xkb_compose_state_reset(m_pCompose);
            out.text += ToUtf32(utf8);
            ++out.composed;
            return;
        }
        case XKB_COMPOSE_CANCELLED:
            xkb_compose_state_reset(m_pCompose);
            out.faults.push_back("dead key sequence broken by " + _SymName(sym));
            return;
        case XKB_COMPOSE_NOTHING:
            break;
        }
    }
    // 0 when the key has no character in this state, e.g. arrow or function keys.
    const char32_t ch = xkb_state_key_get_utf32(m_pState, kc);
    if (ch == 0) {
        out.faults.push_back("no character for " + _SymName(sym));
        return;
    }
    // The Return key gives a carriage return; a text field takes it as a new line.
    out.text += ch == U'\r' ? U'\n' : ch;
    const xkb_mod_mask_t mods = xkb_state_serialize_mods(m_pState, XKB_STATE_MODS_EFFECTIVE);
    // Counts the character only when every real modifier behind Level3 is effective.
    if (m_nLevel3 != 0 && (mods & m_nLevel3) == m_nLevel3)
        ++out.level3;
}

void CKeyDecoder::_Release(xkb_keycode_t kc, SDecoded& out)
{
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(m_pState, kc);
    // Only these releases matter, and only while an entry holds at least one digit; otherwise a
    // release adds nothing.
    const bool entryModifier = sym == XKB_KEY_Control_L || sym == XKB_KEY_Control_R || sym == XKB_KEY_Shift_L ||
                               sym == XKB_KEY_Shift_R;
    // The input methods commit what the digits so far spell when Control or Shift is let go.
    if (m_fInEntry && entryModifier && !m_sEntryDigits.empty())
        _CommitEntry(out);
}

CKeyDecoder::SDecoded CKeyDecoder::Decode(const EventLog& log)
{
    SDecoded out;
    for (const std::string& entry : log) {
        // rfind at position 0 tests the prefix only.
        const bool down = entry.rfind("down ", 0) == 0;
        if (!down && entry.rfind("up ", 0) != 0)
            continue;
        // atoi reads the number after the prefix; adding 8 maps an evdev code to an XKB keycode.
        const xkb_keycode_t kc = static_cast<xkb_keycode_t>(std::atoi(entry.c_str() + (down ? 5 : 3))) + 8;
        if (down) {
            _Press(kc, out);
            // Updating after _Press lets a held modifier affect only the keys that come after it.
            xkb_state_update_key(m_pState, kc, XKB_KEY_DOWN);
        } else {
            _Release(kc, out);
            xkb_state_update_key(m_pState, kc, XKB_KEY_UP);
        }
    }
    // State lives in the object, so a later Decode would resume any entry or dead key left open
    // here.
    if (m_fInEntry)
        out.faults.push_back("Unicode entry left open");
    if (m_pCompose != nullptr && xkb_compose_state_get_status(m_pCompose) == XKB_COMPOSE_COMPOSING)
        out.faults.push_back("dead key left waiting");
    return out;
}
