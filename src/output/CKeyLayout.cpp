/*
 * Answers lookups on a layout that CKeyLayoutBuild has already inverted. Find prefers a direct
 * key, then a dead key plus base, then a Ctrl+Shift+U entry. PlanUnicode builds that entry from
 * the first hex-key set that has every needed digit and a closing key. Us builds the "us" fallback
 * once and shares it.
 */
#include "output/CKeyLayout.h"

#include <bit>
#include <cstdio>

#include "core/CDebugLog.h"
#include "output/XkbRefs.h"

CKeyLayout::SCharWay CKeyLayout::Find(char32_t ch) const
{
    SCharWay way;
    if (const auto it = m_Direct.find(ch); it != m_Direct.end()) {
        way.way = EWay::Key;
        way.key = it->second;
    } else if (const auto dead = m_Dead.find(ch); dead != m_Dead.end()) {
        way.way = EWay::DeadKey;
        way.dead = dead->second.first;
        way.key = dead->second.second;
    } else if (SUnicodeEntry entry; PlanUnicode(ch, entry)) {
        way.way = EWay::Unicode;
    }
    return way;
}

bool CKeyLayout::PlanUnicode(char32_t codepoint, SUnicodeEntry& entry) const
{
    if (m_U.code == 0 || codepoint == 0 || codepoint > 0x10FFFF)
        return false;
    char digits[16];
    // The code point is written in lowercase with at least four digits: 0xE9 becomes "00e9" and
    // 0x1F600 becomes "1f600".
    std::snprintf(digits, sizeof(digits), "%.4x", static_cast<unsigned>(codepoint));
    for (const SHexKeys& hex : m_Hex) {
        if (hex.enter == 0)
            continue;
        entry.digits.clear();
        for (const char* p = digits; *p != '\0'; ++p) {
            const int value = *p <= '9' ? *p - '0' : *p - 'a' + 10;
            if (hex.digits[value] == 0)
                break;
            entry.digits.push_back({hex.digits[value], hex.mods});
        }
        // A break on a missing digit leaves the list short, so this length check rejects that set
        // and moves on to the next.
        if (entry.digits.size() != std::char_traits<char>::length(digits))
            continue;
        entry.u = m_U;
        entry.enter = {hex.enter, hex.mods};
        return true;
    }
    return false;
}

uint16_t CKeyLayout::ModifierKey(uint32_t bit) const
{
    // Only single bits up to kToggleCaps are accepted; each maps to the m_ModKeys slot at its bit
    // position, so 0x80 maps to slot 7.
    if (!std::has_single_bit(bit) || bit > kToggleCaps)
        return 0;
    return m_ModKeys[std::countr_zero(bit)];
}

std::shared_ptr<const CKeyLayout> CKeyLayout::Us()
{
    // A function-local static, so the layout is built once even with concurrent callers. If
    // compiling fails, Build receives null and returns an empty layout.
    static const std::shared_ptr<const CKeyLayout> s_pUs = [] {
        XkbContextPtr context = NewXkbContext();
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        XkbKeymapPtr keymap(context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                    : nullptr);
        if (!keymap && g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsg(LOG_ERROR, "CKeyLayout",
                           "The \"us\" keyboard layout cannot be compiled: is xkb-data installed?");
        // "us" has no dead keys, so it needs no compose table.
        return Build(keymap.get(), 0, {}, nullptr, "us");
    }();
    return s_pUs;
}
