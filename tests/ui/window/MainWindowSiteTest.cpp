// What an administrator gives every desk: the site's formats for a new profile, and a library the
// operator cannot change.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "MainWindowFixture.h"
#include "format/CPresetFormats.h"

namespace {

class MainWindowSiteTest : public MainWindowTest {
protected:
    std::string WriteSite(const std::string& text)
    {
        const std::string path = m_dir.Path("site-formats.csv");
        std::ofstream(path) << text;
        m_settings->set_string("site-formats-file", path);
        return path;
    }

    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < g_Db->GetFormatCount(); ++i)
            titles.push_back(g_Db->GetFormat(i)->GetTitle().raw());
        return titles;
    }

    bool Enabled(const char* action) const
    {
        return m_window->GetFormatsPage().GetActions()->lookup_action(action)->get_enabled();
    }
};

constexpr const char* kSite = "title,pattern,parameters,choice\n"
                              "Site door,%u,b0,\n"
                              "Site desk,%.5u,w01,+\n";

TEST_F(MainWindowSiteTest, ANewProfileStartsWithTheSitesFormatsAndItsChoice)
{
    const std::string site = WriteSite(kSite);
    OpenWindow();
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Site door", "Site desk"}));
    const auto chosen = g_Db->GetFormat(g_Db->FindFormatByTitle("Site desk"));
    EXPECT_EQ(g_AppSet->GetFormatId(), chosen->GetId());
    EXPECT_EQ(m_window->GetFormatsPage().GetSelectedFormatId(), chosen->GetId());
    EXPECT_EQ(m_window->GetMessageBox(), nullptr);
    CloseWindow();

    // A profile that exists keeps its library: the site's file seeds, it does not overwrite.
    std::ofstream(site, std::ios::app) << "Site later,%x,b0,\n";
    OpenWindow();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Site door", "Site desk"}));
}

TEST_F(MainWindowSiteTest, ASiteFileThatCannotBeUsedLeavesThePresetsAndSaysWhy)
{
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"not a formats file", "just,some,columns\n1,2,3\n"},
        {"no row can be stored", "title,pattern,parameters\n,%u,b0\nNo pattern,,b0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir.Dir() / "keyslate" / "keyslate.db");
        const std::string site = WriteSite(c.text);
        OpenWindow();
        EXPECT_EQ(g_Db->GetFormatCount(), static_cast<int>(CPresetFormats::get_formats().size()));
        ASSERT_TRUE(RunUntil([&] { return m_window->GetMessageBox() != nullptr; }));
        const std::string text = m_window->GetMessageBox()->property_text().get_value();
        EXPECT_NE(text.find(site), std::string::npos) << text;
        EXPECT_NE(text.find("preset formats are used"), std::string::npos) << text;
        m_window->GetMessageBox()->response(Gtk::ResponseType::OK);
        CloseWindow();
    }
}

TEST_F(MainWindowSiteTest, AReadOnlyLibraryRefusesChangesAndSaysWhy)
{
    WriteSite(kSite);
    m_settings->set_boolean("formats-read-only", true);
    OpenWindow();
    CFormatsPage& page = m_window->GetFormatsPage();
    for (const char* action : {"add", "change", "delete", "importcsv", "importpresets"})
        EXPECT_FALSE(Enabled(action)) << action;
    for (const char* action : {"exportcsv", "entrykey"})
        EXPECT_TRUE(Enabled(action)) << action;
    EXPECT_TRUE(dialogtest::Find<Gtk::Label>(page, "read-only-note").get_visible());

    // What reaches the page without its actions: a key, a double click, a file dropped in.
    page.GetSelection()->select_item(0, true);
    page.on_format_key_pressed(GDK_KEY_Delete, 0, Gdk::ModifierType{});
    g_signal_emit_by_name(page.GetColumnView().gobj(), "activate", 0u);
    const std::string other = m_dir.Path("other.csv");
    std::ofstream(other) << "title,pattern\nMine,%u\n";
    EXPECT_FALSE(page.ImportFormatsFrom(other));
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Site door", "Site desk"}));
    EXPECT_EQ(page.GetFormatDialog(), nullptr);
    EXPECT_EQ(page.GetMessageDialog(), nullptr) << "no delete was offered";

    // Lifted by the administrator while the window is open: the library is the operator's again.
    m_settings->set_boolean("formats-read-only", false);
    ASSERT_TRUE(RunUntil([&] { return Enabled("add"); }));
    EXPECT_TRUE(Enabled("delete"));
    EXPECT_FALSE(dialogtest::Find<Gtk::Label>(page, "read-only-note").get_visible());
}

} // namespace
