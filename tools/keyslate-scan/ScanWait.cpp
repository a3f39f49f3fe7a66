/*
 * Blocks the calling thread until a signal from a set the caller has already blocked arrives or a
 * monotonic deadline passes, and runs a stop call under a watchdog thread that calls an abandon
 * callback when the stop outlasts its limit.
 */
#include "ScanWait.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

void WaitForEnd(const sigset_t& signals, unsigned int seconds)
{
    // The deadline is fixed once, so a wait interrupted by another signal resumes with only the
    // time that is left.
    const timespec deadline = [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        now.tv_sec += seconds;
        return now;
    }();
    for (;;) {
        // With no limit, only a signal from the set returns; a failed sigwait waits again.
        if (seconds == 0) {
            int sig = 0;
            if (sigwait(&signals, &sig) == 0)
                return;
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long leftNs = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (leftNs <= 0)
            return;
        const timespec left = {static_cast<time_t>(leftNs / 1000000000LL), static_cast<long>(leftNs % 1000000000LL)};
        if (sigtimedwait(&signals, nullptr, &left) >= 0)
            return;
        // EAGAIN means the time ran out and EINTR a signal outside the set; both loop, and the
        // next pass returns once the deadline is reached.
        if (errno != EAGAIN && errno != EINTR)
            return;
    }
}

void StopWithin(std::chrono::milliseconds limit, const std::function<void()>& stop,
                const std::function<void()>& abandon)
{
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // abandon runs with the mutex held, so the stopping thread cannot set done until abandon
        // returns.
        if (!stopped.wait_for(lock, limit, [&] { return done; }))
            abandon();
    });
    stop();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    stopped.notify_all();
    watchdog.join();
}
