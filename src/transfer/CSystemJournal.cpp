#include "transfer/CSystemJournal.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/CDebugLog.h"

namespace {

constexpr const char* kLogSource = "CSystemJournal";

} // namespace

// Shared with the thread, which may outlive the object when the journal never takes its entry.
struct CSystemJournal::SQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<SystemJournalFields> entries;
    bool sending = false;
    bool stopping = false;
    bool dropping = false; ///< one log line for a run of dropped entries
    bool failing = false;  ///< one log line for a run of refused entries

    void Run();
};

void CSystemJournal::SQueue::Run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !entries.empty(); });
        if (entries.empty())
            return;
        SystemJournalFields fields = std::move(entries.front());
        entries.pop_front();
        sending = true;
        lock.unlock();
        const int result = SendToSystemJournal(fields);
        lock.lock();
        sending = false;
        // A refusing journal is named once in the debug log, never to the operator. (Without a
        // journal at all, libsystemd takes the entry as sent: a desk without journald is normal.)
        if (result < 0 && !failing && g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, kLogSource, "the system journal did not take an entry: %s",
                              std::strerror(-result));
        failing = result < 0;
        if (entries.empty())
            idle.notify_all();
    }
}

CSystemJournal::CSystemJournal() : m_pQueue(std::make_shared<SQueue>()) {}

CSystemJournal::~CSystemJournal()
{
    Stop();
}

void CSystemJournal::Post(SystemJournalFields fields)
{
    {
        std::lock_guard lock(m_pQueue->mutex);
        if (m_pQueue->stopping)
            return;
        if (m_pQueue->entries.size() >= kMaxQueued) {
            m_pQueue->entries.pop_front();
            if (!m_pQueue->dropping && g_Debug.IsLoggable(LOG_WARNING))
                g_Debug.LogMsgFmt(LOG_WARNING, kLogSource, "the system journal is not reading: oldest entries dropped");
            m_pQueue->dropping = true;
        } else if (m_pQueue->entries.empty()) {
            m_pQueue->dropping = false;
        }
        m_pQueue->entries.push_back(std::move(fields));
    }
    if (!m_Thread.joinable())
        m_Thread = std::thread([queue = m_pQueue] { queue->Run(); });
    m_pQueue->wake.notify_one();
}

void CSystemJournal::Stop()
{
    if (!m_Thread.joinable())
        return;
    bool done = false;
    {
        std::unique_lock lock(m_pQueue->mutex);
        done = m_pQueue->idle.wait_for(lock, kStopWait,
                                       [this] { return m_pQueue->entries.empty() && !m_pQueue->sending; });
        m_pQueue->stopping = true;
        m_pQueue->entries.clear();
    }
    m_pQueue->wake.notify_one();
    if (done)
        m_Thread.join();
    else
        m_Thread.detach();
}
