// Measures what the program adds to the PC/SC daemon's own notice of a card: a private pcscd with
// a vpcd reader, a virtual card inserted N times, keyslate-scan printing its card lines, and beside
// it a bare SCardGetStatusChange waiter on the same reader. The added delay of one insertion is the
// time from the waiter's notice to keyslate-scan's card line.
//
// Usage: keyslate_ccid_latency [N]   (root, for the daemon's namespaces)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winscard.h>

#include "CPcscDaemon.h"
#include "CVirtualCard.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kReader = "Varnholt Bench 00 00";
constexpr auto kWait = std::chrono::seconds(10);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

/// Time stamps of events seen by another thread, waited for in order.
class CStamps {
public:
    void Add(Clock::time_point t)
    {
        std::lock_guard lock(m_Mutex);
        m_Stamps.push_back(t);
        m_Cv.notify_all();
    }
    /// The stamp of event number `index`, waiting for it; nullopt-like epoch on timeout.
    Clock::time_point Get(std::size_t index)
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Cv.wait_for(lock, kWait, [&] { return m_Stamps.size() > index; }))
            return {};
        return m_Stamps[index];
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::vector<Clock::time_point> m_Stamps;
};

/// The bare waiter: notes every change of the reader to "card present".
void Waiter(std::atomic<bool>& running, CStamps& present, SCARDCONTEXT context)
{
    SCARD_READERSTATE state{};
    state.szReader = kReader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    while (running) {
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_E_TIMEOUT)
            continue;
        if (rv != SCARD_S_SUCCESS)
            break;
        const bool was = state.dwCurrentState & SCARD_STATE_PRESENT;
        const bool is = state.dwEventState & SCARD_STATE_PRESENT;
        if (is && !was && (state.dwCurrentState & ~SCARD_STATE_CHANGED) != SCARD_STATE_UNAWARE)
            present.Add(Clock::now());
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
}

/// keyslate-scan on the reader; its "card" lines are stamped as they arrive.
pid_t StartScan(int& out)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const std::string port = std::string("ccid:") + kReader;
        ::execl(KEYSLATE_SCAN_PATH, KEYSLATE_SCAN_PATH, "--port", port.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    return pid;
}

void ReadScan(int fd, CStamps& cards, std::atomic<bool>& connected)
{
    std::string buffer;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0)
            return;
        const Clock::time_point now = Clock::now();
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
            const std::string line = buffer.substr(0, nl);
            if (line.rfind("card ", 0) == 0)
                cards.Add(now);
            else if (line.rfind("connected", 0) == 0)
                connected = true;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 50;
    CPcscDaemon::ClientSetup();
    CPcscDaemon daemon({"Varnholt Bench"});
    std::string why;
    if (daemon.Start(why) != CPcscDaemon::Started) {
        std::fprintf(stderr, "pcscd: %s\n", why.c_str());
        return 1;
    }
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "no PC/SC context\n");
        return 1;
    }
    std::atomic<bool> running{true};
    std::atomic<bool> connected{false};
    CStamps present, cards;
    std::thread waiter(Waiter, std::ref(running), std::ref(present), context);
    int scanOut = -1;
    const pid_t scan = StartScan(scanOut);
    std::thread reader(ReadScan, scanOut, std::ref(cards), std::ref(connected));
    for (int i = 0; i < 100 && !connected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Every APDU (only the UID is asked for) gets the same 4-byte UID.
    CVirtualCard card(CVirtualCard::kClassic1kAtr, {0xC3, 0xB2, 0xA1, 0x04, 0x90, 0x00});
    std::vector<double> daemonMs, addedMs;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point inserted = Clock::now();
        card.Insert(daemon.ConnectCardSocket());
        const Clock::time_point seen = present.Get(static_cast<std::size_t>(i));
        const Clock::time_point line = cards.Get(static_cast<std::size_t>(i));
        if (seen == Clock::time_point{} || line == Clock::time_point{}) {
            std::fprintf(stderr, "insertion %d: no %s\n", i + 1, seen == Clock::time_point{} ? "notice" : "card line");
            break;
        }
        daemonMs.push_back(Ms(seen - inserted));
        addedMs.push_back(Ms(line - seen));
        card.Remove();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    running = false;
    SCardCancel(context);
    waiter.join();
    SCardReleaseContext(context);
    ::kill(scan, SIGTERM);
    ::waitpid(scan, nullptr, 0);
    reader.join();
    daemon.Stop();

    if (addedMs.empty())
        return 1;
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / static_cast<double>(v.size());
    };
    std::printf("insertions: %zu\n", addedMs.size());
    std::printf("daemon's notice after insertion: mean %.1f ms, worst %.1f ms\n", mean(daemonMs),
                *std::max_element(daemonMs.begin(), daemonMs.end()));
    std::printf("card line after the daemon's notice: mean %.2f ms, worst %.2f ms, best %.2f ms\n", mean(addedMs),
                *std::max_element(addedMs.begin(), addedMs.end()), *std::min_element(addedMs.begin(), addedMs.end()));
    return 0;
}
