// The typing thread: texts typed in the order they came, each with the layout of its moment,
// results reported in that order, and a stop that lets the text being typed finish.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CFakeClockSendKey.h"
#include "CUinputMock.h"
#include "KeyEvents.h"
#include "output/CTypingThread.h"

namespace {

using namespace std::chrono_literals;
using Outcome = CTypingThread::EOutcome;

SLayoutEnv NoDesktop()
{
    SLayoutEnv env;
    env.systemKeyboardFile = "/nonexistent/keyboard";
    return env;
}

EventLog KeysOnly(const EventLog& log)
{
    EventLog keys;
    for (const std::string& entry : log)
        if (entry.rfind("down ", 0) == 0 || entry.rfind("up ", 0) == 0 || entry == "syn" ||
            entry.rfind("sleep ", 0) == 0 || entry == "destroy")
            keys.push_back(entry);
    return keys;
}

class TypingThreadTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_mock.AddDevice()); }

    void StartWith(std::unique_ptr<CSendKey> keyboard)
    {
        m_pThread = std::make_unique<CTypingThread>(std::move(keyboard), NoDesktop());
        m_pThread->SetOnNotify([this] { ++m_nNotices; });
        m_pThread->SetDelays(0, 0, 0);
        m_pThread->Start();
    }

    // Results as they arrive, until `count` are in.
    std::vector<CTypingThread::SResult> WaitForResults(std::size_t count)
    {
        std::vector<CTypingThread::SResult> all;
        for (int i = 0; i < 500 && all.size() < count; ++i) {
            unsigned int bits = 0;
            m_pThread->GetNMsgs(bits);
            if (bits & CTypingThread::NMsgTyped) {
                std::vector<CTypingThread::SResult> some;
                m_pThread->GetResults(some);
                all.insert(all.end(), some.begin(), some.end());
            }
            std::this_thread::sleep_for(10ms);
        }
        return all;
    }

    CUinputMock m_mock;
    std::unique_ptr<CTypingThread> m_pThread;
    std::atomic<int> m_nNotices{0};
};

TEST_F(TypingThreadTest, TextsAreTypedInOrderEachWithItsLayout)
{
    StartWith(std::make_unique<CFakeClockSendKey>(m_mock));
    const uint64_t us = m_pThread->Type("qa", "");
    const uint64_t fr = m_pThread->Type("qa\\p40", "fr");
    const uint64_t ru = m_pThread->Type("1é", "ru");
    const uint64_t de = m_pThread->Type("z", "de");
    EXPECT_EQ(fr, us + 1);

    const auto results = WaitForResults(4);
    ASSERT_EQ(results.size(), 4u);
    const struct {
        uint64_t job;
        Outcome outcome;
        gunichar ch;
        const char* layout;
    } expected[] = {
        {us, Outcome::Typed, 0, "us"},
        {fr, Outcome::Typed, 0, "fr"},
        {ru, Outcome::NoKeyForChar, U'é', "ru"},
        {de, Outcome::Typed, 0, "de"},
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].job, expected[i].job);
        EXPECT_EQ(results[i].outcome, expected[i].outcome);
        EXPECT_EQ(results[i].ch, expected[i].ch);
        EXPECT_EQ(results[i].layoutName, expected[i].layout);
    }
    EXPECT_GE(m_nNotices.load(), 1);
    EXPECT_EQ(KeysOnly(m_mock.Log()), EventLog{"sleep 1"} + Tap(KEY_Q) + Tap(KEY_A) + Tap(KEY_A) + Tap(KEY_Q) +
                                          EventLog{"sleep 40"} + Tap(KEY_Y));
}

TEST_F(TypingThreadTest, LightsTheSystemSetsGiveTheLockState)
{
    m_mock.QueueEvent(EV_LED, LED_CAPSL, 1);
    StartWith(std::make_unique<CFakeClockSendKey>(m_mock));
    m_pThread->Type("Ab", "");
    ASSERT_EQ(WaitForResults(1).size(), 1u);
    // Caps Lock is on: the capital is the plain key, the small letter needs Shift.
    EXPECT_EQ(KeysOnly(m_mock.Log()),
              EventLog{"sleep 1"} + Tap(KEY_A) + Down(KEY_LEFTSHIFT) + Tap(KEY_B) + Up(KEY_LEFTSHIFT));
}

TEST_F(TypingThreadTest, KeyboardThatCannotOpenIsReported)
{
    CUinputMock dead;
    ASSERT_TRUE(dead.AddDeadNode());
    StartWith(std::make_unique<CFakeClockSendKey>(dead));
    const uint64_t job = m_pThread->Type("1", "");
    const auto results = WaitForResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].job, job);
    EXPECT_EQ(results[0].outcome, Outcome::CannotType);
    EXPECT_EQ(results[0].openError, ENXIO) << "the window's advice depends on why";
}

TEST_F(TypingThreadTest, KeyboardClosesAfterTheTextsBeforeIt)
{
    StartWith(std::make_unique<CFakeClockSendKey>(m_mock));
    m_pThread->Type("1", "");
    m_pThread->CloseKeyboard();
    m_pThread->Type("2", "");
    ASSERT_EQ(WaitForResults(2).size(), 2u);
    const EventLog keys = KeysOnly(m_mock.Log());
    const EventLog reopened{"sleep 1", "destroy", "sleep 1"};
    EXPECT_EQ(keys, EventLog{"sleep 1"} + Tap(KEY_1) + reopened + Tap(KEY_2));
}

// How many times thread `tid` of this process gave up the processor to wait.
long VoluntarySwitches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

TEST_F(TypingThreadTest, AnIdleThreadSleepsUntilThereIsWork)
{
    std::atomic<pid_t> typer{0};
    m_pThread = std::make_unique<CTypingThread>(std::make_unique<CFakeClockSendKey>(m_mock), NoDesktop());
    // The callback runs on the typing thread.
    m_pThread->SetOnNotify([&] { typer = ::gettid(); });
    m_pThread->SetDelays(0, 0, 0);
    m_pThread->Start();
    // With a text typed the keyboard is open, and its lights are waited for as well.
    m_pThread->Type("1", "");
    ASSERT_EQ(WaitForResults(1).size(), 1u);
    ASSERT_NE(typer.load(), 0);
    std::this_thread::sleep_for(100ms);
    const long before = VoluntarySwitches(typer);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(VoluntarySwitches(typer), before) << "the thread woke with nothing to do";

    m_pThread->Type("2", "");
    EXPECT_EQ(WaitForResults(1).size(), 1u) << "a text still wakes it at once";
}

TEST_F(TypingThreadTest, StopFinishesTheTextBeingTypedAndDropsTheRest)
{
    // The real clock: the pause really passes while Stop waits.
    StartWith(std::make_unique<CSendKey>());
    m_pThread->Type("1\\p03002", "");
    m_pThread->Type("3", "");
    for (int i = 0; i < 300 && KeysOnly(m_mock.Log()).size() < 4; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(KeysOnly(m_mock.Log()), Tap(KEY_1)) << "the first key did not come";
    const auto before = std::chrono::steady_clock::now();
    m_pThread->Stop();
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms) << "Stop did not wait for the pause";
    EXPECT_EQ(KeysOnly(m_mock.Log()), Tap(KEY_1) + Tap(KEY_2));
}

// A reader flooding cards must not leave texts to be typed long after, into whatever window has the
// focus by then: the queue keeps the newest, reports the oldest dropped, and Cancel drops the rest.
TEST_F(TypingThreadTest, AFullQueueDropsTheOldestAndCancelDropsEverythingNotBegun)
{
    StartWith(std::make_unique<CSendKey>());
    // The pause keeps the first text in progress while the queue fills, even on a loaded machine.
    m_pThread->Type("1\\p2000", "");
    for (int i = 0; i < 300 && KeysOnly(m_mock.Log()).empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(KeysOnly(m_mock.Log()), Tap(KEY_1)) << "the first text did not begin";
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < CTypingThread::kMaxQueued + extra; ++i)
        m_pThread->Type("2", "");
    const auto dropped = WaitForResults(extra);
    ASSERT_EQ(dropped.size(), extra);
    for (std::size_t i = 0; i < extra; ++i) {
        EXPECT_EQ(dropped[i].job, 2 + i) << "the oldest go first";
        EXPECT_EQ(dropped[i].outcome, Outcome::Dropped);
    }

    m_pThread->Cancel();
    const auto after = WaitForResults(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].job, 1u) << "only the text being typed when Cancel came is finished";
    EXPECT_EQ(after[0].outcome, Outcome::Typed);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(KeysOnly(m_mock.Log()), Tap(KEY_1)) << "nothing queued before Cancel is typed after it";
}

} // namespace
