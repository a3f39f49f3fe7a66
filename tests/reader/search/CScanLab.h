#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CConverterEmuServer.h"
#include "CNetnsLab.h"
#include "reader/search/CSearchThread.h"
#include "reader/search/SReader.h"

/// The converter scan in private network namespaces: CSearchThread running in the lab's host
/// namespace, emulated converters in the peers', and the reader list watched through the
/// thread's notify callback as the main window would.
class CScanLab {
public:
    using Clock = std::chrono::steady_clock;
    using Servers = std::vector<SReader>;

    /// Scans every half second or so and gives up on a silent reader within two seconds.
    static SSearchTiming FastTiming();

    ~CScanLab();

    /// False (with `why`) when the machine cannot make namespaces.
    bool Create(std::string& why) { return m_Lab.Create(why); }
    CNetnsLab& Lab() { return m_Lab; }

    /// A converter bound to 0.0.0.0 in peer `peer`, started; throws on failure.
    emu::CConverterEmuServer& AddConverter(int peer, const std::vector<emu::SEmuConverterLine>& lines,
                                           const std::vector<std::string>& commands = {});
    /// The search thread in the host namespace with search IP on and auto-poll off.
    void StartSearch(const SSearchTiming& timing = FastTiming());
    void StopSearch();
    CSearchThread& Search() { return *m_Search; }

    /// The converter entries of the list now.
    Servers Current();
    /// Waits, woken by each notification, until `done` holds for the converter entries; returns
    /// whether it did, with the last list seen in `last` and the moment it was seen in `when`.
    bool WaitFor(const std::function<bool(const Servers&)>& done, int timeoutMs, Servers* last = nullptr,
                 Clock::time_point* when = nullptr);
    /// True once any list seen carried a stale mark; outside a rebuild none may.
    bool SawStale() const { return m_SawStale; }
    /// How many list-changed notifications arrived.
    int Notifications();

private:
    CNetnsLab m_Lab;
    std::vector<std::unique_ptr<emu::CConverterEmuServer>> m_Converters;
    std::unique_ptr<CSearchThread> m_Search;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nNotified = 0;
    bool m_SawStale = false;
};

/// The entry named `portName`, or null.
const SReader* FindServer(const CScanLab::Servers& list, const std::string& portName);
/// A line of a converter: a reader of `model` with `serial` on TCP `port`.
emu::SEmuConverterLine EmuLine(const std::string& model, int serial, uint16_t port, const std::string& version = "1.0.0");
