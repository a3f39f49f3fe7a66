// What typing adds to the configured key delays: from a card's key handed to the typing thread
// to the last key event on the (emulated) device, less the delays the settings ask for. Not a
// test: it prints figures. Runs under LD_PRELOAD=libumockdev-preload.so.0.
//
//   keyslate_typing_latency [runs] [keyboard-layout setting]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "CUinputMock.h"
#include "core/CardTypes.h"
#include "format/FormatKey.h"
#include "output/CTypingThread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kPressMs = 10;
constexpr uint32_t kReleaseMs = 10;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %7.3f  p95 %7.3f  max %7.3f ms\n", what, values[values.size() / 2],
                values[values.size() * 95 / 100], values.back());
}

bool WaitForResult(CTypingThread& typer)
{
    for (int i = 0; i < 5000; ++i) {
        unsigned int bits = 0;
        typer.GetNMsgs(bits);
        if (bits & CTypingThread::NMsgTyped) {
            std::vector<CTypingThread::SResult> results;
            typer.GetResults(results);
            return !results.empty() && results.back().outcome == CTypingThread::EOutcome::Typed;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string setting = argc > 2 ? argv[2] : "";
    CUinputMock mock;
    if (!mock.AddDevice())
        return 1;

    CardUID card;
    TryStrToUid("01007B3039", card);
    const std::string key = FormatKey("%.10u", "m01234567", card);
    std::printf("key \"%s\" (%zu characters), press %u ms, release %u ms, layout setting \"%s\"\n", key.c_str(),
                key.size(), kPressMs, kReleaseMs, setting.c_str());

    // The emulated device answers each write through umockdev's socket; that cost is the
    // test bench's, not the program's, and is measured on its own first.
    std::vector<double> perEvent;
    {
        CSendKey probe;
        probe.SetInitDelay(0);
        probe.SetPressDelay(0);
        probe.SetReleaseDelay(0);
        probe.Open();
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            probe.presskey(30);
            perEvent.push_back(Ms(Clock::now() - start) / 4);
        }
    }

    CTypingThread typer;
    typer.SetDelays(0, kPressMs, kReleaseMs);
    typer.Start();
    typer.Type("0", setting); // creates the device and learns the layout
    if (!WaitForResult(typer))
        return 1;

    std::vector<double> total, added, ownAdded, firstEvent, pauses, bareSleeps;
    const double configured = key.size() * (kPressMs + kReleaseMs) - kReleaseMs; // up to the last event
    const double events = key.size() * 4.0;
    const double eventCost = [&] {
        std::vector<double> v = perEvent;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }();
    for (int i = 0; i < runs; ++i) {
        mock.ClearLog();
        const std::size_t before = mock.WriteTimes().size();
        const auto arrival = Clock::now();
        typer.Type(key, setting);
        if (!WaitForResult(typer))
            return 1;
        const auto writes = mock.WriteTimes();
        if (writes.size() != before + key.size() * 4) {
            // The figures below take each character as one plain key press.
            std::fprintf(stderr, "%zu events instead of %zu: this layout needs modifiers for the key; "
                                 "choose one that types its digits plainly\n",
                         writes.size() - before, key.size() * 4);
            return 1;
        }
        const double ms = Ms(writes.back() - arrival);
        total.push_back(ms);
        added.push_back(ms - configured);
        ownAdded.push_back(ms - configured - events * eventCost);
        firstEvent.push_back(Ms(writes[before] - arrival));
        // Each key is down, SYN, pause, up, SYN, pause: the pauses end at writes 2 and 4 of a key.
        double over = 0;
        for (std::size_t k = 0; k + 1 < key.size() * 2; ++k) {
            const std::size_t end = before + 2 * k + 2;
            over += Ms(writes[end] - writes[end - 1]) - (k % 2 == 0 ? kPressMs : kReleaseMs);
        }
        pauses.push_back(over);
    }
    // The same sleeps with nothing else to do, with the typing thread's timer slack: the system's share.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        for (std::size_t k = 0; k + 1 < key.size() * 2; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(k % 2 == 0 ? kPressMs : kReleaseMs));
        bareSleeps.push_back(Ms(Clock::now() - start) - configured);
    }
    typer.Stop();
    std::printf("configured delays up to the last event: %.0f ms; %0.f events\n", configured, events);
    Print("arrival to last key event", total);
    Print("added to the configured delays", added);
    Print("one event written to the emulated device", perEvent);
    Print("added, less the emulated device's writes", ownAdded);
    Print("  arrival to the first key event", firstEvent);
    Print("  pauses: time past the configured delays", pauses);
    Print("  the same sleeps alone: time past them", bareSleeps);
    return 0;
}
