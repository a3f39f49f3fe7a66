// How long a reader takes from udev's "add" announcement to its line in the search thread's list:
// the rebuild, the identification exchange with the reader and the listing. Run by hand under
// LD_PRELOAD=libumockdev-preload.so.0: keyslate_search_hotplug_latency [rounds]
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CReaderEmuServer.h"
#include "CUdevTestbed.h"
#include "reader/search/CSearchThread.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Listed(const CSearchThread& thread, const std::string& node)
{
    std::vector<SReader> readers;
    thread.GetReaders(readers);
    return std::any_of(readers.begin(), readers.end(), [&](const SReader& r) { return r.PortName.raw() == node; });
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    CUdevTestbed bed;
    if (!bed.Mocked()) {
        std::fprintf(stderr, "run under LD_PRELOAD=libumockdev-preload.so.0\n");
        return 1;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string watched;
    Clock::time_point seen{};

    CSearchThread thread;
    thread.SetOnNotify([&] {
        // On the search thread: the moment the list shows the reader.
        std::lock_guard lock(mutex);
        if (!watched.empty() && seen == Clock::time_point{} && Listed(thread, watched))
            seen = Clock::now();
        changed.notify_all();
    });
    thread.SetAutoPollPort(false);
    thread.SetSearchIP(false);
    thread.Start();

    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const std::string name = "ttyUSB" + std::to_string(i);
        // Plugged while the thread identifies nothing, so that the reader is in place before the
        // announcement that is timed.
        const std::string node = bed.Plug({name, "VH", "USB\\x20VH\\x20Mifare\\x20Adapter"});
        emu::SEmuServerOptions options;
        options.reader.model = "Q-7 USB MF";
        options.ptyMaster = bed.Master(node);
        emu::CReaderEmuServer reader(options);
        // Held open so that the emulator never waits for the program's end of the line to appear:
        // it looks for one only every 50 ms, which a real reader's UART does not.
        const int peer = ::ioctl(options.ptyMaster, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
        reader.Start();
        thread.SetAutoPollPort(true);
        {
            std::lock_guard lock(mutex);
            watched = node;
            seen = {};
        }
        const Clock::time_point announced = Clock::now();
        bed.Uevent(name, "add");
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen != Clock::time_point{}; })) {
                std::fprintf(stderr, "round %d: %s never listed\n", i, node.c_str());
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(seen - announced).count());
            watched.clear();
        }
        if (peer >= 0)
            ::close(peer);
        thread.SetAutoPollPort(false);
        bed.Unplug(name);
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return !Listed(thread, node); });
    }
    thread.Stop();
    std::sort(ms.begin(), ms.end());
    std::printf("add announcement to listed reader, %d rounds: min %.2f ms, median %.2f ms, max %.2f ms\n", rounds,
                ms.front(), ms[ms.size() / 2], ms.back());
    return 0;
}
