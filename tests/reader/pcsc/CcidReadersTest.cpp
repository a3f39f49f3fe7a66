/*
 * Tests the reader table behind the monitor, a vector of SCARD_READERSTATE entries. A reset table
 * holds only the PnP notification entry; merging a PC/SC multi-string keeps listed readers as the
 * same entries, drops unlisted ones, adds new ones, and keeps everything in strcmp order. Each
 * reader entry owns a block in pvUserData: its first byte says whether the reader was reported
 * available, and its name is stored from byte 2 with szReader pointing there. A pass over the
 * event states reports each reader's changes through a callback, copies the event state into the
 * current state, and tells whether the reader list must be rebuilt.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PcscTestSupport.h"
#include "reader/pcsc/CcidReaders.h"

namespace {

using Table = std::vector<SCARD_READERSTATE>;

/// A PC/SC multi-string: each name NUL-terminated, one more NUL at the end.
std::string MultiString(const std::vector<std::string>& names)
{
    std::string s;
    for (const auto& n : names)
        s += n + '\0';
    // For {"A", "B"} this gives "A\0B\0\0", five bytes in all.
    return s + '\0';
}

void Merge(Table& table, const std::vector<std::string>& names)
{
    const std::string multi = MultiString(names);
    // The size includes the final NUL, so the helper receives the whole multi-string.
    Ccid_MergeReaderNames(table, multi.data(), multi.size());
}

std::vector<std::string> AllEntries(const Table& table)
{
    std::vector<std::string> names;
    for (const auto& e : table)
        names.emplace_back(e.szReader);
    return names;
}

SCARD_READERSTATE& Entry(Table& table, const std::string& name)
{
    for (auto& e : table)
        if (name == e.szReader)
            return e;
    // Throwing makes a missing name fail the test instead of handing back a dangling reference.
    throw std::runtime_error("no entry " + name);
}

/// Frees the blocks even when an assertion fails, so the leak checker watches only the code.
struct CTable {
    Table t;
    // The destructor frees the blocks even when a fatal assertion leaves the test early.
    CTable() { Ccid_ResetReaderTable(t); }
    ~CTable() { Ccid_FreeReaderData(t); }
};

const std::string kPnp = kCcidPnpNotification;

TEST(CcidReaders, NotificationEntryNameIsThePcscConvention)
{
    // The escapes leave \\?PnP?\Notification: 2 + 5 + 1 + 12 = 20 characters.
    EXPECT_EQ(std::string("\\\\?PnP?\\Notification"), kPnp);
    EXPECT_EQ(20u, kPnp.size());
}

TEST(CcidReaders, NewTableHoldsOnlyTheNotificationEntry)
{
    CTable table;
    ASSERT_EQ(1u, table.t.size());
    EXPECT_EQ(kPnp, table.t[0].szReader);
    // Only reader entries get a block; later tests tell reader entries apart by a non-null
    // pvUserData.
    EXPECT_EQ(nullptr, table.t[0].pvUserData);
    EXPECT_EQ(static_cast<DWORD>(SCARD_STATE_UNAWARE), table.t[0].dwCurrentState);
    std::vector<std::string> names;
    Ccid_GetReaderNames(table.t, names);
    EXPECT_TRUE(names.empty());
}

TEST(CcidReaders, KeepsEntriesInStrcmpOrderWithTheNotificationEntryAmongThem)
{
    CTable table;
    // '\' (0x5C) sorts after the capitals and before the small letters.
    Merge(table.t, {"zeta 00 00", "Acme 00 01", "Zeta 00 00", "Acme 00 00", "_under 00 00"});
    EXPECT_EQ((std::vector<std::string>{"Acme 00 00", "Acme 00 01", "Zeta 00 00", kPnp, "_under 00 00", "zeta 00 00"}),
              AllEntries(table.t));
    std::vector<std::string> names{"left over"};
    // Emptied first, so this case checks only the listing, not whether the call clears its output.
    names.clear();
    Ccid_GetReaderNames(table.t, names);
    // The notification entry is left out of the names, though it sits in the middle of the table.
    EXPECT_EQ((std::vector<std::string>{"Acme 00 00", "Acme 00 01", "Zeta 00 00", "_under 00 00", "zeta 00 00"}),
              names);
}

TEST(CcidReaders, NewEntriesStartUnawareWithTheirNameInTheirBlock)
{
    CTable table;
    Merge(table.t, {"Acme 00 00"});
    SCARD_READERSTATE& e = Entry(table.t, "Acme 00 00");
    EXPECT_EQ(static_cast<DWORD>(SCARD_STATE_UNAWARE), e.dwCurrentState);
    ASSERT_NE(nullptr, e.pvUserData);
    const auto* block = static_cast<const unsigned char*>(e.pvUserData);
    // Byte 1 is not checked; the name starts at byte 2.
    EXPECT_EQ(0, block[0]); // not yet reported available
    // Pointer equality shows the entry's name is stored inside its own block.
    EXPECT_EQ(reinterpret_cast<const char*>(block + 2), e.szReader);
}

TEST(CcidReaders, RebuildKeepsListedReadersDropsGoneOnesAndAddsNewOnes)
{
    CTable table;
    Merge(table.t, {"Acme 00 00", "Beta 00 00", "Gamma 00 00"});
    // A state set here shows whether the entry survives the next merge as the same entry.
    Entry(table.t, "Beta 00 00").dwCurrentState = SCARD_STATE_PRESENT;
    const char* betaName = Entry(table.t, "Beta 00 00").szReader;

    // Beta and Gamma are kept, Acme is dropped, Delta is added, and the result is sorted again
    // regardless of the listed order.
    Merge(table.t, {"Gamma 00 00", "Beta 00 00", "Delta 00 00"});
    EXPECT_EQ((std::vector<std::string>{"Beta 00 00", "Delta 00 00", "Gamma 00 00", kPnp}), AllEntries(table.t));
    // A kept entry is the same entry: its state and its block survive the rebuild.
    EXPECT_EQ(static_cast<DWORD>(SCARD_STATE_PRESENT), Entry(table.t, "Beta 00 00").dwCurrentState);
    // The same pointer shows the block was neither freed nor copied.
    EXPECT_EQ(betaName, Entry(table.t, "Beta 00 00").szReader);
    EXPECT_EQ(static_cast<DWORD>(SCARD_STATE_UNAWARE), Entry(table.t, "Delta 00 00").dwCurrentState);
}

TEST(CcidReaders, NoReadersLeaveOnlyTheNotificationEntry)
{
    const struct {
        const char* name;
        const char* multi;
        std::size_t length;
    } cases[] = {
        {"no multi-string", nullptr, 0},
        {"empty multi-string", "\0", 1},
        {"zero length", "Acme 00 00\0", 0},
        {"unterminated name", "Acme 00 00", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTable table;
        Merge(table.t, {"Acme 00 00", "Beta 00 00"});
        // A missing, empty, zero-length or unterminated multi-string all count as no readers, so
        // both earlier readers are dropped.
        Ccid_MergeReaderNames(table.t, c.multi, c.length);
        EXPECT_EQ((std::vector<std::string>{kPnp}), AllEntries(table.t));
    }
}

TEST(CcidReaders, ListedTwiceIsOneEntry)
{
    CTable table;
    // A name listed twice yields a single entry.
    Merge(table.t, {"Acme 00 00", "Acme 00 00"});
    EXPECT_EQ((std::vector<std::string>{"Acme 00 00", kPnp}), AllEntries(table.t));
}

// One pass of the monitor over the states a wait returned.
struct PassCase {
    const char* name;
    // current and event are the entry's dwCurrentState and dwEventState before the pass;
    // currentAfter is dwCurrentState after it.
    bool wasReported; // the reader had been reported available before
    DWORD current;
    DWORD event;
    std::vector<CCcidConnection::MsgKind> expected;
    DWORD currentAfter;
};

void PrintTo(const PassCase& c, std::ostream* os)
{
    *os << c.name;
}

class CcidPassTest : public testing::TestWithParam<PassCase> {};

constexpr DWORD kChanged = SCARD_STATE_CHANGED;
constexpr DWORD kEmpty = SCARD_STATE_EMPTY;
constexpr DWORD kPresent = SCARD_STATE_PRESENT;
constexpr DWORD kCount1 = 0x10000; // pcsc-lite counts card events in the high half
constexpr DWORD kCount2 = 0x20000;

TEST_P(CcidPassTest, ReportsTheChange)
{
    const PassCase& c = GetParam();
    CTable table;
    Merge(table.t, {"Acme 00 00"});
    SCARD_READERSTATE& e = Entry(table.t, "Acme 00 00");
    // Sets the block's first byte, the reported-available flag.
    static_cast<unsigned char*>(e.pvUserData)[0] = c.wasReported ? 1 : 0;
    e.dwCurrentState = c.current;
    e.dwEventState = c.event;
    // Event equal to current, without the changed bit, so the notification entry asks for no
    // rebuild.
    Entry(table.t, kPnp).dwEventState = Entry(table.t, kPnp).dwCurrentState;

    std::vector<CCcidConnection::MsgKind> got;
    const bool rebuild = Ccid_TakeStateChanges(table.t, [&](CCcidConnection::MsgKind kind, const char* name) {
        EXPECT_STREQ("Acme 00 00", name);
        got.push_back(kind);
    });
    EXPECT_FALSE(rebuild);
    EXPECT_EQ(c.expected, got);
    EXPECT_EQ(c.currentAfter, e.dwCurrentState) << std::hex << e.dwCurrentState;
}

using K = CCcidConnection;
// For instance card_inserted starts empty and gets changed|present|count1: CardInserted is
// reported and current becomes present|count1, the event without the changed bit. A card swapped
// between waits stays present and only its count moves, so nothing is reported. A reader that goes
// unavailable is reported removed only if it had been reported available, and one available again
// is reported added with its card state.
const PassCase kPasses[] = {
    {"first_sight_of_an_empty_reader", false, 0, kChanged | kEmpty, {K::ReaderAdded, K::CardRemoved}, kEmpty},
    {"first_sight_of_a_reader_with_a_card", false, 0, kChanged | kPresent | kCount1,
     {K::ReaderAdded, K::CardInserted}, kPresent | kCount1},
    {"first_sight_drops_the_ignore_bit", false, 0, kChanged | kEmpty | SCARD_STATE_IGNORE,
     {K::ReaderAdded, K::CardRemoved}, kEmpty},
    {"card_inserted", true, kEmpty, kChanged | kPresent | kCount1, {K::CardInserted}, kPresent | kCount1},
    {"card_removed", true, kPresent | kCount1, kChanged | kEmpty | kCount2, {K::CardRemoved}, kEmpty | kCount2},
    {"card_swapped_between_waits_is_no_card_change", true, kPresent | kCount1, kChanged | kPresent | kCount2, {},
     kPresent | kCount2},
    {"shared_use_by_another_process", true, kPresent, kChanged | kPresent | SCARD_STATE_INUSE, {},
     kPresent | SCARD_STATE_INUSE},
    {"exclusive_use_by_another_process", true, kPresent, kChanged | kPresent | SCARD_STATE_EXCLUSIVE, {},
     kPresent | SCARD_STATE_EXCLUSIVE},
    {"card_bits_differ_without_the_changed_bit", true, kEmpty, kPresent, {}, kPresent},
    {"reader_became_unavailable", true, kEmpty, kChanged | SCARD_STATE_UNAVAILABLE, {K::ReaderRemoved},
     SCARD_STATE_UNAVAILABLE},
    {"unavailable_again_is_reported_once", false, SCARD_STATE_UNAVAILABLE,
     kChanged | SCARD_STATE_UNAVAILABLE | kCount1, {}, SCARD_STATE_UNAVAILABLE | kCount1},
    {"unavailable_at_first_sight_is_not_reported", false, 0, kChanged | SCARD_STATE_UNAVAILABLE, {},
     SCARD_STATE_UNAVAILABLE},
    {"available_again", false, SCARD_STATE_UNAVAILABLE, kChanged | kEmpty, {K::ReaderAdded, K::CardRemoved}, kEmpty},
    {"no_change", true, kPresent, kPresent, {}, kPresent},
};

INSTANTIATE_TEST_SUITE_P(States, CcidPassTest, testing::ValuesIn(kPasses),
                         [](const testing::TestParamInfo<PassCase>& p) { return std::string(p.param.name); });

TEST(CcidReaders, NotificationEntryAsksForARebuildOnlyWhenChanged)
{
    const struct {
        const char* name;
        DWORD event;
        bool rebuild;
    } cases[] = {
        {"reader list changed", kChanged | 0x20000, true},
        {"count differs without the changed bit", 0x20000, false},
        {"unchanged", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTable table;
        SCARD_READERSTATE& pnp = Entry(table.t, kPnp);
        pnp.dwEventState = c.event;
        int calls = 0;
        // The notification entry never calls the callback; it only decides the return value.
        EXPECT_EQ(c.rebuild, Ccid_TakeStateChanges(table.t, [&](CCcidConnection::MsgKind, const char*) { ++calls; }));
        EXPECT_EQ(0, calls);
        // Its current state takes the event with the changed bit cleared, whether or not a rebuild
        // is asked for.
        EXPECT_EQ(c.event & ~kChanged, pnp.dwCurrentState);
    }
}

TEST(CcidReaders, PassReportsReadersInTableOrder)
{
    CTable table;
    Merge(table.t, {"Zeta 00 00", "Acme 00 00", "Beta 00 00"});
    for (auto& e : table.t)
        e.dwEventState = e.pvUserData ? kChanged | kEmpty : 0;
    std::vector<std::string> added;
    Ccid_TakeStateChanges(table.t, [&](CCcidConnection::MsgKind kind, const char* name) {
        if (kind == CCcidConnection::ReaderAdded)
            added.emplace_back(name);
    });
    // Reports follow the sorted table, not the merge order.
    EXPECT_EQ((std::vector<std::string>{"Acme 00 00", "Beta 00 00", "Zeta 00 00"}), added);
}

TEST(CcidReaders, ACallbackThatThrowsLeavesTheRestForTheNextPass)
{
    CTable table;
    Merge(table.t, {"Acme 00 00", "Beta 00 00"});
    for (auto& e : table.t)
        e.dwEventState = e.pvUserData ? kChanged | kEmpty : 0;
    // An exception from the callback leaves the pass and reaches the caller.
    EXPECT_THROW(Ccid_TakeStateChanges(table.t,
                                       [](CCcidConnection::MsgKind, const char*) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // The event states are not touched again, so this pass sees the same input as the one that
    // threw.
    std::vector<SMonitorEvent> events;
    Ccid_TakeStateChanges(table.t, [&](CCcidConnection::MsgKind kind, const char* name) {
        events.push_back({kind, name});
    });
    // Acme was marked available before its callback threw; Beta was not reached at all.
    EXPECT_EQ((std::vector<SMonitorEvent>{{CCcidConnection::ReaderAdded, "Beta 00 00"},
                                          {CCcidConnection::CardRemoved, "Beta 00 00"}}),
              events);
}

} // namespace
