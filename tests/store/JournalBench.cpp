// Measures what the operator waits for on the journal page with a full journal of 100,000 rows:
// opening the file (with its check), the first page newest first, the count the page shows, a
// text search, failures only, a page deep in the list, the seen-before look-up of each card, and
// one transfer appended by the writer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CTempDir.h"
#include "DeskJournalRows.h"
#include "store/CTransferJournal.h"

namespace {

constexpr int kRows = 100000;
constexpr int64_t kPageRows = 100;
constexpr int64_t kStartMs = 1797072120000;

std::filesystem::path _WorkDir()
{
    static const CTempDir dir("keyslate-journal-bench");
    return dir.Dir();
}

SJournalEntry _Entry(int i)
{
    return DeskJournalEntry(i, kStartMs);
}

/// A journal file of kRows rows, made once.
std::string _FullJournal()
{
    static const std::string path = [] {
        const std::string p = (_WorkDir() / "journal.db").string();
        FillDeskJournal(p, kRows, kStartMs);
        return p;
    }();
    return path;
}

CTransferJournal& _Reader()
{
    static CTransferJournal journal;
    if (!journal.IsOpened())
        journal.OpenExisting(_FullJournal(), true);
    return journal;
}

void BM_JournalOpen(benchmark::State& state)
{
    const std::string path = _FullJournal();
    for (auto _ : state) {
        CTransferJournal journal;
        if (!journal.Open(path).empty())
            state.SkipWithError("the journal was set aside");
    }
}
BENCHMARK(BM_JournalOpen)->Unit(benchmark::kMillisecond);

void BM_JournalFirstPage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(_Reader().Query({}, kPageRows));
}
BENCHMARK(BM_JournalFirstPage)->Unit(benchmark::kMicrosecond);

void BM_JournalCount(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(_Reader().Count({}));
}
BENCHMARK(BM_JournalCount)->Unit(benchmark::kMicrosecond);

// What the page does for each change of the search text: its first page and its count.
void BM_JournalTextFilter(benchmark::State& state)
{
    // Part of a key: ten rows match, but every row is looked at.
    SJournalFilter filter;
    filter.text = "12300042";
    for (auto _ : state) {
        benchmark::DoNotOptimize(_Reader().Query(filter, kPageRows));
        benchmark::DoNotOptimize(_Reader().Count(filter));
    }
}
BENCHMARK(BM_JournalTextFilter)->Unit(benchmark::kMillisecond);

void BM_JournalFailures(benchmark::State& state)
{
    SJournalFilter filter;
    filter.failuresOnly = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_Reader().Query(filter, kPageRows));
        benchmark::DoNotOptimize(_Reader().Count(filter));
    }
}
BENCHMARK(BM_JournalFailures)->Unit(benchmark::kMicrosecond);

// The list scrolled to its end.
void BM_JournalLastPage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(_Reader().Query({}, kPageRows, kRows - kPageRows));
}
BENCHMARK(BM_JournalLastPage)->Unit(benchmark::kMillisecond);

void BM_JournalLastSuccess(benchmark::State& state)
{
    const std::string card = _Entry(kRows - 1).cardNumber;
    for (auto _ : state)
        benchmark::DoNotOptimize(_Reader().LastSuccess(card, kStartMs + kRows * 1000LL));
}
BENCHMARK(BM_JournalLastSuccess)->Unit(benchmark::kMicrosecond);

// One card's row as the writer stores it, in a journal of its own that grows by the iterations.
void BM_JournalAppendOne(benchmark::State& state)
{
    CTransferJournal journal;
    journal.Open((_WorkDir() / "append.db").string());
    int i = 0;
    for (auto _ : state) {
        std::vector<SJournalEntry> one = {_Entry(i++)};
        journal.Append(one);
    }
}
BENCHMARK(BM_JournalAppendOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(_WorkDir());
    return 0;
}
