/*
 * Keeps an SQLite table of formats and a Gio::ListStore of CFmt objects in step. Open creates the
 * connection, _Load checks or creates the schema, and GetFormats fills the list. Each edit runs
 * its statement first and only then changes the list and raises kChangeFormats. SQLite errors go
 * through RethrowStoreError, which turns a busy or locked failure into a message naming the file.
 * Work spanning several rows runs in ChangeInTransaction, which reads the list again from the
 * table when the transaction fails.
 */
#include "store/CAppDatabase.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <giomm/init.h>
#include <sqlite3.h>

#include "core/CDebugLog.h"
#include "core/i18n.h"
#include "format/CPresetFormats.h"

namespace {

// The schema of version 1. Titles are UNIQUE, so AddFormat or SetFormat with a title already in
// the table fails inside SQLite before the list is touched.
constexpr const char* kCreateTable =
    "CREATE TABLE fmt(fmt_id INTEGER PRIMARY KEY, title TEXT UNIQUE NOT NULL, description TEXT NOT NULL DEFAULT "
    "(''), pattern TEXT NOT NULL, params TEXT NOT NULL, favorites INTEGER NOT NULL DEFAULT (0));";
constexpr const char* kDeleteById = "DELETE FROM fmt WHERE fmt_id=:p0";

} // namespace

namespace {

// Tools and tests may create the database before anything else has set giomm up; a list
// store wrapped before that has no working signals.
Glib::RefPtr<Gio::ListStore<CFmt>> _CreateFormatList()
{
    Gio::init();
    return Gio::ListStore<CFmt>::create();
}

} // namespace

CAppDatabase::CAppDatabase() : m_pFormats(_CreateFormatList()) {}

void CAppDatabase::Open()
{
    // Opening an open database does nothing and notifies no observer.
    if (m_pDb)
        return;
    m_pDb = std::make_unique<SQLite::Database>(m_sFileName, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               kBusyTimeoutMs);
    // On any failure of the load the connection is dropped, so IsOpened reports false afterwards.
    try {
        _Load();
    } catch (const SQLite::Exception& e) {
        m_pDb.reset();
        RethrowStoreError(e);
    } catch (...) {
        m_pDb.reset();
        throw;
    }
    // Observers hear only of a load that succeeded.
    NotifyObservers();
}

void CAppDatabase::RethrowStoreError(const SQLite::Exception& e) const
{
    // SQLite's extended result codes keep the primary code in the low byte, so extended busy and
    // locked variants are caught here too.
    const int code = e.getErrorCode() & 0xFF;
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED)
        throw e;
    // SQLite's own text does not say which file, and the operator has to find who holds it.
    gchar* text = g_strdup_printf(_("The formats database \"%s\" is locked by another program"), m_sFileName.c_str());
    const std::string message(text);
    g_free(text);
    // The full extended code is kept, so a caller can still tell which lock failure it was.
    throw SQLite::Exception(message, e.getErrorCode());
}

void CAppDatabase::_Load()
{
    // A database of ours is only read here, which another program's write lock does not stop.
    // A new one is filled under a write lock taken first: SQLite does not wait for a lock that a
    // reading transaction would have to upgrade, since two such waiters could block each other.
    for (const auto behavior : {SQLite::TransactionBehavior::DEFERRED, SQLite::TransactionBehavior::IMMEDIATE}) {
        SQLite::Transaction transaction(*m_pDb, behavior);
        const auto version = static_cast<uint32_t>(m_pDb->execAndGet("PRAGMA User_version").getInt64());
        // Only the low 16 bits are compared with kDbVersion, so a file written by a newer format,
        // such as version 2, is refused whatever its upper bits hold.
        if ((version & 0xFFFF) > kDbVersion)
            throw std::runtime_error(_("Database format is not supported"));
        // This is checked again in the IMMEDIATE pass, because another connection may have filled
        // the file between the two transactions.
        if (version == 0) {
            // Version 0 is also what any other program's database says; only an empty file
            // is ours to fill.
            if (m_pDb->execAndGet("SELECT count(*) FROM sqlite_master").getInt64() != 0)
                throw std::runtime_error(_("Database format is not supported"));
            if (behavior == SQLite::TransactionBehavior::DEFERRED)
                continue;
            _UpgradeDb0();
        }
        transaction.commit();
        break;
    }
    // After the commit: foreign_keys is a no-op inside a transaction. The default rollback
    // journal is kept: an in-memory journal lets a crash in mid-write corrupt the file.
    m_pDb->exec("PRAGMA foreign_keys = ON");
    // A value of 2 keeps SQLite's temporary tables and indices in memory.
    m_pDb->exec("PRAGMA temp_store = 2");
    GetFormats();
}

void CAppDatabase::_UpgradeDb0()
{
    // SQLite honours the encoding only before the database has content, so it comes before the
    // table.
    m_pDb->exec("PRAGMA encoding = \"UTF-8\"");
    m_pDb->exec(kCreateTable);
    _AddPresetFormats();
    // The user version is written in the same transaction as the table and the presets, so a
    // failure leaves the file empty and at version 0.
    m_pDb->exec("PRAGMA User_version = " + std::to_string(kDbVersion));
}

void CAppDatabase::_AddPresetFormats()
{
    // One prepared statement is reused for every preset, with a reset after each run. The
    // favorites column takes its default of 0.
    SQLite::Statement insert(*m_pDb, "INSERT INTO fmt(title, description, pattern, params) VALUES(?, ?, ?, ?)");
    for (const SPresetFormat& preset : CPresetFormats::get_formats()) {
        insert.bind(1, preset.title.str());
        insert.bind(2, preset.description.str());
        insert.bind(3, preset.pattern.str());
        insert.bind(4, preset.params.str());
        insert.exec();
        insert.reset();
    }
}

SQLite::Database& CAppDatabase::GetDatabase()
{
    if (!m_pDb)
        throw std::logic_error("the formats database is not open");
    return *m_pDb;
}

Glib::RefPtr<CFmt> CAppDatabase::GetFormat(int index) const
{
    // An index outside the list gives a null RefPtr instead of throwing; SetFormat and
    // DeleteFormat turn that into std::out_of_range.
    if (index < 0 || index >= GetFormatCount())
        return {};
    return m_pFormats->get_item(static_cast<guint>(index));
}

void CAppDatabase::GetFormats()
try {
    // There is no ORDER BY, so the list takes whatever row order SQLite returns.
    SQLite::Statement query(GetDatabase(), "SELECT fmt_id, title, description, pattern, params, favorites FROM fmt");
    std::vector<Glib::RefPtr<CFmt>> formats;
    while (query.executeStep()) {
        formats.push_back(CFmt::create(query.getColumn(0).getInt64(), query.getColumn(1).getText(),
                                       query.getColumn(2).getText(), query.getColumn(3).getText(),
                                       query.getColumn(4).getText(), query.getColumn(5).getInt64() != 0));
    }
    // A single splice replaces every item, so bound views get one items-changed signal instead of
    // one per row.
    m_pFormats->splice(0, m_pFormats->get_n_items(), formats);
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

int CAppDatabase::FindFormatById(int64_t id) const
{
    const int n = GetFormatCount();
    for (int i = 0; i < n; ++i)
        if (m_pFormats->get_item(static_cast<guint>(i))->GetId() == id)
            return i;
    return -1;
}

int CAppDatabase::FindFormatByTitle(const Glib::ustring& title) const
{
    const int n = GetFormatCount();
    for (int i = 0; i < n; ++i)
        if (m_pFormats->get_item(static_cast<guint>(i))->m_Title.get_value().raw() == title.raw())
            return i;
    return -1;
}

int CAppDatabase::FindSelectedFormat(int start) const
{
    const int n = GetFormatCount();
    // A negative `start` is treated as 0.
    for (int i = start < 0 ? 0 : start; i < n; ++i)
        if (m_pFormats->get_item(static_cast<guint>(i))->IsSelected())
            return i;
    return -1;
}

void CAppDatabase::SelectAllFormats(bool selected)
{
    const guint n = m_pFormats->get_n_items();
    for (guint i = 0; i < n; ++i)
        m_pFormats->get_item(i)->SetSelected(selected);
}

void CAppDatabase::AddFormat(const Glib::ustring& title, const Glib::ustring& description,
                             const Glib::ustring& pattern, const Glib::ustring& params, bool favorites)
try {
    SQLite::Statement insert(GetDatabase(),
                             "INSERT INTO fmt (title, description, pattern, params, favorites) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, title.raw());
    insert.bind(2, description.raw());
    insert.bind(3, pattern.raw());
    insert.bind(4, params.raw());
    insert.bind(5, favorites ? 1 : 0);
    insert.exec();
    // The list item takes the rowid SQLite just assigned, which FindFormatById and the update
    // statements rely on.
    m_pFormats->append(CFmt::create(GetDatabase().getLastInsertRowid(), title, description, pattern, params, favorites));
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

void CAppDatabase::SetFormat(int index, const Glib::ustring& title, const Glib::ustring& description,
                             const Glib::ustring& pattern, const Glib::ustring& params)
try {
    const Glib::RefPtr<CFmt> format = GetFormat(index);
    if (!format)
        throw std::out_of_range("format index out of range");
    // The key depends on the pattern and the params. When neither they nor the title and
    // description changed, no statement runs and no change is raised.
    const bool keyChanged = format->GetPattern().raw() != pattern.raw() || format->GetParams().raw() != params.raw();
    if (!keyChanged && format->GetTitle().raw() == title.raw() && format->GetDescription().raw() == description.raw())
        return;
    SQLite::Statement update(GetDatabase(), "UPDATE fmt SET title=?, description=?, pattern=?, params=? WHERE fmt_id=?");
    update.bind(1, title.raw());
    update.bind(2, description.raw());
    update.bind(3, pattern.raw());
    update.bind(4, params.raw());
    update.bind(5, format->GetId());
    update.exec();
    format->m_Title.set_value(title);
    format->m_Description.set_value(description);
    format->m_Pattern.set_value(pattern);
    format->m_Params.set_value(params);
    // After all four: a view that asks for the key while the texts are half set compiles a
    // mixture, and this drops it.
    if (keyChanged)
        format->_KeyTextsChanged();
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

void CAppDatabase::SetFormatFavorites(const Glib::RefPtr<CFmt>& format, bool favorites)
try {
    if (format->GetFavorites() == favorites)
        return;
    SQLite::Statement update(GetDatabase(), "UPDATE fmt SET favorites=? WHERE fmt_id=?");
    update.bind(1, favorites ? 1 : 0);
    update.bind(2, format->GetId());
    update.exec();
    format->m_Favorites.set_value(favorites);
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

void CAppDatabase::DeleteFormat(int index)
try {
    const Glib::RefPtr<CFmt> format = GetFormat(index);
    if (!format)
        throw std::out_of_range("format index out of range");
    SQLite::Statement remove(GetDatabase(), kDeleteById);
    remove.bind(1, format->GetId());
    remove.exec();
    // The index still names the same item it did in the GetFormat call, and it leaves the list
    // only after the DELETE succeeded.
    m_pFormats->remove(static_cast<guint>(index));
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

void CAppDatabase::DeleteSelFormats()
try {
    const int n = GetFormatCount();
    if (n == 0)
        return;
    {
        SQLite::Transaction transaction(GetDatabase());
        SQLite::Statement remove(GetDatabase(), kDeleteById);
        // Each selected row is deleted inside one transaction. If any DELETE fails, the
        // transaction rolls back when destroyed and the list is left untouched.
        for (int i = n - 1; i >= 0; --i) {
            const Glib::RefPtr<CFmt> format = m_pFormats->get_item(static_cast<guint>(i));
            if (!format->IsSelected())
                continue;
            remove.bind(1, format->GetId());
            remove.exec();
            remove.reset();
        }
        transaction.commit();
    }
    // Items are removed from the end backwards, so removing one never shifts the indices still to
    // be visited.
    for (int i = n - 1; i >= 0; --i)
        if (m_pFormats->get_item(static_cast<guint>(i))->IsSelected())
            m_pFormats->remove(static_cast<guint>(i));
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

void CAppDatabase::ClearFormats()
try {
    if (m_pFormats->get_n_items() == 0)
        return;
    // Deletes every row, then empties the list.
    GetDatabase().exec("DELETE FROM fmt");
    m_pFormats->remove_all();
    RaiseChange(kChangeFormats);
} catch (const SQLite::Exception& e) {
    RethrowStoreError(e);
}

std::vector<int64_t> CAppDatabase::_SelectedIds() const
{
    std::vector<int64_t> selected;
    // Visits every selected index in ascending order, each search starting just past the previous
    // hit.
    for (int i = FindSelectedFormat(0); i >= 0; i = FindSelectedFormat(i + 1))
        selected.push_back(GetFormat(i)->GetId());
    return selected;
}

void CAppDatabase::_ReadAgain(const std::vector<int64_t>& selected)
{
    try {
        GetFormats();
        // Marks are matched by id, because rows may sit at other indices after the reload. Each id
        // is erased once matched, and the scan stops when none remain.
        std::unordered_set<int64_t> marked(selected.begin(), selected.end());
        const int n = GetFormatCount();
        for (int i = 0; i < n && !marked.empty(); ++i)
            if (marked.erase(GetFormat(i)->GetId()) != 0)
                GetFormat(i)->SetSelected(true);
    } catch (const std::exception& reload) {
        // Only logged, so in ChangeInTransaction the original error is the one that goes up.
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, "CAppDatabase", "reading the formats again failed: %s", reload.what());
    }
}

void CAppDatabase::Reload()
{
    _ReadAgain(_SelectedIds());
    NotifyObservers();
}

void CAppDatabase::ChangeInTransaction(const std::function<void()>& work)
{
    // The selection is taken before `work` runs, since `work` may change the list and its marks.
    const std::vector<int64_t> selected = _SelectedIds();
    try {
        SQLite::Transaction transaction(GetDatabase());
        work();
        transaction.commit();
    } catch (const std::exception& e) {
        // The table rolled back, but the list took the changes made before the failure.
        _ReadAgain(selected);
        NotifyObservers();
        // The commit may meet a lock that the statements before it did not.
        if (const auto* store = dynamic_cast<const SQLite::Exception*>(&e))
            RethrowStoreError(*store);
        throw;
    }
    NotifyObservers();
}

void CAppDatabase::UpdateFormatLastKeys(bool notify)
{
    const guint n = m_pFormats->get_n_items();
    for (guint i = 0; i < n; ++i)
        m_pFormats->get_item(i)->UpdateLastKey();
    // The change is raised even when `notify` is false, so the observers hear of it with the next
    // NotifyObservers.
    RaiseChange(kChangeFormats);
    if (notify)
        NotifyObservers();
}
