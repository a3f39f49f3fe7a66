// Cost of FormatKey per key for every preset, and for the three most used presets against hand-written
// C++ that produces the same text; then the same with each format compiled once and kept, as the
// formats list keeps them, and the heap that the kept forms of the presets hold.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/CardTypes.h"
#include "format/CCompiledFormat.h"
#include "format/CPresetFormats.h"
#include "format/FormatKey.h"

namespace {

CardUID _EmMarine()
{
    CardUID uid;
    uid.length = 5;
    const uint8_t bytes[] = {0x39, 0x30, 0x7B, 0x01, 0x00};
    for (int i = 0; i < 5; ++i)
        uid.bytes[i] = bytes[i];
    return uid;
}

const CardUID kUid = _EmMarine();

std::string HandEmMarine(const CardUID& uid)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.3u,%.5u", static_cast<unsigned>(uid.bytes[2]),
                  static_cast<unsigned>(uid.bytes[0] | uid.bytes[1] << 8));
    return buf;
}

std::string HandTss(const CardUID& uid)
{
    const uint32_t data = uid.bytes[0] | uid.bytes[1] << 8 | uid.bytes[2] << 16;
    uint64_t frame = static_cast<uint64_t>(data) << 1;
    if (__builtin_popcount(data & 0xFFF) % 2 == 0)
        frame |= 1;
    if (__builtin_popcount(data >> 12) % 2 == 1)
        frame |= uint64_t{1} << 25;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.12llX", static_cast<unsigned long long>(frame));
    return buf;
}

std::string HandDallas(const CardUID& uid)
{
    const uint8_t rom[7] = {0x01, uid.bytes[0], uid.bytes[1], uid.bytes[2], uid.bytes[3], uid.bytes[4], 0};
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", 0, 0, uid.bytes[4], uid.bytes[3],
                  uid.bytes[2], uid.bytes[1], uid.bytes[0], GetDallasCS(rom));
    return buf;
}

struct SCompared {
    const char* name;
    const char* title;
    std::string (*hand)(const CardUID&);
};

const SCompared kCompared[] = {
    {"EmMarine", "Bastilo Cloud, Bastilo Plus, Sigur", HandEmMarine},
    {"TSS", "Sem` pechatej (TSS)", HandTss},
    {"DALLAS", "DALLAS", HandDallas},
};

const SPresetFormat& _Preset(const char* title)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    return presets[static_cast<std::size_t>(presets.FindByTitle(title))];
}

void BM_Preset(benchmark::State& state, std::size_t index)
{
    const SPresetFormat& row = CPresetFormats::get_formats()[index];
    const std::string pattern = row.pattern.str();
    const std::string params = row.params.str();
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatKey(pattern, params, kUid));
    state.SetLabel(row.title.str());
}

void BM_AllPresets(benchmark::State& state)
{
    for (auto _ : state)
        for (const SPresetFormat& row : CPresetFormats::get_formats())
            benchmark::DoNotOptimize(FormatKey(row.pattern.str(), row.params.str(), kUid));
}

void BM_Interpreted(benchmark::State& state, const SCompared* compared)
{
    const SPresetFormat& row = _Preset(compared->title);
    const std::string pattern = row.pattern.str();
    const std::string params = row.params.str();
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatKey(pattern, params, kUid));
}

void BM_HandWritten(benchmark::State& state, const SCompared* compared)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(compared->hand(kUid));
}

std::vector<std::unique_ptr<CCompiledFormat>> _CompileAllPresets()
{
    std::vector<std::unique_ptr<CCompiledFormat>> compiled;
    for (const SPresetFormat& row : CPresetFormats::get_formats())
        compiled.push_back(std::make_unique<CCompiledFormat>(row.pattern.str(), row.params.str()));
    return compiled;
}

// The keys come back by value, as from FormatKey, so that only the compiling is saved.
void BM_CompiledAllPresets(benchmark::State& state)
{
    const std::vector<std::unique_ptr<CCompiledFormat>> compiled = _CompileAllPresets();
    for (auto _ : state)
        for (const auto& format : compiled)
            benchmark::DoNotOptimize(format->Format(kUid));
}

// What the formats list does: each kept key's buffer is written again.
void BM_CompiledAllPresetsIntoKept(benchmark::State& state)
{
    const std::vector<std::unique_ptr<CCompiledFormat>> compiled = _CompileAllPresets();
    std::vector<std::string> keys(compiled.size());
    for (auto _ : state)
        for (std::size_t i = 0; i < compiled.size(); ++i) {
            compiled[i]->Format(kUid, keys[i]);
            benchmark::DoNotOptimize(keys[i].data());
        }
}

void BM_Compiled(benchmark::State& state, const SCompared* compared)
{
    const SPresetFormat& row = _Preset(compared->title);
    CCompiledFormat format(row.pattern.str(), row.params.str());
    for (auto _ : state)
        benchmark::DoNotOptimize(format.Format(kUid));
}

// Heap bytes in use, malloc's own overhead included.
std::size_t _HeapInUse()
{
    return mallinfo2().uordblks;
}

// Must run before anything has compiled a format: nodes freed earlier would be taken from the node
// pool's free lists and not show up as heap. Every form is kept alive until all are measured, for
// the same reason.
void _ReportCompiledSize()
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    std::vector<std::unique_ptr<CCompiledFormat>> kept;
    kept.reserve(presets.size());
    std::size_t total = 0;
    std::size_t largest = 0;
    for (const SPresetFormat& row : presets) {
        const std::string pattern = row.pattern.str();
        const std::string params = row.params.str();
        const std::size_t before = _HeapInUse();
        kept.push_back(std::make_unique<CCompiledFormat>(pattern, params));
        // The first card sizes the buffers that every later card reuses.
        (void)kept.back()->Format(kUid);
        const std::size_t used = _HeapInUse() - before;
        total += used;
        largest = std::max(largest, used);
    }
    benchmark::AddCustomContext("compiled_preset_bytes_mean", std::to_string(total / presets.size()));
    benchmark::AddCustomContext("compiled_preset_bytes_max", std::to_string(largest));
}

} // namespace

int main(int argc, char** argv)
{
    _ReportCompiledSize();
    // A comparison is only fair when both sides print the same key.
    for (const SCompared& c : kCompared) {
        const SPresetFormat& row = _Preset(c.title);
        const std::string interpreted = FormatKey(row.pattern.str(), row.params.str(), kUid);
        if (interpreted != c.hand(kUid)) {
            std::cerr << c.name << ": hand-written " << c.hand(kUid) << " differs from " << interpreted << '\n';
            return EXIT_FAILURE;
        }
    }
    const CPresetFormats& presets = CPresetFormats::get_formats();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "Preset/%02zu", i + 1);
        benchmark::RegisterBenchmark(name, BM_Preset, i);
    }
    benchmark::RegisterBenchmark("AllPresets", BM_AllPresets);
    for (const SCompared& c : kCompared) {
        benchmark::RegisterBenchmark((std::string("Interpreted/") + c.name).c_str(), BM_Interpreted, &c);
        benchmark::RegisterBenchmark((std::string("HandWritten/") + c.name).c_str(), BM_HandWritten, &c);
        benchmark::RegisterBenchmark((std::string("Compiled/") + c.name).c_str(), BM_Compiled, &c);
    }
    benchmark::RegisterBenchmark("CompiledAllPresets", BM_CompiledAllPresets);
    benchmark::RegisterBenchmark("CompiledAllPresetsIntoKept", BM_CompiledAllPresetsIntoKept);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
