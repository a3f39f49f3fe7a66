// The "Formats" page of the main window, driven through its actions, rows and dialogs.
#include <fstream>
#include <functional>
#include <initializer_list>
#include <vector>

#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/textview.h>

#include "DialogTestSupport.h"
#include "MainWindowFixture.h"
#include "format/CPresetFormats.h"
#include "ui/widgets/CStarView.h"

namespace {

using dialogtest::Click;
using dialogtest::Find;
using dialogtest::FindNamed;
using dialogtest::MessageText;
using dialogtest::RunFor;

// Plain copy of one stored format's fields, so that a test can compare everything the database
// holds in one expectation. Fields left out of a brace list stay empty, and favorites stays false.
struct SFormat {
    std::string title{}, pattern{}, params{}, description{};
    bool favorites = false;

    // The defaulted comparison is member by member: two values are equal only when title, pattern,
    // params, description and favorites all match.
    bool operator==(const SFormat&) const = default;
};

// Lets gtest print SFormat values in failure messages. It sits in the same anonymous namespace as
// SFormat, so argument-dependent lookup finds it. The " | " separators keep an empty field visible
// as a gap.
std::ostream& operator<<(std::ostream& out, const SFormat& f)
{
    return out << "{" << f.title << " | " << f.pattern << " | " << f.params << " | " << f.description << " | "
               << f.favorites << "}";
}

// Builds a card number from the bytes in the order given: each byte is stored at the current
// length, and then the length grows by one, so five bytes give length 5 with the first byte at
// index 0. The tests' expectations treat index 0 as the lowest byte. For example, 0x01,0,0,0,0
// shows as "000,00001" under "%.3u,%.5u" with "b2 w01".
CardUID Uid(std::initializer_list<uint8_t> bytes)
{
    CardUID uid;
    for (uint8_t b : bytes)
        uid.bytes[uid.length++] = b;
    return uid;
}

// Visits root first and then every descendant, depth first, with siblings in their order. The
// visitor cannot stop the walk, so a caller that wants only the first match keeps its own flag, as
// Row does.
template <class F>
void ForEachWidget(Gtk::Widget& root, const F& visit)
{
    visit(root);
    for (Gtk::Widget* child = root.get_first_child(); child != nullptr; child = child->get_next_sibling())
        ForEachWidget(*child, visit);
}

// Fixture for the Formats page, built on the main-window fixture. Each test opens the window
// itself, most through OpenWith, and reaches the page only through the window, so Page is valid
// only while m_window exists.
class FormatsPageTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that m_settings exists. The sizes are written before any
        // test opens the window.
        MainWindowTest::SetUp();
        // Room for every row of the small lists used here, so that each has its widgets.
        m_settings->set_int("mainwnd-width", 900);
        m_settings->set_int("mainwnd-height", 700);
    }

    void TearDown() override
    {
        // Dialogs the page still holds are hidden before the base teardown. m_window is checked
        // first because a test may end, or fail, before it opens the window.
        if (m_window && Page().GetFormatDialog())
            Page().GetFormatDialog()->set_visible(false);
        if (m_window && Page().GetKeyDialog())
            Page().GetKeyDialog()->set_visible(false);
        MainWindowTest::TearDown();
    }

    CFormatsPage& Page() { return m_window->GetFormatsPage(); }

    // The window on its "Formats" page, with exactly these formats stored.
    void OpenWith(std::initializer_list<SFormat> formats)
    {
        OpenWindow();
        // The page's notebook tab is made current before any format is stored. That way the list
        // is on screen while it fills and its rows get widgets.
        auto* notebook = dynamic_cast<Gtk::Notebook*>(Page().get_ancestor(GTK_TYPE_NOTEBOOK));
        ASSERT_NE(notebook, nullptr);
        notebook->set_current_page(notebook->page_num(Page()));
        // Starts from an empty database, so the list holds exactly the given formats, in the given
        // order.
        g_Db->ClearFormats();
        for (const auto& f : formats)
            g_Db->AddFormat(f.title, f.description, f.pattern, f.params, f.favorites);
        // Waits only for the first format's row to have widgets. With an empty list the predicate
        // holds at once, because there is nothing to wait for.
        ASSERT_TRUE(RunUntil([&] { return formats.size() == 0 || Row(formats.begin()->title) != nullptr; }));
    }

    // Reads the database in its own index order, not the list's order, so sorting, searching or
    // filtering the view never changes this result.
    static std::vector<SFormat> Stored()
    {
        std::vector<SFormat> list;
        for (int i = 0; i < g_Db->GetFormatCount(); ++i) {
            const auto f = g_Db->GetFormat(i);
            list.push_back({f->GetTitle(), f->GetPattern(), f->GetParams(), f->GetDescription(), f->GetFavorites()});
        }
        return list;
    }

    static int64_t IdOf(const std::string& title)
    {
        const int index = g_Db->FindFormatByTitle(title);
        // Returns -1 when FindFormatByTitle returns a negative index. Otherwise it returns the
        // stored id of the format at that index, which is what "format-id" and GetSelectedFormatId
        // are compared with.
        return index < 0 ? -1 : g_Db->GetFormat(index)->GetId();
    }

    // The titles the list shows, in its order.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> titles;
        // The selection model wraps the list as shown, after filtering, searching and sorting. So
        // this gives what the operator sees, not what is stored. Each item is cast to CFmt to read
        // its title.
        const auto& model = Page().GetSelection();
        for (guint i = 0; i < model->get_n_items(); ++i)
            titles.push_back(std::dynamic_pointer_cast<CFmt>(model->get_object(i))->GetTitle());
        return titles;
    }

    void Select(std::initializer_list<const char*> titles)
    {
        const auto& model = Page().GetSelection();
        // The selection is cleared first, so afterwards exactly the given titles are selected. An
        // empty list leaves nothing selected.
        model->unselect_all();
        const auto shown = Shown();
        for (const char* title : titles) {
            // Titles are looked up among the shown rows. A title hidden by a search or filter
            // fails this assertion instead of selecting a wrong position.
            const auto at = std::find(shown.begin(), shown.end(), title);
            ASSERT_NE(at, shown.end()) << title;
            // Passing false to select_item keeps the items selected for the earlier titles of this
            // loop.
            model->select_item(static_cast<guint>(at - shown.begin()), false);
        }
    }

    // The row of the list that shows `title`, or null while it has no widgets.
    Gtk::Widget* Row(const std::string& title)
    {
        // Searches the column view's whole widget tree for a label named "title" that is mapped
        // and shows exactly `title`. The first one found wins.
        Gtk::Widget* row = nullptr;
        ForEachWidget(Page().GetColumnView(), [&](Gtk::Widget& widget) {
            auto* label = dynamic_cast<Gtk::Label*>(&widget);
            // Unmapped labels are skipped, so a label whose row is not on screen does not count.
            // The row is the label's grandparent, the widget in which Cell then finds the row's
            // other named cells.
            if (row == nullptr && label != nullptr && label->get_name() == "title" && label->get_mapped() &&
                label->get_text().raw() == title)
                row = label->get_parent()->get_parent();
        });
        return row;
    }

    template <class T>
    T& Cell(const std::string& title, const char* name)
    {
        // A missing row becomes an exception naming the title, which gtest reports as a failure of
        // the test instead of dereferencing null.
        Gtk::Widget* row = Row(title);
        if (row == nullptr)
            throw std::runtime_error("no row shows \"" + title + "\"");
        return Find<T>(*row, name);
    }

    Glib::ustring LastKey(const std::string& title) { return Cell<Gtk::Label>(title, "lastkey").get_text(); }

    // Page actions are in the window's "popup" group, so callers pass bare names: "add" becomes
    // "popup.add". The result is whether activate_action found the action, not whether it did
    // anything.
    bool Activate(const std::string& action) { return m_window->activate_action("popup." + action); }

    bool ActionState(const char* action)
    {
        bool state = false;
        // Reads the boolean state of a stateful action from the page's own action group. The
        // column, filter and show actions are toggles, and their state is what the tests check
        // against the view and the settings.
        Page().GetActions()->lookup_action(action)->get_state(state);
        return state;
    }

    Gtk::MessageDialog* Message() { return Page().GetMessageDialog(); }

    // The label of the message box's button for `response`, or empty when it has none.
    std::string ButtonLabel(int response)
    {
        // The button is looked up by its response id. With no message box, or no button for that
        // response, the result is an empty string, which tests use to show that a response has no
        // button.
        auto* button = Message() ? dynamic_cast<Gtk::Button*>(Message()->get_widget_for_response(response)) : nullptr;
        return button ? button->get_label().raw() : std::string();
    }

    // Answers the message box shown with OK, after checking its text.
    void Acknowledge(const std::string& text)
    {
        // The text is compared first. The OK response is sent only when a box exists.
        EXPECT_EQ(MessageText(Message()), text);
        if (Message())
            Message()->response(Gtk::ResponseType::OK);
    }

    // Tests compare this label's visibility with whether the shown list is empty.
    bool NoMatchShown() { return Find<Gtk::Label>(Page(), "no-match").get_visible(); }

    // Answers the format dialog with OK and waits until the page has let it go.
    void OkFormatDialog()
    {
        // After the click, the page must already have dropped its dialog, with no extra main-loop
        // turn in between.
        ASSERT_NE(Page().GetFormatDialog(), nullptr);
        Click(Find<Gtk::Button>(*Page().GetFormatDialog(), "ok"));
        ASSERT_EQ(Page().GetFormatDialog(), nullptr) << "still open";
    }

    void Search(const char* text)
    {
        Page().GetSearchEntry()->set_text(text);
        // The entry reports a search after a short pause: wait for the filter to take it.
        RunUntil([] { return false; }, 400ms);
    }
};

// Uses the emulated reader with the clipboard as the transfer method. Each placed card is sent
// through the chosen format and also fills every row's last key.
TEST_F(FormatsPageTest, ChoiceColumnChoosesTheFormatCardsAreTransferredWith)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWith({{"dec", "%.3u,%.5u", "b2 w01"}, {"hex", "%.2X-%.2X", "b1 b0"}});
    // Waits until the reader reports it is connected, so the first placed card is read.
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    EXPECT_FALSE(Cell<Gtk::CheckButton>("dec", "choice").get_active());

    // Checking a row's choice stores that format's id in "format-id" and in the page. The choice
    // column acts like a radio group, so the other row stays off.
    Cell<Gtk::CheckButton>("dec", "choice").set_active(true);
    EXPECT_EQ(m_settings->get_int64("format-id"), IdOf("dec"));
    EXPECT_EQ(Page().GetSelectedFormatId(), IdOf("dec"));
    EXPECT_FALSE(Cell<Gtk::CheckButton>("hex", "choice").get_active());
    // Trace of this card: the expected texts put the number's last byte at b0. So b0 is 0x39, b1
    // is 0x30 and b2 is 0x7B. "%.3u,%.5u" with "b2 w01" gives 123 and 0x3039 = 12345, and the hex
    // row's "%.2X-%.2X" with "b1 b0" gives "30-39".
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "123,12345");
    // The new last card reaches every row's "Last key".
    EXPECT_TRUE(RunUntil([&] { return LastKey("hex") == "30-39"; })) << LastKey("hex");
    EXPECT_EQ(LastKey("dec"), "123,12345");

    // Clicking the chosen format again does not leave the transfer without a format.
    Cell<Gtk::CheckButton>("dec", "choice").set_active(false);
    EXPECT_TRUE(Cell<Gtk::CheckButton>("dec", "choice").get_active());
    EXPECT_EQ(m_settings->get_int64("format-id"), IdOf("dec"));

    Cell<Gtk::CheckButton>("hex", "choice").set_active(true);
    EXPECT_FALSE(Cell<Gtk::CheckButton>("dec", "choice").get_active());
    EXPECT_EQ(m_settings->get_int64("format-id"), IdOf("hex"));
    // rfind with position 0 tests that the emulator's answer to "remove" starts with "ok". A full
    // second of main loop then passes before the next card is placed.
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    RunUntil([] { return false; }, 1000ms);
    // Trace of this card: under hex, b1 0x0A and b0 0x0B give "0A-0B", which also reaches the
    // clipboard. Under dec, b2 is 0 ("000") and w01 is 0x0A0B = 2571, padded to "02571".
    Place("Em-Marine 0000000A0B");
    ASSERT_TRUE(WaitForKey("Em-Marine [0000000A0B]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "0A-0B");
    EXPECT_EQ(ReadClipboardWithXclip(), "0A-0B");
    EXPECT_TRUE(RunUntil([&] { return LastKey("dec") == "000,02571"; })) << LastKey("dec");
}

TEST_F(FormatsPageTest, PageSettingsSurviveARestart)
{
    // Before closing, the test sets "b" as chosen, turns the N and pattern columns off and turns
    // the filter on. After reopening, each of these must come back from the settings.
    OpenWith({{"a", "%u", "b0"}, {"b", "%u", "b1"}});
    Cell<Gtk::CheckButton>("b", "choice").set_active(true);
    ASSERT_TRUE(Activate("fmt_pattern_visible"));
    ASSERT_TRUE(Activate("fmt_n_visible"));
    ASSERT_TRUE(Activate("filter_enabled"));
    CloseWindow();

    OpenWindow();
    // Both arrays follow the order of the column enum as the casts below use it: favourite, N,
    // choice, title, last key, pattern, parameters. The two true entries, at 1 and 5, are N and
    // pattern.
    const bool hidden[CFormatsPage::COLUMN_COUNT] = {false, true, false, false, false, true, false};
    const char* const actions[CFormatsPage::COLUMN_COUNT] = {
        "fmt_favorite_visible", "fmt_n_visible",       "fmt_choice_visible",    "fmt_title_visible",
        "fmt_lastkey_visible",  "fmt_pattern_visible", "fmt_parameters_visible"};
    for (std::size_t i = 0; i < CFormatsPage::COLUMN_COUNT; ++i) {
        SCOPED_TRACE(actions[i]);
        // The cast relies on the column values running from 0 to COLUMN_COUNT - 1. Each column's
        // visibility must agree with its action's state.
        EXPECT_EQ(Page().GetColumn(static_cast<CFormatsPage::EColumn>(i))->get_visible(), !hidden[i]);
        EXPECT_EQ(ActionState(actions[i]), !hidden[i]);
    }
    EXPECT_TRUE(ActionState("filter_enabled"));
    EXPECT_EQ(Page().GetSelectedFormatId(), IdOf("b"));
    // Favourites only, and neither format is one.
    EXPECT_TRUE(Shown().empty());
}

// Each column action toggles its column. Its first activation hides the column and stores false
// under its key, and its second shows the column again and stores true.
TEST_F(FormatsPageTest, ColumnActionsHideAndShowTheirColumnsAndStoreIt)
{
    const struct {
        CFormatsPage::EColumn column;
        const char* action;
        const char* key;
    } cases[] = {
        {CFormatsPage::COLUMN_FAVORITE, "fmt_favorite_visible", "fmt-favorite-visible"},
        {CFormatsPage::COLUMN_N, "fmt_n_visible", "fmt-n-visible"},
        {CFormatsPage::COLUMN_CHOICE, "fmt_choice_visible", "fmt-choice-visible"},
        {CFormatsPage::COLUMN_TITLE, "fmt_title_visible", "fmt-title-visible"},
        {CFormatsPage::COLUMN_LASTKEY, "fmt_lastkey_visible", "fmt-lastkey-visible"},
        {CFormatsPage::COLUMN_PATTERN, "fmt_pattern_visible", "fmt-pattern-visible"},
        {CFormatsPage::COLUMN_PARAMS, "fmt_parameters_visible", "fmt-parameters-visible"},
    };
    // An empty list is enough, since the columns exist without rows.
    OpenWith({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        for (bool visible : {false, true}) {
            ASSERT_TRUE(Activate(c.action));
            EXPECT_EQ(Page().GetColumn(c.column)->get_visible(), visible);
            EXPECT_EQ(ActionState(c.action), visible);
            EXPECT_EQ(m_settings->get_boolean(c.key), visible);
            // Every other column must stay visible at each step. This holds across cases because
            // each case ends with its own column shown again.
            for (const auto& other : cases) {
                if (other.column != c.column) {
                    EXPECT_TRUE(Page().GetColumn(other.column)->get_visible()) << other.action;
                }
            }
        }
    }
}

TEST_F(FormatsPageTest, AddAndEditThroughTheFormatDialog)
{
    // Three formats with distinct descriptions, so that the edits below can show which fields a
    // change touches and which it keeps.
    OpenWith({{"a", "%u", "b0", "da"}, {"b", "%X", "b0", "db"}, {"c", "%o", "b0", "dc"}});

    ASSERT_TRUE(Activate("add"));
    ASSERT_NE(Page().GetFormatDialog(), nullptr);
    EXPECT_TRUE(Page().GetFormatDialog()->IsAdd());
    Find<Gtk::Entry>(*Page().GetFormatDialog(), "title").set_text("new");
    Find<Gtk::Entry>(*Page().GetFormatDialog(), "pattern").set_text("%.3u");
    // The parameters are edited in a multi-line text view, not an entry.
    Find<Gtk::TextView>(*Page().GetFormatDialog(), "params").get_buffer()->set_text("b2");
    OkFormatDialog();
    // A new format goes to the end of the stored order. Its description was left empty and it is
    // no favourite.
    EXPECT_EQ(Stored().back(), (SFormat{"new", "%.3u", "b2", "", false}));
    EXPECT_TRUE(RunUntil([&] { return Row("new") != nullptr; })) << "the list follows the database";

    // Nothing selected: nothing to edit.
    Page().GetSelection()->unselect_all();
    // With nothing selected, "change" is still found and activated, but it opens no dialog.
    ASSERT_TRUE(Activate("change"));
    EXPECT_EQ(Page().GetFormatDialog(), nullptr);

    Select({"b"});
    ASSERT_TRUE(Activate("change"));
    ASSERT_NE(Page().GetFormatDialog(), nullptr);
    // GetCount is the number of formats the dialog edits at once.
    EXPECT_EQ(Page().GetFormatDialog()->GetCount(), 1);
    EXPECT_EQ(Find<Gtk::Entry>(*Page().GetFormatDialog(), "title").get_text(), "b");
    Find<Gtk::Entry>(*Page().GetFormatDialog(), "pattern").set_text("%.4X");
    OkFormatDialog();
    // "b" keeps index 1. Only its pattern changed, and the other fields keep what was stored.
    EXPECT_EQ(Stored()[1], (SFormat{"b", "%.4X", "b0", "db", false}));
    EXPECT_TRUE(RunUntil([&] { return Cell<Gtk::Label>("b", "pattern").get_text() == "%.4X"; }));

    Select({"a", "c"});
    ASSERT_TRUE(Activate("change"));
    ASSERT_NE(Page().GetFormatDialog(), nullptr);
    EXPECT_EQ(Page().GetFormatDialog()->GetCount(), 2);
    // When several formats are edited, only fields whose check is on are applied. Here only the
    // description is shared, so each format keeps its own title, pattern and parameters.
    Find<Gtk::CheckButton>(*Page().GetFormatDialog(), "description-check").set_active(true);
    Find<Gtk::Entry>(*Page().GetFormatDialog(), "description").set_text("shared");
    OkFormatDialog();
    // "new" stays last and untouched, since it was not selected.
    const std::vector<SFormat> expected = {{"a", "%u", "b0", "shared"},
                                           {"b", "%.4X", "b0", "db"},
                                           {"c", "%o", "b0", "shared"},
                                           {"new", "%.3u", "b2", ""}};
    EXPECT_EQ(Stored(), expected);
}

TEST_F(FormatsPageTest, ActivatingARowEditsTheSelection)
{
    OpenWith({{"a", "%u", "b0"}, {"b", "%X", "b0"}});
    Select({"b"});
    // Emits the column view's "activate" signal with a row position, as a row activation would.
    // Position 1 is "b", which is also the selection.
    g_signal_emit_by_name(Page().GetColumnView().gobj(), "activate", 1u);
    ASSERT_NE(Page().GetFormatDialog(), nullptr);
    EXPECT_EQ(Find<Gtk::Entry>(*Page().GetFormatDialog(), "title").get_text(), "b");
    // A second activation while it is open brings the same dialog forward.
    CFormatDialog* open = Page().GetFormatDialog();
    // The second activation names position 0, "a", yet the page brings forward the dialog it
    // already has instead of making another.
    g_signal_emit_by_name(Page().GetColumnView().gobj(), "activate", 0u);
    EXPECT_EQ(Page().GetFormatDialog(), open);
}

TEST_F(FormatsPageTest, DeleteAsksFirstAndDeletesTheSelectionOnOk)
{
    // Each case gives the titles to select, the response to give, the expected question text and
    // the titles left afterwards.
    const struct {
        const char* name;
        std::initializer_list<const char*> selected;
        int response;
        const char* question; // null: no question asked
        std::vector<std::string> left;
    } cases[] = {
        {"two confirmed", {"a", "c"}, Gtk::ResponseType::OK, "Delete 2 formats?\n\u2022 a\n\u2022 c", {"b", "d"}},
        {"one confirmed", {"d"}, Gtk::ResponseType::OK, "Delete the format \"d\"?", {"a", "b", "c"}},
        {"cancelled", {"a", "b"}, Gtk::ResponseType::CANCEL, "Delete 2 formats?\n\u2022 a\n\u2022 b",
         {"a", "b", "c", "d"}},
        {"window closed", {"b"}, Gtk::ResponseType::DELETE_EVENT, "Delete the format \"b\"?", {"a", "b", "c", "d"}},
        {"nothing selected", {}, 0, nullptr, {"a", "b", "c", "d"}},
    };
    // All cases share one window. The database is refilled with a, b, c and d before each case, so
    // every case starts alike.
    OpenWith({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Db->ClearFormats();
        for (const char* title : {"a", "b", "c", "d"})
            g_Db->AddFormat(title, "", "%u", "b0", false);
        Select(c.selected);
        ASSERT_TRUE(Activate("delete"));
        if (c.question == nullptr) {
            EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        } else {
            ASSERT_NE(Message(), nullptr);
            // One format is named in quotes. Several are counted, followed by one bullet line per
            // title in list order.
            EXPECT_EQ(MessageText(Message()), c.question);
            // The buttons say what they do; Return alone deletes nothing.
            EXPECT_EQ(ButtonLabel(Gtk::ResponseType::OK), "Delete");
            EXPECT_EQ(ButtonLabel(Gtk::ResponseType::CANCEL), "Cancel");
            EXPECT_EQ(ButtonLabel(Gtk::ResponseType::YES), "");
            // DELETE_EVENT stands for closing the box. Like Cancel, it leaves all four formats.
            Message()->response(c.response);
        }
        std::vector<std::string> titles;
        // Both the database and the shown list must hold the remaining titles, in order.
        for (const auto& f : Stored())
            titles.push_back(f.title);
        EXPECT_EQ(titles, c.left);
        EXPECT_EQ(Shown(), c.left);
    }
}

TEST_F(FormatsPageTest, KeysOfTheList)
{
    // Each case gives the key and modifiers, whether the handler reports the key as handled, which
    // dialog or question it should open, and whether focus should end on the search entry.
    const struct {
        const char* name;
        guint keyval;
        Gdk::ModifierType state;
        bool handled;
        const char* dialog; // "add", "edit" or null
        const char* question;
        bool searchFocused;
    } cases[] = {
        {"Ctrl+F", GDK_KEY_f, Gdk::ModifierType::CONTROL_MASK, true, nullptr, nullptr, true},
        {"Ctrl+Shift+F", GDK_KEY_F, Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK, false, nullptr,
         nullptr, false},
        {"Ctrl+Alt+F", GDK_KEY_f, Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK, false, nullptr,
         nullptr, false},
        {"F", GDK_KEY_f, Gdk::ModifierType(0), false, nullptr, nullptr, false},
        {"Return", GDK_KEY_Return, Gdk::ModifierType(0), true, "edit", nullptr, false},
        {"Insert", GDK_KEY_Insert, Gdk::ModifierType(0), true, "add", nullptr, false},
        {"Delete", GDK_KEY_Delete, Gdk::ModifierType(0), true, nullptr, "Delete the format \"b\"?", false},
    };
    // The page's key handler is called directly with a key value, key code 0 and a modifier state.
    // Its return value is compared with `handled`. Ctrl+F counts only without Shift or Alt, and a
    // plain F is passed on.
    OpenWith({{"a", "%u", "b0"}, {"b", "%X", "b0"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Focus goes back to the list before each case. Ctrl+F moves focus to the search entry,
        // and later cases check that it is not there.
        Page().GetColumnView().grab_focus();
        // "b" is selected each time, so Return edits "b" and Delete asks about "b".
        Select({"b"});
        EXPECT_EQ(Page().on_format_key_pressed(c.keyval, 0, c.state), c.handled);
        Gtk::Widget* focus = m_window->get_focus();
        // The search entry may give focus to a child widget, so a focused descendant of the entry
        // counts too.
        EXPECT_EQ(focus != nullptr && (focus == Page().GetSearchEntry() || focus->is_ancestor(*Page().GetSearchEntry())),
                  c.searchFocused);
        CFormatDialog* dialog = Page().GetFormatDialog();
        if (c.dialog == nullptr) {
            EXPECT_EQ(dialog, nullptr);
        } else {
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->IsAdd(), std::string(c.dialog) == "add");
            // An add dialog opens with an empty title, and an edit dialog opens with the selected
            // format's title.
            EXPECT_EQ(Find<Gtk::Entry>(*dialog, "title").get_text(), dialog->IsAdd() ? "" : "b");
            // Each dialog and question is cancelled so nothing carries into the next case. A count
            // of two stored formats shows that no key added or deleted anything.
            Click(Find<Gtk::Button>(*dialog, "cancel"));
        }
        if (c.question == nullptr) {
            EXPECT_EQ(Message(), nullptr);
        } else {
            EXPECT_EQ(MessageText(Message()), c.question);
            Message()->response(Gtk::ResponseType::CANCEL);
        }
        EXPECT_EQ(Stored().size(), 2u);
    }
}

TEST_F(FormatsPageTest, SecondaryClickOpensTheContextMenuThere)
{
    OpenWith({{"a", "%u", "b0"}});
    ASSERT_NE(Page().GetContextMenu(), nullptr);
    EXPECT_FALSE(Page().GetContextMenu()->get_visible());
    // A single press at x 40, y 30. The menu must point at a one-pixel-wide rectangle at that spot
    // and have no arrow.
    Page().on_popup_button_pressed(1, 40, 30);
    EXPECT_TRUE(RunUntil([&] { return Page().GetContextMenu()->get_mapped(); }));
    Gdk::Rectangle at;
    ASSERT_TRUE(Page().GetContextMenu()->get_pointing_to(at));
    EXPECT_EQ(at.get_x(), 40);
    EXPECT_EQ(at.get_y(), 30);
    EXPECT_EQ(at.get_width(), 1);
    EXPECT_FALSE(Page().GetContextMenu()->get_has_arrow());
    // The menu is popped down so it is not left mapped when the fixture tears down.
    Page().GetContextMenu()->popdown();
}

// The labels of the menu items bound to `action`, at any depth of the menu.
void MenuLabels(const Glib::RefPtr<Gio::MenuModel>& menu, const Glib::ustring& action, std::vector<std::string>& labels)
{
    // For each item, its label is collected when its action attribute equals `action`. Items
    // missing either attribute are skipped. Each item's section and submenu links are then
    // searched the same way, so items at any depth are found.
    for (int i = 0; i < menu->get_n_items(); ++i) {
        Glib::ustring target, label;
        const auto actionValue = menu->get_item_attribute(i, Gio::MenuModel::Attribute::ACTION, Glib::VARIANT_TYPE_STRING);
        const auto labelValue = menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
        if (actionValue && labelValue &&
            Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(actionValue).get() == action)
            labels.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(labelValue).get());
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU})
            if (const auto child = menu->get_item_link(i, link))
                MenuLabels(child, action, labels);
    }
}

// The menu and the format dialog name the hand-typed card the same way.
TEST_F(FormatsPageTest, TheKeyEntryHasOneNameInTheMenuAndTheDialog)
{
    OpenWith({{"a", "%u", "b0"}});
    std::vector<std::string> labels;
    // Menu models store full action names, so the group prefix "popup." is part of the name
    // searched for.
    MenuLabels(Page().GetContextMenu()->get_menu_model(), "popup.entrykey", labels);
    // Exactly one menu item is bound to the action, and it has the same text as the dialog's
    // button below.
    EXPECT_EQ(labels, std::vector<std::string>{"Enter key..."});
    ASSERT_TRUE(Activate("add"));
    ASSERT_NE(Page().GetFormatDialog(), nullptr);
    EXPECT_EQ(Find<Gtk::Button>(*Page().GetFormatDialog(), "entrykey").get_label(), "Enter key...");
}

// The toolbar's images are read when the page is first shown, not while the window starts on
// its Transfer page; shown, every button has its image.
TEST_F(FormatsPageTest, ToolbarImagesAreReadWhenThePageIsFirstShown)
{
    // OpenWindow alone leaves the window on a page other than this one, so the Formats page is not
    // mapped yet.
    OpenWindow();
    std::vector<Gtk::Image*> images;
    // A std::function lets the lambda call itself for each child.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
        // Only images whose direct parent is a button are collected. The page has four of them.
        if (auto* image = dynamic_cast<Gtk::Image*>(&widget); image && dynamic_cast<Gtk::Button*>(widget.get_parent()))
            images.push_back(image);
        for (Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling())
            collect(*child);
    };
    collect(Page());
    ASSERT_EQ(images.size(), 4u);
    // 200 ms of main loop pass first, so that a read that was only delayed would have happened by
    // now.
    RunFor(std::chrono::milliseconds(200));
    ASSERT_FALSE(Page().get_mapped());
    for (Gtk::Image* image : images)
        EXPECT_EQ(image->get_storage_type(), Gtk::Image::Type::EMPTY);

    auto* notebook = dynamic_cast<Gtk::Notebook*>(Page().get_ancestor(GTK_TYPE_NOTEBOOK));
    ASSERT_NE(notebook, nullptr);
    // Making the page's tab current maps the page, which is when its images must be read.
    notebook->set_current_page(notebook->page_num(Page()));
    ASSERT_TRUE(RunUntil([&] { return Page().get_mapped(); }));
    // A resource that cannot be read would show GTK's "image-missing" icon instead.
    for (Gtk::Image* image : images) {
        EXPECT_EQ(image->get_storage_type(), Gtk::Image::Type::PAINTABLE);
        EXPECT_NE(image->get_paintable(), nullptr);
    }
}

TEST_F(FormatsPageTest, StarTogglesTheFavouriteAndTheFilterShowsWhatItsSettingsAsk)
{
    OpenWith({{"fav", "%u", "b0"}, {"plain", "%u", "b1"}});
    // Emitting the star's clicked signal stands in for a click. The mark is stored in the
    // database, and the star redraws from it.
    Cell<CStarView>("fav", "star").signal_clicked().emit();
    EXPECT_TRUE(g_Db->GetFormat(g_Db->FindFormatByTitle("fav"))->GetFavorites());
    EXPECT_TRUE(Cell<CStarView>("fav", "star").GetChecked());
    EXPECT_FALSE(Cell<CStarView>("plain", "star").GetChecked());

    // Each case gives the filter switch, the show-favourites flag, the show-regular flag and the
    // titles shown. With the filter off, both formats are shown whatever the flags say. With it on
    // and both flags off, nothing is shown.
    const struct {
        bool filter, favorites, regular;
        std::vector<std::string> shown;
    } cases[] = {
        {false, true, false, {"fav", "plain"}}, {true, true, false, {"fav"}},
        {true, false, true, {"plain"}},         {true, true, true, {"fav", "plain"}},
        {true, false, false, {}},               {false, false, false, {"fav", "plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.filter << c.favorites << c.regular);
        // What the settings dialog or another part of the program does.
        g_AppSet->SetFilterEnabled(c.filter);
        g_AppSet->SetShowFavorites(c.favorites);
        g_AppSet->SetShowRegular(c.regular);
        // Setting changes reach the page only through NotifyObservers. The page then filters again
        // and updates its action states.
        g_AppSet->NotifyObservers();
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(ActionState("filter_enabled"), c.filter);
        EXPECT_EQ(ActionState("show_favorites"), c.favorites);
        EXPECT_EQ(ActionState("show_regular"), c.regular);
    }

    // The actions toggle the settings; switching the filter off keeps the two flags.
    ASSERT_TRUE(Activate("filter_enabled"));
    ASSERT_TRUE(Activate("show_favorites"));
    EXPECT_EQ(Shown(), std::vector<std::string>{"fav"});
    ASSERT_TRUE(Activate("filter_enabled"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"fav", "plain"}));
    EXPECT_FALSE(m_settings->get_boolean("filter-enabled"));
    EXPECT_TRUE(m_settings->get_boolean("show-favorites"));
    EXPECT_FALSE(m_settings->get_boolean("show-regular"));

    // A second click clears the mark in the database and on the star.
    Cell<CStarView>("fav", "star").signal_clicked().emit();
    EXPECT_FALSE(g_Db->GetFormat(g_Db->FindFormatByTitle("fav"))->GetFavorites());
    EXPECT_FALSE(Cell<CStarView>("fav", "star").GetChecked());
}

TEST_F(FormatsPageTest, SearchMatchesTitlesAndLastKeysInAnyCase)
{
    OpenWith({{"Alpha", "%X", "b0"},
              {"alphabet", "k%u", "b1"},
              {"Gamma", "%.2x", "b0"},
              {"Delta", "Z%u", "b1"},
              {"\u041F\u0440\u043E\u043F\u0443\u0441\u043A", "%u", "b0"},
              {"Stra\u00DFe", "%u", "b0"}});
    // Last card: b0 is 0xAB and b1 is 0x12 = 18. So the rows' last keys are "AB" for Alpha, "k18"
    // for alphabet, "ab" for Gamma and "Z18" for Delta.
    g_AppSet->SetLastCard(CT_EM_MARINE, Uid({0xAB, 0x12, 0x00, 0x00, 0x00}));
    g_AppSet->NotifyObservers();
    ASSERT_TRUE(RunUntil([&] { return LastKey("Gamma") == "ab"; })) << LastKey("Gamma");
    const auto before = Stored();

    // Traces: "ab" finds alphabet by its title, and Alpha and Gamma by their last keys "AB" and
    // "ab". "K1" finds alphabet's "k18", "z18" finds Delta's "Z18", and "TA" finds only Delta's
    // title. The Cyrillic case shows case-insensitive matching beyond ASCII, and "STRASSE"
    // matching "Straße" shows ß compared as "ss".
    const struct {
        const char* search;
        std::vector<std::string> shown;
    } cases[] = {
        {"Alp", {"Alpha", "alphabet"}},
        {"alp", {"Alpha", "alphabet"}},
        {"ALPHAB", {"alphabet"}},
        {"ab", {"Alpha", "alphabet", "Gamma"}},
        {"K1", {"alphabet"}},
        {"z18", {"Delta"}},
        {"TA", {"Delta"}},
        {"\u043F\u0420\u041E\u041F", {"\u041F\u0440\u043E\u043F\u0443\u0441\u043A"}},
        {"STRASSE", {"Stra\u00DFe"}},
        {"xyz", {}},
        {"", {"Alpha", "alphabet", "Gamma", "Delta", "\u041F\u0440\u043E\u043F\u0443\u0441\u043A", "Stra\u00DFe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        Search(c.search);
        EXPECT_EQ(Shown(), c.shown);
        // A blank list says why; a list with rows says nothing over them.
        EXPECT_EQ(NoMatchShown(), c.shown.empty());
        EXPECT_EQ(Stored(), before) << "a search changes nothing stored";
    }
    EXPECT_EQ(Find<Gtk::Label>(Page(), "no-match").get_text(), "No formats match");

    // An empty database is no failed search.
    g_Db->ClearFormats();
    // Clearing the database empties the list, but the no-match label stays hidden.
    EXPECT_FALSE(NoMatchShown());
}

// A format keeps its number while others are hidden, so "#" names the same format in any view.
TEST_F(FormatsPageTest, NumbersStayWhileTheListIsFiltered)
{
    // b and d are favourites. Each number is the format's 1-based position in the stored order: a
    // 1, b 2, c 3, d 4.
    OpenWith({{"a", "%u", "b0"}, {"b", "%u", "b0", "", true}, {"c", "%u", "b0"}, {"d", "%u", "b0", "", true}});
    const struct {
        const char* name;
        const char* search;
        bool favouritesOnly;
        std::vector<std::pair<std::string, std::string>> numbers;
    } cases[] = {
        {"all", "", false, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"searched", "c", false, {{"c", "3"}}},
        {"favourites", "", true, {{"b", "2"}, {"d", "4"}}},
        {"both", "d", true, {{"d", "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Favourites-only cases turn the filter on with regular formats off. The other cases turn
        // the filter off.
        g_AppSet->SetFilterEnabled(c.favouritesOnly);
        g_AppSet->SetShowFavorites(true);
        g_AppSet->SetShowRegular(!c.favouritesOnly);
        g_AppSet->NotifyObservers();
        Search(c.search);
        ASSERT_EQ(Shown().size(), c.numbers.size());
        for (const auto& [title, number] : c.numbers)
            EXPECT_TRUE(RunUntil([&] { return Row(title) && Cell<Gtk::Label>(title, "n").get_text().raw() == number; }))
                << title;
    }

    // A hidden format deleted above the shown one moves it up in the list, and its number follows.
    g_AppSet->SetFilterEnabled(false);
    g_AppSet->NotifyObservers();
    Search("c");
    ASSERT_EQ(Shown(), std::vector<std::string>{"c"});
    // Deleting "a", which the search hides, makes "c" the second stored format, so its number
    // becomes 2 even though it was the only row shown the whole time.
    g_Db->DeleteFormat(g_Db->FindFormatByTitle("a"));
    EXPECT_TRUE(RunUntil([&] { return Row("c") && Cell<Gtk::Label>("c", "n").get_text() == "2"; }));
}

TEST_F(FormatsPageTest, RowsShowNumbersAndTheFirstLineOfTheParameters)
{
    // Parameters with "\n" or "\r\n" show only their first line followed by "...". Single-line
    // parameters such as "b0 b1" are shown whole.
    OpenWith({{"b", "%u", "b0\nb1"}, {"c", "%u", "b0\r\nb1\r\nb2"}, {"a", "%u", "b0 b1"}});
    const struct {
        const char* title;
        const char* params;
    } cases[] = {{"b", "b0..."}, {"c", "b0..."}, {"a", "b0 b1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Cell<Gtk::Label>(c.title, "params").get_text(), c.params);
    }

    // The numbers count the rows as shown, whichever order the list is in.
    for (auto order : {Gtk::SortType::ASCENDING, Gtk::SortType::DESCENDING}) {
        // When sorted, the numbers follow the shown order instead. Stored as b, c, a, ascending
        // gives a the number 1, and descending gives c the number 1.
        Page().GetColumnView().sort_by_column(Page().GetColumn(CFormatsPage::COLUMN_TITLE), order);
        const std::vector<std::string> expected = order == Gtk::SortType::ASCENDING
                                                      ? std::vector<std::string>{"a", "b", "c"}
                                                      : std::vector<std::string>{"c", "b", "a"};
        EXPECT_EQ(Shown(), expected);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto number = [&] { return Cell<Gtk::Label>(expected[i], "n").get_text().raw(); };
            EXPECT_TRUE(RunUntil([&] { return number() == std::to_string(i + 1); })) << expected[i] << ": " << number();
        }
    }
}

// A format of megabytes (a pattern of 20,000 wide fields) or a title with a direction override:
// cells draw a bounded, visible text, and the key that would be megabytes long is refused.
TEST_F(FormatsPageTest, CellsDrawABoundedTextWithHiddenControlsShown)
{
    // The pattern is 20,000 × "%1024u" = 120,000 characters, and the parameters are 60,000.
    // Formatted, the key would be 20,000 fields of 1,024 characters each, over 20 million
    // characters.
    std::string widePattern, wideParams;
    for (int i = 0; i < 20000; ++i) {
        widePattern += "%1024u";
        wideParams += "b0 ";
    }
    const std::string longTitle(5000, 't');
    OpenWith({{"plain", "%u", "b0"}, {"\u202Eevil", "%u", "b0"}, {"wide", widePattern, wideParams}, {longTitle, "%u", "b0"}});
    EXPECT_NE(Row("\\u202Eevil"), nullptr) << "the override is shown instead of reordering the title";
    EXPECT_EQ(LastKey("wide"), "") << "a key over the bound is no key";
    // Texts over the bound show their first 256 characters followed by a single "…".
    EXPECT_EQ(Cell<Gtk::Label>("wide", "pattern").get_text().raw(), widePattern.substr(0, 256) + "\u2026");
    EXPECT_EQ(Cell<Gtk::Label>("wide", "params").get_text().raw(), wideParams.substr(0, 256) + "\u2026");
    // The 5,000-character title is cut the same way and is found by its cut form.
    EXPECT_NE(Row(longTitle.substr(0, 256) + "\u2026"), nullptr);
}

TEST_F(FormatsPageTest, PresetsImportedTwiceAreStoredOnce)
{
    // "Kantech" is also a preset title, stored here with the pattern "changed". That change is
    // what makes the import ask first. "mine" is no preset and is kept as it is.
    OpenWith({{"mine", "%u", "b0", "kept"}, {"Kantech", "changed", "b0", "", true}});
    const auto changed = Stored();
    // A preset the operator changed is overwritten only when the operator agrees.
    const struct {
        const char* name;
        int answer;
        bool overwritten;
    } answers[] = {
        {"Cancel", Gtk::ResponseType::CANCEL, false},
        {"closed", Gtk::ResponseType::DELETE_EVENT, false},
        {"Overwrite", Gtk::ResponseType::OK, true},
    };
    // Cancel and closing the box both leave the two stored formats. OK overwrites "Kantech" and
    // adds every other preset, giving kCount presets plus "mine".
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(Activate("importpresets"));
        EXPECT_EQ(MessageText(Message()), "Putting the presets back overwrites these changed formats:\n\u2022 Kantech");
        EXPECT_EQ(ButtonLabel(Gtk::ResponseType::OK), "Overwrite");
        EXPECT_EQ(ButtonLabel(Gtk::ResponseType::CANCEL), "Cancel");
        EXPECT_EQ(Stored(), changed) << "nothing before the answer";
        Message()->response(a.answer);
        EXPECT_EQ(Stored().size(), a.overwritten ? CPresetFormats::kCount + 1 : 2u);
    }
    const auto once = Stored();
    EXPECT_EQ(once[0], (SFormat{"mine", "%u", "b0", "kept"}));
    // A preset already stored takes the preset's texts and keeps its favourite mark.
    EXPECT_EQ(once[1], (SFormat{"Kantech", "%.2x:%.5u", "b2 w01", "", true}));
    for (const auto& preset : CPresetFormats::get_formats())
        EXPECT_GE(g_Db->FindFormatByTitle(preset.title.str()), 0) << preset.title.str();

    // Nothing changed now: no question, and nothing added twice.
    ASSERT_TRUE(Activate("importpresets"));
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    EXPECT_EQ(Stored(), once);
}

TEST_F(FormatsPageTest, CsvExportThenImportIntoAnEmptyListGivesTheSameList)
{
    // Commas, quotes, a CRLF and a favourite mark test the CSV quoting. The chosen format goes
    // through the round trip as well.
    OpenWith({{"plain", "%u", "b0"},
              {"commas", "%.2X%.2X", "ds(1, 1, b0, b1, b2, b3, b4, 0) b4", "a, b"},
              {"quote", "%u", "b0", "say \"hi\"", true},
              {"lines", "%u%u", "b0\r\nb1", "two lines"}});
    Cell<Gtk::CheckButton>("quote", "choice").set_active(true);
    const auto before = Stored();
    const std::string path = (m_dir.Dir() / "formats").string();
    // The path is given without an extension. The file is written as path + ".csv", and that name
    // is the one the message reports.
    ASSERT_TRUE(Page().ExportFormatsTo(path)) << MessageText(Message());
    ASSERT_TRUE(std::filesystem::exists(path + ".csv"));
    // The name written, with the extension added, is the one the operator is told.
    EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::INFO);
    Acknowledge("Formats exported to \"" + path + ".csv\": 4.");

    g_Db->ClearFormats();
    // The choice is reset to 0 after clearing the database, so the chosen format found after the
    // import must come from the file.
    Page().SelectFormatId(0);
    ASSERT_TRUE(Page().ImportFormatsFrom(path + ".csv")) << MessageText(Message());
    // Even four rows are imported in the background, so the test waits for the import to finish
    // before reading its summary.
    ASSERT_TRUE(RunUntil([&] { return !Page().IsImporting(); }));
    EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::INFO);
    Acknowledge("Formats imported: 4.");
    // Same fields in the same order. Ids are new after the clear, so the choice is compared
    // through IdOf.
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(m_settings->get_int64("format-id"), IdOf("quote"));
    EXPECT_TRUE(RunUntil([&] { return Row("quote") != nullptr; }));
    EXPECT_TRUE(Cell<Gtk::CheckButton>("quote", "choice").get_active());
    EXPECT_FALSE(Cell<Gtk::CheckButton>("plain", "choice").get_active());
}

TEST_F(FormatsPageTest, CsvThroughTheFileChooser)
{
    // The cases run in order on one file. The export writes it. The cancelled import clears the
    // database and stores nothing, and the file stays. The last import reads the exported row
    // back.
    OpenWith({{"one", "%u", "b0"}});
    const std::string path = (m_dir.Dir() / "chosen.csv").string();
    const struct {
        const char* name;
        const char* action;
        Gtk::FileChooser::Action mode;
        int response;
        std::vector<SFormat> stored;
    } cases[] = {
        {"export", "exportcsv", Gtk::FileChooser::Action::SAVE, GTK_RESPONSE_ACCEPT, {{"one", "%u", "b0"}}},
        {"import cancelled", "importcsv", Gtk::FileChooser::Action::OPEN, GTK_RESPONSE_CANCEL, {}},
        {"import", "importcsv", Gtk::FileChooser::Action::OPEN, GTK_RESPONSE_ACCEPT, {{"one", "%u", "b0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Imports start from an empty database, so what is stored afterwards is only what the file
        // brought in.
        if (c.mode == Gtk::FileChooser::Action::OPEN)
            g_Db->ClearFormats();
        ASSERT_TRUE(Activate(c.action));
        const auto chooser = Page().GetFileChooser();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->get_title(), "Enter the name of the CSV file");
        EXPECT_EQ(chooser->get_action(), c.mode);
        EXPECT_TRUE(chooser->get_modal());
        ASSERT_EQ(chooser->get_filters()->get_n_items(), 1u);
        EXPECT_EQ(std::dynamic_pointer_cast<const Gtk::FileFilter>(chooser->get_filters()->get_object(0))->get_name(),
                  "CSV files");
        // Without a desktop portal the chooser is GTK's own dialog, answered here as an operator would.
        Gtk::FileChooserDialog* dialog = nullptr;
        ASSERT_TRUE(RunUntil([&] {
            // The chooser's dialog is found among the visible toplevel windows.
            for (Gtk::Window* window : Gtk::Window::list_toplevels())
                if (auto* d = dynamic_cast<Gtk::FileChooserDialog*>(window); d != nullptr && d->get_visible())
                    dialog = d;
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->get_transient_for(), m_window);
        if (c.mode == Gtk::FileChooser::Action::SAVE) {
            // What the operator types into the name field: a whole path.
            dialog->set_current_name(path);
        } else {
            dialog->set_file(Gio::File::create_for_path(path));
        }
        // Up to 3 s are allowed for the dialog to report the chosen path, since setting a name or
        // a file takes main-loop turns.
        ASSERT_TRUE(RunUntil([&] { return dialog->get_file() && dialog->get_file()->get_path() == path; }, 3s))
            << (dialog->get_file() ? dialog->get_file()->get_path() : "no file");
        dialog->response(c.response);
        // The dialog checks the chosen file before it answers.
        EXPECT_TRUE(RunUntil([&] { return !Page().GetFileChooser() && !Page().IsImporting(); }, 5s));
        EXPECT_FALSE(dialog->get_visible());
        // Only an accepted dialog leads to a message. A cancelled one shows none.
        if (c.response != GTK_RESPONSE_ACCEPT)
            EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        else if (c.mode == Gtk::FileChooser::Action::SAVE)
            Acknowledge("Formats exported to \"" + path + "\": 1.");
        else
            Acknowledge("Formats imported: 1.");
        // The file written by the first case is still there in every later case.
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(Stored(), c.stored);
    }
}

// A large file is stored on a thread of its own: the window goes on drawing its progress, and
// Cancel stores nothing; the same file imported to its end shows every row.
TEST_F(FormatsPageTest, ALargeImportShowsItsProgressAndCancelStoresNothing)
{
    OpenWith({{"one", "%u", "b0"}});
    const std::string path = (m_dir.Dir() / "large.csv").string();
    {
        // One header and 100,000 rows, each with a distinct title.
        std::ofstream out(path);
        out << "title,pattern,parameters\n";
        for (int i = 0; i < 100000; ++i)
            out << "Format " << i << ",%u,b0\n";
    }
    // The call returns at once with the import running, and IsImporting stays true until it ends.
    ASSERT_TRUE(Page().ImportFormatsFrom(path));
    ASSERT_TRUE(Page().IsImporting());
    CProgressDialog* dialog = Page().GetImportDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->get_visible());
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->get_transient_for(), m_window);
    // A second import is refused while one runs.
    EXPECT_FALSE(Page().ImportFormatsFrom(path)) << "one import at a time";
    // Cancelling stores none of the rows and shows no message.
    Click(Find<Gtk::Button>(*dialog, "cancel"));
    ASSERT_TRUE(RunUntil([&] { return !Page().IsImporting(); }, 10s));
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    EXPECT_EQ(Stored(), std::vector<SFormat>{(SFormat{"one", "%u", "b0"})});

    ASSERT_TRUE(Page().ImportFormatsFrom(path));
    // Each turn of the window's main loop asks once more.
    int turnsWhileStoring = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            if (!Page().IsImporting())
                return true;
            ++turnsWhileStoring;
            return false;
        },
        60s));
    Acknowledge("Formats imported: 100000.");
    // 100,000 imported rows plus "one".
    EXPECT_EQ(g_Db->GetFormatCount(), 100001);
    EXPECT_NE(g_Db->FindFormatByTitle("Format 99999"), -1);
    EXPECT_GT(turnsWhileStoring, 5) << "the window went on while the rows were stored";
}

// The operator hears what an import left out, row by row, and what it did with the rest.
TEST_F(FormatsPageTest, ImportSaysWhatItStoredAndWhatItSkipped)
{
    OpenWith({{"one", "%u", "b0"}});
    const std::string path = (m_dir.Dir() / "mixed.csv").string();
    std::ofstream(path) << "title,pattern,parameters\n"
                           "two,%u,b1\n"
                           "no pattern,,b0\n"
                           ",%u,b0\n"
                           "bad,%u,b0 #\n"
                           "one,%X,b0\n";
    for (int i = 0; i < 3; ++i)
        std::ofstream(path, std::ios::app) << "more " << i << ",,\n";
    ASSERT_TRUE(Page().ImportFormatsFrom(path));
    ASSERT_TRUE(RunUntil([&] { return !Page().IsImporting(); }));
    ASSERT_NE(Message(), nullptr);
    EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::WARNING);
    // Six rows are skipped. Five of them are listed by line, and the sixth is counted as "Not
    // listed: 1". Skipped rows make the summary a warning.
    Acknowledge("Formats imported: 2.\n"
                "Rows skipped: 6.\n"
                "line 3: the pattern is empty\n"
                "line 4: the title is empty\n"
                "line 5: the parameters cannot be read: Unknown symbol (position 3)\n"
                "line 7: the pattern is empty\n"
                "line 8: the pattern is empty\n"
                "Not listed: 1");
    // "one" keeps index 0 with the new pattern, and "two" is appended after it.
    EXPECT_EQ(Stored(), (std::vector<SFormat>{{"one", "%X", "b0"}, {"two", "%u", "b1"}}));
}

TEST_F(FormatsPageTest, ScreenshotOfTheImportSummary)
{
    // Runs only when the variable names a file. The picture is written beside that file under a
    // fixed name.
    const char* out = std::getenv("KEYSLATE_SCREENSHOT");
    if (out == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT names no file";
    OpenWith({{"one", "%u", "b0"}});
    const std::string path = (m_dir.Dir() / "mixed.csv").string();
    std::ofstream(path) << "title,pattern,parameters\ntwo,%u,b1\nno pattern,,b0\nbad,%u,b0 #\n";
    ASSERT_TRUE(Page().ImportFormatsFrom(path));
    // Waits until the summary box is mapped, then gives it 500 ms to draw.
    ASSERT_TRUE(RunUntil([&] { return !Page().IsImporting() && Message() && Message()->get_mapped(); }));
    RunUntil([] { return false; }, 500ms);
    const std::string shot = std::filesystem::path(out).replace_filename("keyslate-import-summary.png").string();
    // The external capture command runs on another thread, and RunUntil keeps the main loop
    // turning, so the window can still draw while it is captured.
    auto done = std::async(std::launch::async, [&] { return std::system(("import -window root " + shot).c_str()); });
    RunUntil([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30s);
    EXPECT_EQ(done.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(FormatsPageTest, AFileThatIsNoFormatsFileIsRefusedByName)
{
    // In each case, ImportFormatsFrom accepts the start, and the refusal arrives later as an error
    // box naming the quoted path and its reason.
    OpenWith({{"one", "%u", "b0"}});
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"card.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "a field is not UTF-8 text"},
        {"notes.txt", "some notes\n", "no \"title\" and \"pattern\" columns"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (m_dir.Dir() / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        ASSERT_TRUE(Page().ImportFormatsFrom(path));
        ASSERT_TRUE(RunUntil([&] { return !Page().IsImporting(); }));
        const std::string text = MessageText(Message());
        EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::ERROR);
        Message()->response(Gtk::ResponseType::OK);
        // A refused file stores nothing, and "one" stays as it was.
        EXPECT_EQ(Stored(), std::vector<SFormat>{(SFormat{"one", "%u", "b0"})});
    }
}

// In each case, the failure shows at once: the call returns false, and a message containing the
// path is shown immediately.
TEST_F(FormatsPageTest, CsvFailuresAreShownWithTheFileName)
{
    OpenWith({{"one", "%u", "b0"}});
    const std::string missing = (m_dir.Dir() / "missing.csv").string();
    const std::string noFolder = (m_dir.Dir() / "no-such-folder" / "out.csv").string();
    const std::string good = (m_dir.Dir() / "good.csv").string();
    // The file is valid, so the third case fails only because the database is closed.
    std::ofstream(good) << "title,pattern\nother,%X\n";

    const struct {
        const char* name;
        bool import;
        // A reference to the locals above, which outlive the loop.
        const std::string& path;
        bool closeDatabase;
    } cases[] = {
        {"unreadable file", true, missing, false},
        {"unwritable file", false, noFolder, false},
        {"database closed", true, good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.closeDatabase)
            g_Db->Close();
        EXPECT_FALSE(c.import ? Page().ImportFormatsFrom(c.path) : Page().ExportFormatsTo(c.path));
        ASSERT_NE(Message(), nullptr);
        EXPECT_NE(MessageText(Message()).find(c.path), std::string::npos) << MessageText(Message());
        Message()->response(Gtk::ResponseType::OK);
        EXPECT_EQ(Stored(), std::vector<SFormat>{(SFormat{"one", "%u", "b0"})});
    }
    // The failed export leaves no file at the path.
    EXPECT_FALSE(std::filesystem::exists(noFolder));
}

TEST_F(FormatsPageTest, EnteredKeyBecomesTheLastCardOfTheLastKeyColumn)
{
    OpenWith({{"dec", "%.3u,%.5u", "b2 w01"}});
    // One byte of 0x01 gives b2 = 0 and w01 = 1, so the row shows "000,00001".
    g_AppSet->SetLastCard(CT_EM_MARINE, Uid({0x01, 0x00, 0x00, 0x00, 0x00}));
    g_AppSet->NotifyObservers();
    ASSERT_TRUE(RunUntil([&] { return LastKey("dec") == "000,00001"; })) << LastKey("dec");

    ASSERT_TRUE(Activate("entrykey"));
    CKeyDialog* dialog = Page().GetKeyDialog();
    ASSERT_NE(dialog, nullptr);
    // Trace: for "00017B3039", b2 is 0x7B = 123 and w01 is 0x3039 = 12345, so the row shows
    // "123,12345". The number is also stored under "card-number".
    Find<Gtk::Entry>(*dialog, "number").set_text("00017B3039");
    Click(Find<Gtk::Button>(*dialog, "ok"));
    EXPECT_EQ(Page().GetKeyDialog(), nullptr);
    EXPECT_TRUE(RunUntil([&] { return m_settings->get_string("card-number") == "00017B3039"; }));
    EXPECT_TRUE(RunUntil([&] { return LastKey("dec") == "123,12345"; })) << LastKey("dec");

    // Cancelled, the card stays.
    ASSERT_TRUE(Activate("entrykey"));
    ASSERT_NE(Page().GetKeyDialog(), nullptr);
    Find<Gtk::Entry>(*Page().GetKeyDialog(), "number").set_text("0000000001");
    Click(Find<Gtk::Button>(*Page().GetKeyDialog(), "cancel"));
    // After 400 ms of main loop, the cancelled number has not replaced the stored one.
    RunUntil([] { return false; }, 400ms);
    EXPECT_EQ(m_settings->get_string("card-number"), "00017B3039");
}

// Uses the formats the window starts with: index 3 is marked favourite and chosen, a last card is
// set, and "Bastilo" is selected. All of this runs before the skip check, so the setup is
// exercised even when no picture is taken.
TEST_F(FormatsPageTest, ScreenshotOfTheFormatsPage)
{
    OpenWindow();
    m_window->set_default_size(900, 500);
    auto* notebook = dynamic_cast<Gtk::Notebook*>(Page().get_ancestor(GTK_TYPE_NOTEBOOK));
    ASSERT_NE(notebook, nullptr);
    notebook->set_current_page(notebook->page_num(Page()));
    g_Db->SetFormatFavorites(g_Db->GetFormat(3), true);
    Page().SelectFormatId(g_Db->GetFormat(3)->GetId());
    // These bytes put 0x39 at b0 and 0x7B at b2, the same card as "01007B3039" in the transfer
    // test.
    g_AppSet->SetLastCard(CT_EM_MARINE, Uid({0x39, 0x30, 0x7B, 0x01, 0x00}));
    g_AppSet->NotifyObservers();
    // Select asserts that "Bastilo" is among the shown rows.
    Select({"Bastilo"});
    RunUntil([] { return false; }, 500ms);
    const char* out = std::getenv("KEYSLATE_SCREENSHOT");
    if (out == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT names no file";
    const std::string shot = std::filesystem::path(out).replace_filename("keyslate-formats.png").string();
    auto done = std::async(std::launch::async, [&] { return std::system(("import -window root " + shot).c_str()); });
    RunUntil([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30s);
    EXPECT_EQ(done.get(), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

} // namespace
