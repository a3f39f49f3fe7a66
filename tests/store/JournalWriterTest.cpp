/*
 * Tests a journal writer that queues appended entries and stores them from its own thread. That
 * thread runs from Start to Stop, and Stop writes what is still queued before it returns. Tests
 * append before Start when nothing may be written yet, or while the thread runs. They read the
 * result through a separate CTransferJournal connection. The fixture's notify callback bumps a
 * counter under a mutex and wakes waiters. WaitForBit then reads the writer's message bits, and it
 * keeps any bits it was not waiting for, so a later call still finds them.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CLogCapture.h"
#include "JournalFixture.h"
#include "store/CJournalWriter.h"

namespace {

using Cards = std::vector<std::string>;
using namespace std::chrono_literals;

class JournalWriterTest : public JournalFixture {
protected:
    /// Days far beyond the fixture's times, whatever the date the test runs on.
    static constexpr unsigned int kCentury = 36500;

    void SetUp() override
    {
        // Keeping rows for a century means age never prunes the fixture's rows, and 100000 rows is
        // more than any test appends. So only a test that sets its own bounds sees rows removed.
        m_Writer.SetBounds(kCentury, 100000);
        // The count is raised under m_Mutex and every waiter is woken. This lets WaitForBit tell a
        // new notification from the one it already handled.
        m_Writer.SetOnNotify([this] {
            std::lock_guard lock(m_Mutex);
            ++m_nNotified;
            m_Notified.notify_all();
        });
    }

    /// Waits until the writer has raised `bit`, as the window's dispatcher would learn it.
    bool WaitForBit(unsigned int bit)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::unique_lock lock(m_Mutex);
        for (;;) {
            unsigned int bits = 0;
            // Bits read here are OR-ed into m_nSeen, so a bit that arrives together with the
            // awaited one is not lost before the next WaitForBit call.
            m_Writer.GetNMsgs(bits);
            m_nSeen |= bits;
            if (m_nSeen & bit) {
                // Only the awaited bit is cleared; the others stay for their own waits.
                m_nSeen &= ~bit;
                return true;
            }
            // The lock has been held since the last GetNMsgs, so no notification can be counted in
            // between. The predicate wakes as soon as the count moves past this value.
            const int notified = m_nNotified;
            // wait_until returns false once the 10-second deadline passes with no new
            // notification, and the wait then fails instead of hanging the test.
            if (!m_Notified.wait_until(lock, deadline, [&] { return m_nNotified != notified; }))
                return false;
        }
    }

    /// Waits until the journal holds `count` rows.
    bool WaitForRows(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls every 10 ms and opens a fresh reader each time, so the rows seen are those the
        // writer has already committed.
        while (Stored().size() != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    /// The stored rows, oldest first, through a connection of the test's own.
    std::vector<SJournalEntry> Stored()
    {
        CTransferJournal reader;
        reader.OpenExisting(Path(), true);
        // Query with -1 returns every row, newest first, which the next line turns into oldest
        // first.
        std::vector<SJournalEntry> rows = reader.Query({}, -1);
        std::reverse(rows.begin(), rows.end());
        return rows;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Notified;
    int m_nNotified = 0;
    unsigned int m_nSeen = 0;
    // Declared last, so the writer is destroyed first, before the mutex and condition variable its
    // callback uses.
    CJournalWriter m_Writer;
};

TEST_F(JournalWriterTest, WritesInOrderAndLosesNothingAtStop)
{
    m_Writer.Start(Path());
    Cards expected;
    for (int i = 1; i <= 500; ++i) {
        // One millisecond for all: only the order of arrival orders them.
        SJournalEntry e = Entry(i);
        e.timeMs = kNoonMs;
        m_Writer.Append(e);
        expected.push_back(e.cardNumber);
        // The short pauses let the thread write some batches while more entries arrive. Stop must
        // still store the rest in arrival order.
        if (i % 100 == 0)
            std::this_thread::sleep_for(1ms);
    }
    m_Writer.Stop();
    EXPECT_EQ(CardsOf(Stored()), expected);
}

TEST_F(JournalWriterTest, AFullQueueDropsTheOldestWithOneLogLine)
{
    CLogCapture log(LOG_WARNING);
    // Queued before the thread runs, so that nothing is written while the queue fills.
    constexpr int kExtra = 3;
    // kExtra entries beyond the queue's limit: entries 1 to 3 are dropped, and the rows kept run
    // from CARD4 to CARD(kTotal).
    constexpr int kTotal = static_cast<int>(CJournalWriter::kMaxQueued) + kExtra;
    for (int i = 1; i <= kTotal; ++i)
        m_Writer.Append(Entry(i));
    m_Writer.Start(Path());
    m_Writer.Stop();
    const std::vector<SJournalEntry> rows = Stored();
    ASSERT_EQ(rows.size(), CJournalWriter::kMaxQueued);
    EXPECT_EQ(rows.front().cardNumber, "CARD" + std::to_string(kExtra + 1));
    EXPECT_EQ(rows.back().cardNumber, "CARD" + std::to_string(kTotal));
    const std::string text = log.Text();
    const std::string line = "4096 transfers waiting to be recorded: the oldest are not recorded";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The second search starts just past the first match, so three dropped entries must still give
    // a single warning line.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

TEST_F(JournalWriterTest, KeysAreNotStoredWhileKeepingThemIsOff)
{
    m_Writer.Append(Entry(1));
    m_Writer.SetKeepKeys(false); // also for the attempt already waiting
    m_Writer.Append(Entry(2));
    m_Writer.Start(Path());
    m_Writer.Stop();
    // Turned back on after Stop, so the entry queued next keeps its key and memory data.
    m_Writer.SetKeepKeys(true);
    m_Writer.Append(Entry(3));
    // The same writer is started a second time on the same file, and its rows join those already
    // stored.
    m_Writer.Start(Path());
    m_Writer.Stop();

    const std::vector<SJournalEntry> rows = Stored();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SJournalEntry expected = Entry(i + 1);
        // The id is given by the store, so it is copied before the whole entry is compared.
        expected.id = rows[i].id;
        if (i < 2) {
            expected.keyText.clear();
            expected.memoryData.clear();
        }
        EXPECT_EQ(rows[i], expected);
    }
}

TEST_F(JournalWriterTest, KeepsTheBoundsAtOnceAndWhenTheyChange)
{
    // With 10 rows allowed and 25 entries queued, the newest 10 stay, CARD16 to CARD25.
    m_Writer.SetBounds(kCentury, 10);
    for (int i = 1; i <= 25; ++i)
        m_Writer.Append(Entry(i));
    m_Writer.Start(Path());
    // Waiting for the written notice first means the row count is checked after the writer has
    // reported a write.
    ASSERT_TRUE(WaitForBit(CJournalWriter::NMsgWritten));
    ASSERT_TRUE(WaitForRows(10));
    EXPECT_EQ(Stored().front().cardNumber, "CARD16");

    // New bounds are applied to the rows already stored, with no new entry: 4 rows leave CARD22 to
    // CARD25.
    m_Writer.SetBounds(kCentury, 4);
    ASSERT_TRUE(WaitForRows(4));
    EXPECT_EQ(Stored().front().cardNumber, "CARD22");

    // The fixture's times are older than a day from the day this test was written on.
    m_Writer.SetBounds(1, 4);
    ASSERT_TRUE(WaitForRows(0));
}

TEST_F(JournalWriterTest, TellsWhatTheOpenSaid)
{
    // 4096 bytes of text that are not a database, so opening it produces a message for the window.
    WriteFile(Path(), std::string(4096, 'x'));
    m_Writer.Start(Path());
    ASSERT_TRUE(WaitForBit(CJournalWriter::NMsgOpened));
    const std::string message = m_Writer.TakeOpenMessage();
    EXPECT_NE(message.find("could not be read"), std::string::npos) << message;
    // TakeOpenMessage hands the message over once; a second call returns nothing.
    EXPECT_EQ(m_Writer.TakeOpenMessage(), "");
    // The window's own connection opens after the writer's notice.
    m_Writer.Append(Entry(1));
    m_Writer.Stop();
    // After the message, the writer's journal works and stores the entry appended.
    EXPECT_EQ(CardsOf(Stored()), Cards{"CARD1"});
}

TEST_F(JournalWriterTest, AJournalThatCannotBeOpenedIsReportedAndNothingHangs)
{
    CLogCapture log(LOG_ERROR);
    // The folder does not exist, so the file cannot be created there.
    const std::string path = m_Dir.Path("no-such-folder/journal.db");
    m_Writer.Start(path);
    ASSERT_TRUE(WaitForBit(CJournalWriter::NMsgOpened));
    const std::string message = m_Writer.TakeOpenMessage();
    // rfind at position 0 checks that the message begins with this text; the reason after the
    // colon is not checked.
    EXPECT_EQ(message.rfind("The transfer journal \"" + path + "\" cannot be opened: ", 0), 0u) << message;
    m_Writer.Append(Entry(1));
    m_Writer.Append(Entry(2));
    // Stop still returns although the two entries had nowhere to go, and they are logged as not
    // recorded.
    m_Writer.Stop();
    EXPECT_NE(log.Text().find("the journal is not open: transfers are not recorded"), std::string::npos)
        << log.Text();
    // A failed open leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// LastSuccess merges the stored rows of the given journal with the entries still queued. A queued
// failure never counts, and a null journal means only the queue is searched.
TEST_F(JournalWriterTest, LastSuccessSeesAttemptsNotWrittenYet)
{
    // CARD1 stored at +1 s; while the thread is not running, a success at +3 s and a failure at +4 s wait.
    CTransferJournal stored;
    ASSERT_EQ(stored.Open(Path()), "");
    std::vector<SJournalEntry> kept = {Entry(1)};
    stored.Append(kept);
    SJournalEntry waiting = Entry(3);
    waiting.cardNumber = "CARD1";
    SJournalEntry failed = Entry(4);
    failed.cardNumber = "CARD1";
    failed.success = false;
    m_Writer.Append(waiting);
    m_Writer.Append(failed);

    struct Case {
        const char* name;
        CTransferJournal* journal;
        int64_t before;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"waiting is later than stored", &stored, kNoonMs + 10000, kNoonMs + 3000},
        {"only the stored one is earlier", &stored, kNoonMs + 3000, kNoonMs + 1000},
        {"waiting only", nullptr, kNoonMs + 10000, kNoonMs + 3000},
        {"nothing earlier", &stored, kNoonMs + 1000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_Writer.LastSuccess(c.journal, "CARD1", c.before), c.expected);
    }
    m_Writer.Start(Path());
    m_Writer.Stop();
    // After Stop has written the queue, the same query gives the same answer from the stored rows
    // alone.
    EXPECT_EQ(m_Writer.LastSuccess(&stored, "CARD1", kNoonMs + 10000), kNoonMs + 3000);
}

} // namespace
