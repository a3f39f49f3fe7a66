/*
 * Tests the eventfd-style helpers from core/Events.h and the CFileHandle descriptor owner. The
 * tests show that an event stays set until reset, honours its initial state and is non-blocking
 * and close-on-exec. They also show that moving, releasing and resetting a CFileHandle pass
 * ownership and close the right descriptor.
 */
#include "core/CFileHandle.h"
#include "core/Events.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// F_GETFD fails with -1 on a closed descriptor.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(Events, SetEventStaysSetUntilReset)
{
    CFileHandle ev(createEvent(false));
    ASSERT_NE(ev.get(), -1);
    // A timed-out wait returns false and is not treated as an error, so errno is expected to be
    // zero.
    EXPECT_FALSE(waitForEvent(ev.get(), 0));
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(setEvent(ev.get()));
    // Waiting doesn't consume the signal; only resetEvent clears it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitForEvent(ev.get(), 0));
    EXPECT_TRUE(resetEvent(ev.get()));
    EXPECT_FALSE(waitForEvent(ev.get(), 10));
    EXPECT_TRUE(resetEvent(ev.get())); // already clear
}

TEST(Events, InitialStateAndFlags)
{
    CFileHandle ev(createEvent(true));
    EXPECT_TRUE(waitForEvent(ev.get(), 0));
    const int flags = fcntl(ev.get(), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(fcntl(ev.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(FileHandle, OwnershipMovesAndCloses)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int r = fds[0], w = fds[1];
    {
        CFileHandle a(r);
        CFileHandle b(std::move(a));
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), r);
        CFileHandle c(w);
        c = std::move(b); // closes w
        EXPECT_FALSE(IsOpen(w));
        EXPECT_EQ(c.get(), r);
        EXPECT_EQ(b.get(), -1);
        const int released = c.release();
        EXPECT_EQ(released, r);
        EXPECT_EQ(c.get(), -1);
        // reset takes the released descriptor back, so leaving the scope closes it.
        c.reset(released);
    }
    EXPECT_FALSE(IsOpen(r));
}

} // namespace
