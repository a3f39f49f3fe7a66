/*
 * Runs the converter search in private network namespaces so tests can watch its list. Emulated
 * converters are built inside a peer's namespace and kept here, and the search thread is started
 * inside the host namespace. Each notification from the thread bumps a counter under the mutex and
 * wakes the condition variable. WaitFor reads the list through Current and sleeps on that
 * condition between reads. StartSearch must come before Current, WaitFor or Search, since they
 * dereference m_Search.
 */
#include "CScanLab.h"

#include <stdexcept>

SSearchTiming CScanLab::FastTiming()
{
    // A silent reader costs 2 × 600 ms of identification plus the 200 ms reopen delay, about 1.4
    // s.
    SSearchTiming t;
    t.identTimeout = SSearchTiming::ms(600);
    t.identAttempts = 2;
    t.reopenDelay = SSearchTiming::ms(200);
    t.connectWait = SSearchTiming::ms(2000);
    t.udpAnswerWindow = SSearchTiming::ms(300);
    t.udpScanPause = SSearchTiming::ms(200);
    return t;
}

CScanLab::~CScanLab()
{
    // The thread first: its sockets and identifications must not outlive the converters they talk to.
    StopSearch();
    for (auto& c : m_Converters)
        c->Stop();
}

emu::CConverterEmuServer& CScanLab::AddConverter(int peer, const std::vector<emu::SEmuConverterLine>& lines,
                                                 const std::vector<std::string>& commands)
{
    emu::SEmuConverterOptions options;
    options.address = "0.0.0.0";
    options.lines = lines;
    std::unique_ptr<emu::CConverterEmuServer> converter;
    // Bound inside the peer's namespace: 0.0.0.0 there is only that peer's link.
    m_Lab.Peer(peer).RunInside([&] { converter = std::make_unique<emu::CConverterEmuServer>(options); });
    // Commands run before Start; the first reply not starting with "ok" throws, and the unstarted
    // converter is destroyed rather than kept.
    for (const std::string& command : commands) {
        const std::string reply = converter->Execute(command);
        if (reply.rfind("ok", 0) != 0)
            throw std::runtime_error(command + ": " + reply);
    }
    converter->Start();
    m_Converters.push_back(std::move(converter));
    // The returned reference stays valid as the vector grows, because only the owning pointers
    // move.
    return *m_Converters.back();
}

void CScanLab::StartSearch(const SSearchTiming& timing)
{
    m_Search = std::make_unique<CSearchThread>(timing);
    // Runs on the search thread.
    m_Search->SetOnNotify([this] {
        {
            std::lock_guard lock(m_Mutex);
            ++m_nNotified;
        }
        m_Changed.notify_all();
    });
    // Only IP converters are searched here: serial-port polling is off and IP search is on.
    m_Search->SetAutoPollPort(false);
    m_Search->SetSearchIP(true);
    // The thread Start makes inherits the namespace of the thread that calls it.
    m_Lab.Host().RunInside([&] { m_Search->Start(); });
}

void CScanLab::StopSearch()
{
    if (m_Search)
        m_Search->Stop();
}

CScanLab::Servers CScanLab::Current()
{
    std::vector<SReader> all;
    m_Search->GetReaders(all);
    unsigned int bits = 0;
    m_Search->GetNMsgs(bits);
    Servers servers;
    for (const SReader& r : all) {
        // Sticky: one stale entry in any list read by Current keeps SawStale true.
        if (r.Stale)
            m_SawStale = true;
        if (r.Type == PT_SERVER)
            servers.push_back(r);
    }
    return servers;
}

bool CScanLab::WaitFor(const std::function<bool(const Servers&)>& done, int timeoutMs, Servers* last,
                       Clock::time_point* when)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The counter is read before the list, so a notification that lands while Current runs
        // makes the wait below return at once instead of being missed.
        int seen;
        {
            std::lock_guard lock(m_Mutex);
            seen = m_nNotified;
        }
        const Servers now = Current();
        if (last)
            *last = now;
        if (done(now)) {
            if (when)
                *when = Clock::now();
            return true;
        }
        if (Clock::now() >= end)
            return false;
        std::unique_lock lock(m_Mutex);
        // The wait also ends at the deadline; the loop then reads and tests the list once more
        // before returning false.
        m_Changed.wait_until(lock, end, [&] { return m_nNotified != seen; });
    }
}

int CScanLab::Notifications()
{
    std::lock_guard lock(m_Mutex);
    return m_nNotified;
}

// The pointer points into `list` and is valid only while that vector lives unchanged.
const SReader* FindServer(const CScanLab::Servers& list, const std::string& portName)
{
    for (const SReader& r : list)
        if (r.PortName.raw() == portName)
            return &r;
    return nullptr;
}

emu::SEmuConverterLine EmuLine(const std::string& model, int serial, uint16_t port, const std::string& version)
{
    emu::SEmuConverterLine line;
    line.reader.model = model;
    line.reader.serial = serial;
    line.reader.version = version;
    line.port = port;
    return line;
}
