/*
 * Checks when CSendKey pauses around key events: after the press half and after the release half
 * of each key, and before the first event until the init delay has passed since Open.
 * CFakeClockSendKey records each pause as a Sleep entry in the mock's log and moves time by
 * Advance, so waits are compared exactly. Two further tests use the real clock and check only
 * lower bounds, one of them through a sleep that signals keep interrupting.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <linux/input-event-codes.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include "CFakeClockSendKey.h"
#include "CUinputMock.h"
#include "KeyEvents.h"

namespace {

using namespace std::chrono_literals;

TEST(SendKeyTimingTest, PausesFollowEachHalfOfAKeyPress)
{
    struct Case {
        const char* name;
        int press, release;  // -1: left at the default
        EventLog pauses[2];
    };
    // The defaults case expects 5 ms after each half; a delay set to 0 adds no Sleep entry at all
    // rather than Sleep(0).
    const Case cases[] = {
        {"defaults", -1, -1, {Sleep(5), Sleep(5)}},
        {"distinct", 3, 7, {Sleep(3), Sleep(7)}},
        {"no pauses", 0, 0, {{}, {}}},
        {"release only", 0, 9, {{}, Sleep(9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUinputMock mock;
        ASSERT_TRUE(mock.AddDevice());
        CFakeClockSendKey kbd(mock);
        kbd.SetInitDelay(0);
        if (c.press >= 0)
            kbd.SetPressDelay(static_cast<uint32_t>(c.press));
        if (c.release >= 0)
            kbd.SetReleaseDelay(static_cast<uint32_t>(c.release));
        ASSERT_TRUE(kbd.Open());
        mock.ClearLog();

        ASSERT_TRUE(kbd.presskey(KEY_A));
        EXPECT_EQ(mock.Log(), Down(KEY_A) + c.pauses[0] + Up(KEY_A) + c.pauses[1]);
    }
}

TEST(SendKeyTimingTest, EventsWaitForTheInitDelayAfterCreation)
{
    struct Case {
        const char* name;
        int initDelay;  // -1: left at the default
        std::chrono::milliseconds idle;  // between Open and the first event
        EventLog waits;
    };
    // Open itself pauses 1 ms after creating the device.
    const Case cases[] = {
        {"default", -1, 0ms, Sleep(99)},
        {"part of it passed", 300, 120ms, Sleep(179)},
        {"exactly passed", 300, 299ms, {}},
        {"long passed", 300, 5000ms, {}},
        {"no init delay", 0, 0ms, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUinputMock mock;
        ASSERT_TRUE(mock.AddDevice());
        CFakeClockSendKey kbd(mock);
        kbd.SetPressDelay(0);
        kbd.SetReleaseDelay(0);
        if (c.initDelay >= 0)
            kbd.SetInitDelay(static_cast<uint32_t>(c.initDelay));
        ASSERT_TRUE(kbd.Open());
        mock.ClearLog();
        // Moves the fake clock forward by the idle time between Open and the first key.
        kbd.Advance(c.idle);

        ASSERT_TRUE(kbd.presskey(KEY_A));
        // Only the first event waits: by the second the delay has passed.
        EXPECT_EQ(mock.Log(), c.waits + Tap(KEY_A));
    }
}

TEST(SendKeyTimingTest, InitDelayRaisedLaterHoldsBackEveryEvent)
{
    CUinputMock mock;
    ASSERT_TRUE(mock.AddDevice());
    CFakeClockSendKey kbd(mock);
    kbd.SetInitDelay(0);
    kbd.SetPressDelay(0);
    kbd.SetReleaseDelay(0);
    ASSERT_TRUE(kbd.Open());
    // 1 ms in Open plus 40 ms advanced puts creation 41 ms back; once the delay is raised to 100,
    // the next event waits 100 - 41 = 59 ms.
    kbd.Advance(40ms);
    ASSERT_TRUE(kbd.presskey(KEY_A));
    mock.ClearLog();

    // Settings may change while the device exists; the new delay still counts from creation.
    kbd.SetInitDelay(100);
    ASSERT_TRUE(kbd.presskey(KEY_B));
    EXPECT_EQ(mock.Log(), Sleep(59) + Tap(KEY_B));
}

TEST(SendKeyTimingTest, RealClockWaitsAtLeastTheInitDelay)
{
    CUinputMock mock;
    ASSERT_TRUE(mock.AddDevice());
    CSendKey kbd;
    kbd.SetInitDelay(150);
    kbd.SetPressDelay(60);
    kbd.SetReleaseDelay(0);
    const auto beforeOpen = std::chrono::steady_clock::now();
    ASSERT_TRUE(kbd.Open());
    ASSERT_TRUE(kbd.presskey(KEY_A));

    const auto writes = mock.WriteTimes();
    // One key press makes four writes; the init delay is measured from before Open to the first
    // write, the press delay between the second and third.
    ASSERT_EQ(writes.size(), 4u);
    // Lower bounds only: a busy machine may wait longer, never shorter.
    EXPECT_GE(writes[0] - beforeOpen, 150ms);
    EXPECT_GE(writes[2] - writes[1], 60ms);
}

void IgnoreSignal(int) {}

// A subclass reaches the real pause directly, with no device involved.
class CPauseProbe : public CSendKey {
public:
    // Calls CSendKey's own pause directly, so it can be timed alone.
    void Pause(uint32_t ms) { CSendKey::_SleepMs(ms); }
};

TEST(SendKeyTimingTest, PauseResumesAfterASignal)
{
    // A handler that does nothing, installed without SA_RESTART, so each SIGUSR1 cuts the sleep
    // short with EINTR instead of ending the process.
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // Taken on the test thread, the one that will sleep.
    const pthread_t sleeper = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        // First signal after 30 ms, then one every 20 ms until the pause ends, so a 200 ms pause
        // is interrupted several times.
        std::this_thread::sleep_for(30ms);
        while (!done) {
            ::pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(20ms);
        }
    });

    CPauseProbe probe;
    const auto start = std::chrono::steady_clock::now();
    probe.Pause(200);
    const auto slept = std::chrono::steady_clock::now() - start;
    // Set before join, otherwise the interrupter would loop forever.
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    // At least 200 ms overall shows the pause kept sleeping after each interruption instead of
    // returning at the first signal.
    EXPECT_GE(slept, 200ms);
}

}  // namespace
