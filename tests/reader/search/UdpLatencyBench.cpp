// How long a converter line takes from the converter's answer to its entry in the reader list:
// a held line (listed as the answer arrives) and a free one (listed once identified over TCP).
// The search thread runs with the program's own delays, in network namespaces of its own; run as
// root: keyslate_search_udp_latency [rounds [debug-log-file]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CScanLab.h"
#include "core/CDebugLog.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s n=%zu  min %.2f  median %.2f  max %.2f ms\n", what, ms.size(), ms.front(), ms[ms.size() / 2],
                ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (argc > 2) {
        g_Debug.SetFileName(argv[2]);
        g_Debug.SetLogLevel(LOG_DEBUG);
    }
    CScanLab lab;
    std::string why;
    if (!lab.Create(why) || lab.Lab().AddPeer("198.51.100.1", "198.51.100.2", why) != 0) {
        std::fprintf(stderr, "cannot measure: %s\n", why.c_str());
        return 77;
    }
    emu::CConverterEmuServer& converter =
        lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000), EmuLine("Q-7 EHR", 2, 1001)}, {"hold 2 198.51.100.7"});
    lab.StartSearch(SSearchTiming{});

    std::vector<double> held, free;
    for (int i = 0; i < rounds; ++i) {
        // Off, forgotten, and on again: the next scan starts at once.
        lab.Search().SetSearchIP(false);
        lab.Search().Rescan();
        if (!lab.WaitFor([](const CScanLab::Servers& s) { return s.empty(); }, 5000))
            return 1;
        const std::size_t probes = converter.Probes().size();
        lab.Search().SetSearchIP(true);
        CScanLab::Clock::time_point heldSeen, freeSeen;
        const bool ok =
            lab.WaitFor([](const CScanLab::Servers& s) { return FindServer(s, "198.51.100.2:1001"); }, 5000, nullptr,
                        &heldSeen) &&
            lab.WaitFor(
                [](const CScanLab::Servers& s) {
                    const SReader* r = FindServer(s, "198.51.100.2:1000");
                    return r && r->Model != RM_NONE;
                },
                5000, nullptr, &freeSeen);
        const std::vector<emu::SEmuProbe> log = converter.Probes();
        if (!ok || log.size() <= probes || !log[probes].answered) {
            std::fprintf(stderr, "round %d: the lines were not listed (listed: %d, probes %zu -> %zu)\n", i, ok ? 1 : 0,
                         probes, log.size());
            return 1;
        }
        held.push_back(Ms(heldSeen - log[probes].time).count());
        free.push_back(Ms(freeSeen - log[probes].time).count());
    }
    Report("answer -> held line listed", held);
    Report("answer -> free line listed", free);
    return 0;
}
