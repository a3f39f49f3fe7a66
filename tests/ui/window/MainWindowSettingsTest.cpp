#include <giomm/menumodel.h>
#include <gtkmm/builder.h>

#include <algorithm>
#include <initializer_list>

#include "CConverterEmuServer.h"
#include "CLockedSettingsBackend.h"
#include "CNetnsLab.h"
#include "DialogTestSupport.h"
#include "MainWindowFixture.h"
#include "ui/dialogs/CSettingsDialog.h"

namespace {

// The label and action of each item of a menu model, submenus and sections opened, as "label>action".
std::vector<std::string> MenuItems(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& path = "")
{
    std::vector<std::string> items;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        auto attribute = [&](Gio::MenuModel::Attribute name) -> std::string {
            const auto value = menu->get_item_attribute(i, name, Glib::VARIANT_TYPE_STRING);
            return value ? Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw() : "";
        };
        const std::string text = attribute(Gio::MenuModel::Attribute::LABEL);
        const std::string action = attribute(Gio::MenuModel::Attribute::ACTION);
        if (!action.empty())
            items.push_back(path + text + ">" + action);
        for (auto link : {Gio::MenuModel::Link::SUBMENU, Gio::MenuModel::Link::SECTION})
            if (auto sub = menu->get_item_link(i, link))
                for (const std::string& item : MenuItems(sub, text.empty() ? path : path + text + "/"))
                    items.push_back(item);
    }
    return items;
}

Glib::RefPtr<Gio::MenuModel> LoadMenu(const char* resource, const char* id)
{
    return std::dynamic_pointer_cast<Gio::MenuModel>(Gtk::Builder::create_from_resource(resource)->get_object(id));
}

// The Transfer page's controls of locked settings are dimmed with the reason; the others work.
TEST_F(MainWindowTest, TransferControlsOfLockedSettingsAreDimmedWithTheReason)
{
    TheApp();
    const struct {
        std::initializer_list<std::string> locked;
        std::vector<std::string> dimmed;
    } cases[] = {
        {{}, {}},
        {{"method"}, {"method"}},
        {{"port-name"}, {"port", "port-type", "port-name"}},
        {{"port-type", "transfer-enabled"}, {"port", "port-type", "port-name", "transfer-enabled"}},
    };
    for (const auto& c : cases) {
        CLockedSettingsBackend backend(c.locked);
        OpenWindow(backend.get());
        for (const char* name : {"method", "port", "port-type", "port-name", "transfer-enabled"}) {
            const bool dimmed = std::find(c.dimmed.begin(), c.dimmed.end(), name) != c.dimmed.end();
            Gtk::Widget& widget = dialogtest::Find<Gtk::Widget>(*m_window, name);
            EXPECT_EQ(widget.get_sensitive(), !dimmed) << name << " with " << c.dimmed.size() << " dimmed";
            EXPECT_EQ(widget.get_tooltip_text() == "Set by your administrator", dimmed) << name;
        }
        CloseWindow();
    }
}

TEST_F(MainWindowTest, BothMenusOfferTheSettings)
{
    TheApp();
    EXPECT_EQ(MenuItems(LoadMenu("/menubar/menubar.ui", "menubar")),
              (std::vector<std::string>{"_File/_Quit>main.quit", "_Tools/_Settings...>main.settings",
                                        "_Help/_Help>main.help", "_Help/_About>main.about"}));
    EXPECT_EQ(MenuItems(LoadMenu("/mainmenu/mainmenu.ui", "mainmenu")),
              (std::vector<std::string>{"_Settings...>main.settings", "_Help>main.help",
                                        "_About Key Slate>main.about"}));
}

TEST_F(MainWindowTest, TheSettingsActionOpensOneModalDialogReleasedWhenHidden)
{
    OpenWindow();
    // GTK gives the accelerator back in its own spelling ("<Control>comma").
    const auto accels = TheApp()->get_accels_for_action("main.settings");
    ASSERT_EQ(accels.size(), 1u);
    guint key = 0, wantedKey = 0;
    GdkModifierType mods{}, wantedMods{};
    ASSERT_TRUE(gtk_accelerator_parse(accels[0].c_str(), &key, &mods));
    ASSERT_TRUE(gtk_accelerator_parse("<Primary>comma", &wantedKey, &wantedMods));
    EXPECT_EQ(key, wantedKey);
    EXPECT_EQ(mods, wantedMods);
    EXPECT_EQ(m_window->GetSettingsDialog(), nullptr);
    m_window->activate_action("main.settings");
    CSettingsDialog* dialog = m_window->GetSettingsDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->get_visible());
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->get_transient_for(), m_window);
    m_window->activate_action("main.settings");
    EXPECT_EQ(m_window->GetSettingsDialog(), dialog) << "a second dialog";

    dialog->close();
    EXPECT_TRUE(RunUntil([&] { return m_window->GetSettingsDialog() == nullptr; }));
    m_window->activate_action("main.settings");
    EXPECT_NE(m_window->GetSettingsDialog(), nullptr);
}

TEST_F(MainWindowTest, SettingsChangedOutsideTakeEffectInTheRunningWindow)
{
    OpenWindow();
    m_settings->set_string("debug-log-level", "warning");
    m_settings->set_boolean("debug-write-log", true);
    EXPECT_TRUE(RunUntil([] { return g_Debug.GetLogLevel() == LOG_WARNING; }));
    m_settings->set_boolean("debug-write-log", false);
    EXPECT_TRUE(RunUntil([] { return g_Debug.GetLogLevel() == LOG_OFF; }));

    // Views without a flag of their own show the new value too.
    m_settings->set_uint("transferred", 41);
    EXPECT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().counter == "41"; }))
        << m_window->GetLastTransferView().counter;
}

TEST_F(MainWindowTest, AFormatChosenOutsideServesTheNextCard)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%X", "b0");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    Place("Em-Marine 00000000AB");
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().transferred == "AB"; }))
        << m_window->GetLastTransferView().transferred;
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);

    g_Db->AddFormat("decimal", "", "%u", "b0", false);
    const auto format = g_Db->GetFormat(g_Db->FindFormatByTitle("decimal"));
    ASSERT_TRUE(format);
    // As `gsettings set` would, not through the window's settings object.
    m_settings->set_int64("format-id", static_cast<gint64>(format->GetId()));
    RunUntil([] { return false; }, 100ms);
    Place("Em-Marine 00000000CD");
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().transferred == "205"; }))
        << m_window->GetLastTransferView().transferred;
}

/// A converter with one free line on a peer of `lab` (198.51.100.2, the host at .1), not started;
/// null with `why` when the peer cannot be made.
std::unique_ptr<emu::CConverterEmuServer> ConverterOnAPeer(CNetnsLab& lab, std::string& why)
{
    if (lab.AddPeer("198.51.100.1", "198.51.100.2", why) != 0)
        return nullptr;
    emu::SEmuConverterOptions options;
    options.lines.resize(1);
    options.lines[0].reader.model = "Q-7 RD_ALL";
    std::unique_ptr<emu::CConverterEmuServer> converter;
    lab.Peer(0).RunInside([&] { converter = std::make_unique<emu::CConverterEmuServer>(options); });
    return converter;
}

// Every card writes the counter and the last transfer: were any settings change taken for a
// change of "search-ip", each card would start a converter scan at once, skipping the pause.
TEST_F(MainWindowTest, OnlyAChangeOfSearchIpStartsAConverterScan)
{
    CNetnsLab lab;
    std::string why;
    if (!lab.Create(why))
        GTEST_SKIP() << why;
    const std::unique_ptr<emu::CConverterEmuServer> converter = ConverterOnAPeer(lab, why);
    ASSERT_TRUE(converter) << why;
    // Heard, not answered: the window has nothing to identify, only probes are counted.
    ASSERT_EQ(converter->Execute("silent on").rfind("ok", 0), 0u);
    converter->Start();

    StartEmu();
    m_settings->set_string("method", "clipboard");
    m_settings->set_boolean("search-ip", true);
    // The window's workers start once its first frame is drawn and stay in the namespace this
    // thread was in then: the reader connecting shows they have started.
    bool connected = false;
    lab.Host().RunOnThisThread([&] {
        OpenWindow();
        connected = WaitForKey("<Reader connected");
    });
    ASSERT_TRUE(connected) << m_window->GetLastTransferView().key;
    UseFormat("%X", "b0");
    ASSERT_TRUE(converter->WaitForProbes(1, 5000)) << "the scan a window starts with";
    const auto first = converter->Probes().front().time;
    // The scan listens 1.5 s for answers, then pauses 5 s before the next one.
    RunUntil([] { return false; }, 2s);
    const std::size_t before = converter->Probes().size();

    Place("Em-Marine 00000000AB");
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().transferred == "AB"; }))
        << m_window->GetLastTransferView().key;
    EXPECT_TRUE(RunUntil([&] { return m_settings->get_uint("transferred") == 1u; }));
    m_settings->set_uint("kb-press-delay", 7);
    m_settings->set_boolean("show-favorites", false);
    RunUntil([&] { return std::chrono::steady_clock::now() > first + 5s; }, 5s);
    EXPECT_EQ(converter->Probes().size(), before) << "a scan started before the pause was over";

    m_settings->set_boolean("search-ip", false);
    RunUntil([] { return false; }, 200ms);
    const std::size_t off = converter->Probes().size();
    m_settings->set_boolean("search-ip", true);
    const auto on = std::chrono::steady_clock::now();
    RunUntil([&] { return converter->Probes().size() > off; }, 5s);
    ASSERT_GT(converter->Probes().size(), off) << "switching the scan on starts one";
    EXPECT_LT(converter->Probes().back().time - on, 1s) << "switching the scan on starts one at once";
    CloseWindow();
    converter->Stop();
}

// A converter line found on the network must not close a server reader chosen by hand, which
// discovery never lists (loopback is not probed).
TEST_F(MainWindowTest, DiscoveryNeverClosesAServerChosenByHand)
{
    CNetnsLab lab;
    std::string why;
    if (!lab.Create(why))
        GTEST_SKIP() << why;
    const std::unique_ptr<emu::CConverterEmuServer> converter = ConverterOnAPeer(lab, why);
    ASSERT_TRUE(converter) << why;
    converter->Start();

    m_settings->set_string("method", "clipboard");
    m_settings->set_boolean("search-ip", true);
    // The reader's 127.0.0.1 is the loopback of the namespace the window's workers start in.
    bool connected = false;
    lab.Host().RunOnThisThread([&] {
        StartEmu("Q-7 RD_ALL", true);
        OpenWindow();
        connected = WaitForKey("<Reader connected");
    });
    ASSERT_TRUE(connected) << m_window->GetLastTransferView().key;
    UseFormat("%X", "b0");
    // Auto, the converter's free line once identified, Custom...
    ASSERT_TRUE(RunUntil([&] { return m_window->GetPortView().items.size() == 3; }, 10s));
    // Past the next scan too.
    RunUntil([] { return false; }, 7s);
    EXPECT_EQ(m_window->GetLastTransferView().key.find("<Reader disconnected"), std::string::npos)
        << m_window->GetLastTransferView().key;
    Place("Em-Marine 00000000AB");
    EXPECT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().transferred == "AB"; }))
        << m_window->GetLastTransferView().key;
    CloseWindow();
    converter->Stop();
}

} // namespace
