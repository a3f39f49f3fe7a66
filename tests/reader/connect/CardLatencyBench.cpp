// Card-to-queue latency of the connection thread against the in-process reader emulator.
// Places a card at random moments and measures from the placement to the CardInfo in the
// thread's queue. Not a test: it prints figures.
//
//   keyslate_connect_latency [placements]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CReaderEmuServer.h"
#include "reader/connect/CConnectThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFieldResetMs = 10.0;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct SResult {
    std::vector<double> total; ///< placement to queue
    std::vector<double> added; ///< placement to queue less the protocol's floor for that placement
    double periodMs = 0;       ///< mean time between the starts of two scans
};

class CLatencyRun {
public:
    CLatencyRun(const std::string& model, ReaderModel hint) : m_Hint(hint)
    {
        emu::SEmuServerOptions options;
        options.reader.model = model;
        m_Emu = std::make_unique<emu::CReaderEmuServer>(options);
        // Runs on the emulator's thread as each request arrives: a scan starts with the field
        // reset, and its request-and-select sees the card.
        m_Emu->SetRequestSink([this](const emu::SEmuRequest& r) {
            if (r.kind != emu::SEmuRequest::Kind::Mifare || (r.cmd != 0x23 && r.cmd != 0x45))
                return;
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(m_Mutex);
            (r.cmd == 0x23 ? m_Resets : m_Selects).push_back(now);
        });
        m_Emu->Start();
    }

    ~CLatencyRun()
    {
        m_Thread.Stop();
        m_Emu->Stop();
    }

    bool Connect()
    {
        m_Thread.SetOnNotify([this] {
            std::vector<CardInfo> cards;
            m_Thread.GetNewCards(cards);
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(m_Mutex);
            if (!cards.empty()) {
                m_Queued = now;
                ++m_QueuedCount;
            }
            m_Changed.notify_all();
        });
        m_Thread.SetConnectOptions(false, 1000, 2);
        m_Thread.SetPortName(PT_COMPORT, m_Emu->PortName(), m_Hint);
        m_Thread.SetEnabled(true);
        m_Thread.SetPortExist(true);
        m_Thread.Start();
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10),
                                  [this] { return m_Thread.GetConnectStatus() == CS_CONNECTED; });
    }

    SResult Run(int placements, const std::string& placeCommand)
    {
        SResult result;
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pause(50, 450);
        for (int i = 0; i < placements; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            int before;
            {
                std::lock_guard lock(m_Mutex);
                before = m_QueuedCount;
            }
            const Clock::time_point placed = Clock::now();
            m_Emu->Execute(placeCommand);
            std::unique_lock lock(m_Mutex);
            if (!m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_QueuedCount > before; })) {
                std::fprintf(stderr, "card %d was not reported\n", i);
                continue;
            }
            result.total.push_back(Ms(m_Queued - placed));
            result.added.push_back(Ms(m_Queued - placed) - _FloorMs(placed));
            lock.unlock();
            m_Emu->Execute("remove");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::lock_guard lock(m_Mutex);
        int periods = 0;
        for (std::size_t i = 1; i < m_Resets.size(); ++i) {
            const double gap = Ms(m_Resets[i] - m_Resets[i - 1]);
            // Gaps around a placement's removal pause are periods too; only a stalled scan is left out.
            if (gap < 2.0 * kScanPeriodMs) {
                result.periodMs += gap;
                ++periods;
            }
        }
        if (periods)
            result.periodMs /= periods;
        return result;
    }

private:
    /// The wait the protocol imposes on a card placed at `placed`: until the field reset of the
    /// scan whose request-and-select sees it has run its 10 ms (none for a text reader).
    double _FloorMs(Clock::time_point placed) const
    {
        const auto select = std::find_if(m_Selects.begin(), m_Selects.end(), [&](auto t) { return t > placed; });
        if (select == m_Selects.end())
            return 0;
        Clock::time_point reset{};
        for (Clock::time_point t : m_Resets)
            if (t < *select)
                reset = t;
        const double floor = Ms(reset - placed) + kFieldResetMs;
        return floor > 0 ? floor : 0;
    }

    ReaderModel m_Hint;
    std::unique_ptr<emu::CReaderEmuServer> m_Emu;
    CConnectThread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Clock::time_point> m_Resets;
    std::vector<Clock::time_point> m_Selects;
    Clock::time_point m_Queued{};
    int m_QueuedCount = 0;
};

void Print(const char* name, const std::vector<double>& v)
{
    if (v.empty()) {
        std::printf("%-44s no samples\n", name);
        return;
    }
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    double sum = 0;
    for (double x : s)
        sum += x;
    std::printf("%-44s n=%zu mean=%.2f ms median=%.2f min=%.2f max=%.2f\n", name, s.size(),
                sum / static_cast<double>(s.size()), s[s.size() / 2], s.front(), s.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int placements = argc > 1 ? std::atoi(argv[1]) : 100;
    {
        CLatencyRun run("Q-7 USB MF", RM_Q7_USB_MF);
        if (!run.Connect()) {
            std::fprintf(stderr, "the Mifare reader did not connect\n");
            return 1;
        }
        const SResult r = run.Run(placements, "place \"Mifare Classic 1K\" 04A1B2C3");
        Print("Mifare: placement to queue", r.total);
        // The emulator answers at once over the pseudo-terminal, so the floor holds no wire time;
        // a period longer than 333 ms lengthens the average wait by half the excess.
        Print("Mifare: added to the floor of each placement", r.added);
        std::printf("%-44s %.2f ms (333 expected): adds %.2f ms to the mean wait\n", "Mifare: scan period", r.periodMs,
                    (r.periodMs - static_cast<double>(kScanPeriodMs)) / 2);
    }
    {
        CLatencyRun run("Q-7 RD_ALL", RM_NONE);
        if (!run.Connect()) {
            std::fprintf(stderr, "the text reader did not connect\n");
            return 1;
        }
        const SResult r = run.Run(placements, "place Em-Marine 017B04B26E");
        Print("Text: placement to queue (all added)", r.total);
    }
    return 0;
}
