#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "store/SJournalEntry.h"

/// The transfer journal: every transfer attempt, in an SQLite file of its own beside the formats
/// database (kJournalFileName), so that neither its size nor damage to it can reach the formats.
/// The file is in WAL mode: the writer thread appends through its own object while the window's
/// object reads. One object is one connection, used on one thread at a time.
class CTransferJournal {
public:
    /// How long a statement waits for a lock another connection holds before it fails.
    static constexpr int kBusyTimeoutMs = 5000;
    /// Rows deleted in one transaction of Prune.
    static constexpr int kPruneBatchRows = 5000;

    CTransferJournal() = default;
    CTransferJournal(const CTransferJournal&) = delete;
    CTransferJournal& operator=(const CTransferJournal&) = delete;

    /// Opens or creates the journal at `path`, brings it to the current version and checks it. A
    /// file that cannot be read, is damaged, is not a journal or was written by a newer version is
    /// renamed aside ("PATH.unreadable-YYYYMMDD-HHMMSS", with its -wal and -shm files) and a new
    /// journal started: the returned text tells the operator so; empty when the file was used as
    /// it was. Nothing else in the folder is touched. Throws SQLite::Exception when no journal can
    /// be opened at all (a folder that cannot be written, a lock held elsewhere for longer than
    /// kBusyTimeoutMs) and std::runtime_error when the file cannot be set aside.
    std::string Open(const std::string& path);
    /// Opens an existing journal as it is, read-only or not: nothing is created, migrated or set
    /// aside. Throws std::runtime_error naming the file when it is not a journal of this version,
    /// SQLite::Exception when SQLite cannot open or read it.
    void OpenExisting(const std::string& path, bool readOnly);
    bool IsOpened() const { return m_pDb != nullptr; }
    void Close() { m_pDb.reset(); }
    const std::string& GetFileName() const { return m_sFileName; }

    /// Stores the entries in one transaction, in order, and sets their ids.
    void Append(std::vector<SJournalEntry>& entries);
    /// Drops the rows older than `keepDays` days before `nowMs`, then the oldest rows beyond
    /// `maxRows`, at most kPruneBatchRows in each transaction, so that a large prune never keeps
    /// the readers' view of the file still for long. Returns the rows left.
    int64_t Prune(unsigned int keepDays, unsigned int maxRows, int64_t nowMs);

    /// Rows of the filter, newest first: `limit` of them (-1: all) after skipping `offset`.
    std::vector<SJournalEntry> Query(const SJournalFilter& filter, int64_t limit, int64_t offset = 0);
    /// Calls `row` for each row of the filter, newest first, holding one at a time.
    void ForEach(const SJournalFilter& filter, const std::function<void(const SJournalEntry&)>& row);
    int64_t Count(const SJournalFilter& filter);
    /// The time of the latest successful transfer of `cardNumber` earlier than `beforeMs`; none
    /// when the card was never transferred before.
    std::optional<int64_t> LastSuccess(const std::string& cardNumber, int64_t beforeMs);

private:
    SQLite::Database& _Db();
    void _OpenFile(const std::string& path, int flags);
    void _OpenAndMigrate(const std::string& path);

    std::unique_ptr<SQLite::Database> m_pDb;
    std::string m_sFileName;
};
