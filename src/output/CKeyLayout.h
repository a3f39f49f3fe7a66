#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

/// The lock state a layout is inverted for: Caps Lock and Num Lock change what keys give.
struct SKeyLocks {
    bool caps = false;
    bool num = false;
    bool operator==(const SKeyLocks&) const = default;
};

/// One group of a compiled XKB keymap turned inside out: for each character the key and the
/// modifiers that give it, the dead key and base that compose it, or the Ctrl+Shift+U entry that
/// spells it. Immutable once built, so typing jobs may share one.
class CKeyLayout {
public:
    /// Modifier bits of a stroke. Alt, Ctrl and Shift are also the bits of a key escape.
    static constexpr uint32_t kModAlt = 1;
    static constexpr uint32_t kModCtrl = 2;
    static constexpr uint32_t kModShift = 4;
    static constexpr uint32_t kModLevel3 = 0x10;
    static constexpr uint32_t kModLevel5 = 0x20;
    /// Lock keys that are tapped to hold the bit and tapped again to let it go.
    static constexpr uint32_t kToggleNum = 0x40;
    static constexpr uint32_t kToggleCaps = 0x80;
    /// Every bit, in the order the keys are pressed and let go.
    static constexpr uint32_t kModBits[] = {kModAlt, kModCtrl, kModShift, kModLevel3, kModLevel5, kToggleNum,
                                            kToggleCaps};

    /// One key press: the evdev code and the modifier bits that must be held for it.
    struct SStroke {
        uint16_t code = 0;
        uint32_t mods = 0;
        bool operator==(const SStroke&) const = default;
    };

    enum class EWay : uint8_t {
        None,    ///< the layout cannot type it
        Key,     ///< `key`
        DeadKey, ///< `dead`, then `key`
        Unicode, ///< Ctrl+Shift+U entry
    };
    struct SCharWay {
        EWay way = EWay::None;
        SStroke key;
        SStroke dead;
    };

    /// A Ctrl+Shift+U entry: U, then the hexadecimal digits and the closing key all under the
    /// same modifiers, since letting a modifier go inside the entry ends it early.
    struct SUnicodeEntry {
        SStroke u;
        std::vector<SStroke> digits;
        SStroke enter;
    };

    /// Inverts `group` of `keymap` as it types with `locks` on; `compose` (may be null) gives the
    /// dead-key sequences. `name` is what the log calls the layout.
    static std::shared_ptr<const CKeyLayout> Build(xkb_keymap* keymap, xkb_layout_index_t group, SKeyLocks locks,
                                                   xkb_compose_table* compose, std::string name);
    /// The "us" layout with every lock off, built once; typing falls back to it.
    static std::shared_ptr<const CKeyLayout> Us();

    SCharWay Find(char32_t ch) const;
    /// False when the layout cannot spell this code point (no U, a digit or the closing key missing).
    bool PlanUnicode(char32_t codepoint, SUnicodeEntry& entry) const;
    /// The key that holds one modifier bit; 0 when the layout has none.
    uint16_t ModifierKey(uint32_t bit) const;

    const std::string& Name() const { return m_sName; }
    SKeyLocks Locks() const { return m_Locks; }
    /// True when nothing at all can be typed (the keymap could not be read).

    CKeyLayout() = default;

private:
    friend class CKeyLayoutBuilder;

    // Digits 0 to 15 and the closing key that one modifier set reaches; 0 for a missing key.
    struct SHexKeys {
        uint32_t mods = 0;
        std::array<uint16_t, 16> digits{};
        uint16_t enter = 0;
    };

    std::string m_sName;
    SKeyLocks m_Locks;
    std::unordered_map<char32_t, SStroke> m_Direct;
    std::unordered_map<char32_t, std::pair<SStroke, SStroke>> m_Dead; // dead, base
    std::array<uint16_t, 8> m_ModKeys{};                              // by bit position
    SStroke m_U;                                                      // code 0: no U
    std::vector<SHexKeys> m_Hex;                                      // best first
};
