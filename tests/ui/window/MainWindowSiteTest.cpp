// What an administrator gives every desk: the site's formats for a new profile, and a library the
// operator cannot change.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "MainWindowFixture.h"
#include "format/CPresetFormats.h"

namespace {

// Fixture for the site-formats tests: WriteSite belongs before OpenWindow, and the other helpers
// read the database and the Formats page after it.
class MainWindowSiteTest : public MainWindowTest {
protected:
    // Writes text as the site file in the test directory and points the site-formats-file setting
    // at it; the path is returned so a test can append to the file or look for it in a message.
    std::string WriteSite(const std::string& text)
    {
        const std::string path = m_dir.Path("site-formats.csv");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the setting names it.
        std::ofstream(path) << text;
        m_settings->set_string("site-formats-file", path);
        return path;
    }

    // Titles of every format in the database in index order, so a comparison checks both which
    // formats there are and their order.
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < g_Db->GetFormatCount(); ++i)
            titles.push_back(g_Db->GetFormat(i)->GetTitle().raw());
        return titles;
    }

    // The button of the page's toolbar that activates `action`, or null.
    static Gtk::Widget* ButtonOf(Gtk::Widget& root, const std::string& action)
    {
        // Depth-first search through first children and siblings: the root is checked before its
        // children, and the first button whose action name equals action is returned.
        if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && button->get_action_name().raw() == action)
            return button;
        for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
            if (Gtk::Widget* found = ButtonOf(*child, action))
                return found;
        return nullptr;
    }

    // Reads the enabled state of a named action in the Formats page's action group; the lookup
    // result is used without a check, so the name must exist there.
    bool Enabled(const char* action) const
    {
        return m_window->GetFormatsPage().GetActions()->lookup_action(action)->get_enabled();
    }
};

// Two site rows; the plus in the choice column of Site desk marks the format the test expects to
// be chosen for a new profile.
constexpr const char* kSite = "title,pattern,parameters,choice\n"
                              "Site door,%u,b0,\n"
                              "Site desk,%.5u,w01,+\n";

TEST_F(MainWindowSiteTest, ANewProfileStartsWithTheSitesFormatsAndItsChoice)
{
    const std::string site = WriteSite(kSite);
    OpenWindow();
    // Only the site's rows, in file order: no presets are added beside them.
    ASSERT_EQ(Titles(), (std::vector<std::string>{"Site door", "Site desk"}));
    const auto chosen = g_Db->GetFormat(g_Db->FindFormatByTitle("Site desk"));
    EXPECT_EQ(g_AppSet->GetFormatId(), chosen->GetId());
    EXPECT_EQ(m_window->GetFormatsPage().GetSelectedFormatId(), chosen->GetId());
    // No message box means the file was taken without complaint.
    EXPECT_EQ(m_window->GetMessageBox(), nullptr);
    CloseWindow();

    // A profile that exists keeps its library: the site's file seeds, it does not overwrite.
    std::ofstream(site, std::ios::app) << "Site later,%x,b0,\n";
    // Reopened with a third row appended to the file: the library must still hold only the first
    // two titles.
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
        // Deleting the database makes each case a fresh profile, so the site file is read again
        // instead of the previous case's library being kept.
        std::filesystem::remove(m_dir.Dir() / "keyslate" / "keyslate.db");
        const std::string site = WriteSite(c.text);
        OpenWindow();
        // Neither a header without the expected columns nor rows missing a title or a pattern may
        // leave anything but the presets.
        EXPECT_EQ(g_Db->GetFormatCount(), static_cast<int>(CPresetFormats::get_formats().size()));
        // Waited for rather than read at once, since the box may appear only after the window has
        // opened.
        ASSERT_TRUE(RunUntil([&] { return m_window->GetMessageBox() != nullptr; }));
        const std::string text = m_window->GetMessageBox()->property_text().get_value();
        EXPECT_NE(text.find(site), std::string::npos) << text;
        EXPECT_NE(text.find("preset formats are used"), std::string::npos) << text;
        // Answering closes the box, so the next case starts with none open.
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
    // The toolbar's buttons dim with their actions.
    for (const char* action : {"popup.add", "popup.change", "popup.delete"}) {
        Gtk::Widget* button = ButtonOf(page, action);
        ASSERT_NE(button, nullptr) << action;
        EXPECT_FALSE(button->is_sensitive()) << action;
    }

    // What reaches the page without its actions: a key, a double click, a file dropped in.
    page.GetSelection()->select_item(0, true);
    // Delete pressed on a selected row, then activation of the first row and a direct import; each
    // must change nothing and open no dialog.
    page.on_format_key_pressed(GDK_KEY_Delete, 0, Gdk::ModifierType{});
    g_signal_emit_by_name(page.GetColumnView().gobj(), "activate", 0u);
    const std::string other = m_dir.Path("other.csv");
    std::ofstream(other) << "title,pattern\nMine,%u\n";
    EXPECT_FALSE(page.ImportFormatsFrom(other));
    // Gives the main loop time to show any dialog it would open later, before the checks below
    // rule one out.
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Site door", "Site desk"}));
    EXPECT_EQ(page.GetFormatDialog(), nullptr);
    EXPECT_EQ(page.GetMessageDialog(), nullptr) << "no delete was offered";
    // Only when the variable names an output path: the Formats page is shown, drawn for half a
    // second, and the whole screen is captured with the import command into a file beside that
    // path.
    if (const char* out = std::getenv("KEYSLATE_SCREENSHOT")) {
        m_window->ShowPage(1);
        RunUntil([] { return false; }, std::chrono::milliseconds(500));
        const std::string shot = std::filesystem::path(out).replace_filename("keyslate-formats-read-only.png").string();
        // The command runs on another thread while the main loop keeps drawing; the wait is capped
        // at 30 s and the exit status must be zero.
        auto done = std::async(std::launch::async, [&] { return std::system(("import -window root " + shot).c_str()); });
        RunUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                 std::chrono::seconds(30));
        EXPECT_EQ(done.get(), 0);
    }

    // Lifted by the administrator while the window is open: the library is the operator's again.
    m_settings->set_boolean("formats-read-only", false);
    // Waited for, since the setting reaches the page only through the main loop.
    ASSERT_TRUE(RunUntil([&] { return Enabled("add"); }));
    EXPECT_TRUE(Enabled("delete"));
    EXPECT_FALSE(dialogtest::Find<Gtk::Label>(page, "read-only-note").get_visible());
}

} // namespace
