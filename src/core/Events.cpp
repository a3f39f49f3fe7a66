/*
 * Wraps a non-blocking eventfd as a manual-reset event: setEvent adds one to its counter,
 * waitForEvent polls for readability without reading, so the event stays set until resetEvent
 * drains the counter back to zero.
 */
#include "Events.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

int createEvent(bool initialState)
{
    return eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

bool setEvent(int fd)
{
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = write(fd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
    return n == sizeof(one);
}

bool resetEvent(int fd)
{
    uint64_t value;
    ssize_t n;
    do {
        n = read(fd, &value, sizeof(value));
    } while (n < 0 && errno == EINTR);
    // EAGAIN from the non-blocking read means the counter was already zero, so the event counts as
    // reset.
    return n == sizeof(value) || (n < 0 && errno == EAGAIN);
}

bool waitForEvent(int fd, int timeoutMs)
{
    pollfd pfd{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&pfd, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        errno = 0;
        return false;
    }
    return r > 0 && (pfd.revents & POLLIN) != 0;
}
