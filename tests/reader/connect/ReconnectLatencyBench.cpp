// Reconnect time of a Mifare-frame reader behind a converter (the in-process emulator on loopback
// TCP) after the converter drops the connection. The reader keeps its mode and line rate, as a
// real one behind a converter does. Not a test: it prints figures.
//
//   keyslate_reconnect_latency [rounds] [away-ms]
//
// With away-ms the converter refuses connections for that long after the hang-up (a line held
// by nobody but not yet back), and the time is also given from the moment it takes them again.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CReaderEmuServer.h"
#include "reader/connect/CConnectThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The reader's own fall-back to text mode is 30 s; a round that takes longer failed.
constexpr auto kRoundLimit = std::chrono::seconds(45);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class CReconnectRun {
public:
    CReconnectRun()
    {
        emu::SEmuServerOptions options;
        options.reader.model = "Q-7 USB MF";
        // This firmware is switched to 115200 bit/s, so a reader left in binary mode also
        // ignores the identification rate.
        options.reader.version = "1.8.0";
        options.tcp = true;
        m_Emu = std::make_unique<emu::CReaderEmuServer>(options);
        m_Emu->Start();
        m_Thread.SetOnNotify([this] {
            // Worker thread: only records the moment.
            const ConnectionStatus status = m_Thread.GetConnectStatus();
            std::lock_guard lock(m_Mutex);
            if (status != m_Status && status == CS_CONNECTED)
                m_Connected = Clock::now();
            m_Status = status;
            m_Changed.notify_all();
        });
    }

    ~CReconnectRun()
    {
        m_Thread.Stop();
        m_Emu->Stop();
    }

    bool Connect()
    {
        m_Thread.SetConnectOptions(false, 1000, 2);
        m_Thread.SetPortName(PT_SERVER, m_Emu->PortName(), RM_Q7_USB_MF);
        m_Thread.SetEnabled(true);
        m_Thread.SetPortExist(true);
        m_Thread.Start();
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_Status == CS_CONNECTED; });
    }

    /// Hangs up, keeps the line refused for `awayMs`, and waits for the thread to be connected
    /// again. Times from the hang-up and from the line's return; false when it never reconnected.
    bool Round(int awayMs, double* fromHangUp, double* fromReturn)
    {
        if (awayMs > 0)
            m_Emu->SetHeldBy("198.51.100.7");
        const Clock::time_point hungUp = Clock::now();
        m_Emu->Execute("hangup");
        {
            std::unique_lock lock(m_Mutex);
            if (!m_Changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_Status != CS_CONNECTED; }))
                return false;
        }
        Clock::time_point back = hungUp;
        if (awayMs > 0) {
            std::this_thread::sleep_until(hungUp + std::chrono::milliseconds(awayMs));
            back = Clock::now();
            m_Emu->SetHeldBy("");
        }
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_until(lock, hungUp + kRoundLimit, [this] { return m_Status == CS_CONNECTED; }))
            return false;
        *fromHangUp = Ms(m_Connected - hungUp);
        *fromReturn = Ms(m_Connected - back);
        return true;
    }

    std::string EmuStatus() { return m_Emu->Execute("status"); }

private:
    std::unique_ptr<emu::CReaderEmuServer> m_Emu;
    CConnectThread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    ConnectionStatus m_Status = CS_DISCONNECTED;
    Clock::time_point m_Connected{};
};

void Print(const char* name, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-40s no samples\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    std::printf("%-40s n=%zu mean=%.0f ms median=%.0f min=%.0f max=%.0f\n", name, v.size(),
                sum / static_cast<double>(v.size()), v[v.size() / 2], v.front(), v.back());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int awayMs = argc > 2 ? std::atoi(argv[2]) : 0;
    CReconnectRun run;
    if (!run.Connect()) {
        std::fprintf(stderr, "the reader did not connect\n");
        return 1;
    }
    std::printf("connected: %s\n", run.EmuStatus().c_str());
    std::vector<double> fromHangUp, fromReturn;
    for (int i = 0; i < rounds; ++i) {
        // Lets the session settle into its scanning, as a reader in use would be.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        double a = 0, b = 0;
        if (!run.Round(awayMs, &a, &b)) {
            std::fprintf(stderr, "round %d: not connected again within %lld s\n", i,
                         static_cast<long long>(kRoundLimit.count()));
            return 1;
        }
        std::printf("round %d: %.0f ms after the hang-up, %.0f ms after the line was back\n", i, a, b);
        std::fflush(stdout);
        fromHangUp.push_back(a);
        fromReturn.push_back(b);
    }
    Print("hang-up to connected", fromHangUp);
    Print("converter back to connected", fromReturn);
    return 0;
}
