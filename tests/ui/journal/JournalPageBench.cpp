// What the operator waits for on the "Journal" page with a full journal of 100,000 rows: the page
// opened (its reading connection, the count, the first page with each row's earlier transfer) up
// to its first frame drawn; a search typed (the search's own delay left out) up to the frame that
// shows its rows; the list dragged to its end; and the whole list exported. Run on a display, as the UI tests are:
//   xvfb-run -a -s "-screen 0 1024x768x24" env GSK_RENDERER=cairo GTK_A11Y=none keyslate_journal_page_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "CTempDir.h"
#include "DeskJournalRows.h"
#include "RunUntil.h"
#include "store/CTransferJournal.h"
#include "ui/journal/CJournalPage.h"

namespace {

constexpr int kRows = 100000;
constexpr int64_t kStartMs = 1797072120000;

Glib::RefPtr<Gtk::Application> _App()
{
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto a = Gtk::Application::create("org.keyslate.KeySlate.JournalBench", Gio::Application::Flags::NON_UNIQUE);
        a->register_application();
        return a;
    }();
    return app;
}

const std::filesystem::path& _WorkDir()
{
    static const CTempDir dir("keyslate-journal-page-bench");
    return dir.Dir();
}

const std::string& _FullJournal()
{
    static const std::string path = [] {
        const std::string p = (_WorkDir() / "journal.db").string();
        FillDeskJournal(p, kRows, kStartMs);
        return p;
    }();
    return path;
}

/// A window holding the page, as the main window holds it.
struct SPageWindow {
    Gtk::Window window;
    CTransferJournal journal;
    CJournalPage page{window};
    bool painted = false;

    SPageWindow()
    {
        window.set_default_size(1000, 600);
        page.Build();
        window.set_child(page);
        // The clock that draws the frames exists once the window is realized; gtkmm offers no
        // "after-paint", the signal that says a frame is drawn.
        window.signal_realize().connect(
            [this] {
                g_signal_connect(window.get_frame_clock()->gobj(), "after-paint",
                                 G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                     static_cast<SPageWindow*>(self)->painted = true;
                                 }),
                                 this);
            },
            true);
    }
    ~SPageWindow() { window.destroy(); }

    /// Runs the main loop until the next frame has been drawn.
    bool WaitForPaint()
    {
        painted = false;
        window.queue_draw();
        return RunUntil([this] { return painted; });
    }
};

void BM_JournalPageOpenAndFirstPaint(benchmark::State& state)
{
    _App();
    const std::string& path = _FullJournal();
    // GTK's first window loads the theme and the fonts: that is the program's start, measured
    // elsewhere, not the page's.
    {
        SPageWindow warm;
        warm.window.present();
        RunUntil([&] { return warm.painted; });
    }
    for (auto _ : state) {
        auto w = std::make_unique<SPageWindow>();
        w->journal.OpenExisting(path, true);
        w->page.SetJournal(&w->journal);
        w->window.present();
        const bool drawn = RunUntil([&] { return w->painted; });
        state.PauseTiming();
        if (!drawn || w->page.GetSelection()->get_n_items() != kRows)
            state.SkipWithError("the page did not show the journal");
        w.reset();
        RunUntil([] { return false; }, std::chrono::milliseconds(20));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JournalPageOpenAndFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The page shown on the full journal, kept for the benchmarks that work on it.
SPageWindow& _ShownPage()
{
    static std::unique_ptr<SPageWindow> w = [] {
        _App();
        auto p = std::make_unique<SPageWindow>();
        p->journal.OpenExisting(_FullJournal(), true);
        p->page.SetJournal(&p->journal);
        p->window.present();
        RunUntil([&] { return p->painted; });
        p->page.GetSearchEntry().set_search_delay(0);
        return p;
    }();
    return *w;
}

// Part of a key typed into the search over the whole list: ten rows match, but every row is looked
// at. Measured from the search taken to the frame that shows its rows; the page's wait after the
// last key typed comes on top.
void BM_JournalPageTextFilter(benchmark::State& state)
{
    SPageWindow& w = _ShownPage();
    const std::string text = "12300042";
    for (auto _ : state) {
        state.PauseTiming();
        w.page.GetSearchEntry().set_text("");
        RunUntil([&] { return w.page.GetFilter().text.empty(); });
        w.WaitForPaint();
        state.ResumeTiming();
        // One change, as a paste into the entry makes it.
        int position = 0;
        w.painted = false;
        w.page.GetSearchEntry().insert_text(text, -1, position);
        if (!RunUntil([&] { return w.page.GetFilter().text == text && w.painted; }))
            state.SkipWithError("the search did not run");
        state.PauseTiming();
        if (w.page.GetSelection()->get_n_items() != 10)
            state.SkipWithError("the search found another number of rows");
        state.ResumeTiming();
    }
    w.page.GetSearchEntry().set_text("");
    RunUntil([&] { return w.page.GetFilter().text.empty(); });
}
BENCHMARK(BM_JournalPageTextFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The list dragged from its top to its end and back: the deepest page read and drawn.
void BM_JournalPageScrollToEnd(benchmark::State& state)
{
    SPageWindow& w = _ShownPage();
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(w.page.GetColumnView().get_parent());
    if (scroll == nullptr) {
        state.SkipWithError("the list is not in a scrolled window");
        return;
    }
    const auto adjustment = scroll->get_vadjustment();
    bool end = false;
    for (auto _ : state) {
        end = !end;
        adjustment->set_value(end ? adjustment->get_upper() : adjustment->get_lower());
        if (!w.WaitForPaint())
            state.SkipWithError("no frame was drawn");
    }
}
BENCHMARK(BM_JournalPageScrollToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Export" of the whole list: every row written to a CSV file, on the window's thread.
void BM_JournalPageExportAll(benchmark::State& state)
{
    SPageWindow& w = _ShownPage();
    const std::string path = (_WorkDir() / "export.csv").string();
    for (auto _ : state) {
        if (!w.page.ExportTo(path))
            state.SkipWithError("the export failed");
        state.PauseTiming();
        if (Gtk::MessageDialog* message = w.page.GetMessageDialog())
            message->response(Gtk::ResponseType::OK);
        RunUntil([&] { return w.page.GetMessageDialog() == nullptr; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JournalPageExportAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(_WorkDir());
    return 0;
}
