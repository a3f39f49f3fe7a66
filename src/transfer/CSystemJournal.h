#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "transfer/SystemJournal.h"

/// Sends entries to the system journal from a thread of its own: a journal that reads slowly, or
/// not at all while journald is stopped, blocks the sender, never the window. Entries beyond
/// kMaxQueued wait nowhere: the oldest is dropped, with one log line. The public calls are made on
/// one thread.
class CSystemJournal {
public:
    static constexpr std::size_t kMaxQueued = 256;
    /// How long Stop waits for the entries still queued: a journal takes one in microseconds, and
    /// the window must close within a second whatever hangs.
    static constexpr std::chrono::milliseconds kStopWait{200};

    CSystemJournal();
    ~CSystemJournal();
    CSystemJournal(const CSystemJournal&) = delete;
    CSystemJournal& operator=(const CSystemJournal&) = delete;

    /// Queues one entry; the thread starts with the first.
    void Post(SystemJournalFields fields);
    /// Sends what is queued within kStopWait and ends the thread. A thread still blocked in the
    /// journal then is left to end with the process.
    void Stop();

private:
    struct SQueue;
    std::shared_ptr<SQueue> m_pQueue;
    std::thread m_Thread;
};
