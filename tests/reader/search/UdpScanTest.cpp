// The converter scan end to end: CSearchThread in a network namespace of the test's own, linked by
// veth pairs to namespaces where emulated converters answer its broadcasts. Nothing is sent
// on this machine's own interfaces.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "core/CFileHandle.h"
#include "CScanLab.h"

namespace {

using namespace std::chrono_literals;
using Servers = CScanLab::Servers;

constexpr int kWaitMs = 8000;
const std::string kHost = "198.51.100.1";
const std::string kConverter = "198.51.100.2";
const std::string kFreeLineAddress = kConverter + ":1000";
const std::string kHeldLine = kConverter + ":1001";
// "Nov 16 2010 12:00:00", the emulator's build date, in UTC as the test main pins TZ.
constexpr int64_t kEmuBuildTime = 1289908800;

int64_t ProcessCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::size_t Unanswered(const std::vector<emu::SEmuProbe>& probes, CScanLab::Clock::time_point until)
{
    return static_cast<std::size_t>(std::count_if(probes.begin(), probes.end(), [&](const emu::SEmuProbe& p) {
        return !p.answered && p.time <= until;
    }));
}

class UdpScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!m_Lab.Create(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(0, m_Lab.Lab().AddPeer(kHost, kConverter, why)) << why;
    }
    void TearDown() override
    {
        m_Lab.StopSearch();
        EXPECT_FALSE(m_Lab.SawStale()) << "a stale mark was visible outside a rebuild";
    }

    // A converter with a free line on 1000 and a line held by 198.51.100.7 on 1001.
    emu::CConverterEmuServer& FreeAndHeld()
    {
        return m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 501, 1000, "2.1.0"), EmuLine("Lattice III Net", 502, 1001)},
                                  {"hold 2 198.51.100.7"});
    }
    static bool BothListed(const Servers& s)
    {
        const SReader* free = FindServer(s, kFreeLineAddress);
        return free && free->Model != RM_NONE && FindServer(s, kHeldLine);
    }

    CScanLab m_Lab;
};

TEST_F(UdpScan, FreeLineIsIdentifiedAndHeldLineListedAtOnce)
{
    emu::CConverterEmuServer& converter = FreeAndHeld();
    // The real answer window: a held line must be listed as its answer arrives, not when the window closes.
    SSearchTiming timing = CScanLab::FastTiming();
    timing.udpAnswerWindow = 1500ms;
    m_Lab.StartSearch(timing);

    Servers list;
    CScanLab::Clock::time_point heldSeen;
    ASSERT_TRUE(m_Lab.WaitFor([](const Servers& s) { return FindServer(s, kHeldLine) != nullptr; }, kWaitMs, &list,
                              &heldSeen));
    ASSERT_TRUE(converter.WaitForProbes(1, 0));
    const emu::SEmuProbe first = converter.Probes().front();
    EXPECT_EQ(kHost, first.from);
    EXPECT_TRUE(first.answered);
    EXPECT_LT(heldSeen - first.time, 750ms) << "held lines are listed as the answer arrives";

    ASSERT_TRUE(m_Lab.WaitFor(BothListed, kWaitMs, &list));
    ASSERT_EQ(2u, list.size());
    const SReader& free = *FindServer(list, kFreeLineAddress);
    EXPECT_EQ(RM_Q7_RD_ALL, free.Model);
    EXPECT_EQ(501, free.SerialNumber);
    EXPECT_EQ(0x02010000u, free.Version);
    EXPECT_EQ(kEmuBuildTime, free.BuildTime);
    EXPECT_EQ("", free.Client.raw());
    EXPECT_EQ(MY_OK, free.Status);
    EXPECT_NE(CScanLab::Clock::time_point{}, free.StatusTime);

    const SReader& held = *FindServer(list, kHeldLine);
    EXPECT_EQ("198.51.100.7", held.Client.raw());
    EXPECT_EQ(RM_NONE, held.Model);
    EXPECT_EQ(-1, held.SerialNumber);
    EXPECT_EQ(0u, held.Version);
    EXPECT_EQ(0, held.BuildTime);
    EXPECT_EQ(MY_OK, held.Status);
    EXPECT_EQ(CScanLab::Clock::time_point{}, held.StatusTime) << "a held line is not identified";
    EXPECT_EQ(0u, converter.Line(2).RequestCount()) << "nothing may connect to a held line";
    EXPECT_TRUE(converter.Line(1).WaitForRequest(
        [](const emu::SEmuRequest& r) { return r.kind == emu::SEmuRequest::Kind::Text && r.text == "i"; }, 0));
}

TEST_F(UdpScan, ReleasedLineLosesItsClientAndStaysListed)
{
    emu::CConverterEmuServer& converter = FreeAndHeld();
    m_Lab.StartSearch();
    ASSERT_TRUE(m_Lab.WaitFor(BothListed, kWaitMs));
    ASSERT_EQ("ok", converter.Execute("release 2"));

    Servers list;
    ASSERT_TRUE(m_Lab.WaitFor(
        [](const Servers& s) {
            const SReader* held = FindServer(s, kHeldLine);
            return held && held->Client.empty();
        },
        kWaitMs, &list))
        << "Client still " << (FindServer(list, kHeldLine) ? FindServer(list, kHeldLine)->Client.raw() : "(gone)");
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(RM_NONE, FindServer(list, kHeldLine)->Model);
}

TEST_F(UdpScan, SilentConverterLosesItsEntriesAfterTwoUnansweredProbes)
{
    emu::CConverterEmuServer& converter = FreeAndHeld();
    m_Lab.StartSearch();
    ASSERT_TRUE(m_Lab.WaitFor(BothListed, kWaitMs));
    ASSERT_EQ("ok", converter.Execute("silent on"));

    CScanLab::Clock::time_point gone;
    ASSERT_TRUE(m_Lab.WaitFor([](const Servers& s) { return s.empty(); }, kWaitMs, nullptr, &gone));
    // Both broadcasts of one scan went unanswered: not one fewer, and no scan more than needed.
    EXPECT_EQ(2u, Unanswered(converter.Probes(), gone));
}

TEST_F(UdpScan, EachInterfaceProbesFromItsOwnAddress)
{
    std::string why;
    ASSERT_EQ(1, m_Lab.Lab().AddPeer("203.0.113.1", "203.0.113.2", why)) << why;
    emu::CConverterEmuServer& first = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 11, 1000)});
    emu::CConverterEmuServer& second = m_Lab.AddConverter(1, {EmuLine("Q-7 EHR", 12, 1000)});
    m_Lab.StartSearch();

    Servers list;
    ASSERT_TRUE(m_Lab.WaitFor(
        [](const Servers& s) {
            const SReader* a = FindServer(s, kFreeLineAddress);
            const SReader* b = FindServer(s, "203.0.113.2:1000");
            return a && b && a->Model != RM_NONE && b->Model != RM_NONE;
        },
        kWaitMs, &list));
    EXPECT_EQ(11, FindServer(list, kFreeLineAddress)->SerialNumber);
    EXPECT_EQ(12, FindServer(list, "203.0.113.2:1000")->SerialNumber);

    ASSERT_TRUE(first.WaitForProbes(3, kWaitMs));
    ASSERT_TRUE(second.WaitForProbes(3, kWaitMs));
    const struct {
        emu::CConverterEmuServer& converter;
        const char* from;
    } links[] = {{first, "198.51.100.1"}, {second, "203.0.113.1"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.from);
        for (const emu::SEmuProbe& p : link.converter.Probes())
            EXPECT_EQ(link.from, p.from) << "a probe left through the wrong interface";
    }
    // One probe per interface and broadcast: the counts can differ only by a broadcast under way.
    const long a = static_cast<long>(first.Probes().size()), b = static_cast<long>(second.Probes().size());
    EXPECT_LE(std::abs(a - b), 1) << a << " and " << b << " probes";
}

TEST_F(UdpScan, MalformedAnswersAreIgnored)
{
    emu::CConverterEmuServer& converter = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)});
    const std::string longAnswer = "N640IP-ALL-SW:3.2 SN1 " + std::string(1100, 'X') + " L1_Port:1000";
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"no -SW:", "N640IP-ALL SN1 L1_Port:1000 L1_Conn:0.0.0.0"},
        {"no SN", "N640IP-ALL-SW:3.2 L1_Port:1000 L1_Conn:0.0.0.0"},
        {"held line without SN", "N640IP-ALL-SW:3.2 L1_Port:1000 L1_Conn:198.51.100.9"},
        {"port beyond 16 bits", "N640IP-ALL-SW:3.2 SN1 L1_Port:66536 L1_Conn:198.51.100.9"},
        {"port past the receive buffer", longAnswer},
        {"the probe echoed", "SEEK N640IP"},
    };
    m_Lab.StartSearch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("ok", converter.Execute("answer \"" + c.answer + "\""));
        const std::size_t before = converter.Probes().size();
        // Two probes answered this way, and a third sent after the thread had them.
        ASSERT_TRUE(converter.WaitForProbes(before + 3, kWaitMs));
        EXPECT_EQ(c.answer, converter.Probes()[before].answer);
        EXPECT_TRUE(m_Lab.Current().empty());
        EXPECT_EQ(0u, converter.Line(1).RequestCount()) << "a malformed answer started an identification";
    }
    // The same converter answering properly is found, so the silence above was the parser's.
    ASSERT_EQ("ok", converter.Execute("answer normal"));
    EXPECT_TRUE(m_Lab.WaitFor([](const Servers& s) { return FindServer(s, kFreeLineAddress) != nullptr; }, kWaitMs));
}

// One host answering each probe with thousands of answers, each naming two new lines (one free,
// one held): the list, the identifications and the descriptors they hold stay bounded, one line
// in the log says so, and a genuine converter elsewhere is still found.
TEST_F(UdpScan, AFloodOfAnswersStaysWithinTheBounds)
{
    std::string why;
    const int flooder = m_Lab.Lab().AddPeer("203.0.113.1", "203.0.113.2", why);
    ASSERT_GE(flooder, 0) << why;
    CLogCapture log(LOG_WARNING);
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<emu::SEmuProbe> probes;
    bool stop = false;
    std::unique_ptr<emu::CConverterEmuServer> listener;
    CFileHandle out;
    m_Lab.Lab().Peer(flooder).RunInside([&] {
        emu::SEmuConverterOptions o;
        o.address = "0.0.0.0";
        o.lines = {EmuLine("Q-7 RD_ALL", 7, 0)};
        listener = std::make_unique<emu::CConverterEmuServer>(o);
        out.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    });
    ASSERT_GE(out.get(), 0);
    ASSERT_EQ("ok", listener->Execute("silent on"));
    listener->SetProbeSink([&](const emu::SEmuProbe& p) {
        std::lock_guard lock(mutex);
        probes.push_back(p);
        wake.notify_all();
    });
    listener->Start();
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        unsigned port = 1024;
        std::size_t handled = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || probes.size() > handled; });
            if (stop)
                return;
            const emu::SEmuProbe probe = probes[handled++];
            lock.unlock();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(probe.fromPort);
            ::inet_pton(AF_INET, probe.from.c_str(), &to.sin_addr);
            for (int i = 0; i < 3000; ++i) {
                port = port >= 65000 ? 1024 : port + 2;
                const std::string answer = "N640IP-ALL-SW:3.2 SN7 L1_Port:" + std::to_string(port) +
                                           " L1_Conn:0.0.0.0 L2_Port:" + std::to_string(port + 1) +
                                           " L2_Conn:198.51.100.7";
                if (::sendto(out.get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof(to)) > 0)
                    ++sent;
            }
            lock.lock();
        }
    });
    FreeAndHeld();
    const std::size_t descriptorsBefore = OpenDescriptors();
    std::size_t mostDescriptors = descriptorsBefore, mostFromFlooder = 0, mostInAll = 0;
    m_Lab.StartSearch();
    const bool found = m_Lab.WaitFor(
        [&](const Servers& s) {
            const auto fromFlooder = static_cast<std::size_t>(std::count_if(
                s.begin(), s.end(), [](const SReader& r) { return r.PortName.raw().rfind("203.0.113.2:", 0) == 0; }));
            mostFromFlooder = std::max(mostFromFlooder, fromFlooder);
            mostInAll = std::max(mostInAll, s.size());
            mostDescriptors = std::max(mostDescriptors, OpenDescriptors());
            return BothListed(s) && sent >= 9000;
        },
        20000);
    m_Lab.StopSearch();
    {
        std::lock_guard lock(mutex);
        stop = true;
        wake.notify_all();
    }
    flood.join();
    listener->Stop();
    EXPECT_TRUE(found) << "sent " << sent;
    EXPECT_GT(mostFromFlooder, 0u);
    EXPECT_LE(mostFromFlooder, CSearchThread::kMaxLinesPerConverter);
    EXPECT_LE(mostInAll, CSearchThread::kMaxLinesPerConverter + 2);
    EXPECT_LE(mostDescriptors - descriptorsBefore, CSearchThread::kMaxIdentificationsInFlight + 12);
    const std::string text = log.Text();
    std::size_t refusals = 0;
    for (std::size_t at = text.find("Converter lines refused"); at != std::string::npos;
         at = text.find("Converter lines refused", at + 1))
        ++refusals;
    // Once per flood, not once per answer (thousands); a scan the flood missed starts another.
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 3u) << text;
}

// keyslate-scan --list prints what converters answer; a terminal reading it must not act on it.
TEST_F(UdpScan, ScanToolPrintsAPeersControlCharactersEscaped)
{
    m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)},
                       {"answer \"N640IP-ALL-SW:3.2 SN1 L1_Port:1000 L1_Conn:\x1b[2J\x1b]0;x\x07\""});
    std::string out;
    m_Lab.Lab().Host().RunOnThisThread([&out] {
        FILE* pipe = ::popen(KEYSLATE_SCAN_PATH " --list --search-ip --seconds 3", "r");
        ASSERT_NE(nullptr, pipe);
        char buf[512];
        while (std::fgets(buf, sizeof(buf), pipe))
            out += buf;
        ::pclose(pipe);
    });
    EXPECT_NE(std::string::npos, out.find(kFreeLineAddress + "\t")) << out;
    EXPECT_NE(std::string::npos, out.find("\\x1B[2J\\x1B]0;x\\x07\n")) << out;
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << "a raw escape reached the terminal";
    EXPECT_EQ(std::string::npos, out.find('\x07'));
}

TEST_F(UdpScan, EmptyDatagramDoesNotKeepTheThreadBusy)
{
    emu::CConverterEmuServer& converter = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)}, {"answer \"\""});
    m_Lab.StartSearch();
    ASSERT_TRUE(converter.WaitForProbes(1, kWaitMs));
    const int64_t cpu = ProcessCpuMs();
    // Each of these answer windows would be spent spinning if the datagram stayed unread.
    ASSERT_TRUE(converter.WaitForProbes(4, kWaitMs));
    EXPECT_TRUE(converter.Probes()[1].answered);
    EXPECT_LT(ProcessCpuMs() - cpu, 250) << "ms of CPU over three answer windows";
    EXPECT_TRUE(m_Lab.Current().empty());
}

TEST_F(UdpScan, LoopbackIsNeverProbed)
{
    std::string why;
    // More of 127/8 on lo than the usual address.
    ASSERT_TRUE(m_Lab.Lab().Host().Ip({"addr", "add", "127.0.0.5/8", "dev", "lo"}, why)) << why;
    emu::CConverterEmuServer& peer = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)});
    // A listener on the host itself hears every probe that is sent on loopback, and the host's
    // own broadcasts.
    std::unique_ptr<emu::CConverterEmuServer> local;
    m_Lab.Lab().Host().RunInside([&] {
        emu::SEmuConverterOptions o;
        o.lines = {EmuLine("Q-7 RD_ALL", 2, 0)};
        local = std::make_unique<emu::CConverterEmuServer>(o);
    });
    ASSERT_EQ("ok", local->Execute("silent on"));
    local->Start();
    m_Lab.StartSearch();

    ASSERT_TRUE(peer.WaitForProbes(3, kWaitMs));
    m_Lab.StopSearch();
    local->Stop();
    // The host hears its own broadcasts, so the listener is known to hear what loopback would carry.
    const std::vector<emu::SEmuProbe> heard = local->Probes();
    EXPECT_FALSE(heard.empty());
    for (const emu::SEmuProbe& p : heard)
        EXPECT_EQ(kHost, p.from) << "probe from " << p.from;
    for (const emu::SEmuProbe& p : peer.Probes())
        EXPECT_EQ(kHost, p.from);
}

TEST_F(UdpScan, LineUnderIdentificationIsListedOnlyByItsResult)
{
    // A reader that never answers keeps its line under identification across several scans,
    // while the converter goes on reporting the line (and this host as connected to it).
    emu::CConverterEmuServer& converter = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)}, {"line 1 silent on"});
    m_Lab.StartSearch();

    bool listedEarly = false;
    Servers list;
    ASSERT_TRUE(m_Lab.WaitFor(
        [&](const Servers& s) {
            const SReader* r = FindServer(s, kFreeLineAddress);
            if (r && r->Status == MY_OK)
                listedEarly = true;
            return r && r->Status != MY_OK;
        },
        kWaitMs, &list));
    EXPECT_FALSE(listedEarly) << "listed as identified before its identification ended";
    const SReader& r = *FindServer(list, kFreeLineAddress);
    EXPECT_EQ(MY_NO_RESPONSE, r.Status);
    EXPECT_EQ(RM_NONE, r.Model);
    EXPECT_GE(converter.Probes().size(), 3u) << "the converter answered during the identification";
}

TEST_F(UdpScan, SwitchingOffMidScanKeepsTheListAndStopsProbing)
{
    emu::CConverterEmuServer& converter = FreeAndHeld();
    m_Lab.StartSearch();
    ASSERT_TRUE(m_Lab.WaitFor(BothListed, kWaitMs));

    // The next scan is left in its answer window, its entries not yet confirmed.
    ASSERT_EQ("ok", converter.Execute("silent on"));
    const std::size_t before = converter.Probes().size();
    ASSERT_TRUE(converter.WaitForProbes(before + 1, kWaitMs));
    m_Lab.Search().SetSearchIP(false);
    std::this_thread::sleep_for(100ms);
    const std::size_t stopped = converter.Probes().size();
    const int64_t cpu = ProcessCpuMs();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stopped, converter.Probes().size()) << "probes went on with search IP off";
    EXPECT_LT(ProcessCpuMs() - cpu, 200) << "ms of CPU while idle";
    EXPECT_EQ(2u, m_Lab.Current().size()) << "switching off removed entries";

    // Switched on again, a scan starts at once, and the silent converter's entries go with it.
    const auto on = CScanLab::Clock::now();
    m_Lab.Search().SetSearchIP(true);
    ASSERT_TRUE(converter.WaitForProbes(stopped + 1, kWaitMs));
    EXPECT_LT(converter.Probes()[stopped].time - on, 200ms);
    EXPECT_TRUE(m_Lab.WaitFor([](const Servers& s) { return s.empty(); }, kWaitMs));
}

TEST_F(UdpScan, SwitchedOnDuringAScanScansAgainRightAfterIt)
{
    emu::CConverterEmuServer& converter = m_Lab.AddConverter(0, {EmuLine("Q-7 RD_ALL", 1, 1000)});
    SSearchTiming timing = CScanLab::FastTiming();
    timing.udpScanPause = 5000ms;
    m_Lab.StartSearch(timing);
    ASSERT_TRUE(converter.WaitForProbes(1, kWaitMs));
    // Off and on again before the thread saw it off: the scan under way goes on.
    m_Lab.Search().SetSearchIP(false);
    m_Lab.Search().SetSearchIP(true);
    ASSERT_TRUE(converter.WaitForProbes(2, kWaitMs));
    const std::vector<emu::SEmuProbe> probes = converter.Probes();
    EXPECT_LT(probes[1].time - probes[0].time, timing.udpAnswerWindow + 500ms) << "the pause was waited out";
}

TEST_F(UdpScan, ScanWithoutNetworkInterfacesProbesNothing)
{
    CLogCapture log;
    // A host of its own without any link: only lo.
    CNetns bare;
    ASSERT_TRUE(bare.Ok()) << bare.Why();
    std::unique_ptr<emu::CConverterEmuServer> local;
    bare.RunInside([&] {
        emu::SEmuConverterOptions o;
        o.lines = {EmuLine("Q-7 RD_ALL", 2, 0)};
        local = std::make_unique<emu::CConverterEmuServer>(o);
    });
    local->Start();
    CSearchThread search(CScanLab::FastTiming());
    search.SetAutoPollPort(false);
    search.SetSearchIP(true);
    bare.RunInside([&] { search.Start(); });
    std::this_thread::sleep_for(1500ms);
    search.Stop();
    local->Stop();
    EXPECT_TRUE(local->Probes().empty());
    const std::string text = log.Text();
    EXPECT_EQ(std::string::npos, text.find("UDP <<<")) << text;
    EXPECT_EQ(std::string::npos, text.find(" [E ")) << text;
}

} // namespace
