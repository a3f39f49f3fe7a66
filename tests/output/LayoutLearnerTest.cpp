// Where the layout comes from: the setting, then the desktop's own record of it, then the
// system's, then "us"; a layout that cannot be compiled gives "us" and says so in the log.
#include <fstream>
#include <memory>

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CFakeKdeKeyboard.h"
#include "CLogCapture.h"
#include "CTempDir.h"
#include "output/CLayoutLearner.h"

namespace {

constexpr const char* kGnomeSchema = "org.gnome.desktop.input-sources";

struct SLearnCase {
    const char* name;
    const char* setting;
    const char* desktop;
    bool wayland;
    const char* display;      ///< an X display nobody serves, or ""
    const char* gnomeMru;     ///< GVariant text of "mru-sources", or "" to leave it empty
    const char* gnomeSources; ///< the same for "sources"
    const char* gnomeOptions; ///< the same for "xkb-options"
    const char* kxkbrc;       ///< contents, or null for no file
    int kdeCurrent;           ///< what the KDE daemon answers; -1: no daemon
    const char* systemFile;   ///< /etc/default/keyboard contents, or null for no file
    ELayoutSource source;
    const char* layoutName;
    uint16_t zKey;            ///< the key that gives "z", which tells the layouts apart
    const char* warning;      ///< a text the log must show, or null for no warning at all
};

const SLearnCase kCases[] = {
    {"setting", "de(nodeadkeys)", "GNOME", true, "", "[('xkb','fr')]", "", "", nullptr, -1, nullptr,
     ELayoutSource::Setting, "de(nodeadkeys)", KEY_Y, nullptr},
    {"setting_not_compilable", "xx", "", false, "", "", "", "", nullptr, -1, "XKBLAYOUT=\"fr\"\n",
     ELayoutSource::Default, "us", KEY_Z, "The keyboard layout xx from the keyboard-layout setting cannot be compiled"},
    {"setting_not_a_layout", "de(", "", false, "", "", "", "", nullptr, -1, nullptr, ELayoutSource::Default, "us",
     KEY_Z, "The keyboard-layout setting \"de(\" names no layout"},
    {"gnome_most_recent_source", "", "ubuntu:GNOME", true, "", "[('xkb','de+nodeadkeys'),('xkb','us')]",
     "[('xkb','us'),('xkb','de+nodeadkeys')]", "['lv3:ralt_switch']", nullptr, -1, nullptr, ELayoutSource::Gnome,
     "de(nodeadkeys) / lv3:ralt_switch", KEY_Y, nullptr},
    {"gnome_sources_past_an_input_method", "", "GNOME", true, "", "", "[('ibus','anthy'),('xkb','fr')]", "",
     nullptr, -1, nullptr, ELayoutSource::Gnome, "fr", KEY_W, nullptr},
    {"gnome_on_x11_asks_the_x_server", "", "GNOME", false, ":97", "[('xkb','fr')]", "", "", nullptr, -1,
     "XKBLAYOUT=cz\n", ELayoutSource::SystemFile, "cz", KEY_Y, nullptr},
    {"kde_current_layout", "", "KDE", true, "", "", "", "", "[Layout]\nLayoutList=us,cz\nVariantList=,\nUse=true\n",
     1, nullptr, ELayoutSource::Kde, "us,cz group 2", KEY_Y, nullptr},
    {"kde_without_its_daemon", "", "KDE", true, "", "", "", "", "[Layout]\nLayoutList=us,cz\nUse=true\n", -1,
     nullptr, ELayoutSource::Kde, "us,cz group 1", KEY_Z, nullptr},
    {"kde_not_managing_layouts", "", "KDE", true, "", "", "", "", "[Layout]\nLayoutList=cz\nUse=false\n", -1,
     "XKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\n", ELayoutSource::SystemFile, "fr", KEY_W, nullptr},
    {"system_file", "", "", false, "", "", "", "", nullptr, -1,
     "# comment\nXKBLAYOUT=\"de,us\"\nXKBVARIANT=\"nodeadkeys,\"\nXKBOPTIONS=\"grp:alt_shift_toggle\"\n",
     ELayoutSource::SystemFile, "de(nodeadkeys),us group 1 / grp:alt_shift_toggle", KEY_Y, nullptr},
    {"system_file_not_compilable", "", "", false, "", "", "", "", nullptr, -1, "XKBLAYOUT=xx\n",
     ELayoutSource::Default, "us", KEY_Z, "The keyboard layout xx from the system keyboard file cannot be compiled"},
    {"nothing_known", "", "sway", true, "", "", "", "", nullptr, -1, nullptr, ELayoutSource::Default, "us", KEY_Z,
     nullptr},
};

class LayoutLearnerTest : public testing::TestWithParam<SLearnCase> {
protected:
    void SetUp() override
    {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
        if (schema == nullptr)
            GTEST_SKIP() << "the GNOME input-sources schema is not installed (gsettings-desktop-schemas)";
        g_settings_schema_unref(schema);
        m_pGnome = g_settings_new(kGnomeSchema);
        const SLearnCase& c = GetParam();
        for (const auto& [key, text] :
             {std::pair{"mru-sources", c.gnomeMru}, {"sources", c.gnomeSources}, {"xkb-options", c.gnomeOptions}}) {
            g_settings_reset(m_pGnome, key);
            if (*text != '\0')
                g_settings_set_value(m_pGnome, key, g_variant_new_parsed(text));
        }
    }

    void TearDown() override
    {
        if (m_pGnome != nullptr)
            g_object_unref(m_pGnome);
    }

    GSettings* m_pGnome = nullptr;
    CTempDir m_Dir{"keyslate-layout"};
};

TEST_P(LayoutLearnerTest, FindsTheLayoutInUse)
{
    const SLearnCase& c = GetParam();
    std::unique_ptr<CFakeKdeKeyboard> kde;
    SLayoutEnv env;
    if (c.kdeCurrent >= 0) {
        kde = std::make_unique<CFakeKdeKeyboard>(static_cast<unsigned>(c.kdeCurrent));
        if (kde->Address().empty())
            GTEST_SKIP() << "dbus-daemon cannot be started";
        env.sessionBus = kde->Address();
    } else {
        // A bus that cannot exist: the machine's own session bus must not answer for KDE.
        env.sessionBus = "unix:path=" + m_Dir.Path("no-bus");
    }
    env.desktop = c.desktop;
    env.wayland = c.wayland;
    env.x11Display = c.display;
    env.configHome = m_Dir.Dir().string();
    env.systemKeyboardFile = m_Dir.Path("keyboard");
    if (c.kxkbrc != nullptr)
        std::ofstream(m_Dir.Path("kxkbrc")) << c.kxkbrc;
    if (c.systemFile != nullptr)
        std::ofstream(env.systemKeyboardFile) << c.systemFile;

    CLogCapture log(LOG_WARNING);
    CLayoutLearner learner(env);
    const auto layout = learner.Learn(c.setting, std::nullopt);
    ASSERT_TRUE(layout);
    EXPECT_EQ(learner.GetSource(), c.source);
    EXPECT_EQ(layout->Name(), c.layoutName);
    const CKeyLayout::SCharWay z = layout->Find(U'z');
    EXPECT_EQ(z.way, CKeyLayout::EWay::Key);
    EXPECT_EQ(z.key.code, c.zKey);
    if (c.warning != nullptr)
        EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
    else
        EXPECT_EQ(log.Text(), "");

    // The next job finds the same without a word more in the log.
    const std::string before = log.Text();
    EXPECT_EQ(learner.Learn(c.setting, std::nullopt)->Name(), c.layoutName);
    EXPECT_EQ(log.Text(), before);
}

INSTANTIATE_TEST_SUITE_P(Sources, LayoutLearnerTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SLearnCase>& p) { return p.param.name; });

void PrintTo(const SLearnCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST(LayoutLearner, LightsOfTheKeyboardGiveTheLocksWhereTheSourceDoesNot)
{
    SLayoutEnv env;
    env.systemKeyboardFile = "/nonexistent/keyboard";
    CLayoutLearner learner(env);
    for (const bool caps : {false, true}) {
        const auto layout = learner.Learn("de", SKeyLocks{caps, false});
        EXPECT_EQ(layout->Locks().caps, caps);
        // With Caps Lock on, a capital is the plain key and a small letter takes Shift.
        EXPECT_EQ(layout->Find(U'A').key.mods, caps ? 0u : CKeyLayout::kModShift);
    }
}

} // namespace
