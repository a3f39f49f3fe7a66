#include "ScanWait.h"

#include <cerrno>
#include <ctime>

void WaitForEnd(const sigset_t& signals, unsigned int seconds)
{
    const timespec deadline = [&] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        now.tv_sec += seconds;
        return now;
    }();
    for (;;) {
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
        if (errno != EAGAIN && errno != EINTR)
            return;
    }
}
