/*
 * Starts the writer thread in Start and runs _Run on it: open and prune, then a loop that waits on
 * m_Wake for queued entries, changed bounds, Stop or the period's end. Each round moves the queue
 * into a batch under m_Mutex, then writes and prunes with the lock released. Results reach the GUI
 * thread through the mask, the open message and the callback. The public calls touch only
 * mutex-guarded state and wake the thread.
 */
#include "store/CJournalWriter.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <glib.h>

#include "core/CDebugLog.h"
#include "core/i18n.h"
#include "store/JournalTime.h"

namespace {

constexpr const char* kJournalWriterLog = "CJournalWriter";
using Clock = std::chrono::steady_clock;

} // namespace

CJournalWriter::~CJournalWriter()
{
    // Stop joins the thread, so destruction waits until every queued entry has been written.
    Stop();
}

void CJournalWriter::SetBounds(unsigned int keepDays, unsigned int maxRows)
{
    {
        std::lock_guard lock(m_Mutex);
        // Unchanged bounds return without a wake, so saving the same settings forces no prune.
        if (keepDays == m_nKeepDays && maxRows == m_nMaxRows)
            return;
        m_nKeepDays = keepDays;
        m_nMaxRows = maxRows;
        // Makes the thread's wait return and prune this round even when the rows are within
        // bounds.
        m_fBoundsChanged = true;
    }
    m_Wake.notify_one();
}

void CJournalWriter::SetKeepKeys(bool keep)
{
    std::lock_guard lock(m_Mutex);
    m_fKeepKeys = keep;
    if (keep)
        return;
    for (SJournalEntry& e : m_Queue) {
        e.keyText.clear();
        e.memoryData.clear();
    }
}

void CJournalWriter::Start(const std::string& path)
{
    // A Start while the thread runs is ignored, path included.
    if (m_Thread.joinable())
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_sPath = path;
        // Cleared so that a Start after Stop runs a new thread.
        m_fStop = false;
    }
    m_Thread = std::thread(&CJournalWriter::_Run, this);
}

void CJournalWriter::Stop()
{
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_fStop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
}

void CJournalWriter::Append(SJournalEntry entry)
{
    {
        std::lock_guard lock(m_Mutex);
        if (!m_fKeepKeys) {
            entry.keyText.clear();
            entry.memoryData.clear();
        }
        // With 4096 already waiting, the oldest is dropped and the queue stays at 4096.
        if (m_Queue.size() >= kMaxQueued) {
            m_Queue.pop_front();
            if (!m_fDropLogged && g_Debug.IsLoggable(LOG_WARNING))
                g_Debug.LogMsgFmt(LOG_WARNING, kJournalWriterLog,
                                  "%zu transfers waiting to be recorded: the oldest are not recorded", kMaxQueued);
            m_fDropLogged = true;
        } else if (m_Queue.empty()) {
            // Reset only when an append finds the queue empty, that is when the thread has caught
            // up, so the next flood logs again.
            m_fDropLogged = false;
        }
        m_Queue.push_back(std::move(entry));
    }
    m_Wake.notify_one();
}

std::optional<int64_t> CJournalWriter::LastSuccess(CTransferJournal* stored, const std::string& cardNumber,
                                                   int64_t beforeMs)
{
    std::optional<int64_t> latest;
    auto consider = [&](const SJournalEntry& e) {
        // Strictly earlier than beforeMs, and the newest time across all sources wins.
        if (e.success && e.cardNumber == cardNumber && e.timeMs < beforeMs && (!latest || e.timeMs > *latest))
            latest = e.timeMs;
    };
    {
        // Before the file: a batch committed meanwhile is then found there, one still being written here.
        std::lock_guard lock(m_Mutex);
        std::for_each(m_Queue.begin(), m_Queue.end(), consider);
        // Entries taken by the thread but not yet committed are neither in the queue nor in the
        // file.
        std::for_each(m_Writing.begin(), m_Writing.end(), consider);
    }
    if (stored && stored->IsOpened()) {
        const std::optional<int64_t> kept = stored->LastSuccess(cardNumber, beforeMs);
        if (kept && (!latest || *kept > *latest))
            latest = kept;
    }
    return latest;
}

void CJournalWriter::GetNMsgs(unsigned int& bits)
{
    std::lock_guard lock(m_Mutex);
    bits = m_nMsgs;
    // Taking clears the bits, so each event is reported once.
    m_nMsgs = 0;
}

std::string CJournalWriter::TakeOpenMessage()
{
    std::lock_guard lock(m_Mutex);
    return std::exchange(m_sOpenMessage, {});
}

void CJournalWriter::_Notify(unsigned int bits)
{
    {
        std::lock_guard lock(m_Mutex);
        // ORed, so events between two polls add up; the callback runs outside the lock.
        m_nMsgs |= bits;
    }
    if (m_OnNotify)
        m_OnNotify();
}

bool CJournalWriter::_TryOpen()
{
    // Stamped before the attempt: a failed open is retried kPrunePeriod after it.
    m_LastOpenTry = Clock::now();
    std::string message;
    try {
        message = m_Journal.Open(m_sPath);
    } catch (const std::exception& e) {
        gchar* text = g_strdup_printf(_("The transfer journal \"%s\" cannot be opened: %s"), m_sPath.c_str(), e.what());
        message = text;
        g_free(text);
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsg(LOG_ERROR, kJournalWriterLog, message.c_str());
    }
    {
        std::lock_guard lock(m_Mutex);
        m_sOpenMessage = message;
    }
    // Sent whether or not the open succeeded, so the window hears the message either way.
    _Notify(NMsgOpened);
    return m_Journal.IsOpened();
}

void CJournalWriter::_Write(std::vector<SJournalEntry>& batch)
{
    // A batch that finds the journal closed is dropped, not queued again.
    if (!m_Journal.IsOpened()) {
        if (!m_fWriteFailed && g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, kJournalWriterLog, "the journal is not open: transfers are not recorded");
        m_fWriteFailed = true;
        return;
    }
    try {
        m_Journal.Append(batch);
        // Kept up to date here so the rows bound is checked without counting the table; _Prune
        // sets the true count.
        m_nRows += static_cast<int64_t>(batch.size());
        m_fWriteFailed = false;
    } catch (const std::exception& e) {
        if (!m_fWriteFailed && g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, kJournalWriterLog, "%zu transfers not recorded: %s", batch.size(), e.what());
        m_fWriteFailed = true;
        return;
    }
    _Notify(NMsgWritten);
}

void CJournalWriter::_Prune()
{
    unsigned int keepDays = 0, maxRows = 0;
    {
        std::lock_guard lock(m_Mutex);
        keepDays = m_nKeepDays;
        maxRows = m_nMaxRows;
    }
    // The next periodic prune counts from this attempt, successful or not.
    m_LastPrune = Clock::now();
    const int64_t before = m_nRows;
    try {
        m_nRows = m_Journal.Prune(keepDays, maxRows, JournalNowMs());
    } catch (const std::exception& e) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, kJournalWriterLog, "pruning the journal failed: %s", e.what());
        return;
    }
    if (m_nRows != before)
        _Notify(NMsgWritten);
}

void CJournalWriter::_Run()
{
    // The thread opens the file, so that neither a check of a large journal nor a lock held
    // elsewhere ever holds up the window.
    if (_TryOpen())
        _Prune();
    std::unique_lock lock(m_Mutex);
    for (;;) {
        // A journal that could not be opened is tried again after a while; an open one is pruned
        // that often also while no card comes, for the days bound.
        const Clock::time_point due = (m_Journal.IsOpened() ? m_LastPrune : m_LastOpenTry) + kPrunePeriod;
        m_Wake.wait_until(lock, due, [this] { return m_fStop || !m_Queue.empty() || m_fBoundsChanged; });
        // Read under the same lock that empties the queue, so every entry appended before Stop is
        // in this batch.
        const bool stop = m_fStop;
        std::vector<SJournalEntry> batch(std::make_move_iterator(m_Queue.begin()),
                                         std::make_move_iterator(m_Queue.end()));
        m_Queue.clear();
        // A copy, so LastSuccess still sees the entries while the lock is released.
        m_Writing = batch;
        const bool boundsChanged = std::exchange(m_fBoundsChanged, false);
        const unsigned int maxRows = m_nMaxRows;
        lock.unlock();

        // Not retried while stopping: the loop is about to end.
        if (!m_Journal.IsOpened() && !stop && Clock::now() >= m_LastOpenTry + kPrunePeriod)
            _TryOpen();
        if (!batch.empty())
            _Write(batch);
        // The rows bound holds after every batch; the days bound is applied once a period.
        if (m_Journal.IsOpened() &&
            (boundsChanged || m_nRows > static_cast<int64_t>(maxRows) || Clock::now() >= m_LastPrune + kPrunePeriod))
            _Prune();

        lock.lock();
        // Cleared only after the write, committed or failed, under the lock LastSuccess takes.
        m_Writing.clear();
        // Whatever was queued before Stop was in this batch: nothing waiting is lost at exit.
        if (stop)
            break;
    }
    lock.unlock();
    // Closed on the writer thread, which alone uses m_Journal.
    m_Journal.Close();
}
