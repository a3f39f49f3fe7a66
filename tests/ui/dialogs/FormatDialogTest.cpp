/*
 * Tests of the format dialog, driven through its widgets the way an operator would use them. Each
 * test opens a CFormatDialog, fills or edits fields, clicks buttons or answers message boxes, and
 * then checks the widgets (error lines, underline marks, focus, preview, Apply's sensitivity)
 * together with what was stored. Stored formats are read two ways: Table() queries the fmt table
 * directly and List() walks the model behind g_Db, so a test can catch one of them changing
 * without the other. SetUp fixes the last card so every preview has a known value, and Select must
 * run before Open(false) to choose the formats an edit dialog works on.
 */
#include <functional>
#include <initializer_list>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>

#include "DialogTestSupport.h"
#include "ui/dialogs/CFormatDialog.h"

namespace {

using namespace dialogtest;

// One format as the table holds it; favorites defaults to false, so an expected row written with
// four fields means a format that is not a favourite.
struct SStored {
    std::string title, description, pattern, params;
    bool favorites = false;

    // The defaulted comparison compares all five fields, so a changed favourite flag makes two
    // rows unequal.
    bool operator==(const SStored&) const = default;
};

// Lets gtest print the rows of a failed comparison of row vectors instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SStored& f)
{
    return out << "{" << f.title << " | " << f.description << " | " << f.pattern << " | " << f.params << " | "
               << f.favorites << "}";
}

class FormatDialogTest : public CDialogTest {
protected:
    void SetUp() override
    {
        CDialogTest::SetUp();
        // The card every preview formats. Its bytes give b0 = 0x39 (57) and b4 = 0, and b2 = 0x7B
        // (123); w01 reads 0x39 then 0x30 as 0x3039 (12345). So "%.3u,%.5u" over "b2 w01" previews
        // as "123,12345".
        g_AppSet->SetLastCard(CT_EM_MARINE, Key({0x39, 0x30, 0x7B, 0x01, 0x00}));
    }

    void TearDown() override
    {
        // The dialog is released first, so it is gone before the base fixture tears down what it
        // was built on.
        m_pDialog.reset();
        CDialogTest::TearDown();
    }

    CFormatDialog& Open(bool add)
    {
        // Replacing the pointer releases any dialog opened earlier in the same test. `add` picks
        // adding a new format over editing the selected ones, which the tests read back through
        // IsAdd().
        m_pDialog = std::make_unique<CFormatDialog>(*m_pParent, add);
        m_pDialog->present();
        return *m_pDialog;
    }

    // Marks the formats with these titles the way the formats list does before an edit.
    void Select(std::initializer_list<const char*> titles)
    {
        // Every mark is cleared first, so only the named titles are edited, whatever an earlier
        // case left selected.
        g_Db->SelectAllFormats(false);
        for (const char* title : titles)
            g_Db->GetFormat(g_Db->FindFormatByTitle(title))->SetSelected(true);
    }

    Gtk::Entry& Entry(const char* name) { return Find<Gtk::Entry>(*m_pDialog, name); }
    Gtk::TextView& Params() { return Find<Gtk::TextView>(*m_pDialog, "params"); }
    Gtk::Button& Button(const char* name) { return Find<Gtk::Button>(*m_pDialog, name); }
    // Unlike the other lookups this may return null: a field the edited formats all share has no
    // check box, as the several-formats test expects for "params-check".
    Gtk::CheckButton* Check(const char* name) { return dynamic_cast<Gtk::CheckButton*>(FindNamed(*m_pDialog, name)); }

    void Fill(const char* title, const char* pattern, const char* params, const char* description = "")
    {
        Entry("title").set_text(title);
        Entry("pattern").set_text(pattern);
        Params().get_buffer()->set_text(params);
        Entry("description").set_text(description);
    }

    // The message box the dialog currently shows, or null when there is none.
    Gtk::MessageDialog* Message() const { return m_pDialog->GetMessageDialog(); }

    // The error line under a field: its text while shown, else empty.
    std::string ErrorUnder(const char* name)
    {
        auto& label = Find<Gtk::Label>(*m_pDialog, name);
        // A hidden line counts as no error even if it still holds old text; a shown one must also
        // carry the "error" style.
        if (!label.get_visible())
            return {};
        EXPECT_TRUE(label.has_css_class("error")) << name;
        return label.get_text().raw();
    }

    // The character of the pattern entry underlined as wrong, or -1.
    int PatternMark()
    {
        Gtk::Entry& entry = Entry("pattern");
        PangoAttrList* marks = gtk_entry_get_attributes(entry.gobj());
        if (marks == nullptr)
            return -1;
        int offset = -1;
        // Pango hands back copies of the attributes, so each one is destroyed and the list freed,
        // whether or not it was the mark.
        GSList* all = pango_attr_list_get_attributes(marks);
        for (GSList* at = all; at != nullptr; at = at->next) {
            auto* attribute = static_cast<PangoAttribute*>(at->data);
            // Only the first underline counts. Its start is a byte index, converted to a character
            // offset: in "\xC3\xA9%u" the two bytes of the first character count as one, so byte 3
            // becomes character 2.
            if (attribute->klass->type == PANGO_ATTR_UNDERLINE && offset < 0) {
                const std::string text = entry.get_text().raw();
                offset = static_cast<int>(g_utf8_pointer_to_offset(text.data(), text.data() + attribute->start_index));
            }
            pango_attribute_destroy(attribute);
        }
        g_slist_free(all);
        return offset;
    }

    // The character of the parameters marked as wrong, or -1.
    int ParamsMark()
    {
        auto buffer = Params().get_buffer();
        // With no "error" tag in the table the loop never runs and -1 results. Otherwise the first
        // character carrying the tag gives the offset.
        auto tag = buffer->get_tag_table()->lookup("error");
        for (auto it = buffer->begin(); tag && it != buffer->end(); ++it)
            if (it.has_tag(tag))
                return it.get_offset();
        return -1;
    }

    void Answer(int response)
    {
        // A fatal assertion here only returns from this helper; the test goes on, and its later
        // checks report what follows.
        ASSERT_NE(Message(), nullptr);
        Message()->response(response);
    }

    // What the table holds, in its row order.
    static std::vector<SStored> Table()
    {
        std::vector<SStored> rows;
        // Read straight from the database, past the model, ordered by fmt_id.
        SQLite::Statement query(g_Db->GetDatabase(),
                                "SELECT title, description, pattern, params, favorites FROM fmt ORDER BY fmt_id");
        while (query.executeStep())
            rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                            query.getColumn(2).getString(), query.getColumn(3).getString(),
                            query.getColumn(4).getInt() != 0});
        return rows;
    }

    // What the list model holds; it must always match the table.
    static std::vector<SStored> List()
    {
        std::vector<SStored> rows;
        // The model in its index order, for comparing with Table().
        for (int i = 0; i < g_Db->GetFormatCount(); ++i) {
            const auto f = g_Db->GetFormat(i);
            rows.push_back({f->GetTitle(), f->GetDescription(), f->GetPattern(), f->GetParams(), f->GetFavorites()});
        }
        return rows;
    }

    std::unique_ptr<CFormatDialog> m_pDialog;
};

TEST_F(FormatDialogTest, PreviewShowsTheKeyOfTheLastCard)
{
    // Refresh computes the preview on demand. The cases cover a newline between parameters, a
    // multi-byte literal passing through unchanged, and a pattern without conversions.
    const struct {
        const char* pattern;
        const char* params;
        const char* preview;
    } cases[] = {
        {"%.3u,%.5u", "b2 w01", "123,12345"},
        {"%X-%X", "b0\nb4", "39-0"},
        {"\xE2\x84\x96%u", "b0", "\xE2\x84\x96" "57"},
        {"plain text", "", "plain text"},
    };
    CFormatDialog& dialog = Open(true);
    EXPECT_EQ(Entry("preview").get_text(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Fill("t", c.pattern, c.params);
        Click(Button("refresh"));
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_EQ(Entry("preview").get_text(), c.preview);
    }
    EXPECT_TRUE(dialog.get_visible());
    // Refresh never stores: the table is still empty after all four previews.
    EXPECT_TRUE(Table().empty());
}

TEST_F(FormatDialogTest, FormattingErrorsPointAtTheirPositionAndStoreNothing)
{
    const struct {
        const char* name;
        const char* pattern;
        const char* params;
        const char* message;
        bool inPattern;
        // Zero-based character offset of the mark and of the cursor, not a byte index.
        int cursor; // characters
    } cases[] = {
        {"pattern without values", "%u", "", "Not enough parameters (position 1)", true, 1},
        {"unknown symbol", "%u", "b0 #", "Unknown symbol (position 3)", false, 3},
        {"pattern position counted in characters", "\xC3\xA9%u", "", "Not enough parameters (position 3)", true, 2},
        {"symbol on the second line", "%u%u", "b0\nb1 $", "Unknown symbol (position 6)", false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog for each case. The table is cleared at the end of each case, so every
        // case starts with nothing stored.
        CFormatDialog& dialog = Open(true);
        Fill("new format", c.pattern, c.params);
        // A stale preview, so the test can see that a refused OK clears it.
        Entry("preview").set_text("stale");
        Click(Button("ok"));

        // Shown under the field, not in a box the operator must answer first.
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_EQ(ErrorUnder(c.inPattern ? "pattern-error" : "params-error"), c.message);
        EXPECT_EQ(ErrorUnder(c.inPattern ? "params-error" : "pattern-error"), "");
        EXPECT_EQ(PatternMark(), c.inPattern ? c.cursor : -1);
        EXPECT_EQ(ParamsMark(), c.inPattern ? -1 : c.cursor);
        EXPECT_TRUE(dialog.get_visible());
        EXPECT_EQ(Entry("preview").get_text(), "");
        if (c.inPattern) {
            EXPECT_TRUE(HasFocusIn(dialog, Entry("pattern")));
            int start = -1, end = -1;
            Entry("pattern").get_selection_bounds(start, end);
            // Equal bounds mean no selection, only a caret placed on the mark.
            EXPECT_EQ(start, end);
            EXPECT_EQ(Entry("pattern").get_position(), c.cursor);
        } else {
            EXPECT_TRUE(HasFocusIn(dialog, Params()));
            auto buffer = Params().get_buffer();
            EXPECT_EQ(buffer->get_insert()->get_iter().get_offset(), c.cursor);
            EXPECT_FALSE(buffer->get_has_selection());
        }
        EXPECT_TRUE(Table().empty());
        EXPECT_TRUE(dialog.IsAdd());

        // Put right, the line and the mark go and the format is stored.
        Fill("new format", "%u", "b0");
        Click(Button("ok"));
        EXPECT_EQ(ErrorUnder("pattern-error"), "");
        EXPECT_EQ(ErrorUnder("params-error"), "");
        EXPECT_EQ(PatternMark(), -1);
        EXPECT_EQ(ParamsMark(), -1);
        EXPECT_FALSE(dialog.get_visible());
        EXPECT_EQ(Table(), (std::vector<SStored>{{"new format", "", "%u", "b0"}}));
        // Empties the table the fixed format filled, so the next case's empty-table check holds.
        g_Db->ClearFormats();
    }
}

TEST_F(FormatDialogTest, PreviewFollowsTypingAndShowsErrorsInline)
{
    const struct {
        const char* name;
        const char* pattern;
        const char* params;
        const char* preview;
        const char* patternError;
        const char* paramsError;
        int patternMark, paramsMark; // the characters underlined, -1 for none
    } cases[] = {
        {"valid", "%.3u,%.5u", "b2 w01", "123,12345", "", "", -1, -1},
        {"value missing", "%u-%u", "b0", "", "Not enough parameters (position 4)", "", 4, -1},
        {"unknown symbol", "%u", "b0 #", "", "", "Unknown symbol (position 3)", -1, 3},
        {"error past the end marks the last character", "%u", "b0 +", "", "", "Unexpected end of expression (position 4)", -1, 3},
        {"valid again", "%X", "b0", "39", "", "", -1, -1},
    };
    // One dialog for every case, in order, so "valid again" also checks that the error lines and
    // marks of the cases before it are taken away.
    CFormatDialog& dialog = Open(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operator types in the parameters; the preview must not take the focus away.
        Params().grab_focus();
        Entry("preview").set_text("stale");
        Entry("pattern").set_text(c.pattern);
        Params().get_buffer()->set_text(c.params);
        // Not computed at every key: only once the typing pauses.
        EXPECT_EQ(Entry("preview").get_text(), "stale");
        // Waits for the preview to leave "stale", so no case may expect "stale" itself. An error
        // case expects an empty preview.
        ASSERT_TRUE(RunUntil([&] { return Entry("preview").get_text() != "stale"; }));
        EXPECT_EQ(Entry("preview").get_text(), c.preview);
        EXPECT_EQ(ErrorUnder("pattern-error"), c.patternError);
        EXPECT_EQ(ErrorUnder("params-error"), c.paramsError);
        EXPECT_EQ(PatternMark(), c.patternMark);
        EXPECT_EQ(ParamsMark(), c.paramsMark);
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_TRUE(HasFocusIn(dialog, Params()));
    }
    // Typing stores nothing; only OK and Apply do.
    EXPECT_TRUE(Table().empty());
    EXPECT_TRUE(dialog.get_visible());
}

TEST_F(FormatDialogTest, AStoredFormatWithAnErrorShowsItOnOpening)
{
    // A format stored with a bad parameter list, to be opened for editing.
    g_Db->AddFormat("broken", "", "%u", "b0 #", false);
    Select({"broken"});
    CFormatDialog& dialog = Open(false);
    EXPECT_EQ(ErrorUnder("params-error"), "Unknown symbol (position 3)");
    EXPECT_EQ(ParamsMark(), 3);
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    // The error is shown without moving the focus into the parameters.
    EXPECT_FALSE(HasFocusIn(dialog, Params())) << "opening moves no cursor";
}

TEST_F(FormatDialogTest, EmptyTitleOrPatternIsRefusedNamingTheField)
{
    const struct {
        const char* name;
        const char* title;
        const char* pattern;
        const char* button;
        const char* errorLine;
        const char* message;
        const char* focus;
    } cases[] = {
        {"title by OK", "", "%u", "ok", "title-error", "The field \"Title\" must be filled in.", "title"},
        {"title by Apply", "", "%u", "apply", "title-error", "The field \"Title\" must be filled in.", "title"},
        {"pattern by OK", "t", "", "ok", "pattern-error", "The field \"Pattern\" must be filled in.", "pattern"},
        {"pattern by Apply", "t", "", "apply", "pattern-error", "The field \"Pattern\" must be filled in.", "pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFormatDialog& dialog = Open(true);
        Fill(c.title, c.pattern, "b0");
        Click(Button(c.button));
        EXPECT_EQ(ErrorUnder(c.errorLine), c.message);
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_TRUE(HasFocusIn(dialog, Entry(c.focus)));
        EXPECT_TRUE(dialog.get_visible());
        EXPECT_TRUE(dialog.IsAdd());
        // The line stays while the operator reads it; no preview waiting in the wings takes it away.
        RunFor(2 * std::chrono::milliseconds(CFormatDialog::kPreviewDelayMs));
        EXPECT_EQ(ErrorUnder(c.errorLine), c.message);
        EXPECT_TRUE(Table().empty());
    }
}

TEST_F(FormatDialogTest, AddingStoresTheFormatAndGoesOnEditingIt)
{
    g_Db->AddFormat("first", "", "%u", "b0", false);
    CFormatDialog& dialog = Open(true);
    Fill("second", "%u", "b1", "about it");
    // Apply in add mode stores the new format after "first" and keeps the dialog open.
    Click(Button("apply"));
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_FALSE(dialog.IsAdd());
    EXPECT_EQ(Table(), (std::vector<SStored>{{"first", "", "%u", "b0"}, {"second", "about it", "%u", "b1"}}));
    EXPECT_EQ(Table(), List());
    // The stored format, at index 1, is the one left marked for editing, and nothing after it is
    // marked.
    EXPECT_EQ(g_Db->FindSelectedFormat(0), 1);
    EXPECT_EQ(g_Db->FindSelectedFormat(2), -1);

    // From now on the dialog edits what it stored instead of adding it again.
    Entry("pattern").set_text("%X");
    Click(Button("ok"));
    EXPECT_FALSE(dialog.get_visible());
    EXPECT_EQ(Table(), (std::vector<SStored>{{"first", "", "%u", "b0"}, {"second", "about it", "%X", "b1"}}));
}

TEST_F(FormatDialogTest, AddingAnExistingTitleAsksBeforeReplacing)
{
    const struct {
        const char* name;
        int answer;
        bool replaced;
    } cases[] = {
        {"OK replaces", Gtk::ResponseType::OK, true},
        {"Cancel keeps", Gtk::ResponseType::CANCEL, false},
        {"closing the box keeps", Gtk::ResponseType::DELETE_EVENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Db->ClearFormats();
        g_Db->AddFormat("other", "", "%u", "b1", false);
        g_Db->AddFormat("taken", "old", "%X", "b0", true);
        // Index 1 is "taken" after the clear and two adds. Its id is kept to show that a
        // replacement updates that row rather than making a new one.
        const int64_t id = g_Db->GetFormat(1)->GetId();
        const std::vector<SStored> before = Table();

        CFormatDialog& dialog = Open(true);
        Fill("taken", "%.3u", "b2", "new");
        Click(Button("ok"));
        EXPECT_EQ(MessageText(Message()), "\"taken\" is already in the list. Replace it?");
        EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::QUESTION);
        EXPECT_EQ(Table(), before);
        // DELETE_EVENT, the box closed by its window, is handled like Cancel.
        Answer(c.answer);

        if (c.replaced) {
            EXPECT_FALSE(dialog.get_visible());
            // The favourite and the identity stay the existing format's.
            EXPECT_EQ(Table(), (std::vector<SStored>{{"other", "", "%u", "b1"}, {"taken", "new", "%.3u", "b2", true}}));
            EXPECT_EQ(g_Db->GetFormat(1)->GetId(), id);
        } else {
            EXPECT_TRUE(dialog.get_visible());
            EXPECT_EQ(Table(), before);
            EXPECT_TRUE(dialog.IsAdd());
            EXPECT_TRUE(Button("apply").get_sensitive());
        }
        EXPECT_EQ(Table(), List());
    }
}

TEST_F(FormatDialogTest, RenamingOntoAnotherTitleReplacesThatFormat)
{
    g_Db->AddFormat("a", "", "%u", "b0", false);
    g_Db->AddFormat("b", "", "%u", "b1", false);
    g_Db->AddFormat("c", "", "%u", "b2", false);
    Select({"c"});
    CFormatDialog& dialog = Open(false);
    // "c" is renamed onto the existing "a".
    Entry("title").set_text("a");
    Click(Button("apply"));
    EXPECT_EQ(MessageText(Message()), "\"a\" is already in the list. Replace it?");
    Answer(Gtk::ResponseType::OK);
    // Apply leaves the dialog open.
    EXPECT_TRUE(dialog.get_visible());
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    // The old "a" is gone; the edited row, now titled "a", keeps c's parameters and its place
    // after "b".
    EXPECT_EQ(Table(), (std::vector<SStored>{{"b", "", "%u", "b1"}, {"a", "", "%u", "b2"}}));
    EXPECT_EQ(Table(), List());
    // Everything is stored, so Apply goes insensitive again.
    EXPECT_FALSE(Button("apply").get_sensitive());
}

TEST_F(FormatDialogTest, SeveralFormatsKeepWhatTheOperatorDoesNotTick)
{
    const struct {
        const char* name;
        bool tickPattern;
        std::vector<SStored> after;
    } cases[] = {
        {"pattern left alone", false,
         {{"one", "shared", "%u", "w01"}, {"two", "shared", "%X", "w01"}, {"three", "", "%o", "b0"}}},
        {"pattern ticked", true,
         {{"one", "shared", "%.5u", "w01"}, {"two", "shared", "%.5u", "w01"}, {"three", "", "%o", "b0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Db->ClearFormats();
        g_Db->AddFormat("one", "d1", "%u", "b0", false);
        g_Db->AddFormat("two", "d2", "%X", "b0", false);
        g_Db->AddFormat("three", "", "%o", "b0", false);
        Select({"one", "two"});
        CFormatDialog& dialog = Open(false);

        // "one" and "two" share only the parameters "b0", so only kParams is equal. Each unequal
        // field gets a check box and stays disabled until ticked, and the title cannot be edited
        // at all.
        EXPECT_EQ(dialog.GetCount(), 2);
        // The operator sees that OK changes every one of them.
        EXPECT_TRUE(Find<Gtk::Label>(dialog, "count").get_visible());
        EXPECT_EQ(Find<Gtk::Label>(dialog, "count").get_text(), "Formats edited: 2");
        EXPECT_EQ(dialog.GetEqualMask(), CFormatDialog::kParams);
        EXPECT_FALSE(Entry("title").get_editable());
        EXPECT_EQ(Check("params-check"), nullptr);
        Gtk::CheckButton* pattern = Check("pattern-check");
        Gtk::CheckButton* description = Check("description-check");
        ASSERT_NE(pattern, nullptr);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(pattern->get_label(), "Pattern:");
        EXPECT_FALSE(pattern->get_active());
        EXPECT_FALSE(Entry("pattern").get_sensitive());
        EXPECT_FALSE(Button("apply").get_sensitive());

        // The shared parameters are editable without a tick and are written to both formats.
        Params().get_buffer()->set_text("w01");
        description->set_active(true);
        EXPECT_TRUE(Entry("description").get_sensitive());
        Entry("description").set_text("shared");
        if (c.tickPattern) {
            pattern->set_active(true);
            EXPECT_TRUE(Entry("pattern").get_sensitive());
            Entry("pattern").set_text("%.5u");
        }
        Click(Button("ok"));
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_FALSE(dialog.get_visible());
        // Unticked fields keep each format's own value, and "three" was not selected, so it is
        // untouched.
        EXPECT_EQ(Table(), c.after);
        EXPECT_EQ(Table(), List());
    }
}

TEST_F(FormatDialogTest, ApplyIsSensitiveExactlyWhileSomethingIsUnstored)
{
    g_Db->AddFormat("one", "", "%u", "b0", false);
    g_Db->AddFormat("two", "", "%X", "b0", false);
    Select({"one"});
    CFormatDialog& dialog = Open(false);
    EXPECT_FALSE(Find<Gtk::Label>(dialog, "count").get_visible()) << "one format needs no count";
    Gtk::Button& apply = Button("apply");
    EXPECT_FALSE(apply.get_sensitive());
    // "57" is b0 of the last card under "%u".
    EXPECT_EQ(Entry("preview").get_text(), "57");

    const std::function<void()> edits[] = {
        [&] { Entry("title").set_text("one!"); },
        [&] { Entry("pattern").set_text("%.4u"); },
        [&] { Params().get_buffer()->set_text("b1"); },
        [&] { Entry("description").set_text("d"); },
    };
    // Each edit alone makes Apply sensitive; clicking it stores the change and makes Apply
    // insensitive again before the next edit.
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        edits[i]();
        EXPECT_TRUE(apply.get_sensitive());
        EXPECT_TRUE(dialog.IsChanged());
        Click(apply);
        EXPECT_EQ(Message(), nullptr) << MessageText(Message());
        EXPECT_FALSE(apply.get_sensitive());
    }
    EXPECT_EQ(Table(), (std::vector<SStored>{{"one!", "d", "%.4u", "b1"}, {"two", "", "%X", "b0"}}));

    // OK without further edits writes the same values, which changes nothing, and closes.
    bool toggled = false;
    // Watches the first format's last_key property; OK with nothing new must not touch it.
    auto connection = g_Db->GetFormat(0)->property_last_key().signal_changed().connect([&] { toggled = true; });
    Click(Button("ok"));
    EXPECT_FALSE(dialog.get_visible());
    EXPECT_FALSE(toggled);
    EXPECT_EQ(Table(), (std::vector<SStored>{{"one!", "d", "%.4u", "b1"}, {"two", "", "%X", "b0"}}));
}

TEST_F(FormatDialogTest, ADatabaseErrorIsShownAndChangesNothing)
{
    // The table refuses one pattern, the way a full disk or a read-only file would refuse any.
    const struct {
        const char* name;
        std::vector<const char*> selected;
        std::function<void()> edit;
        bool asks;
    } cases[] = {
        {"several formats, the second refused", {"a", "b"},
         [this] {
             Check("pattern-check")->set_active(true);
             Entry("pattern").set_text("refused");
         },
         false},
        {"renaming onto another title, the rename refused", {"c"},
         [this] {
             Entry("title").set_text("a");
             Entry("pattern").set_text("refused");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Db->ClearFormats();
        g_Db->AddFormat("a", "", "%u", "b0", false);
        g_Db->AddFormat("b", "", "%X", "b0", true);
        g_Db->AddFormat("c", "", "%o", "b0", false);
        // Dropped first, because every case creates the trigger again.
        g_Db->GetDatabase().exec("DROP TRIGGER IF EXISTS refuse");
        // The trigger aborts an update that sets the pattern to 'refused' unless the old title is
        // 'a'. In the first case "a" may change but "b" is refused, so an unchanged table shows
        // that a's update was undone too. In the second, "c" renamed onto "a" is refused after the
        // question is answered.
        g_Db->GetDatabase().exec("CREATE TRIGGER refuse BEFORE UPDATE ON fmt WHEN NEW.pattern = 'refused' "
                                 "AND OLD.title <> 'a' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        const std::vector<SStored> before = Table();
        g_Db->SelectAllFormats(false);
        for (const char* title : c.selected)
            g_Db->GetFormat(g_Db->FindFormatByTitle(title))->SetSelected(true);

        CFormatDialog& dialog = Open(false);
        c.edit();
        Click(Button("ok"));
        if (c.asks)
            Answer(Gtk::ResponseType::OK);

        EXPECT_EQ(MessageText(Message()), "The format could not be stored: refused by the test");
        EXPECT_EQ(Message()->property_message_type().get_value(), Gtk::MessageType::ERROR);
        EXPECT_TRUE(dialog.get_visible());
        EXPECT_TRUE(Button("apply").get_sensitive());
        EXPECT_EQ(Entry("pattern").get_text(), "refused");
        EXPECT_EQ(Table(), before);
        EXPECT_EQ(List(), before);
        // The formats being edited are still the ones marked, so Apply can try again.
        for (const char* title : c.selected)
            EXPECT_TRUE(g_Db->GetFormat(g_Db->FindFormatByTitle(title))->IsSelected()) << title;
        // Dismisses the error box before the next case.
        Answer(Gtk::ResponseType::OK);
    }
}

TEST_F(FormatDialogTest, EscapeIsCancelAndStoresNothingUnapplied)
{
    const struct {
        const char* name;
        bool add;
        bool applyFirst;
        std::vector<SStored> after;
    } cases[] = {
        {"a new format typed", true, false, {{"one", "", "%u", "b0"}}},
        {"an edit", false, false, {{"one", "", "%u", "b0"}}},
        {"an edit after Apply", false, true, {{"one", "", "%X", "b0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Db->ClearFormats();
        g_Db->AddFormat("one", "", "%u", "b0", false);
        Select({"one"});
        // An added format that was never stored, an edit never applied, and an edit with one
        // change applied and a later one not; Escape keeps only what Apply stored.
        CFormatDialog& dialog = Open(c.add);
        if (c.add) {
            Fill("two", "%o", "b1");
        } else if (c.applyFirst) {
            Entry("pattern").set_text("%X");
            Click(Button("apply"));
        }
        if (!c.add)
            Entry("pattern").set_text("%o");
        Entry("pattern").grab_focus();
        // PressKey returns why no key could be sent, or empty on success; without a key press the
        // test cannot run.
        if (const std::string why = PressKey(dialog, "Escape"); !why.empty())
            GTEST_SKIP() << "no key can be pressed: " << why;
        EXPECT_TRUE(RunUntil([&] { return !dialog.get_visible(); }));
        EXPECT_EQ(Table(), c.after);
        EXPECT_EQ(List(), c.after);
    }
}

class KeyObserver : public CAppSettingsObserver {
public:
    // Keeps every mask it was sent, so the test can see that one bit was set at some point.
    void OnAppSettingsChanged(uint32_t mask) override { masks |= mask; }
    uint32_t masks = 0;
};

TEST_F(FormatDialogTest, EnterKeyMakesTheTypedCardTheLastCard)
{
    g_AppSet->SetEditKeyFmt(EKF_EMMARINE);
    KeyObserver observer;
    g_AppSet->AddObserver(&observer);
    CFormatDialog& dialog = Open(true);
    Fill("t", "%.3u,%.5u", "b2 w01");
    Click(Button("entrykey"));
    CKeyDialog* keyDialog = dialog.GetKeyDialog();
    ASSERT_NE(keyDialog, nullptr);
    EXPECT_TRUE(keyDialog->get_modal());
    EXPECT_EQ(keyDialog->get_transient_for(), &dialog);
    Gtk::Entry& number = Find<Gtk::Entry>(*keyDialog, "number");
    // The entry starts from the last card, formatted like the preview "123,12345".
    EXPECT_EQ(number.get_text(), "[0001] 123,12345");
    number.set_text("7,65535");
    Click(Find<Gtk::Button>(*keyDialog, "ok"));

    EXPECT_EQ(dialog.GetKeyDialog(), nullptr);
    // "7,65535" becomes the bytes 07 and FFFF, shown as "000007FFFF". The preview then formats b2
    // = 7 with "%.3u" and w01 = 65535, giving "007,65535".
    EXPECT_EQ(CardUidToStr(g_AppSet->GetLastCardUid()), "000007FFFF");
    EXPECT_EQ(g_AppSet->GetLastCardType(), CT_EM_MARINE);
    EXPECT_NE(observer.masks & CAppSettings::kChangeLastCard, 0u);
    EXPECT_EQ(Entry("preview").get_text(), "007,65535");
    // The observer is removed before the cancel, which must leave the last card as it is.
    g_AppSet->RemoveObserver(&observer);

    // Cancelled, the last card stays.
    Click(Button("entrykey"));
    Find<Gtk::Entry>(*dialog.GetKeyDialog(), "number").set_text("1,1");
    Click(Find<Gtk::Button>(*dialog.GetKeyDialog(), "cancel"));
    EXPECT_EQ(CardUidToStr(g_AppSet->GetLastCardUid()), "000007FFFF");
    // After Cancel the key dialog is waited for, not expected gone at once as after OK.
    EXPECT_TRUE(RunUntil([&] { return dialog.GetKeyDialog() == nullptr; }));
}

TEST_F(FormatDialogTest, ReleasedWithTheKeyDialogOpenLeavesTheLastCard)
{
    CFormatDialog& dialog = Open(true);
    Click(Button("entrykey"));
    ASSERT_NE(dialog.GetKeyDialog(), nullptr);
    Find<Gtk::Entry>(*dialog.GetKeyDialog(), "number").set_text("1");
    m_pDialog.reset();
    // Gives any callback queued by the release a chance to run before the last card is checked.
    RunFor(50ms);
    // Still the card SetUp set: its bytes 0x39 0x30 0x7B 0x01 0x00 printed last byte first. The
    // "1" typed into the released key dialog was not taken.
    EXPECT_EQ(CardUidToStr(g_AppSet->GetLastCardUid()), "00017B3039");
}

TEST_F(FormatDialogTest, Screenshot)
{
    // Screenshots are only made when KEYSLATE_SCREENSHOT_DIR names a folder.
    if (ScreenshotDir() == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT_DIR names no folder";
    g_Db->AddFormat("Em-Marine", "series and number", "%.3u,%.5u", "b2 w01", false);
    g_Db->AddFormat("Em-Marine hex", "", "%.6X", "b2 w01", false);
    Select({"Em-Marine", "Em-Marine hex"});
    Open(false);
    EXPECT_TRUE(Screenshot(*m_pDialog, std::string(ScreenshotDir()) + "/keyslate-format-dialog.png"));

    Open(true);
    // The stray "#" gives the second picture an error line and a mark to show.
    Fill("new", "%u-%u", "b0 # b1");
    Click(Button("refresh"));
    EXPECT_EQ(Message(), nullptr) << MessageText(Message());
    EXPECT_TRUE(Screenshot(*m_pDialog, std::string(ScreenshotDir()) + "/keyslate-format-error.png"));
}

} // namespace
