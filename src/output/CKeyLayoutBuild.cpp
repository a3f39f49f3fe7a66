// Inverting a keymap: every key is tried under every set of typing modifiers the keymap itself
// provides, in the lock state of the moment, and the desktop's own rules (libxkbcommon) say
// what comes out.
#include <algorithm>
#include <bit>
#include <tuple>

#include <linux/input-event-codes.h>

#include "output/CKeyLayout.h"
#include "output/XkbRefs.h"

namespace {

// Only these evdev codes exist on the virtual keyboard.
constexpr uint32_t kLastEvdevCode = 255;
// XKB keycodes are evdev codes plus eight.
constexpr xkb_keycode_t kEvdevOffset = 8;
// Mod masks are cut to their low eight bits, the ones this code treats as real modifiers.
constexpr uint32_t kRealMods = 0xff;

// How likely a key is to exist on the keyboard the layout was made for: the main block and
// its modifiers everywhere, the extra ISO key on most, the keypad not on laptops, the rest
// (multimedia, Japanese, Level3 helpers) on few.
int _KeyClass(uint32_t code)
{
    // Lower classes are preferred: the class is the first field of every rank, so a main-block key
    // beats a keypad key that gives the same result.
    switch (code) {
    case KEY_102ND:
        return 1;
    case KEY_RIGHTALT:
    case KEY_RIGHTCTRL:
        return 0;
    case KEY_KPASTERISK:
    case KEY_NUMLOCK:
    case KEY_KPENTER:
    case KEY_KPSLASH:
    case KEY_KPEQUAL:
    case KEY_KPCOMMA:
    case KEY_KPPLUSMINUS:
        return 2;
    default:
        break;
    }
    if (code >= KEY_ESC && code <= KEY_SPACE)
        return 0;
    if (code == KEY_CAPSLOCK)
        return 0;
    if (code >= KEY_KP7 && code <= KEY_KPDOT)
        return 2;
    return 3;
}

bool _IsDeadKeysym(xkb_keysym_t sym)
{
    return sym >= XKB_KEY_dead_grave && sym <= 0xfe93;
}

// The value of a keysym the Unicode entry reads as a hexadecimal digit, or -1.
int _HexValue(xkb_keysym_t sym)
{
    // Main-row and keypad digits count alike, and so do upper and lower case a to f.
    if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9)
        return static_cast<int>(sym - XKB_KEY_0);
    if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9)
        return static_cast<int>(sym - XKB_KEY_KP_0);
    if (sym >= XKB_KEY_a && sym <= XKB_KEY_f)
        return static_cast<int>(sym - XKB_KEY_a) + 10;
    if (sym >= XKB_KEY_A && sym <= XKB_KEY_F)
        return static_cast<int>(sym - XKB_KEY_A) + 10;
    return -1;
}

// Ends a Unicode entry, in the order the input methods prefer.
int _EnterRank(xkb_keysym_t sym)
{
    // Lower is better; -1 marks a keysym that cannot close an entry.
    switch (sym) {
    case XKB_KEY_Return:
        return 0;
    case XKB_KEY_KP_Enter:
        return 1;
    case XKB_KEY_space:
        return 2;
    default:
        return -1;
    }
}

int _BitIndex(uint32_t bit)
{
    return std::countr_zero(bit);
}

// Decodes UTF-8 that must hold exactly one character; 0 otherwise.
char32_t _SingleChar(const char* s)
{
    // Trace for "é" = C3 A9: the lead byte gives 0x03 and one extra byte, and (0x03 << 6) | 0x29 =
    // 0xE9. An empty string or trailing bytes give 0. A truncated sequence stops at the NUL byte,
    // which fails the continuation check.
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    char32_t ch = 0;
    int extra = 0;
    if (p[0] < 0x80) {
        ch = p[0];
    } else if ((p[0] & 0xE0) == 0xC0) {
        ch = p[0] & 0x1F;
        extra = 1;
    } else if ((p[0] & 0xF0) == 0xE0) {
        ch = p[0] & 0x0F;
        extra = 2;
    } else if ((p[0] & 0xF8) == 0xF0) {
        ch = p[0] & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        ch = (ch << 6) | (p[i] & 0x3F);
    }
    return p[0] != 0 && p[extra + 1] == 0 ? ch : 0;
}

} // namespace

// Fills a CKeyLayout through friend access. Run's order matters: the modifier keys and lock masks
// must be known before states can be held, and dead keys are composed only with bases found by the
// inversion.
class CKeyLayoutBuilder {
public:
    CKeyLayoutBuilder(xkb_keymap* keymap, xkb_layout_index_t group, SKeyLocks locks, CKeyLayout& out)
        : m_pKeymap(keymap), m_nGroup(group), m_Out(out)
    {
        m_Out.m_Locks = locks;
        // The range is clamped to XKB keycodes 9..263, which are evdev codes 1..255.
        m_nFirst = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), kEvdevOffset + 1);
        m_nLast = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), kEvdevOffset + kLastEvdevCode);
    }

    void Run(xkb_compose_table* compose)
    {
        _FindModifierKeys();
        _InvertKeys();
        if (compose != nullptr && !m_DeadKeys.empty())
            _ComposeDeadKeys(compose);
        _FindUnicodeEntry();
    }

private:
    using Rank = std::tuple<int, int, int, int>; // key class, level, modifiers, code

    struct SPlace {
        CKeyLayout::SStroke stroke;
        xkb_keysym_t sym = XKB_KEY_NoSymbol;
        Rank rank;
    };

    // The locked mods start at the requested lock state. A toggle bit flips its lock, so with Caps
    // on, kToggleCaps yields a state with Caps off.
    XkbStatePtr _NewState(uint32_t toggles) const
    {
        XkbStatePtr state(xkb_state_new(m_pKeymap));
        uint32_t locked = m_nLockedMods;
        if (toggles & CKeyLayout::kToggleNum)
            locked ^= m_nNumLockMods;
        if (toggles & CKeyLayout::kToggleCaps)
            locked ^= m_nCapsLockMods;
        // Only locked mods and the locked layout are set; keys held later add the depressed mods.
        xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, m_nGroup);
        return state;
    }

    // The real modifiers a named modifier stands for in this keymap; 0 when it has none.
    xkb_mod_mask_t _RealMods(const char* name) const
    {
        // The named modifier is pressed on a blank state, and the effective real mods say which
        // real bits it maps to.
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(m_pKeymap, name);
        if (index == XKB_MOD_INVALID)
            return 0;
        XkbStatePtr state(xkb_state_new(m_pKeymap));
        xkb_state_update_mask(state.get(), xkb_mod_mask_t{1} << index, 0, 0, 0, 0, 0);
        return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) & kRealMods;
    }

    // For each bit, the key with the lowest class and then the lowest code wins.
    void _Offer(uint32_t bit, xkb_keycode_t kc)
    {
        uint16_t& current = m_Out.m_ModKeys[_BitIndex(bit)];
        const uint16_t code = static_cast<uint16_t>(kc - kEvdevOffset);
        if (current == 0 || std::make_pair(_KeyClass(code), code) < std::make_pair(_KeyClass(current), current))
            current = code;
    }

    // Which key gives Shift, Control, Alt, Level3 and Level5, and which keys lock Caps and Num:
    // each key is pressed on a fresh state and what it changes is read back.
    void _FindModifierKeys()
    {
        const std::pair<uint32_t, xkb_mod_mask_t> roles[] = {
            {CKeyLayout::kModShift, _RealMods(XKB_MOD_NAME_SHIFT)},
            {CKeyLayout::kModCtrl, _RealMods(XKB_MOD_NAME_CTRL)},
            {CKeyLayout::kModAlt, _RealMods(XKB_MOD_NAME_ALT)},
            {CKeyLayout::kModLevel3, _RealMods("LevelThree")},
            {CKeyLayout::kModLevel5, _RealMods("LevelFive")},
        };
        for (xkb_keycode_t kc = m_nFirst; kc <= m_nLast; ++kc) {
            XkbStatePtr state(xkb_state_new(m_pKeymap));
            xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
            const xkb_mod_mask_t held = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED) & kRealMods;
            // A key that also switches group, latches or locks is not a plain held modifier and is
            // not offered for a role.
            const bool quiet = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) == 0 &&
                               xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED) == 0 &&
                               xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED) == 0;
            // The mods held must match a role exactly, so a key that gives Shift+Ctrl fills
            // neither role.
            if (held != 0 && quiet) {
                for (const auto& [bit, mods] : roles)
                    if (mods != 0 && held == mods)
                        _Offer(bit, kc);
            }
            // Releasing the key shows whether it locks something; the lit LED tells Caps Lock from
            // Num Lock.
            xkb_state_update_key(state.get(), kc, XKB_KEY_UP);
            const xkb_mod_mask_t locked = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED) & kRealMods;
            if (locked == 0 || xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) != 0)
                continue;
            if (xkb_state_led_name_is_active(state.get(), XKB_LED_NAME_CAPS) > 0) {
                _Offer(CKeyLayout::kToggleCaps, kc);
                m_nCapsLockMods = locked;
            } else if (xkb_state_led_name_is_active(state.get(), XKB_LED_NAME_NUM) > 0) {
                _Offer(CKeyLayout::kToggleNum, kc);
                m_nNumLockMods = locked;
            }
        }
        // Only now are the lock masks known, so the requested lock state can be built from them.
        if (m_Out.m_Locks.caps)
            m_nLockedMods |= m_nCapsLockMods;
        if (m_Out.m_Locks.num)
            m_nLockedMods |= m_nNumLockMods;
    }

    // Holds the keys of `mods` on a state in the lock state of the moment.
    XkbStatePtr _HoldState(uint32_t mods) const
    {
        // Lock bits work by flipping locked mods; every other bit presses the key found for it.
        XkbStatePtr state = _NewState(mods & (CKeyLayout::kToggleNum | CKeyLayout::kToggleCaps));
        for (const uint32_t bit : CKeyLayout::kModBits) {
            if ((mods & bit) == 0 || bit == CKeyLayout::kToggleNum || bit == CKeyLayout::kToggleCaps)
                continue;
            xkb_state_update_key(state.get(), m_Out.m_ModKeys[_BitIndex(bit)] + kEvdevOffset, XKB_KEY_DOWN);
        }
        return state;
    }

    // Modifier keys are skipped when inverting, so Shift never counts as a key that types
    // something.
    bool _IsModifierKey(xkb_keycode_t kc) const
    {
        const uint16_t code = static_cast<uint16_t>(kc - kEvdevOffset);
        return std::find(m_Out.m_ModKeys.begin(), m_Out.m_ModKeys.end(), code) != m_Out.m_ModKeys.end();
    }

    // The typing modifier sets, fewest keys first: Shift, Level3, Level5 and a toggled Num Lock.
    std::vector<uint32_t> _TypingSets() const
    {
        // Example: with Shift and Level3 available, the sets are 0, Shift, Level3 and
        // Shift|Level3. The stable sort keeps that order within each count, and at most four bits
        // give sixteen sets.
        std::vector<uint32_t> bits;
        for (const uint32_t bit :
             {CKeyLayout::kModShift, CKeyLayout::kModLevel3, CKeyLayout::kModLevel5, CKeyLayout::kToggleNum})
            if (m_Out.m_ModKeys[_BitIndex(bit)] != 0)
                bits.push_back(bit);
        std::vector<uint32_t> sets;
        for (uint32_t pick = 0; pick < (1u << bits.size()); ++pick) {
            uint32_t mods = 0;
            for (std::size_t i = 0; i < bits.size(); ++i)
                if (pick & (1u << i))
                    mods |= bits[i];
            sets.push_back(mods);
        }
        std::stable_sort(sets.begin(), sets.end(),
                         [](uint32_t a, uint32_t b) { return std::popcount(a) < std::popcount(b); });
        return sets;
    }

    // The first place found is kept unless a later one ranks strictly lower.
    static void _Keep(std::unordered_map<xkb_keysym_t, SPlace>& places, xkb_keysym_t key, const SPlace& place)
    {
        auto [it, added] = places.try_emplace(key, place);
        if (!added && place.rank < it->second.rank)
            it->second = place;
    }

    void _InvertKeys()
    {
        std::unordered_map<xkb_keysym_t, SPlace> direct; // by character
        for (const uint32_t mods : _TypingSets()) {
            XkbStatePtr state = _HoldState(mods);
            CKeyLayout::SHexKeys hex;
            hex.mods = mods;
            // Per set, digits rank by (class, code) and the closing key by (enter rank, class);
            // the level does not count here.
            std::array<std::pair<int, int>, 16> hexRank{};
            std::pair<int, int> enterRank{};
            for (xkb_keycode_t kc = m_nFirst; kc <= m_nLast; ++kc) {
                if (_IsModifierKey(kc))
                    continue;
                // Keys giving no symbol, or more than one, are skipped.
                const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), kc);
                if (sym == XKB_KEY_NoSymbol)
                    continue;
                const uint16_t code = static_cast<uint16_t>(kc - kEvdevOffset);
                const int keyClass = _KeyClass(code);
                const xkb_level_index_t level =
                    xkb_state_key_get_level(state.get(), kc, xkb_state_key_get_layout(state.get(), kc));
                SPlace place{{code, mods}, sym, {keyClass, static_cast<int>(level), std::popcount(mods), code}};
                // A dead keysym goes into the dead-key table rather than the character table. The
                // same key is still checked below as a hex digit or closing key.
                if (_IsDeadKeysym(sym)) {
                    _Keep(m_DeadKeys, sym, place);
                } else if (const char32_t ch = xkb_state_key_get_utf32(state.get(), kc); ch != 0) {
                    _Keep(direct, ch, place);
                }
                const std::pair<int, int> keyRank{keyClass, code};
                if (const int value = _HexValue(sym); value >= 0) {
                    if (hex.digits[value] == 0 || keyRank < hexRank[value]) {
                        hex.digits[value] = code;
                        hexRank[value] = keyRank;
                    }
                }
                if (const int enter = _EnterRank(sym); enter >= 0) {
                    const std::pair<int, int> rank{enter, keyClass};
                    if (hex.enter == 0 || rank < enterRank) {
                        hex.enter = code;
                        enterRank = rank;
                    }
                }
            }
            // Every set is stored even when incomplete, and in fewest-keys order, which makes
            // m_Hex best first. PlanUnicode skips sets without a closing key or with a missing
            // digit.
            m_Out.m_Hex.push_back(hex);
        }
        // The layout keeps only the strokes; the builder keeps the full places, with keysym and
        // rank, for composing.
        for (const auto& [ch, place] : direct)
            m_Out.m_Direct.emplace(static_cast<char32_t>(ch), place.stroke);
        m_Direct = std::move(direct);
    }

    // A character no key gives may still come from a dead key followed by one that does.
    void _ComposeDeadKeys(xkb_compose_table* table)
    {
        // Both lists are sorted by rank. Because try_emplace keeps the first pair found for a
        // character, that pair is the best dead key with its best base.
        std::vector<const SPlace*> deads, bases;
        for (const auto& [sym, place] : m_DeadKeys)
            deads.push_back(&place);
        for (const auto& [ch, place] : m_Direct)
            bases.push_back(&place);
        auto byRank = [](const SPlace* a, const SPlace* b) { return a->rank < b->rank; };
        std::sort(deads.begin(), deads.end(), byRank);
        std::sort(bases.begin(), bases.end(), byRank);

        XkbComposeStatePtr compose(xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS));
        for (const SPlace* dead : deads) {
            for (const SPlace* base : bases) {
                xkb_compose_state_reset(compose.get());
                xkb_compose_state_feed(compose.get(), dead->sym);
                // A dead key that starts no compose sequence cannot be helped by any base, so the
                // loop goes on to the next dead key.
                if (xkb_compose_state_get_status(compose.get()) != XKB_COMPOSE_COMPOSING)
                    break;
                xkb_compose_state_feed(compose.get(), base->sym);
                if (xkb_compose_state_get_status(compose.get()) != XKB_COMPOSE_COMPOSED)
                    continue;
                char text[16];
                // The text comes back NUL-terminated and cut to the buffer; _SingleChar returns 0
                // for anything but one whole character.
                xkb_compose_state_get_utf8(compose.get(), text, sizeof(text));
                const char32_t ch = _SingleChar(text);
                // Characters that a key already gives directly never get a dead-key way.
                if (ch != 0 && !m_Out.m_Direct.contains(ch))
                    m_Out.m_Dead.try_emplace(ch, dead->stroke, base->stroke);
            }
        }
    }

    // The input methods start the entry on the keysym U with Control and Shift held. Caps Lock
    // turns that into u, so it is let go for the U when it is on.
    void _FindUnicodeEntry()
    {
        const uint16_t ctrl = m_Out.m_ModKeys[_BitIndex(CKeyLayout::kModCtrl)];
        const uint16_t shift = m_Out.m_ModKeys[_BitIndex(CKeyLayout::kModShift)];
        if (ctrl == 0 || shift == 0)
            return;
        std::vector<uint32_t> sets{CKeyLayout::kModCtrl | CKeyLayout::kModShift};
        // With Caps Lock on, the second set releases it for the U through kToggleCaps.
        if (m_Out.m_Locks.caps && m_Out.m_ModKeys[_BitIndex(CKeyLayout::kToggleCaps)] != 0)
            sets.push_back(sets.front() | CKeyLayout::kToggleCaps);
        for (const uint32_t mods : sets) {
            XkbStatePtr state = _HoldState(mods);
            std::pair<int, int> best{};
            for (xkb_keycode_t kc = m_nFirst; kc <= m_nLast; ++kc) {
                if (xkb_state_key_get_one_sym(state.get(), kc) != XKB_KEY_U)
                    continue;
                const uint16_t code = static_cast<uint16_t>(kc - kEvdevOffset);
                const std::pair<int, int> rank{_KeyClass(code), code};
                if (m_Out.m_U.code == 0 || rank < best) {
                    m_Out.m_U = {code, mods};
                    best = rank;
                }
            }
            // The first set in which any key gives U wins; within a set, the lowest (class, code)
            // wins.
            if (m_Out.m_U.code != 0)
                return;
        }
    }

    xkb_keymap* m_pKeymap;
    xkb_layout_index_t m_nGroup;
    CKeyLayout& m_Out;
    xkb_keycode_t m_nFirst = 0;
    xkb_keycode_t m_nLast = 0;
    // Lock masks learned from the lock keys; the locked mask combines those asked for by the
    // requested locks.
    xkb_mod_mask_t m_nLockedMods = 0;
    xkb_mod_mask_t m_nCapsLockMods = 0;
    xkb_mod_mask_t m_nNumLockMods = 0;
    // Keyed by character despite the keysym type; it holds the bases that _ComposeDeadKeys tries.
    std::unordered_map<xkb_keysym_t, SPlace> m_Direct;
    // Keyed by dead keysym, keeping the best-ranked place for each.
    std::unordered_map<xkb_keysym_t, SPlace> m_DeadKeys;
};

std::shared_ptr<const CKeyLayout> CKeyLayout::Build(xkb_keymap* keymap, xkb_layout_index_t group, SKeyLocks locks,
                                                    xkb_compose_table* compose, std::string name)
{
    auto layout = std::make_shared<CKeyLayout>();
    layout->m_sName = std::move(name);
    // Without a keymap, or with a group out of range, the layout has only its name and locks
    // default. Find then returns None for every character and PlanUnicode fails.
    if (keymap != nullptr && group < xkb_keymap_num_layouts(keymap))
        CKeyLayoutBuilder(keymap, group, locks, *layout).Run(compose);
    return layout;
}
