#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CVirtualCard.h"
#include "PcscTestSupport.h"
#include "core/MyStatus.h"
#include "reader/pcsc/CCcidConnection.h"

namespace {

using namespace std::chrono_literals;
using K = CCcidConnection;

// pcsc-lite's results as the log prints them, signed 32-bit.
const std::string kWaitError = "SCardGetStatusChange error";

// Long enough for pcscd to poll vpcd twice, so a late event would have arrived.
constexpr auto kSettle = 1500ms;

/// Stops `monitor` on another thread; false when that has not returned within a generous time,
/// which only a wait that nobody ended would need. The daemon is then taken away, which ends such a
/// wait with an error, so that the failing test still finishes.
bool StopsInTime(CCcidConnection& monitor, CPcscDaemon* daemon)
{
    auto done = std::async(std::launch::async, [&] { monitor.Stop(); });
    if (done.wait_for(5s) == std::future_status::ready)
        return true;
    if (daemon)
        daemon->Stop();
    return false;
}

/// Waits for the monitor's first report of empty readers: each is added, then found empty.
testing::AssertionResult StartUpReported(const CEventRecorder& events, const std::vector<std::string>& readers)
{
    for (const auto& reader : readers) {
        if (!events.WaitFor(K::CardRemoved, reader))
            return testing::AssertionFailure() << "no start-up report of " << reader;
        const std::vector<SMonitorEvent> expected{{K::ReaderAdded, reader}, {K::CardRemoved, reader}};
        if (events.EventsOf(reader) != expected)
            return testing::AssertionFailure() << "start-up of " << reader << ": "
                                               << testing::PrintToString(events.EventsOf(reader));
    }
    return testing::AssertionSuccess();
}

// Each test declares its recorders before the monitor, so the monitor has stopped calling them
// before they go.
class CcidMonitorTest : public testing::Test {
protected:
    void SetUp() override { CPcscDaemon::ClientSetup(); }

    CLogCapture m_Log;
};

TEST_F(CcidMonitorTest, NoDaemonGivesNoReadersAndNoError)
{
    CCcidConnection monitor;
    std::vector<std::string> names{"left over"};
    EXPECT_NO_THROW(monitor.GetReaderNames(names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(LogLines(m_Log, "[E ").empty()) << m_Log.Text();
}

TEST_F(CcidMonitorTest, MonitorStartedBeforeTheDaemonWaitsForIt)
{
    CEventRecorder events;
    CCcidConnection monitor;
    EXPECT_EQ(0, monitor.AddCallback(events.Callback()));
    ASSERT_TRUE(WaitForLogLines(m_Log, "SCardEstablishContext error -2146435043", 1)) << m_Log.Text();
    EXPECT_TRUE(HasTaggedError(m_Log.Text(), "OnInitThread", "SCardEstablishContext error -2146435043"))
        << m_Log.Text();
    std::vector<std::string> names;
    EXPECT_NO_THROW(monitor.GetReaderNames(names));
    EXPECT_TRUE(names.empty());

    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    EXPECT_TRUE(StartUpReported(events, {"Acme Test 00 00", "Acme Test 00 01"})) << m_Log.Text();
    EXPECT_EQ(1u, LogLines(m_Log, "SCardEstablishContext error").size()) << "the wait is logged once";
    EXPECT_TRUE(StopsInTime(monitor, &daemon));
}

TEST_F(CcidMonitorTest, StopEndsTheWaitForAnAbsentDaemon)
{
    CCcidConnection monitor(std::chrono::hours(1));
    monitor.Start();
    ASSERT_TRUE(WaitForLogLines(m_Log, "SCardEstablishContext error", 1)) << m_Log.Text();
    EXPECT_TRUE(StopsInTime(monitor, nullptr));
}

TEST_F(CcidMonitorTest, DaemonWithoutReadersGivesNoReaders)
{
    CPcscDaemon daemon({});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    std::vector<std::string> names{"left over"};
    EXPECT_NO_THROW(monitor.GetReaderNames(names));
    EXPECT_TRUE(names.empty());

    monitor.AddCallback(events.Callback());
    EXPECT_NO_THROW(monitor.GetReaderNames(names));
    EXPECT_TRUE(names.empty());
    std::this_thread::sleep_for(kSettle);
    EXPECT_TRUE(events.Events().empty());
    EXPECT_TRUE(LogLines(m_Log, "[E ").empty()) << m_Log.Text();
}

TEST_F(CcidMonitorTest, ReportsEveryReaderAndListsThemSorted)
{
    // Configured out of order, so the listing must sort what the daemon reports.
    CPcscDaemon daemon({"Zeta Test", "Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    const std::vector<std::string> sorted{"Acme Test 00 00", "Acme Test 00 01", "Zeta Test 00 00", "Zeta Test 00 01"};

    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(StartUpReported(events, sorted));

    std::vector<std::string> names;
    monitor.GetReaderNames(names);
    EXPECT_EQ(sorted, names);

    std::vector<std::string> added;
    for (const auto& e : events.Events())
        if (e.kind == K::ReaderAdded)
            added.push_back(e.reader);
    EXPECT_EQ(sorted, added); // in table order
    for (CCcidConnection* reported : events.Monitors())
        EXPECT_EQ(&monitor, reported);
}

TEST_F(CcidMonitorTest, ReaderNamesWithoutTheMonitorAreTheDaemonsList)
{
    CPcscDaemon daemon({"Zeta Test", "Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    std::vector<std::string> names;
    monitor.GetReaderNames(names);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"Acme Test 00 00", "Acme Test 00 01", "Zeta Test 00 00", "Zeta Test 00 01"}),
              sorted);

    // Had the query started the monitor, its start-up reports would be over before this callback.
    monitor.AddCallback(events.Callback());
    EXPECT_TRUE(events.WaitFor(K::ReaderAdded, "Acme Test 00 00"));
    EXPECT_TRUE(events.WaitFor(K::ReaderAdded, "Zeta Test 00 01"));
}

struct SlotCase {
    const char* name;
    int slot;
    const char* reader;
    const char* other;
};

void PrintTo(const SlotCase& c, std::ostream* os)
{
    *os << c.name;
}

class CcidCardTest : public CcidMonitorTest, public testing::WithParamInterface<SlotCase> {};

TEST_P(CcidCardTest, ReportsInsertionAndRemovalOnceEach)
{
    const SlotCase& c = GetParam();
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(StartUpReported(events, {c.reader, c.other}));

    CVirtualCard card;
    CFileHandle socket = daemon.ConnectCardSocket(0, c.slot);
    ASSERT_GE(socket.get(), 0) << std::strerror(errno);
    card.Insert(std::move(socket));
    ASSERT_TRUE(events.WaitFor(K::CardInserted, c.reader)) << daemon.Log();
    card.Remove();
    ASSERT_TRUE(events.WaitFor(K::CardRemoved, c.reader, 2)) << daemon.Log();
    std::this_thread::sleep_for(kSettle);

    EXPECT_EQ((std::vector<SMonitorEvent>{{K::ReaderAdded, c.reader},
                                          {K::CardRemoved, c.reader},
                                          {K::CardInserted, c.reader},
                                          {K::CardRemoved, c.reader}}),
              events.EventsOf(c.reader));
    EXPECT_EQ(2u, events.EventsOf(c.other).size()); // its start-up reports only
    EXPECT_FALSE(card.Dropped());
}

const SlotCase kSlots[] = {
    {"slot0", 0, "Acme Test 00 00", "Acme Test 00 01"},
    {"slot1", 1, "Acme Test 00 01", "Acme Test 00 00"},
};

INSTANTIATE_TEST_SUITE_P(Slots, CcidCardTest, testing::ValuesIn(kSlots),
                         [](const testing::TestParamInfo<SlotCase>& p) { return std::string(p.param.name); });

TEST_F(CcidMonitorTest, CardPresentAtStartIsReportedAfterItsReader)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CVirtualCard card;
    CFileHandle socket = daemon.ConnectCardSocket();
    ASSERT_GE(socket.get(), 0) << std::strerror(errno);
    card.Insert(std::move(socket));
    // Seen by the daemon first, so the monitor's very first wait finds it.
    CEventRecorder probeEvents;
    CCcidConnection probe;
    probe.AddCallback(probeEvents.Callback());
    ASSERT_TRUE(probeEvents.WaitFor(K::CardInserted, "Acme Test 00 00")) << daemon.Log();
    probe.Stop();

    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(events.WaitFor(K::CardInserted, "Acme Test 00 00"));
    EXPECT_EQ((std::vector<SMonitorEvent>{{K::ReaderAdded, "Acme Test 00 00"}, {K::CardInserted, "Acme Test 00 00"}}),
              events.EventsOf("Acme Test 00 00"));
}

TEST_F(CcidMonitorTest, CallbacksSeeOnlyWhatHappensWhileTheyAreRegistered)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    const std::string reader = "Acme Test 00 00";
    CEventRecorder first, second, third;
    CCcidConnection monitor;
    const int firstId = monitor.AddCallback(first.Callback());
    ASSERT_TRUE(StartUpReported(first, {reader, "Acme Test 00 01"}));
    const int secondId = monitor.AddCallback(second.Callback());
    EXPECT_EQ(0, firstId);
    EXPECT_EQ(1, secondId);

    CVirtualCard card;
    card.Insert(daemon.ConnectCardSocket());
    ASSERT_TRUE(first.WaitFor(K::CardInserted, reader)) << daemon.Log();
    ASSERT_TRUE(second.WaitFor(K::CardInserted, reader));
    EXPECT_EQ((std::vector<SMonitorEvent>{{K::CardInserted, reader}}), second.Events());

    // A freed slot is reused, and the callback under the other id goes on receiving.
    monitor.RemoveCallback(firstId);
    EXPECT_EQ(firstId, monitor.AddCallback(third.Callback()));
    const std::size_t firstCount = first.Events().size();
    card.Remove();
    ASSERT_TRUE(second.WaitFor(K::CardRemoved, reader));
    ASSERT_TRUE(third.WaitFor(K::CardRemoved, reader));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(firstCount, first.Events().size());
    EXPECT_EQ((std::vector<SMonitorEvent>{{K::CardInserted, reader}, {K::CardRemoved, reader}}), second.Events());
    EXPECT_EQ((std::vector<SMonitorEvent>{{K::CardRemoved, reader}}), third.Events());
}

TEST_F(CcidMonitorTest, EmptyCallbackIsNotRegistered)
{
    CEventRecorder events;
    CCcidConnection monitor;
    EXPECT_EQ(-1, monitor.AddCallback(nullptr));
    EXPECT_EQ(0, monitor.AddCallback(events.Callback()));
}

TEST_F(CcidMonitorTest, StopEndsTheWaitAndTheMonitorCanStartAgain)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(events.WaitFor(K::ReaderAdded, "Acme Test 00 01"));
    // The monitor now waits without a time limit: only the cancel can end it.
    EXPECT_TRUE(StopsInTime(monitor, &daemon));

    // Stopped, it lists from the daemon again, and a start reports the readers anew.
    std::vector<std::string> names;
    monitor.GetReaderNames(names);
    EXPECT_EQ(2u, names.size());
    monitor.Start();
    EXPECT_TRUE(events.WaitFor(K::ReaderAdded, "Acme Test 00 01", 2));
    EXPECT_TRUE(LogLines(m_Log, "[E ").empty()) << m_Log.Text();
}

TEST_F(CcidMonitorTest, StopRightAfterTheStartDoesNotMissTheWait)
{
    // The cancel may come before the monitor reaches its wait, which a single cancel would miss.
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    // The start takes a few milliseconds; stops spread over that time now and then land between
    // the monitor's last look at its running flag and its wait.
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(StopsInTime(monitor, &daemon));
        monitor.Start();
        std::this_thread::sleep_for(std::chrono::microseconds(i * 17 % 4000));
    }
    EXPECT_TRUE(StopsInTime(monitor, &daemon));
}

TEST_F(CcidMonitorTest, DaemonRestartReportsItsReadersGoneAndBack)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor;
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(StartUpReported(events, {"Acme Test 00 00", "Acme Test 00 01"}));

    daemon.Stop();
    for (const char* reader : {"Acme Test 00 00", "Acme Test 00 01"})
        EXPECT_TRUE(events.WaitFor(K::ReaderRemoved, reader)) << reader << "\n" << m_Log.Text();
    EXPECT_TRUE(events.WaitFor(K::ReadersChanged, ""));
    std::vector<std::string> names;
    monitor.GetReaderNames(names);
    EXPECT_TRUE(names.empty()) << "a monitor without its daemon lists no readers";
    // The first failure is whatever the closing socket gave (mostly a communication error, under
    // load at times a security violation); the monitor then waits for a daemon without spinning.
    std::this_thread::sleep_for(2 * CCcidConnection::kErrorPause);
    const auto failures = LogLines(m_Log, kWaitError);
    ASSERT_EQ(1u, failures.size()) << m_Log.Text();
    EXPECT_TRUE(HasTaggedError(failures[0], "Execute", kWaitError + " -")) << failures[0];

    // A daemon back on the same socket is found again with its readers, without restarting the monitor.
    START_PCSCD_OR_SKIP(daemon);
    for (const char* reader : {"Acme Test 00 00", "Acme Test 00 01"})
        EXPECT_TRUE(events.WaitFor(K::ReaderAdded, reader, 2)) << reader << "\n" << m_Log.Text();
    monitor.GetReaderNames(names);
    EXPECT_EQ((std::vector<std::string>{"Acme Test 00 00", "Acme Test 00 01"}), names);
    EXPECT_TRUE(StopsInTime(monitor, &daemon));
}

TEST_F(CcidMonitorTest, StopEndsThePauseAfterAnError)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder events;
    CCcidConnection monitor(std::chrono::hours(1));
    monitor.AddCallback(events.Callback());
    ASSERT_TRUE(events.WaitFor(K::ReaderAdded, "Acme Test 00 01"));
    daemon.Stop();
    ASSERT_TRUE(WaitForLogLines(m_Log, kWaitError, 1)) << m_Log.Text();
    EXPECT_TRUE(StopsInTime(monitor, &daemon));
}

TEST_F(CcidMonitorTest, ErrorLimitEndsTheMonitorForGood)
{
    CPcscDaemon daemon({"Acme Test"});
    START_PCSCD_OR_SKIP(daemon);
    CEventRecorder late;
    // A callback that fails makes the pass fail; the two readers' start-up reports make two.
    std::atomic<int> calls{0};
    CCcidConnection monitor(std::chrono::milliseconds(5), 2);
    const int failing = monitor.AddCallback([&calls](CCcidConnection*, K::MsgKind, const char*) {
        ++calls;
        throw std::runtime_error("callback failed");
    });

    // While it runs, the monitor lists from its table; once ended, it asks the daemon.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (LogLines(m_Log, "callback failed").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(2u, LogLines(m_Log, "callback failed").size()) << m_Log.Text();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(2, calls.load()) << "nothing is reported once the limit is reached";

    // An ended monitor is not restarted by a new callback, only by Stop and Start.
    monitor.AddCallback(late.Callback());
    std::this_thread::sleep_for(kSettle);
    EXPECT_TRUE(late.Events().empty());
    monitor.RemoveCallback(failing);
    monitor.Stop();
    monitor.Start();
    EXPECT_TRUE(late.WaitFor(K::ReaderAdded, "Acme Test 00 00"));
}

} // namespace
