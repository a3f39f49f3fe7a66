// Measures the store operations whose speed the operator feels with a large library: opening a
// database of 10,000 formats into the list model, importing a 10,000-row CSV file into an empty
// database, and the formats page's "Last key" column, which formats every shown row with the last
// card when the page opens and again whenever a new card arrives.
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Transaction.h>

#include "CTempDir.h"
#include "format/CPresetFormats.h"
#include "store/CAppDatabase.h"
#include "store/FormatsCsv.h"

namespace {

constexpr int kFormats = 10000;

std::filesystem::path _WorkDir()
{
    static const CTempDir dir("keyslate-bench");
    return dir.Dir();
}

std::string _FormatTitle(int i)
{
    return "Format " + std::to_string(i);
}

/// A database file holding kFormats formats, made once. A user's library is mostly copies of the
/// presets with small changes, so the rows cycle through the presets' texts, the long ones included.
std::string _LargeDatabase()
{
    static const std::string path = [] {
        const std::string p = (_WorkDir() / "large.db").string();
        const CPresetFormats& presets = CPresetFormats::get_formats();
        CAppDatabase db;
        db.SetFileName(p);
        db.Open();
        SQLite::Transaction transaction(db.GetDatabase());
        for (int i = db.GetFormatCount(); i < kFormats; ++i) {
            const SPresetFormat& preset = presets[static_cast<std::size_t>(i) % presets.size()];
            db.AddFormat(_FormatTitle(i), "description " + std::to_string(i), preset.pattern.str(),
                         preset.params.str(), i % 7 == 0);
        }
        transaction.commit();
        return p;
    }();
    return path;
}

/// A CSV file of kFormats rows, exported once from the large database.
std::string _LargeCsv()
{
    static const std::string path = [] {
        CAppDatabase db;
        db.SetFileName(_LargeDatabase());
        db.Open();
        return ExportFormatsCsv(db, (_WorkDir() / "large.csv").string(), 0, CardUID());
    }();
    return path;
}

void BM_OpenLargeDatabase(benchmark::State& state)
{
    const std::string path = _LargeDatabase();
    for (auto _ : state) {
        CAppDatabase db;
        db.SetFileName(path);
        db.Open();
        if (db.GetFormatCount() != kFormats)
            state.SkipWithError("wrong number of formats");
    }
}
BENCHMARK(BM_OpenLargeDatabase)->Unit(benchmark::kMillisecond);

void BM_ImportLargeCsv(benchmark::State& state)
{
    const std::string csv = _LargeCsv();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (_WorkDir() / ("import" + std::to_string(round++) + ".db")).string();
        auto db = std::make_unique<CAppDatabase>();
        db->SetFileName(path);
        db->Open();
        db->ClearFormats();
        state.ResumeTiming();
        ImportFormatsCsv(*db, csv);
        state.PauseTiming();
        if (db->GetFormatCount() != kFormats)
            state.SkipWithError("wrong number of formats");
        db.reset();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportLargeCsv)->Unit(benchmark::kMillisecond);

/// Import time by rows: it must grow linearly (it grew faster before the rows were stored
/// through a connection of their own and the list read once).
void BM_ImportCsvRows(benchmark::State& state)
{
    const auto rows = static_cast<int>(state.range(0));
    const std::string csv = (_WorkDir() / ("rows" + std::to_string(rows) + ".csv")).string();
    {
        std::ofstream out(csv);
        out << "favorites,title,pattern,parameters,description\n";
        for (int i = 0; i < rows; ++i)
            out << (i % 7 == 0 ? "+" : "") << ",Row " << i << ",%.3u,%.5u,b2 w01,\"description, " << i << "\"\n";
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = (_WorkDir() / ("rows" + std::to_string(round++) + ".db")).string();
        auto db = std::make_unique<CAppDatabase>();
        db->SetFileName(path);
        db->Open();
        state.ResumeTiming();
        ImportFormatsCsv(*db, csv);
        state.PauseTiming();
        if (db->GetFormatCount() < rows)
            state.SkipWithError("rows missing");
        db.reset();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ImportCsvRows)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

CardUID _Card(uint8_t serial)
{
    CardUID card;
    card.length = 5;
    const uint8_t bytes[] = {0x39, 0x30, 0x7B, serial, 0x00};
    for (int i = 0; i < card.length; ++i)
        card.bytes[i] = bytes[i];
    return card;
}

// Reads the "Last key" of the first `rows` formats as the list view's cells do.
void _ReadLastKeys(CAppDatabase& db, int rows, const CardUID& card)
{
    for (int i = 0; i < rows; ++i)
        benchmark::DoNotOptimize(db.GetFormat(i)->GetLastKey(card).data());
}

// Opening the page: the list is loaded, then the rows shown (a screenful, or all of them when the
// page is sorted by that column) each ask for their key once.
void BM_OpenWithLastKeys(benchmark::State& state)
{
    const std::string path = _LargeDatabase();
    const int rows = static_cast<int>(state.range(0));
    const CardUID card = _Card(1);
    for (auto _ : state) {
        auto db = std::make_unique<CAppDatabase>();
        db->SetFileName(path);
        db->Open();
        _ReadLastKeys(*db, rows, card);
        // Closing the page is not part of opening it.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWithLastKeys)->Arg(40)->Arg(kFormats)->Unit(benchmark::kMillisecond);

// A new card with the page open: every format's key is invalidated, then the rows shown ask again.
// Every row has shown a key before, so what is measured is the steady state of a long session.
void BM_NewCardLastKeys(benchmark::State& state)
{
    CAppDatabase db;
    db.SetFileName(_LargeDatabase());
    db.Open();
    const int rows = static_cast<int>(state.range(0));
    _ReadLastKeys(db, kFormats, _Card(0));
    uint8_t serial = 0;
    for (auto _ : state) {
        db.UpdateFormatLastKeys(true);
        _ReadLastKeys(db, rows, _Card(++serial));
    }
}
BENCHMARK(BM_NewCardLastKeys)->Arg(40)->Arg(kFormats)->Unit(benchmark::kMicrosecond);

// Heap bytes per format held by the open list, and added by every format having shown its key once
// (the compiled form and the key text). Must run before anything else has shown a key: freed
// expression nodes would be taken from the node pool's free lists and not show up as heap.
void _ReportMemory()
{
    const std::string path = _LargeDatabase();
    const std::size_t start = mallinfo2().uordblks;
    CAppDatabase db;
    db.SetFileName(path);
    db.Open();
    const std::size_t opened = mallinfo2().uordblks;
    _ReadLastKeys(db, kFormats, _Card(1));
    const std::size_t shown = mallinfo2().uordblks;
    benchmark::AddCustomContext("list_bytes_per_format", std::to_string((opened - start) / kFormats));
    benchmark::AddCustomContext("last_key_bytes_per_format", std::to_string((shown - opened) / kFormats));
}

} // namespace

int main(int argc, char** argv)
{
    _ReportMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(_WorkDir());
    return 0;
}
