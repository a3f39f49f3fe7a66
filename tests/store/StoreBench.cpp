// Measures the two store operations whose speed the operator feels with a large library:
// opening a database of 10,000 formats into the list model, and importing a 10,000-row CSV
// file into an empty database.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Transaction.h>

#include "CTempDir.h"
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

/// A database file holding kFormats formats, made once.
std::string _LargeDatabase()
{
    static const std::string path = [] {
        const std::string p = (_WorkDir() / "large.db").string();
        CAppDatabase db;
        db.SetFileName(p);
        db.Open();
        SQLite::Transaction transaction(db.GetDatabase());
        for (int i = db.GetFormatCount(); i < kFormats; ++i)
            db.AddFormat(_FormatTitle(i), "description " + std::to_string(i), "%.2X%.2X%.2X",
                         "ds(1, 1, b0, b1, b2, 0, 0, 0) b1 b0", i % 7 == 0);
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

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(_WorkDir());
    return 0;
}
