// The transfer journal in the real window: cards journaled as they are transferred, the "Journal"
// page over a journal file of the test's own, its filters and row actions, and a journal that
// cannot be read.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtkmm/label.h>
#include <gtkmm/notebook.h>

#include "MainWindowFixture.h"
#include "store/CTransferJournal.h"
#include "store/JournalTime.h"
#include "ui/journal/JournalText.h"

namespace {

// Builds a journal row whose reader and card-type fields are the same for every test, so a test
// varies only time, card number, format, key, method and success; a failure gets the reason the
// window gives for a card with no format, and a success gets an empty reason.
SJournalEntry Entry(int64_t timeMs, const char* card, const char* format, const char* key, bool success,
                    const char* method = "clipboard")
{
    SJournalEntry e;
    e.timeMs = timeMs;
    e.readerType = "comport";
    e.readerPort = "/dev/ttyUSB0";
    e.readerModel = "Q-7 RD_ALL";
    e.cardType = "Em-Marine";
    e.cardNumber = card;
    e.formatTitle = format;
    e.keyText = key;
    e.method = method;
    e.success = success;
    e.reason = success ? "" : "Format is not specified.";
    return e;
}

// Reads the file in binary mode as one string, so tests can compare whole files byte for byte: the
// formats database before and after, or a set-aside journal against the bytes written into it.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Splits an exported file into lines; getline drops each line end, so a CSV with a header and
// three rows gives four strings.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class JournalWindowTest : public MainWindowTest {
protected:
    // The journal sits in the "keyslate" folder under the fixture's temporary directory, beside
    // the formats database keyslate.db that the unreadable-journal test also checks.
    std::string JournalPath() const { return (m_dir.Dir() / "keyslate" / "journal.db").string(); }

    /// Rows an earlier run left in the journal, stored before the window opens.
    void Store(std::vector<SJournalEntry> entries)
    {
        // The journal is opened and dropped within the call, so its rows are written and the file
        // is let go before the window opens its own connection; Open returns an empty string on
        // success, and anything else stops the test.
        CTransferJournal journal;
        ASSERT_EQ(journal.Open(JournalPath()), "");
        journal.Append(entries);
    }

    /// What the journal file holds, newest first.
    std::vector<SJournalEntry> Stored()
    {
        CTransferJournal journal;
        // The query with an empty filter returns the rows the tests count, with rows[0] as the
        // latest transfer.
        journal.OpenExisting(JournalPath(), true);
        return journal.Query({}, -1);
    }

    CJournalPage& Page() { return m_window->GetJournalPage(); }

    /// Opens the window on its journal page once the page shows `rows` rows.
    void OpenOnJournal(guint rows)
    {
        OpenWindow();
        // Page index 2 is the journal page, which TheJournalIsTheThirdPage checks through the
        // notebook.
        m_window->ShowPage(2);
        // The row count alone is not enough: the placeholder must also not be the unreadable text,
        // so a page that failed to read is never taken as ready; on timeout the count and the
        // placeholder are printed.
        ASSERT_TRUE(RunUntil([&] {
            return Page().GetSelection()->get_n_items() == rows && Page().GetPlaceholderText() != NotReadable();
        })) << Page().GetSelection()->get_n_items() << " " << Page().GetPlaceholderText();
    }

    static Glib::ustring NotReadable() { return "The transfer journal cannot be read."; }

    /// The card numbers of the rows shown, in their order.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> cards;
        // Rows are read through the selection model, so the list follows the filters and order the
        // page applies, not the journal file.
        for (guint i = 0; i < Page().GetSelection()->get_n_items(); ++i)
            cards.push_back(Page().GetRow(i)->Entry().cardNumber);
        return cards;
    }

    // The page's actions are in the window's "journal" group; activate_action returns false when
    // no action of that name is found.
    bool Activate(const std::string& action) { return m_window->activate_action("journal." + action); }

    bool ActionState(const char* action)
    {
        bool state = false;
        // get_state fills the bool from the action's state, which for the "today" and "failures"
        // toggles is whether that filter is on.
        Page().GetActions()->lookup_action(action)->get_state(state);
        return state;
    }

    bool Enabled(const char* action) { return Page().GetActions()->lookup_action(action)->get_enabled(); }

    /// What the operator types into the search entry, once the search has run.
    void Search(const std::string& text)
    {
        // set_text does not filter at once: the page's filter text changes only when its search
        // runs, so the test waits for GetFilter().text to match before it reads any rows.
        Page().GetSearchEntry().set_text(text);
        ASSERT_TRUE(RunUntil([&] { return Page().GetFilter().text == text; }));
    }

    /// The texts of the visible cells named `name`, in no particular order.
    std::vector<std::string> CellTexts(const char* name)
    {
        std::vector<std::string> texts;
        // Walks the column view's widget tree depth-first with an explicit stack and collects
        // labels by widget name; hidden labels are skipped, so a cell that is not shown for a row
        // adds no text.
        std::vector<Gtk::Widget*> todo{&Page().GetColumnView()};
        while (!todo.empty()) {
            Gtk::Widget* widget = todo.back();
            todo.pop_back();
            auto* label = dynamic_cast<Gtk::Label*>(widget);
            if (label && widget->get_name() == name && widget->is_visible())
                texts.push_back(label->get_text());
            for (Gtk::Widget* child = widget->get_first_child(); child; child = child->get_next_sibling())
                todo.push_back(child);
        }
        return texts;
    }

    /// The screen as a PNG named `name` beside the file KEYSLATE_SCREENSHOT names, while the
    /// window goes on drawing.
    static bool Screenshot(const char* name)
    {
        // The shot goes beside the path in KEYSLATE_SCREENSHOT, with only its file name replaced;
        // callers check that the variable is set before calling.
        const std::string shot =
            std::filesystem::path(std::getenv("KEYSLATE_SCREENSHOT")).replace_filename(name).string();
        // The capture runs on another thread while the main loop keeps turning, so the window goes
        // on drawing while it is captured; the wait lasts at most 30 s, and success needs both
        // exit status 0 and the file.
        auto done = std::async(std::launch::async, [&] { return std::system(("import -window root " + shot).c_str()); });
        RunUntil([&] { return done.wait_for(0ms) == std::future_status::ready; }, 30s);
        return done.get() == 0 && std::filesystem::exists(shot);
    }
};

// Each card number has a distinct middle part, so a case-insensitive search such as "cccc" or
// "aaaa" finds exactly one card.
const char* const kA = "0100AAAA01";
const char* const kB = "0200BBBB02";
const char* const kC = "0300CCCC03";

/// Yesterday's transfer of A; today B fails, C and A again are transferred.
std::vector<SJournalEntry> ThreeCards(int64_t nowMs)
{
    // One hour before the start of the day that nowMs falls in, so the first row is always
    // yesterday's whatever time the test runs; A's later key keeps its backslash escapes as
    // written, and copy-key must turn them into a tab and a newline.
    const int64_t yesterday = JournalDayStartMs(nowMs) - 3600 * 1000;
    return {
        Entry(yesterday, kA, "Em-Marine dec", "111", true),
        Entry(nowMs - 3000, kB, "", "", false),
        Entry(nowMs - 2000, kC, "HID 26 bit", "333", true),
        Entry(nowMs - 1000, kA, "Em-Marine dec", "123\\t44\\n", true, "keyboard"),
    };
}

TEST_F(JournalWindowTest, TheJournalIsTheThirdPage)
{
    OpenWindow();
    // The notebook is found as the page's ancestor by GType, so the test checks the page's real
    // place among the tabs.
    auto* notebook = dynamic_cast<Gtk::Notebook*>(Page().get_ancestor(GTK_TYPE_NOTEBOOK));
    ASSERT_NE(notebook, nullptr);
    EXPECT_EQ(notebook->page_num(Page()), 2);
    EXPECT_EQ(notebook->get_tab_label_text(Page()), "Journal");
    EXPECT_TRUE(RunUntil([&] { return Page().GetPlaceholderText() == "No transfers yet"; }))
        << Page().GetPlaceholderText();
}

// A failed card and a transferred one, each with every field the window knows.
TEST_F(JournalWindowTest, CardsTransferredThroughTheWindowAreJournaledWithTheirFields)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    // A format id that the test gives to no format, so the first card fails with "Format is not
    // specified." and is journaled as a failure.
    m_settings->set_int64("format-id", 999999);
    const int64_t start = JournalNowMs();
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    Place("Em-Marine 0000000011");
    ASSERT_TRUE(WaitForKey("<Format is not specified.>")) << m_window->GetLastTransferView().key;
    // The card is removed before the format is set and the next card placed; rfind("ok", 0) == 0
    // checks that the emulator's reply starts with "ok".
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    UseFormat("%.3u,%.5u", "b2 w01");
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    const std::string port = m_emu->PortName();
    // Closing writes whatever is still waiting.
    CloseWindow();
    const int64_t end = JournalNowMs();

    std::vector<SJournalEntry> rows = Stored();
    ASSERT_EQ(rows.size(), 2u);
    // Times are bounded by clocks read before opening and after closing, then zeroed together with
    // the ids, so each row compares as a whole struct with its expected value.
    for (SJournalEntry& e : rows) {
        EXPECT_GE(e.timeMs, start);
        EXPECT_LE(e.timeMs, end);
        e.id = 0;
        e.timeMs = 0;
    }
    // rows[0] is the later, successful card; its expected format title is "test format" followed
    // by the pattern given to UseFormat.
    EXPECT_EQ(rows[0], (SJournalEntry{0, 0, "comport", port, "Q-7 RD_ALL", "Em-Marine", "01007B3039", "",
                                      "test format %.3u,%.5u", "123,12345", "clipboard", true, ""}));
    EXPECT_EQ(rows[1], (SJournalEntry{0, 0, "comport", port, "Q-7 RD_ALL", "Em-Marine", "0000000011", "", "", "",
                                      "clipboard", false, "Format is not specified."}));
}

TEST_F(JournalWindowTest, ACardTransferredBeforeIsSaidToBeOnKeyAndInItsRow)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%.3u,%.5u", "b2 w01");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    // A card's first transfer must carry no "also transferred" note; only a card already in the
    // journal gets one.
    EXPECT_EQ(m_window->GetLastTransferView().key.raw().find("also transferred"), std::string::npos)
        << m_window->GetLastTransferView().key;
    ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
    // Placed again at once: the first transfer may still wait to be written.
    Place("Em-Marine 01007B3039");
    // The counter reaching 2 marks the second transfer as done, even though it may not yet be
    // written to the journal.
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().counter == "2"; }));
    const std::string key = m_window->GetLastTransferView().key;
    // The note must give the earlier time as day.month.year hours:minutes; the captured group is
    // compared below with what SeenBeforeText makes from the first row's time.
    const std::regex seen(R"(^Em-Marine \[01007B3039\] 123,12345 \(also transferred (\d\d\.\d\d\.\d{4} \d\d:\d\d)\)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(key, match, seen)) << key;
    if (std::getenv("KEYSLATE_SCREENSHOT")) {
        RunUntil([] { return false; }, 300ms);
        EXPECT_TRUE(Screenshot("keyslate-seen-before.png"));
    }

    m_window->ShowPage(2);
    ASSERT_TRUE(RunUntil([&] { return Page().GetSelection()->get_n_items() == 2; }));
    // The list is newest first, so row 1 is the first transfer and row 0 the repeat; only the
    // repeat has a SeenBeforeMs, equal to the first row's time.
    const auto first = Page().GetRow(1);
    const auto second = Page().GetRow(0);
    EXPECT_FALSE(first->SeenBeforeMs().has_value());
    ASSERT_TRUE(second->SeenBeforeMs().has_value());
    EXPECT_EQ(*second->SeenBeforeMs(), first->Entry().timeMs);
    EXPECT_EQ(SeenBeforeText(first->Entry().timeMs).raw(), "also transferred " + match[1].str());
    // The 200 ms gives the list time to build its cells before their labels are read; sorting
    // makes the check independent of tree order.
    RunUntil([] { return false; }, 200ms);
    std::vector<std::string> results = CellTexts("result-text");
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"Transferred", "also transferred " + match[1].str()}));
}

// One filter case: the search text, the two toggle states wanted, and the card numbers expected in
// display order.
struct SFilterCase {
    const char* name;
    const char* text;
    bool today;
    bool failures;
    std::vector<std::string> shown;
};

TEST_F(JournalWindowTest, ThePageShowsNewestFirstAndFilters)
{
    // Times are relative to now, so "today" keeps the three transfers of today and drops
    // yesterday's A.
    Store(ThreeCards(JournalNowMs()));
    OpenOnJournal(4);
    const SFilterCase cases[] = {
        {"all, newest first", "", false, false, {kA, kC, kB, kA}},
        {"part of a card number, in any case", "cccc", false, false, {kC}},
        {"part of a key", "t44", false, false, {kA}},
        {"part of a format", "hid 26", false, false, {kC}},
        {"today", "", true, false, {kA, kC, kB}},
        {"failures only", "", false, true, {kB}},
        {"today and a card", "aaaa", true, false, {kA}},
        {"a search that finds nothing", "zzz", false, false, {}},
    };
    // Cases run in order on one page, and a toggle is flipped only when its state differs from the
    // case's; what one case leaves carries into the next. For example, "today and a card" follows
    // "failures only", so it switches failures off and today on.
    for (const SFilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Search(c.text);
        if (ActionState("today") != c.today) {
            ASSERT_TRUE(Activate("today"));
        }
        if (ActionState("failures") != c.failures) {
            ASSERT_TRUE(Activate("failures"));
        }
        EXPECT_EQ(Shown(), c.shown);
        // The count label follows the rows shown; "zzz" gives "Transfers: 0" and the no-match
        // placeholder.
        EXPECT_EQ(Page().GetCountText().raw(), "Transfers: " + std::to_string(c.shown.size()));
        EXPECT_EQ(Page().GetPlaceholderText(), c.shown.empty() ? "No transfers match" : "");
    }
    Search("");
    // With the search cleared all four rows show; after the wait, the newest row's time, formatted
    // as the page formats it, must be among the visible time labels.
    RunUntil([] { return false; }, 200ms);
    // The list draws what the model holds: the times of the rows shown, to the second.
    const auto times = CellTexts("time");
    const std::string newest = JournalLocalTime(Page().GetRow(0)->Entry().timeMs).raw();
    EXPECT_NE(std::find(times.begin(), times.end(), newest), times.end()) << newest;
}

TEST_F(JournalWindowTest, RowActionsCopyTheKeyAndShowTheCardsTransfers)
{
    Store(ThreeCards(JournalNowMs()));
    OpenOnJournal(4);
    // The actions follow the selection: with no row chosen, copy-key is disabled.
    EXPECT_FALSE(Enabled("copy-key")) << "no row chosen";
    Page().GetSelection()->set_selected(0);
    ASSERT_TRUE(Enabled("copy-key"));
    ASSERT_TRUE(Activate("copy-key"));
    // Row 0 is A's keyboard transfer; its stored key "123\t44\n", written with backslash escapes,
    // is copied with the escapes played as a tab and a newline.
    EXPECT_EQ(ReadClipboardWithXclip(), "123\t44\n") << "a typed key is copied as its paste would give it";

    // show-card filters by the selected row's card number, which gives both of A's rows.
    ASSERT_TRUE(Activate("show-card"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{kA, kA}));
    EXPECT_EQ(Page().GetFilter().cardNumber, kA);
    // With the other filters too, and back to every card.
    ASSERT_TRUE(Activate("today"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{kA}));
    Page().ShowCard({});
    EXPECT_EQ(Shown(), (std::vector<std::string>{kA, kC, kB}));

    // A failure has no key to copy.
    Page().GetSelection()->set_selected(2);
    EXPECT_FALSE(Enabled("copy-key"));
    EXPECT_FALSE(Enabled("type-again"));
    EXPECT_TRUE(Enabled("show-card"));
}

TEST_F(JournalWindowTest, ExportWritesTheRowsShown)
{
    Store(ThreeCards(JournalNowMs()));
    OpenOnJournal(4);
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> cards;
    } cases[] = {
        {"all", "", {kA, kC, kB, kA}},
        {"found by a search", "aaaa", {kA, kA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Search(c.text);
        // The path has no extension; the file read is path + ".csv", and the message names the
        // same file.
        const std::string path = m_dir.Path(std::string("export-") + c.name);
        ASSERT_TRUE(Page().ExportTo(path));
        const std::vector<std::string> lines = ReadLines(path + ".csv");
        // The file's row order follows the page, newest first, and each line must hold its card
        // number between commas.
        ASSERT_EQ(lines.size(), c.cards.size() + 1) << "a header and one line per row shown";
        EXPECT_EQ(lines[0].rfind("time,reader type,", 0), 0u) << lines[0];
        for (std::size_t i = 0; i < c.cards.size(); ++i)
            EXPECT_NE(lines[i + 1].find("," + c.cards[i] + ","), std::string::npos) << lines[i + 1];
        ASSERT_NE(Page().GetMessageDialog(), nullptr);
        EXPECT_EQ(Page().GetMessageDialog()->property_text().get_value().raw(),
                  "Transfers exported to \"" + path + ".csv\": " + std::to_string(c.cards.size()) + ".");
        // The dialog is answered before the next case, so each case checks only its own message.
        Page().GetMessageDialog()->response(Gtk::ResponseType::OK);
    }
    // A file in a folder that does not exist: the export fails and its message names the path.
    const std::string noFolder = m_dir.Path("no-such-folder/out.csv");
    EXPECT_FALSE(Page().ExportTo(noFolder));
    ASSERT_NE(Page().GetMessageDialog(), nullptr);
    EXPECT_NE(Page().GetMessageDialog()->property_text().get_value().raw().find(noFolder), std::string::npos);
}

// "Type it again" with the clipboard: the key goes out through the clipboard as a card's would,
// shows as the last transfer and is journaled as an attempt of its own.
TEST_F(JournalWindowTest, TypeItAgainPutsTheKeyOutAgainAndJournalsIt)
{
    // A backslash followed by digits reaches the clipboard unchanged, as the check below expects.
    Store({Entry(JournalNowMs() - 1000, kC, "HID 26 bit", "C:\\333", true)});
    m_settings->set_string("method", "clipboard");
    OpenOnJournal(1);
    Page().GetSelection()->set_selected(0);
    ASSERT_TRUE(Activate("type-again"));
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().transferred == "C:\\333"; }))
        << m_window->GetLastTransferView().transferred;
    EXPECT_EQ(ReadClipboardWithXclip(), "C:\\333");
    // The counter reads 1: the key typed again counts as one transfer of this window's run.
    EXPECT_EQ(m_window->GetLastTransferView().counter, "1");
    // Typing again appends a new journal row at the top; it is the same card, so the row is marked
    // as seen before.
    ASSERT_TRUE(RunUntil([&] { return Page().GetSelection()->get_n_items() == 2; }));
    const SJournalEntry& again = Page().GetRow(0)->Entry();
    EXPECT_EQ(again.cardNumber, kC);
    EXPECT_EQ(again.formatTitle, "HID 26 bit");
    EXPECT_EQ(again.keyText, "C:\\333");
    EXPECT_TRUE(again.success);
    EXPECT_TRUE(Page().GetRow(0)->SeenBeforeMs().has_value());
}

// The journal's settings reach the writer, and the other settings of the same change still apply.
TEST_F(JournalWindowTest, ChangedBoundsAndKeyKeepingApplyAtOnce)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    const int64_t now = JournalNowMs();
    Store({Entry(now - 5000, kA, "f", "1", true), Entry(now - 4000, kB, "f", "2", true),
           Entry(now - 3000, kC, "f", "3", true)});
    OpenOnJournal(3);
    UseFormat("%.3u,%.5u", "b2 w01");
    ASSERT_TRUE(WaitForKey("<Reader connected"));

    // Lowering the limit to 2 trims the journal to its newest two rows, C and B, and with keys not
    // kept new rows store an empty key; the debug-log and log-level changes go through the same
    // NotifyObservers to show that they still apply.
    g_AppSet->SetJournalMaxRows(2);
    g_AppSet->SetJournalKeepKeys(false);
    g_AppSet->SetDebugLog(true);
    g_AppSet->SetLogLevel(LOG_WARNING);
    g_AppSet->NotifyObservers();
    EXPECT_EQ(g_Debug.GetLogLevel(), LOG_WARNING);
    ASSERT_TRUE(RunUntil([&] { return Shown() == std::vector<std::string>{kC, kB}; }));

    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    // The new card's row pushes B out under the limit of two.
    ASSERT_TRUE(RunUntil([&] { return Shown() == std::vector<std::string>{"01007B3039", kC}; }));
    EXPECT_EQ(Page().GetRow(0)->Entry().keyText, "") << "keys are not kept";
    Page().GetSelection()->set_selected(0);
    EXPECT_FALSE(Enabled("copy-key"));
    EXPECT_FALSE(Enabled("type-again"));
    // Debug logging is switched off again, so the setting does not stay on.
    g_AppSet->SetDebugLog(false);
    g_AppSet->NotifyObservers();
}

TEST_F(JournalWindowTest, AnUnreadableJournalIsSetAsideAndTheWindowWorksOn)
{
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%.3u,%.5u", "b2 w01");
    CloseWindow();
    const std::string formats = m_dir.Path("keyslate/keyslate.db");
    const std::string formatsBefore = ReadAll(formats);
    // The SQLite side files are removed, so the garbage written next is all there is to read for
    // the journal.
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(JournalPath() + suffix);
    // 4096 bytes of one repeated value, which is not a database file.
    const std::string garbage(4096, '\x5A');
    std::ofstream(JournalPath(), std::ios::binary | std::ios::trunc) << garbage;

    OpenWindow();
    // The failure comes as a message, not a dialog box, and names the file the old journal was
    // moved to, which is the journal's name followed by ".unreadable-".
    ASSERT_TRUE(RunUntil([&] { return !m_window->GetJournalMessage().empty(); }));
    const std::string message = m_window->GetJournalMessage();
    EXPECT_NE(message.find("could not be read"), std::string::npos) << message;
    EXPECT_NE(message.find(JournalPath() + ".unreadable-"), std::string::npos) << message;
    EXPECT_EQ(m_window->GetMessageBox(), nullptr) << "the operator is not stopped";

    ASSERT_TRUE(WaitForKey("<Reader connected"));
    Place("Em-Marine 01007B3039");
    ASSERT_TRUE(WaitForKey("Em-Marine [01007B3039] 123,12345")) << m_window->GetLastTransferView().key;
    m_window->ShowPage(2);
    EXPECT_TRUE(RunUntil([&] { return Shown() == std::vector<std::string>{"01007B3039"}; }));
    CloseWindow();

    // The formats database must be unchanged byte for byte; exactly one set-aside file must hold
    // the garbage; and the new journal must hold the one transfer made since.
    EXPECT_EQ(ReadAll(formats), formatsBefore) << "the formats database is not touched";
    int setAside = 0;
    for (const auto& file : std::filesystem::directory_iterator(m_dir.Dir() / "keyslate")) {
        if (file.path().filename().string().rfind("journal.db.unreadable-", 0) != 0)
            continue;
        ++setAside;
        EXPECT_EQ(ReadAll(file.path().string()), garbage);
    }
    EXPECT_EQ(setAside, 1);
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(JournalWindowTest, ScreenshotOfTheJournalPage)
{
    if (std::getenv("KEYSLATE_SCREENSHOT") == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT names no file";
    // A few hundred rows as a desk that issues passes makes them: a few cards read again, some
    // failures, keys typed and copied.
    const char* const formats[] = {"Em-Marine dec", "HID 26 bit", "Wiegand 34", "iCode hex"};
    const char* const types[] = {"Em-Marine", "HID", "iCode", "Mifare Classic 1K"};
    const int64_t now = JournalNowMs();
    std::vector<SJournalEntry> rows;
    for (int i = 0; i < 300; ++i) {
        // One card in eight is one placed before: its row says so.
        const int n = i % 8 == 5 ? i - 37 : i;
        char card[16];
        // Two hex digits from n % 7 and eight from 0x7B3039 + n * 71; for example, n = 0 gives
        // "00007B3039".
        std::snprintf(card, sizeof(card), "%.2X%.8X", n % 7, static_cast<unsigned>(0x7B3039 + n * 71));
        char key[16];
        // For example, i = 0 gives the key "100,12345" and i = 1 gives "101,12362".
        std::snprintf(key, sizeof(key), "%.3u,%.5u", 100 + i % 50, static_cast<unsigned>(12345 + i * 17));
        // Rows 3, 14, 25 and every eleventh row after them fail and have no key.
        const bool success = i % 11 != 3;
        // Rows are 47 s apart, and the last is 47 s before now; row 0 lies 300 * 47000 =
        // 14,100,000 ms back; every third row is typed on the keyboard.
        SJournalEntry e = Entry(now - (300 - i) * 47000LL, card, formats[i % 4], success ? key : "", success,
                                i % 3 == 0 ? "keyboard" : "clipboard");
        e.cardType = types[i % 4];
        if (!success)
            e.reason = i % 2 ? "Card authorization error" : "Format is not specified.";
        // Every fifth row gets memory data made from the card number's characters after the
        // fourth.
        if (i % 5 == 0)
            e.memoryData = "000000" + std::string(card + 4);
        rows.push_back(e);
    }
    Store(rows);
    OpenWindow();
    m_window->set_default_size(1000, 600);
    m_window->ShowPage(2);
    ASSERT_TRUE(RunUntil([&] { return Page().GetSelection()->get_n_items() == 300; }));
    Page().GetSelection()->set_selected(2);
    // The pointer out of the list, where it opens no tooltip.
    std::system("xdotool mousemove 1020 760 2>/dev/null");
    RunUntil([] { return false; }, 700ms);
    EXPECT_TRUE(Screenshot("keyslate-journal.png"));
}

// The key typed again goes to the keyboard as the card's did, escapes played.
TEST_F(MainWindowKeyboardTest, TypeItAgainTypesTheJournaledKey)
{
    // The virtual keyboard device is only available under the preload library, so without it the
    // test is skipped.
    if (!uinput.AddDevice())
        GTEST_SKIP() << "needs LD_PRELOAD=libumockdev-preload.so.0";
    {
        CTransferJournal journal;
        ASSERT_EQ(journal.Open((m_dir.Dir() / "keyslate" / "journal.db").string()), "");
        std::vector<SJournalEntry> rows{Entry(JournalNowMs() - 1000, kA, "f", "12\\n", true, "keyboard")};
        journal.Append(rows);
    }
    OpenWindow();
    m_window->ShowPage(2);
    CJournalPage& page = m_window->GetJournalPage();
    ASSERT_TRUE(RunUntil([&] { return page.GetSelection()->get_n_items() == 1; }));
    // The log is cleared so that only the events of typing the key again are counted.
    uinput.ClearLog();
    page.GetSelection()->set_selected(0);
    ASSERT_TRUE(m_window->activate_action("journal.type-again"));
    ASSERT_TRUE(RunUntil([&] { return m_window->GetLastTransferView().counter == "1"; }))
        << m_window->GetLastTransferView().key;
    std::vector<std::string> typed;
    // Only key down, key up and sync entries are kept; the expected taps of 1, 2 and Enter show
    // the "\n" escape played as Enter, while the view still shows the key as it is stored.
    for (const auto& entry : uinput.Log())
        if (entry.rfind("down", 0) == 0 || entry.rfind("up", 0) == 0 || entry == "syn")
            typed.push_back(entry);
    EXPECT_EQ(typed, Tap(KEY_1) + Tap(KEY_2) + Tap(KEY_ENTER));
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "12\\n");
}

} // namespace
