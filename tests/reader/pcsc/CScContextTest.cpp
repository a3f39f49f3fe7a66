/*
 * Tests that CScContext owns one PC/SC context handle: destroying it, Close, and Attach of a
 * different handle release the context in the daemon, while Detach and moves hand the handle over
 * without releasing it. Each test starts a daemon with one configured reader and establishes raw
 * contexts itself, then asks the daemon through SCardIsValidContext whether a handle is still
 * alive. The last test checks that CAutoScardMemory takes a reader list the library allocated.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PcscTestSupport.h"
#include "reader/pcsc/CAutoScardMemory.h"
#include "reader/pcsc/CScContext.h"

namespace {

class ScContextTest : public testing::Test {
protected:
    void SetUp() override
    {
        CPcscDaemon::ClientSetup();
        // The test is skipped when the daemon cannot start, so Establish only ever runs against a
        // live daemon.
        START_PCSCD_OR_SKIP(m_Daemon);
    }

    SCARDCONTEXT Establish()
    {
        SCARDCONTEXT context = 0;
        // EXPECT rather than ASSERT, since a fatal assertion cannot return a value; on failure the
        // returned handle stays 0.
        EXPECT_EQ(SCARD_S_SUCCESS, SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
        return context;
    }

    // The daemon answers, so a context released through the owner shows as invalid here.
    static bool Valid(SCARDCONTEXT context) { return SCardIsValidContext(context) == SCARD_S_SUCCESS; }

    // One configured name gives the two readers "Acme Test 00 00" and "Acme Test 00 01" that the
    // last test lists.
    CPcscDaemon m_Daemon{{"Acme Test"}};
};

TEST_F(ScContextTest, ReleasesItsContextWhenDestroyedOrClosed)
{
    const SCARDCONTEXT a = Establish();
    {
        CScContext owner(a);
        EXPECT_EQ(a, static_cast<SCARDCONTEXT>(owner));
        EXPECT_TRUE(Valid(a));
    }
    EXPECT_FALSE(Valid(a));

    const SCARDCONTEXT b = Establish();
    CScContext owner(b);
    owner.Close();
    EXPECT_FALSE(Valid(b));
    // Close also zeroes the held handle, so the destructor at the end of the test has nothing left
    // to release.
    EXPECT_EQ(0, static_cast<SCARDCONTEXT>(owner));
}

TEST_F(ScContextTest, AttachReleasesThePreviousContextButNotTheSameOne)
{
    const SCARDCONTEXT a = Establish();
    const SCARDCONTEXT b = Establish();
    CScContext owner;
    owner.Attach(a);
    // Attaching the handle already held must not release it, or the owner would keep a dead
    // context.
    owner.Attach(a);
    EXPECT_TRUE(Valid(a));
    owner.Attach(b);
    EXPECT_FALSE(Valid(a));
    EXPECT_TRUE(Valid(b));
}

TEST_F(ScContextTest, DetachedOrMovedFromOwnerReleasesNothing)
{
    const SCARDCONTEXT a = Establish();
    {
        CScContext owner(a);
        EXPECT_EQ(a, owner.Detach());
        EXPECT_EQ(0, static_cast<SCARDCONTEXT>(owner));
    }
    EXPECT_TRUE(Valid(a));

    CScContext target;
    {
        CScContext source(a);
        CScContext moved(std::move(source));
        // The moved-from owner holds 0, so leaving this scope releases nothing.
        EXPECT_EQ(0, static_cast<SCARDCONTEXT>(source));
        target = std::move(moved);
    }
    EXPECT_TRUE(Valid(a));
    EXPECT_EQ(a, static_cast<SCARDCONTEXT>(target));
}

TEST_F(ScContextTest, MoveAssignmentReleasesTheTargetsContext)
{
    const SCARDCONTEXT a = Establish();
    const SCARDCONTEXT b = Establish();
    CScContext target(a);
    CScContext source(b);
    target = std::move(source);
    EXPECT_FALSE(Valid(a));
    EXPECT_TRUE(Valid(b));
    EXPECT_EQ(b, static_cast<SCARDCONTEXT>(target));
}

TEST_F(ScContextTest, AutoMemoryHoldsAndFreesWhatPcscAllocated)
{
    // The sanitizer build's leak check sees a multi-string that is not freed.
    CScContext context(Establish());
    CAutoScardMemory readers(context);
    EXPECT_EQ(nullptr, readers.Get());
    DWORD length = SCARD_AUTOALLOCATE;
    // With SCARD_AUTOALLOCATE the library allocates the list and OutString supplies the address
    // that receives its pointer.
    ASSERT_EQ(SCARD_S_SUCCESS, SCardListReaders(context, nullptr, readers.OutString(), &length));
    ASSERT_NE(nullptr, readers.Str());
    std::vector<std::string> names;
    // Each name ends in a NUL; an empty name marks the end of the multi-string.
    for (const char* p = readers.Str(); *p; p += std::strlen(p) + 1)
        names.emplace_back(p);
    EXPECT_EQ((std::vector<std::string>{"Acme Test 00 00", "Acme Test 00 01"}), names);
}

} // namespace
