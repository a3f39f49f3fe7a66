#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "StoreFixture.h"
#include "format/CPresetFormats.h"

namespace {

using RowTexts = std::vector<std::string>;

class AppDatabaseTest : public StoreFixture {
protected:
    /// Opens an empty database and adds formats "f0".."f<n-1>" with pattern "%u" and params "b0".
    void OpenWith(int n)
    {
        OpenEmpty();
        for (int i = 0; i < n; ++i)
            m_Db.AddFormat("f" + std::to_string(i), "", "%u", "b0", false);
        // Observers added by the test hear only of what it does itself.
        m_Db.NotifyObservers();
    }

    static CardUID Uid(uint8_t b0)
    {
        CardUID uid;
        uid.length = 1;
        uid.bytes[0] = b0;
        return uid;
    }
};

TEST_F(AppDatabaseTest, NewFileGetsSchemaVersionAndPresetsInOrder)
{
    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    m_Db.Open();
    ASSERT_TRUE(m_Db.IsOpened());
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{CAppDatabase::kChangeFormats});

    SQLite::Database& db = m_Db.GetDatabase();
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name='fmt'").getString(),
              "CREATE TABLE fmt(fmt_id INTEGER PRIMARY KEY, title TEXT UNIQUE NOT NULL, description TEXT NOT NULL "
              "DEFAULT (''), pattern TEXT NOT NULL, params TEXT NOT NULL, favorites INTEGER NOT NULL DEFAULT (0))");
    // A crash during a write must not be able to corrupt the file.
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "delete");

    const CPresetFormats& presets = CPresetFormats::get_formats();
    ASSERT_EQ(m_Db.GetFormatCount(), 58);
    for (int i = 0; i < 58; ++i) {
        SCOPED_TRACE(i);
        const auto f = m_Db.GetFormat(i);
        EXPECT_EQ(f->GetTitle().raw(), presets[i].title.str());
        EXPECT_EQ(f->GetPattern().raw(), presets[i].pattern.str());
        EXPECT_EQ(f->GetParams().raw(), presets[i].params.str());
        EXPECT_EQ(f->GetDescription().raw(), presets[i].description.str());
        EXPECT_FALSE(f->GetFavorites());
    }
    EXPECT_EQ(ListRows(), TableRows());

    // Opened again, the file keeps its rows and gets no second set of presets.
    m_Db.Close();
    m_Db.Open();
    EXPECT_EQ(m_Db.GetFormatCount(), 58);
    EXPECT_EQ(ListRows(), TableRows());
}

TEST_F(AppDatabaseTest, OpenTwiceDoesNothing)
{
    m_Db.Open();
    m_Db.DeleteFormat(0);
    m_Db.Open();
    EXPECT_EQ(m_Db.GetFormatCount(), 57);
}

// Files that are not ours must come out of a failed Open byte for byte as they went in.
TEST_F(AppDatabaseTest, FilesItCannotUseAreLeftUntouched)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool notSupported; // else SQLite's own error
    };
    auto withVersion = [](unsigned version, bool table) {
        return [=](const std::string& path) {
            SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            if (table)
                db.exec("CREATE TABLE other(x)");
            db.exec("PRAGMA user_version = " + std::to_string(version));
        };
    };
    const Case cases[] = {
        {"version 2", withVersion(2, true), true},
        {"version 2 in the high word too", withVersion(0x20002, true), true},
        {"another program's database", withVersion(0, true), true},
        {"garbage",
         [](const std::string& path) {
             std::string bytes(8192, '\0');
             unsigned seed = 7;
             for (char& c : bytes)
                 c = static_cast<char>(rand_r(&seed));
             WriteFile(path, bytes);
         },
         false},
        {"text", [](const std::string& path) { WriteFile(path, "title,pattern\nA,%u\n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".db");
        c.make(path);
        const std::string before = ReadFile(path);
        CAppDatabase db;
        db.SetFileName(path);
        if (c.notSupported) {
            try {
                db.Open();
                ADD_FAILURE() << "opened";
            } catch (const SQLite::Exception& e) {
                ADD_FAILURE() << "SQLite error " << e.what();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Database format is not supported");
            }
        } else {
            EXPECT_THROW(db.Open(), SQLite::Exception);
        }
        EXPECT_FALSE(db.IsOpened());
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    }
}

TEST_F(AppDatabaseTest, HighWordOfTheVersionIsIgnored)
{
    {
        SQLite::Database db(Path("keyslate.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE fmt(fmt_id INTEGER PRIMARY KEY, title TEXT UNIQUE NOT NULL, description TEXT NOT NULL "
                "DEFAULT (''), pattern TEXT NOT NULL, params TEXT NOT NULL, favorites INTEGER NOT NULL DEFAULT (0))");
        db.exec("INSERT INTO fmt(title, description, pattern, params, favorites) VALUES('A', '', '%u', 'b0', 1)");
        db.exec("PRAGMA user_version = 65537");
    }
    m_Db.Open();
    EXPECT_EQ(ListRows(), RowTexts{"1|A||%u|b0|1"});
}

TEST_F(AppDatabaseTest, AddFormatAppendsWithTheNewRowId)
{
    OpenWith(2);
    m_Db.AddFormat("Third", "desc", "%.2X", "b1\nb0", true);
    const auto f = m_Db.GetFormat(2);
    EXPECT_EQ(f->GetId(), m_Db.GetDatabase().getLastInsertRowid());
    EXPECT_EQ(ListRows(), TableRows());
    EXPECT_TRUE(f->GetFavorites());

    // A title already present: SQLite refuses, and the list stays as the table.
    EXPECT_THROW(m_Db.AddFormat("Third", "", "%u", "b0", false), SQLite::Exception);
    EXPECT_EQ(m_Db.GetFormatCount(), 3);
    EXPECT_EQ(ListRows(), TableRows());
    // Titles compare case-sensitively.
    m_Db.AddFormat("third", "", "%u", "b0", false);
    EXPECT_EQ(m_Db.FindFormatByTitle("third"), 3);
    EXPECT_EQ(m_Db.FindFormatByTitle("Third"), 2);
    EXPECT_EQ(m_Db.FindFormatByTitle("THIRD"), -1);
}

TEST_F(AppDatabaseTest, SetFormatTouchesOnlyWhatChanged)
{
    OpenWith(1);
    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    const auto f = m_Db.GetFormat(0);
    int toggles = 0;
    f->property_last_key().signal_changed().connect([&] { ++toggles; });
    int titleNotes = 0;
    f->property_title().signal_changed().connect([&] { ++titleNotes; });
    const CardUID card = Uid(7);
    EXPECT_EQ(f->GetLastKey(card), "7");

    // Same texts: no statement, no flag, no toggle.
    m_Db.SetFormat(0, "f0", "", "%u", "b0");
    m_Db.NotifyObservers();
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{0});
    EXPECT_EQ(toggles, 0);

    // Only the description: row and property change, the key does not.
    m_Db.SetFormat(0, "f0", "new text", "%u", "b0");
    EXPECT_EQ(ListRows(), TableRows());
    EXPECT_EQ(f->GetDescription().raw(), "new text");
    EXPECT_EQ(toggles, 0);
    m_Db.NotifyObservers();
    EXPECT_EQ(rec.masks.back(), CAppDatabase::kChangeFormats);

    // The parameters: the cached key is dropped and views are told.
    m_Db.SetFormat(0, "renamed", "new text", "%u", "b0 + 1");
    EXPECT_EQ(toggles, 1);
    // Every change sets all four texts, so the title was announced twice.
    EXPECT_EQ(titleNotes, 2);
    EXPECT_EQ(f->GetLastKey(card), "8");
    EXPECT_EQ(ListRows(), TableRows());
}

TEST_F(AppDatabaseTest, FailedChangeLeavesListAsTable)
{
    OpenWith(2);
    const RowTexts before = ListRows();
    EXPECT_THROW(m_Db.SetFormat(1, "f0", "", "%x", "b0"), SQLite::Exception);
    EXPECT_EQ(ListRows(), before);
    EXPECT_EQ(TableRows(), before);
    EXPECT_THROW(m_Db.SetFormat(2, "x", "", "%u", "b0"), std::out_of_range);
    EXPECT_THROW(m_Db.DeleteFormat(-1), std::out_of_range);
}

TEST_F(AppDatabaseTest, ChangesInOneTransactionAreStoredAllOrNothing)
{
    OpenWith(3);
    m_Db.GetFormat(1)->SetSelected(true);
    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    const RowTexts before = ListRows();
    // The last change takes a title another format has.
    const auto failing = [&] {
        m_Db.AddFormat("new", "", "%u", "b0", false);
        m_Db.DeleteFormat(2);
        m_Db.SetFormat(0, "f1", "", "%x", "b0");
    };
    EXPECT_THROW(m_Db.ChangeInTransaction(failing), SQLite::Exception);
    EXPECT_EQ(TableRows(), before);
    EXPECT_EQ(ListRows(), before) << "the list shows what the table kept";
    EXPECT_EQ(m_Db.FindSelectedFormat(0), 1) << "the selection survives the list read again";
    EXPECT_EQ(m_Db.FindSelectedFormat(2), -1);
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{CAppDatabase::kChangeFormats});

    m_Db.ChangeInTransaction([&] {
        m_Db.AddFormat("new", "", "%u", "b0", false);
        m_Db.DeleteFormat(0);
    });
    EXPECT_EQ(Titles(), (RowTexts{"f1", "f2", "new"}));
    EXPECT_EQ(ListRows(), TableRows());
    EXPECT_EQ(rec.masks.size(), 2u) << "the observers hear of stored changes too";
}

TEST_F(AppDatabaseTest, FavouritesChangeOnlyOnDifference)
{
    OpenWith(2);
    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    const auto f = m_Db.GetFormat(1);
    m_Db.SetFormatFavorites(f, false);
    m_Db.NotifyObservers();
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{0});
    m_Db.SetFormatFavorites(f, true);
    EXPECT_TRUE(f->GetFavorites());
    EXPECT_EQ(ListRows(), TableRows());
    m_Db.NotifyObservers();
    EXPECT_EQ(rec.masks.back(), CAppDatabase::kChangeFormats);
}

TEST_F(AppDatabaseTest, DeleteOneSelectedOrAll)
{
    OpenWith(5);
    m_Db.DeleteFormat(4);
    EXPECT_EQ(Titles(), (RowTexts{"f0", "f1", "f2", "f3"}));
    m_Db.AddFormat("f4", "", "%u", "b0", false);

    m_Db.GetFormat(1)->SetSelected(true);
    m_Db.GetFormat(3)->SetSelected(true);
    EXPECT_EQ(m_Db.FindSelectedFormat(0), 1);
    EXPECT_EQ(m_Db.FindSelectedFormat(2), 3);
    EXPECT_EQ(m_Db.FindSelectedFormat(4), -1);
    EXPECT_EQ(m_Db.FindSelectedFormat(5), -1);
    m_Db.DeleteSelFormats();
    EXPECT_EQ(Titles(), (RowTexts{"f0", "f2", "f4"}));
    EXPECT_EQ(ListRows(), TableRows());

    m_Db.SelectAllFormats(true);
    EXPECT_EQ(m_Db.FindSelectedFormat(0), 0);
    m_Db.SelectAllFormats(false);
    EXPECT_EQ(m_Db.FindSelectedFormat(0), -1);
    m_Db.DeleteSelFormats();
    EXPECT_EQ(m_Db.GetFormatCount(), 3);

    m_Db.ClearFormats();
    EXPECT_EQ(m_Db.GetFormatCount(), 0);
    EXPECT_EQ(TableRows(), RowTexts{});
    m_Db.DeleteSelFormats(); // empty list: nothing to do
}

TEST_F(AppDatabaseTest, FindById)
{
    OpenWith(3);
    const int64_t id = m_Db.GetFormat(2)->GetId();
    EXPECT_EQ(m_Db.FindFormatById(id), 2);
    EXPECT_EQ(m_Db.FindFormatById(id + 100), -1);
}

TEST_F(AppDatabaseTest, LastKeyIsCachedUntilUpdated)
{
    OpenEmpty();
    m_Db.AddFormat("good", "", "%.2X", "b0", false);
    m_Db.AddFormat("bad", "", "%u", "#", false);
    const auto good = m_Db.GetFormat(0);
    const auto bad = m_Db.GetFormat(1);
    EXPECT_EQ(good->GetLastKey(Uid(0x1F)), "1F");
    EXPECT_EQ(bad->GetLastKey(Uid(0x1F)), "");

    // Another card alone changes nothing: the cached text answers until it is invalidated.
    EXPECT_EQ(good->GetLastKey(Uid(0x20)), "1F");
    good->UpdateLastKey();
    EXPECT_EQ(good->GetLastKey(Uid(0x20)), "20");

    // Repairing a bad format through the table makes it try again.
    m_Db.SetFormat(1, "bad", "", "%u", "b0");
    EXPECT_EQ(bad->GetLastKey(Uid(0x20)), "32");

    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    int toggles = 0;
    good->property_last_key().signal_changed().connect([&] { ++toggles; });
    EXPECT_EQ(good->GetLastKey(Uid(0x21)), "20");
    EXPECT_EQ(bad->GetLastKey(Uid(0x21)), "32");
    m_Db.UpdateFormatLastKeys(true);
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{CAppDatabase::kChangeFormats});
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(good->GetLastKey(Uid(0x21)), "21");
    EXPECT_EQ(bad->GetLastKey(Uid(0x21)), "33");
}

// The texts are compiled once and the compiled form serves every later card, until SetFormat
// changes the pattern or the parameters; parameters that do not compile are not compiled again
// until then either. Each step acts, then reads the key for its card.
TEST_F(AppDatabaseTest, CompiledFormIsKeptUntilThePatternOrParametersChange)
{
    OpenWith(1);
    const auto f = m_Db.GetFormat(0);
    auto set = [this](const char* title, const char* pattern, const char* params) {
        return [=, this] { m_Db.SetFormat(0, title, "", pattern, params); };
    };
    const auto nothing = [] {};
    const auto update = [&] { f->UpdateLastKey(); };
    const auto updateAll = [this] { m_Db.UpdateFormatLastKeys(false); };
    const struct {
        const char* step;
        std::function<void()> act;
        uint8_t card;
        const char* key;
        unsigned compiles;
    } steps[] = {
        {"first key", nothing, 7, "7", 1},
        {"new card", update, 8, "8", 1},
        {"new card for every format", updateAll, 9, "9", 1},
        {"same texts", set("f0", "%u", "b0"), 9, "9", 1},
        {"new title", set("renamed", "%u", "b0"), 9, "9", 1},
        {"new parameters", set("renamed", "%u", "b0 + 1"), 9, "10", 2},
        {"new pattern", set("renamed", "%.4X", "b0 + 1"), 9, "000A", 3},
        {"parameters that do not compile", set("renamed", "%.4X", "b0 + #"), 9, "", 4},
        {"new card, same bad parameters", update, 10, "", 4},
        {"new pattern, same bad parameters", set("renamed", "%u", "b0 + #"), 10, "", 5},
        {"parameters repaired", set("renamed", "%u", "b0"), 10, "10", 6},
        {"a pattern the values do not fit", set("renamed", "%u%u", "b0"), 10, "", 7},
        {"new card, same bad pattern", update, 11, "", 7},
        {"pattern repaired", set("renamed", "%u", "b0"), 11, "11", 8},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(f->GetLastKey(Uid(s.card)), s.key);
        EXPECT_EQ(f->GetCompileCount(), s.compiles);
    }
}

TEST_F(AppDatabaseTest, ClosedDatabaseRefusesChangesButKeepsTheList)
{
    OpenWith(2);
    m_Db.Close();
    EXPECT_FALSE(m_Db.IsOpened());
    EXPECT_EQ(m_Db.GetFormatCount(), 2);
    EXPECT_THROW(m_Db.AddFormat("x", "", "%u", "b0", false), std::logic_error);
    EXPECT_THROW(m_Db.DeleteFormat(0), std::logic_error);
    EXPECT_THROW(m_Db.GetFormats(), std::logic_error);
    EXPECT_EQ(m_Db.GetFormatCount(), 2);
}

TEST_F(AppDatabaseTest, ReloadKeepsTheSameListModel)
{
    OpenWith(2);
    const auto model = m_Db.GetFormatList();
    int changes = 0;
    model->signal_items_changed().connect([&](guint, guint removed, guint added) {
        ++changes;
        EXPECT_EQ(removed, 2u);
        EXPECT_EQ(added, 2u);
    });
    m_Db.GetFormats();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m_Db.GetFormatList(), model);
}

// Another connection holding the file's lock, as a backup, the sqlite3 shell or a second program
// does while it writes: "BEGIN IMMEDIATE" keeps others from writing, "BEGIN EXCLUSIVE" also from
// reading.
class CLockHolder {
public:
    CLockHolder(const std::string& path, const char* begin)
        : m_Db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
    {
        m_Db.exec(begin);
    }
    ~CLockHolder()
    {
        if (m_Release.joinable())
            m_Release.join();
    }
    /// Lets go of the lock `ms` from now, on a thread of its own, while the test waits for it.
    void ReleaseAfter(int ms)
    {
        m_Release = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            m_Db.exec("ROLLBACK");
        });
    }

private:
    SQLite::Database m_Db;
    std::thread m_Release;
};

struct LockCase {
    const char* name;
    const char* begin;
    bool existing; ///< the file holds a database before the lock is taken
    std::function<void(CAppDatabase&)> use;
};

const LockCase kLocks[] = {
    {"CreateUnderImmediate", "BEGIN IMMEDIATE", false, [](CAppDatabase& db) { db.Open(); }},
    {"OpenUnderExclusive", "BEGIN EXCLUSIVE", true, [](CAppDatabase& db) { db.Open(); }},
    {"AddUnderImmediate", "BEGIN IMMEDIATE", true,
     [](CAppDatabase& db) { db.AddFormat("locked", "", "%u", "b0", false); }},
    {"AddUnderExclusive", "BEGIN EXCLUSIVE", true,
     [](CAppDatabase& db) { db.AddFormat("locked", "", "%u", "b0", false); }},
    {"DeleteUnderImmediate", "BEGIN IMMEDIATE", true, [](CAppDatabase& db) { db.DeleteFormat(0); }},
    // A reader lets the rows be written but not committed: the commit is what meets the lock.
    {"ManyRowsCommittedUnderAReader", "BEGIN; SELECT count(*) FROM fmt", true, [](CAppDatabase& db) {
         db.ChangeInTransaction([&] {
             db.AddFormat("first", "", "%u", "b0", false);
             db.AddFormat("second", "", "%u", "b1", false);
         });
     }},
};

// Names the case in test listings instead of dumping its function.
void PrintTo(const LockCase& c, std::ostream* os)
{
    *os << c.name;
}

class DatabaseLockTest : public StoreFixture, public testing::WithParamInterface<LockCase> {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (!GetParam().existing)
            return;
        // Open and closed again, so that only the case's own step meets the lock.
        m_Db.Open();
        m_Db.Close();
        // Adds and deletes need an open database; opening is the step the open cases look at.
        if (std::string(GetParam().name).rfind("Open", 0) != 0)
            m_Db.Open();
    }
};

TEST_P(DatabaseLockTest, WaitsForALockThatIsLetGo)
{
    CLockHolder holder(Path("keyslate.db"), GetParam().begin);
    holder.ReleaseAfter(300);
    EXPECT_NO_THROW(GetParam().use(m_Db));
}

TEST_P(DatabaseLockTest, ALockThatStaysIsReportedWithTheFileName)
{
    const RowTexts before = m_Db.IsOpened() ? ListRows() : RowTexts{};
    CLockHolder holder(Path("keyslate.db"), GetParam().begin);
    try {
        GetParam().use(m_Db);
        ADD_FAILURE() << "went through a held lock";
    } catch (const SQLite::Exception& e) {
        EXPECT_EQ(e.getErrorCode(), SQLITE_BUSY);
        EXPECT_NE(std::string(e.what()).find(Path("keyslate.db")), std::string::npos) << e.what();
    }
    if (m_Db.IsOpened()) {
        EXPECT_EQ(ListRows(), before) << "nothing changed in the list";
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, DatabaseLockTest, testing::ValuesIn(kLocks),
                         [](const testing::TestParamInfo<LockCase>& p) { return std::string(p.param.name); });

} // namespace
