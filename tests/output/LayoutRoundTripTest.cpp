// Typing a text on each layout and reading the recorded key events back the way the desktop
// does must give the text again, whatever the lock state.
#include <string>
#include <tuple>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CKeyDecoder.h"
#include "KeyEvents.h"
#include "QuietKeyboardTest.h"
#include "core/CardTypes.h"
#include "format/CPresetFormats.h"
#include "format/FormatKey.h"
#include "output/CKeyLayout.h"
#include "output/KeyEscape.h"
#include "output/XkbRefs.h"

namespace {

// One layout under test and the characters expected through each way of reaching them; each string
// is checked character by character in EachWayOfReachingACharacter, and untypable also decides
// what ExpectRoundTrip expects.
struct SLayoutCase {
    const char* name;
    const char* layout;
    const char* variant;
    // Index of the xkb group used, so a layout can be tested as the second group of a multi-layout
    // keymap.
    unsigned group;
    const char* altGr;     ///< characters the layout gives with AltGr
    const char* dead;      ///< characters it composes with a dead key
    const char* unicode;   ///< characters it has no key for, typed by code
    const char* untypable; ///< characters it cannot type at all
};

// second_of_us_de uses group 1 of "us,de" and lists the same characters as de, so the second group
// must behave like the layout alone; ru lists all Latin letters as untypable and nothing for code
// entry.
const SLayoutCase kLayouts[] = {
    {"us", "us", "", 0, "", "", "é€Ж☃", ""},
    {"de", "de", "", 0, "@€{[]}\\~|", "^`éÈâÔ", "Ж☃", ""},
    {"de_nodeadkeys", "de", "nodeadkeys", 0, "@€{[]}\\~|", "", "éЖ☃", ""},
    {"fr", "fr", "", 0, "@#{[|`\\^]}€", "âÊîöÜ", "Ж☃", ""},
    {"ru", "ru", "", 0, "", "", "",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$&'<>@[]^`{}~é☃"},
    {"cz", "cz", "", 0, "@#$&{}[]\\|€", "ŕÖ", "Ж☃", ""},
    {"us_dvorak", "us", "dvorak", 0, "", "é", "€Ж☃", ""},
    {"second_of_us_de", "us,de", "", 1, "@€{[]}\\~|", "^`éÈâÔ", "Ж☃", ""},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const SLayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterised on a layout and on whether Caps Lock is on, so every layout runs twice.
class LayoutRoundTripTest : public QuietKeyboardTest,
                            public testing::WithParamInterface<std::tuple<SLayoutCase, bool>> {
protected:
    void SetUp() override
    {
        QuietKeyboardTest::SetUp();
        const auto& [layout, caps] = GetParam();
        m_Case = layout;
        m_fCaps = caps;
        m_pContext = NewXkbContext();
        ASSERT_TRUE(m_pContext);
        const xkb_rule_names names{nullptr, nullptr, m_Case.layout, m_Case.variant, nullptr};
        m_pKeymap.reset(xkb_keymap_new_from_names(m_pContext.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        ASSERT_TRUE(m_pKeymap) << "xkb-data lacks " << m_Case.name;
        m_pCompose.reset(
            xkb_compose_table_new_from_locale(m_pContext.get(), "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
        ASSERT_TRUE(m_pCompose);
        // The same Caps Lock state goes to the layout here and to the decoder in Decode; Num Lock
        // stays off in both.
        m_kbd.SetLayout(CKeyLayout::Build(m_pKeymap.get(), m_Case.group, {m_fCaps, false}, m_pCompose.get(),
                                          m_Case.name));
    }

    CKeyDecoder::SDecoded Decode()
    {
        CKeyDecoder decoder(m_pKeymap.get(), m_Case.group, m_fCaps, false, m_pCompose.get());
        return decoder.Decode(m_mock.Log());
    }

    // Types a key text; the decoded characters, or nothing when typing failed.
    CKeyDecoder::SDecoded Type(const std::string& key, bool& typed, gunichar& untypable)
    {
        // Cleared so the decoder reads only this text's events; when TypeKey fails nothing should
        // have been sent and decoding gives an empty text.
        m_mock.ClearLog();
        typed = m_kbd.TypeKey(key, &untypable);
        return Decode();
    }

    // Converts the layout's untypable list on each call; a reported character of 0 is never in it,
    // so a failure that names no character fails the check in ExpectRoundTrip.
    bool IsUntypable(char32_t ch) const { return ToUtf32(m_Case.untypable).find(ch) != std::u32string::npos; }

    // A text of characters this layout types must come back as it went; one with a character it
    // cannot type must fail before a single key is pressed.
    void ExpectRoundTrip(const std::string& key, const std::u32string& expected)
    {
        SCOPED_TRACE(testing::Message() << "key text \"" << key << "\"");
        bool typed = false;
        gunichar untypable = 0;
        const CKeyDecoder::SDecoded decoded = Type(key, typed, untypable);
        // A text fails as a whole if any one of its characters is untypable, so the expectation is
        // worked out over all of them before the result is judged.
        bool fails = false;
        for (const char32_t ch : expected)
            fails = fails || IsUntypable(ch);
        if (fails) {
            EXPECT_FALSE(typed);
            EXPECT_TRUE(IsUntypable(untypable)) << "reported U+" << std::hex << untypable;
            EXPECT_TRUE(m_mock.Log().empty()) << "a text that cannot be typed was typed in part";
            return;
        }
        EXPECT_TRUE(typed);
        EXPECT_EQ(ToUtf8(decoded.text), ToUtf8(expected));
        // faults.front() is streamed only on failure, when faults is not empty.
        EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
    }

    SLayoutCase m_Case{};
    bool m_fCaps = false;
    XkbContextPtr m_pContext;
    XkbKeymapPtr m_pKeymap;
    XkbComposeTablePtr m_pCompose;
};

// What the desktop shows for a key text: its characters, the raw Tab and Enter keys the presets use.
std::u32string ExpectedText(const std::string& key)
{
    std::u32string text;
    for (const SKeyStep& step : ParseKeyText(key)) {
        // Keeps printable characters plus newline and tab; other control characters such as \r are
        // dropped because typing skips them, and pauses add nothing. For "12\p250\n" the result is
        // "12\n".
        if (step.kind == SKeyStep::Char && (step.ch >= 0x20 || step.ch == '\n' || step.ch == '\t'))
            text += static_cast<char32_t>(step.ch);
        else if (step.kind == SKeyStep::Key && step.value == KEY_TAB)
            text += U'\t';
        else if (step.kind == SKeyStep::Key)
            ADD_FAILURE() << "no expectation for the raw key " << std::hex << step.value;
    }
    return text;
}

TEST_P(LayoutRoundTripTest, PresetKeysOfASampleCard)
{
    CardUID card;
    ASSERT_TRUE(TryStrToUid("04A1B2C3D4E5F607", card));
    const CPresetFormats& presets = CPresetFormats::get_formats();
    // Pins the number of presets, so adding or removing one makes this test fail until the count
    // is updated.
    ASSERT_EQ(presets.size(), 58u);
    for (const SPresetFormat& preset : presets) {
        SCOPED_TRACE(preset.title.str());
        // Pattern and params applied to the card give the key text with its escapes still in it;
        // ExpectedText reads them through the same ParseKeyText the expected result is built from.
        const std::string key = FormatKey(preset.pattern.str(), preset.params.str(), card);
        ExpectRoundTrip(key, ExpectedText(key));
    }
}

TEST_P(LayoutRoundTripTest, PrintableAscii)
{
    std::string all;
    for (char ch = 0x20; ch < 0x7f; ++ch) {
        // Untypable characters are each tried alone and must fail; one of them in the shared text
        // would fail the whole text and hide the rest.
        if (IsUntypable(static_cast<char32_t>(ch))) {
            ExpectRoundTrip(std::string(1, ch), std::u32string(1, static_cast<char32_t>(ch)));
            continue;
        }
        all += ch;
    }
    // One text, so that modifiers held from one character to the next are tried too.
    std::string key;
    for (const char ch : all)
        key += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    ExpectRoundTrip(key, ToUtf32(all));
}

TEST_P(LayoutRoundTripTest, EachWayOfReachingACharacter)
{
    struct Way {
        const char* what;
        const char* text;
        // A pointer to the decoder counter that must show this way was taken.
        int CKeyDecoder::SDecoded::*count;
    };
    const Way ways[] = {
        {"AltGr", m_Case.altGr, &CKeyDecoder::SDecoded::level3},
        {"dead key", m_Case.dead, &CKeyDecoder::SDecoded::composed},
        {"Ctrl+Shift+U", m_Case.unicode, &CKeyDecoder::SDecoded::unicodeEntries},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const std::u32string text = ToUtf32(way.text);
        for (const char32_t ch : text) {
            const std::string one = ToUtf8(std::u32string(1, ch));
            SCOPED_TRACE(one);
            bool typed = false;
            gunichar untypable = 0;
            // Backslash doubled as in PrintableAscii; each character is typed alone so the counter
            // reflects only it.
            const CKeyDecoder::SDecoded decoded = Type(one == "\\" ? "\\\\" : one, typed, untypable);
            EXPECT_TRUE(typed);
            EXPECT_EQ(ToUtf8(decoded.text), one);
            // Exactly 1 shows the character came by this way and no other; for de, @ must raise
            // level3 to 1.
            EXPECT_EQ(decoded.*way.count, 1);
            EXPECT_TRUE(decoded.faults.empty()) << decoded.faults.front();
        }
    }
}

std::string CaseName(const testing::TestParamInfo<std::tuple<SLayoutCase, bool>>& info)
{
    // Gives names such as "fr" and "fr_caps_lock".
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_caps_lock" : "");
}

// 8 layouts, each with Caps Lock off and on, give 16 instances.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutRoundTripTest,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::Bool()), CaseName);

} // namespace
