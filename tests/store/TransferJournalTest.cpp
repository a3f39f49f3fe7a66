/*
 * Tests the transfer journal on real files. Append gives ids and Query returns rows newest first,
 * in pages by limit and offset (-1 for all). Count agrees with the same filter, and LastSuccess
 * and Prune by age and row count are checked. Open turns an empty file into a journal. A foreign,
 * newer, damaged or otherwise unreadable file, and the logs beside it, are set aside under a new
 * name with a message, and a new journal is started. A locked file is not set aside, and
 * OpenExisting refuses what it cannot read without changing it. Local-midnight and time-text
 * helpers are checked under chosen time zones.
 */
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>

#include "JournalFixture.h"
#include "store/JournalSchema.h"
#include "store/JournalTime.h"

namespace {

using Cards = std::vector<std::string>;

class TransferJournalTest : public JournalFixture {
protected:
    // An empty message from Open means the file opened as a journal with nothing to report.
    void SetUp() override { ASSERT_EQ(m_Journal.Open(Path()), ""); }
};

TEST_F(TransferJournalTest, AppendedEntriesComeBackWithEveryField)
{
    SJournalEntry success = Entry(1);
    // What a reader or a card sends is stored as it came: escapes, other scripts, a NUL.
    success.readerModel = "Lattice \x1B[31m6";
    // Built with an explicit length of 20 bytes, so the size check below proves the stored title
    // keeps every byte given, not a shortened text.
    success.formatTitle = std::string("Формат \"1\", \n2\0x", 20);
    SJournalEntry failure = Entry(5);
    failure.keyText.clear();
    failure.memoryData.clear();
    std::vector<SJournalEntry> entries = {success, failure};
    // Append writes the new ids back into the vector it is given, so ids grow in order of
    // appending.
    m_Journal.Append(entries);
    EXPECT_GT(entries[0].id, 0);
    EXPECT_GT(entries[1].id, entries[0].id);

    const std::vector<SJournalEntry> rows = m_Journal.Query({}, -1);
    ASSERT_EQ(rows.size(), 2u);
    // Newest first: entry 5 is later than entry 1, so the failure comes back first.
    EXPECT_EQ(rows[0], entries[1]);
    EXPECT_EQ(rows[1], entries[0]);
    EXPECT_EQ(rows[1].formatTitle.size(), 20u);
}

TEST_F(TransferJournalTest, RowsComeNewestFirstInPages)
{
    // Entries 1..25, and 26 stored while the clock was set back an hour: it sorts by its time.
    AppendRange(1, 25);
    // An hour before noon, earlier than every other row, so it sorts last although it was stored
    // after them.
    SJournalEntry setBack = Entry(26);
    setBack.timeMs = kNoonMs - 3600 * 1000;
    // Two rows of one millisecond: the later stored comes first.
    SJournalEntry sameTime = Entry(27);
    // Same time as CARD25: of two rows in one millisecond, the one stored later comes first, so
    // CARD27 leads the list.
    sameTime.timeMs = Entry(25).timeMs;
    std::vector<SJournalEntry> more = {setBack, sameTime};
    m_Journal.Append(more);

    Cards expected = {"CARD27"};
    for (int i = 25; i >= 1; --i)
        expected.push_back("CARD" + std::to_string(i));
    expected.push_back("CARD26");
    Cards paged;
    // Offsets 0, 10 and 20 give pages of 10, 10 and 7 rows, and together they must match the
    // single ordering without gaps or repeats.
    for (int offset = 0; offset < 30; offset += 10) {
        const Cards page = CardsOf(m_Journal.Query({}, 10, offset));
        EXPECT_LE(page.size(), 10u);
        paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, expected);
    EXPECT_EQ(m_Journal.Count({}), 27);
    // An offset equal to the row count gives an empty page.
    EXPECT_TRUE(m_Journal.Query({}, 10, 27).empty());
}

TEST_F(TransferJournalTest, FiltersChooseRowsAndTheCountAgrees)
{
    AppendRange(1, 12);
    // A key and a title with the wildcard characters of LIKE, matched as written.
    SJournalEntry special = Entry(13);
    special.keyText = "50%_off";
    special.formatTitle = "HID 26 bit";
    std::vector<SJournalEntry> more = {special};
    m_Journal.Append(more);

    struct Case {
        const char* name;
        SJournalFilter filter;
        Cards expected;
    };
    // Text is matched as a substring in any case against card number, key or format title. "card1"
    // finds CARD1 and CARD10 to CARD13, so five rows. The fixture's failures are entries 5 and 10,
    // as the failure cases show.
    const Case cases[] = {
        {"number, in another case", Filter("card1"), {"CARD13", "CARD12", "CARD11", "CARD10", "CARD1"}},
        {"key", Filter("KEY7"), {"CARD7"}},
        {"format title", Filter("mat 9"), {"CARD9"}},
        {"title in other words", Filter("hid 26"), {"CARD13"}},
        {"percent matched as written", Filter("%"), {"CARD13"}},
        {"underscore is no wildcard", Filter("KEY_"), {}},
        {"nothing", Filter("no such thing"), {}},
        {"failures", Filter("", true), {"CARD10", "CARD5"}},
        {"one card", Filter("", false, {}, "CARD1"), {"CARD1"}},
        {"one card is the whole number", Filter("", false, {}, "CARD"), {}},
        {"since", Filter("", false, Entry(11).timeMs), {"CARD13", "CARD12", "CARD11"}},
        {"failures since", Filter("", true, Entry(6).timeMs), {"CARD10"}},
        {"text and failures", Filter("1", true), {"CARD10"}},
    };
    // Count is checked with each filter too, so paging totals agree with the rows Query returns.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CardsOf(m_Journal.Query(c.filter, -1)), c.expected);
        EXPECT_EQ(m_Journal.Count(c.filter), static_cast<int64_t>(c.expected.size()));
    }
}

TEST_F(TransferJournalTest, TodayBeginsAtLocalMidnight)
{
    struct Case {
        const char* tz;
        int64_t ms;
        int64_t dayStart;
        const char* text;
    };
    // 2026-12-12 10:42 UTC, and a summer day in central Europe (midnight was 22:00 UTC the day before).
    const Case cases[] = {
        {"UTC", kNoonMs, 1797033600000, "2026-12-12 10:42:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1783939200000, 1783893600000, "2026-07-13 12:40:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1783893599000, 1783807200000, "2026-07-12 23:59:59"},
    };
    // TZ is saved and set back after the loop, so later tests run in the zone they started with.
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.ms));
        setenv("TZ", c.tz, 1);
        // tzset makes the new TZ take effect before the helpers convert times.
        tzset();
        EXPECT_EQ(JournalDayStartMs(c.ms), c.dayStart);
        EXPECT_EQ(JournalTimeText(c.ms), c.text);
    }
    setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST_F(TransferJournalTest, LastSuccessIsTheLatestEarlierSuccessOfThatCard)
{
    // CARD1 transferred at +1 s and +3 s, failed at +5 s; another card at +4 s.
    std::vector<SJournalEntry> entries;
    // Each tuple is seconds after noon, card and outcome; Entry(seconds) gives the time.
    for (const auto& [seconds, card, success] :
         {std::tuple{1, "CARD1", true}, {3, "CARD1", true}, {4, "CARD2", true}, {5, "CARD1", false}}) {
        SJournalEntry e = Entry(seconds);
        e.cardNumber = card;
        e.success = success;
        entries.push_back(e);
    }
    m_Journal.Append(entries);

    struct Case {
        const char* card;
        int64_t before;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"CARD1", kNoonMs + 10000, kNoonMs + 3000}, // the failure after it does not count
        {"CARD1", kNoonMs + 3000, kNoonMs + 1000},  // earlier than, not at
        {"CARD1", kNoonMs + 1000, std::nullopt},
        {"CARD2", kNoonMs + 10000, kNoonMs + 4000},
        {"CARD9", kNoonMs + 10000, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " before " + std::to_string(c.before));
        EXPECT_EQ(m_Journal.LastSuccess(c.card, c.before), c.expected);
    }
}

// Entries are one second apart. Each case starts from a new file holding kRows rows, prunes once,
// and checks both the count left and which rows stayed.
TEST_F(TransferJournalTest, PruneKeepsTheNewestWithinBothBounds)
{
    // More rows than one batch, so that each bound takes several.
    constexpr int kRows = 2 * CTransferJournal::kPruneBatchRows + 500;
    AppendRange(1, kRows);
    const int64_t lastMs = Entry(kRows).timeMs;
    struct Case {
        const char* name;
        unsigned int keepDays;
        unsigned int maxRows;
        int64_t nowMs;
        int left; // the newest rows that stay
    };
    const Case cases[] = {
        {"within both", 90, 100000, lastMs, kRows},
        {"rows bound", 90, 9000, lastMs, 9000},
        {"rows bound of one", 90, 1, lastMs, 1},
        // One second apart: a day after the 700th newest row, the 700 newest are younger than a day.
        {"days bound", 1, 100000, Entry(kRows - 699).timeMs + 24LL * 3600 * 1000, 700},
        {"older than the days bound", 1, 100000, lastMs + 24LL * 3600 * 1000 + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Journal.Close();
        std::filesystem::remove(Path());
        // Removing the file and reopening gives every case the same kRows rows, whatever the
        // previous case pruned.
        ASSERT_EQ(m_Journal.Open(Path()), "");
        AppendRange(1, kRows);
        // Prune returns the number of rows left, which must equal Count afterwards.
        EXPECT_EQ(m_Journal.Prune(c.keepDays, c.maxRows, c.nowMs), c.left);
        EXPECT_EQ(m_Journal.Count({}), c.left);
        if (c.left > 0) {
            // At offset left-1 of the newest-first list is the oldest row kept. For the rows bound
            // of 9000, that is CARD(kRows-8999).
            const std::vector<SJournalEntry> oldest = m_Journal.Query({}, 1, c.left - 1);
            ASSERT_EQ(oldest.size(), 1u);
            // In the days case, row kRows-699 is exactly one day old and stays, so a row at
            // exactly the age bound is kept. One millisecond past a day of the newest row, nothing
            // stays.
            EXPECT_EQ(oldest[0].cardNumber, "CARD" + std::to_string(kRows - c.left + 1));
            EXPECT_EQ(m_Journal.Query({}, 1)[0].cardNumber, "CARD" + std::to_string(kRows));
        }
    }
}

TEST_F(TransferJournalTest, AnEmptyFileBecomesAJournalAndKeepsItsRows)
{
    for (const char* name : {"empty-file.db", "empty-database.db"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name);
        // A zero-byte file, and an SQLite database with no tables and version 0; Open must take
        // both over without a message.
        if (std::string(name) == "empty-file.db")
            WriteFile(path, "");
        else
            SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("PRAGMA user_version = 0");
        CTransferJournal journal;
        EXPECT_EQ(journal.Open(path), "");
        std::vector<SJournalEntry> entries = {Entry(1)};
        journal.Append(entries);
        journal.Close();

        SQLite::Database db(path, SQLite::OPEN_READONLY);
        // Open has set the version, switched to write-ahead logging and created three indexes.
        EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kJournalVersion);
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index'").getInt(), 3);
        // The same object can open the file again after Close, and the row is still there.
        EXPECT_EQ(journal.Open(path), "");
        EXPECT_EQ(CardsOf(journal.Query({}, -1)), Cards{"CARD1"});
    }
}

/// A formats database beside the journal, to show that nothing but the journal is touched.
class UnreadableJournalTest : public JournalFixture {
protected:
    void SetUp() override
    {
        // The formats database sits in the same folder, so each case can prove that only the
        // journal's file was renamed.
        SQLite::Database formats(Path("keyslate.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        formats.exec("CREATE TABLE fmt(fmt_id INTEGER PRIMARY KEY, title TEXT)");
        formats.exec("INSERT INTO fmt(title) VALUES('Em-Marine')");
        formats.exec("PRAGMA user_version = 1");
    }

    /// The names in the folder other than the formats database and the journal itself.
    std::vector<std::string> SetAside() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(m_Dir.Dir())) {
            const std::string name = item.path().filename().string();
            // Set-aside files are named after the journal file with this suffix. This also catches
            // the -shm and -wal files renamed with it.
            if (name.rfind("journal.db.unreadable-", 0) == 0)
                names.push_back(name);
        }
        // Sorted so that the base name comes first, followed by its -shm and -wal files.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A journal table with unknown columns and any version, to stand for a journal from another
    // version.
    static void MakeJournalOfVersion(const std::string& path, int version)
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE journal(id INTEGER PRIMARY KEY, future TEXT)");
        db.exec("PRAGMA user_version = " + std::to_string(version));
    }
};

TEST_F(UnreadableJournalTest, IsSetAsideWithAMessageAndANewJournalStarted)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why; // in the message
    };
    const Case cases[] = {
        {"garbage",
         [](const std::string& path) {
             std::string bytes(8192, '\0');
             // A fixed seed gives the same bytes on every run.
             unsigned seed = 11;
             for (char& c : bytes)
                 c = static_cast<char>(rand_r(&seed));
             WriteFile(path, bytes);
         },
         "could not be read (file is not a database)"},
        {"newer version", [](const std::string& path) { MakeJournalOfVersion(path, kJournalVersion + 1); },
         "was written by a newer version of KeySlate"},
        {"another program's database",
         [](const std::string& path) {
             SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE other(x)");
         },
         "could not be read (it holds no transfer journal)"},
        {"our version without the journal", [](const std::string& path) { MakeJournalOfVersion(path, 0); },
         "could not be read (it holds no transfer journal)"},
        {"a damaged page",
         [](const std::string& path) {
             {
                 CTransferJournal journal;
                 journal.Open(path);
                 std::vector<SJournalEntry> entries;
                 for (int i = 0; i < 400; ++i)
                     entries.push_back(Entry(i));
                 journal.Append(entries);
             }
             // The last page of the file, a leaf of the table or of an index, overwritten.
             std::string bytes = ReadFile(path);
             ASSERT_GT(bytes.size(), 8192u);
             // The last 4096 bytes are filled with one byte value, so the file still starts like a
             // database but one page is damaged.
             std::fill(bytes.end() - 4096, bytes.end(), '\xA5');
             WriteFile(path, bytes);
         },
         "could not be read ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the journal and anything a previous case set aside, so exactly one set-aside
        // file is expected.
        std::filesystem::remove(Path());
        for (const std::string& aside : SetAside())
            std::filesystem::remove(m_Dir.Path(aside));
        c.make(Path());
        const std::string before = ReadFile(Path());
        const std::string formats = ReadFile(Path("keyslate.db"));

        CTransferJournal journal;
        const std::string message = journal.Open(Path());
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        EXPECT_NE(message.find("a new journal was started"), std::string::npos) << message;
        const std::vector<std::string> aside = SetAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(message.find(m_Dir.Path(aside[0])), std::string::npos) << message;
        // The set-aside file holds exactly the bytes that were there before Open, so it was
        // renamed, not rewritten.
        EXPECT_EQ(ReadFile(m_Dir.Path(aside[0])), before);

        // The new journal works, and the formats are as they were.
        std::vector<SJournalEntry> entries = {Entry(1)};
        journal.Append(entries);
        EXPECT_EQ(journal.Count({}), 1);
        // The formats database is byte for byte as before.
        EXPECT_EQ(ReadFile(Path("keyslate.db")), formats);
    }
}

TEST_F(UnreadableJournalTest, TheLogsBesideTheFileGoWithIt)
{
    // A newer program still has its journal open, with rows only in the write-ahead log: the log
    // and its index stay beside the file, and must not be taken for the new journal's.
    MakeJournalOfVersion(Path(), kJournalVersion + 1);
    // This connection stays open while the journal is opened, as the newer program's would.
    SQLite::Database newer(Path(), SQLite::OPEN_READWRITE);
    newer.exec("PRAGMA journal_mode = WAL");
    // With no automatic checkpoint, the inserted row stays only in the -wal file.
    newer.exec("PRAGMA wal_autocheckpoint = 0");
    newer.exec("INSERT INTO journal(future) VALUES('only in the log')");
    ASSERT_TRUE(std::filesystem::exists(Path("journal.db-wal")));

    CTransferJournal journal;
    EXPECT_NE(journal.Open(Path()), "");
    const std::vector<std::string> aside = SetAside();
    // The file and both its logs are renamed together, so none is left for the new journal to pick
    // up.
    ASSERT_EQ(aside.size(), 3u);
    EXPECT_EQ(aside[1], aside[0] + "-shm");
    EXPECT_EQ(aside[2], aside[0] + "-wal");
    std::vector<SJournalEntry> entries = {Entry(1)};
    journal.Append(entries);
    EXPECT_EQ(CardsOf(journal.Query({}, -1)), Cards{"CARD1"});
    // What was set aside still holds the newer program's row.
    SQLite::Database kept(m_Dir.Path(aside[0]), SQLite::OPEN_READONLY);
    // Opening the set-aside file with its renamed log still shows the row that was only in the
    // log.
    EXPECT_EQ(kept.execAndGet("SELECT future FROM journal").getString(), "only in the log");
}

TEST_F(UnreadableJournalTest, AFileLockedElsewhereIsNotSetAside)
{
    // Another program inside a write: waited for, then refused, never taken for damage.
    CTransferJournal first;
    ASSERT_EQ(first.Open(Path()), "");
    first.Close();
    SQLite::Database other(Path(), SQLite::OPEN_READWRITE);
    // An exclusive transaction held by another connection blocks Open.
    SQLite::Transaction holding(other, SQLite::TransactionBehavior::EXCLUSIVE);
    CTransferJournal journal;
    // Open throws, leaves the journal closed and renames nothing.
    EXPECT_THROW(journal.Open(Path()), SQLite::Exception);
    EXPECT_FALSE(journal.IsOpened());
    EXPECT_TRUE(SetAside().empty());
}

TEST_F(UnreadableJournalTest, OpenExistingRefusesWhatItCannotRead)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"newer version", [](const std::string& path) { MakeJournalOfVersion(path, kJournalVersion + 1); }},
        {"version 0", [](const std::string& path) { MakeJournalOfVersion(path, 0); }},
        {"no journal table",
         [](const std::string& path) {
             SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE other(x)");
             db.exec("PRAGMA user_version = " + std::to_string(kJournalVersion));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path());
        c.make(Path());
        const std::string before = ReadFile(Path());
        CTransferJournal journal;
        try {
            // OpenExisting must throw with the exact message, and it must neither change nor set
            // aside the file.
            journal.OpenExisting(Path(), true);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\"" + Path() + "\" is not a transfer journal that this version of KeySlate can read");
        }
        EXPECT_FALSE(journal.IsOpened());
        EXPECT_EQ(ReadFile(Path()), before);
        EXPECT_TRUE(SetAside().empty());
    }
    CTransferJournal missing;
    // A missing file raises an SQLite error, and no empty file is created in its place.
    EXPECT_THROW(missing.OpenExisting(Path("missing.db"), true), SQLite::Exception);
    EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
}

TEST_F(UnreadableJournalTest, OpenExistingReadsAJournalClosedCleanly)
{
    {
        CTransferJournal writer;
        ASSERT_EQ(writer.Open(Path()), "");
        std::vector<SJournalEntry> entries = {Entry(1), Entry(2)};
        writer.Append(entries);
    }
    CTransferJournal reader;
    reader.OpenExisting(Path(), true);
    EXPECT_EQ(CardsOf(reader.Query({}, -1)), (Cards{"CARD2", "CARD1"}));
}

} // namespace
