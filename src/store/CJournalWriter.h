#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/CTransferJournal.h"
#include "store/SJournalEntry.h"

/// Appends transfer attempts to the journal on a thread of its own, so that the window's thread
/// never waits for the disk, and keeps the journal within its bounds. The thread opens the file
/// itself (CTransferJournal::Open: migrated, or set aside and started anew) and tells the window
/// when it is open, so that the window opens its own reading connection after it. The public calls
/// are made on the GUI thread.
class CJournalWriter {
public:
    /// Bits of the notification mask.
    enum NMsgFlag : unsigned int {
        NMsgOpened = 1,  ///< the open has been tried: TakeOpenMessage says what the operator must hear
        NMsgWritten = 2, ///< rows were stored or pruned: views of the journal read it again
    };
    /// Attempts waiting to be written: beyond this the oldest is dropped, with one log line.
    static constexpr std::size_t kMaxQueued = 4096;
    /// How often the days bound is applied while no card comes, and a journal that could not be
    /// opened is tried again.
    static constexpr std::chrono::minutes kPrunePeriod{60};

    CJournalWriter() = default;
    ~CJournalWriter();
    CJournalWriter(const CJournalWriter&) = delete;
    CJournalWriter& operator=(const CJournalWriter&) = delete;

    /// The callback runs on the writer thread; it must only wake the GUI thread. Set before Start.
    void SetOnNotify(std::function<void()> callback) { m_OnNotify = std::move(callback); }
    /// Keep rows for `keepDays` days and at most `maxRows` of them; a change is applied at once.
    /// Give the settings' values before Start: the journal is pruned as soon as it is open, and
    /// the defaults (90 days, 100,000 rows) could drop rows a longer setting would keep.
    void SetBounds(unsigned int keepDays, unsigned int maxRows);
    /// Off: the key text and the memory data (the number the key is made of) are not stored, also
    /// for attempts already waiting. On by default.
    void SetKeepKeys(bool keep);
    /// Starts the thread on the journal at `path`.
    void Start(const std::string& path);
    /// Writes every attempt still waiting, then ends the thread.
    void Stop();

    /// Queues one attempt; may be called before Start.
    void Append(SJournalEntry entry);
    /// The latest successful transfer of `cardNumber` earlier than `beforeMs`, among the attempts
    /// still waiting to be written and the rows of `stored` (the caller's connection; null or
    /// closed: the waiting ones only). Ask here, not the journal alone, or a card read twice in
    /// quick succession is not seen the second time.
    std::optional<int64_t> LastSuccess(CTransferJournal* stored, const std::string& cardNumber, int64_t beforeMs);

    void GetNMsgs(unsigned int& bits);
    /// What the open said, once: the set-aside notice or why the journal cannot be opened; empty
    /// when it opened as it was.
    std::string TakeOpenMessage();

private:
    void _Run();
    bool _TryOpen();
    void _Write(std::vector<SJournalEntry>& batch);
    void _Prune();
    void _Notify(unsigned int bits);

    // Writer thread only.
    CTransferJournal m_Journal;
    int64_t m_nRows = 0;
    std::chrono::steady_clock::time_point m_LastPrune;
    std::chrono::steady_clock::time_point m_LastOpenTry;
    bool m_fWriteFailed = false; ///< one log line for a run of failed writes

    // m_Mutex guards the queue, the batch being written, the bounds, the flags below, the mask and
    // the message.
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::string m_sPath;
    std::deque<SJournalEntry> m_Queue;
    std::vector<SJournalEntry> m_Writing; ///< taken from the queue and not yet committed
    unsigned int m_nKeepDays = 90;
    unsigned int m_nMaxRows = 100000;
    bool m_fBoundsChanged = false;
    bool m_fStop = false;
    bool m_fKeepKeys = true;
    bool m_fDropLogged = false; ///< one log line for each flood
    unsigned int m_nMsgs = 0;
    std::string m_sOpenMessage;
    std::function<void()> m_OnNotify;
};
