#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <giomm/liststore.h>

#include "core/CObservable.h"
#include "store/CAppDatabaseObserver.h"
#include "store/CFmt.h"

/// The formats database and its mirror, a list model of CFmt in table order. Every change goes
/// to the table first and reaches the list only after the statement succeeded, so the two
/// never differ. GUI thread only.
class CAppDatabase : public CObservable<CAppDatabaseObserver> {
public:
    static constexpr uint32_t kChangeFormats = 0x1;
    /// The version this program writes into SQLite's user version.
    static constexpr uint32_t kDbVersion = 1;
    /// How long a statement waits for a lock another connection holds (a backup, the sqlite3
    /// shell, a second program) before it fails.
    static constexpr int kBusyTimeoutMs = 5000;

    CAppDatabase();
    CAppDatabase(const CAppDatabase&) = delete;
    CAppDatabase& operator=(const CAppDatabase&) = delete;

    void SetFileName(const std::string& path) { m_sFileName = path; }
    const std::string& GetFileName() const { return m_sFileName; }
    bool IsOpened() const { return m_pDb != nullptr; }
    /// For callers that run several changes in their own transaction. Every operation on a
    /// closed database throws std::logic_error instead of touching a null database.
    SQLite::Database& GetDatabase();
    /// The list keeps its content.
    void Close() { m_pDb.reset(); }

    /// Opens or creates the file and loads the formats. Throws SQLite::Exception, or
    /// std::runtime_error("Database format is not supported"); a failed open leaves the object
    /// closed and the file untouched. Like every change below, it waits up to kBusyTimeoutMs
    /// for a lock held elsewhere; a lock that outlasts that fails with a message naming the file.
    void Open();

    /// The list model the views bind to; it lives as long as this object.
    const Glib::RefPtr<Gio::ListStore<CFmt>>& GetFormatList() const { return m_pFormats; }
    Glib::RefPtr<CFmt> GetFormat(int index) const;
    int GetFormatCount() const { return static_cast<int>(m_pFormats->get_n_items()); }

    /// Replaces the list with the table's rows in one splice.
    void GetFormats();
    int FindFormatById(int64_t id) const;
    int FindFormatByTitle(const Glib::ustring& title) const;
    /// First selected format at or after `start`; -1 when none.
    int FindSelectedFormat(int start) const;
    void SelectAllFormats(bool selected);

    void AddFormat(const Glib::ustring& title, const Glib::ustring& description, const Glib::ustring& pattern,
                   const Glib::ustring& params, bool favorites);
    void SetFormat(int index, const Glib::ustring& title, const Glib::ustring& description,
                   const Glib::ustring& pattern, const Glib::ustring& params);
    void SetFormatFavorites(const Glib::RefPtr<CFmt>& format, bool favorites);
    void DeleteFormat(int index);
    void DeleteSelFormats();
    void ClearFormats();
    /// Runs `work`, changes that span rows, in one transaction: all of them are stored or none.
    /// When anything in it fails, the list is read again from the rolled-back table (the marks of
    /// the selected formats kept) and the error goes up, a lock held elsewhere as a message naming
    /// the file. The observers hear of the changes either way.
    void ChangeInTransaction(const std::function<void()>& work);
    /// Reads the list again from the table, the marks of the selected formats kept, and tells the
    /// observers: for changes another connection made.
    void Reload();
    /// Makes every format compute its last key again; with `notify` the observers hear of it at once.
    void UpdateFormatLastKeys(bool notify);

    /// Throws `e` again; when the failure was a lock held elsewhere for longer than the wait,
    /// as an SQLite::Exception of the same code whose message names the file.
    [[noreturn]] void RethrowStoreError(const SQLite::Exception& e) const;

private:
    void _Load();
    std::vector<int64_t> _SelectedIds() const;
    /// GetFormats with the marks of `selected` set again; a failure is logged, not thrown.
    void _ReadAgain(const std::vector<int64_t>& selected);
    void _UpgradeDb0();
    void _AddPresetFormats();

    std::unique_ptr<SQLite::Database> m_pDb;
    std::string m_sFileName;
    Glib::RefPtr<Gio::ListStore<CFmt>> m_pFormats;
};
