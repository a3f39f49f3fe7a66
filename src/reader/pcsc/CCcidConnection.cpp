/*
 * Runs the monitor thread's start and stop, holds the callback registry and lists readers on
 * demand. A callback's id is its slot index: empty slots are reused and trailing empty ones are
 * trimmed. Start and Stop take m_LifeMutex in turn. Stop cancels the monitor's PC/SC wait until
 * the thread reports that it ended, then joins it. Reader names come from the monitor's table
 * while it exists, else from a short-lived context of this file's own.
 */
#include "CCcidConnection.h"

#include <algorithm>
#include <cstring>

#include "CAutoScardMemory.h"
#include "CScContext.h"
#include "CcidLog.h"
#include "CcidReaders.h"
#include "core/MyStatus.h"

namespace {

// How often Stop repeats its cancel while the monitor has not yet reached its wait.
constexpr std::chrono::milliseconds kCancelRetry{50};

} // namespace

CCcidConnection::CCcidConnection(std::chrono::milliseconds errorPause, int maxErrors)
    : m_ErrorPause(errorPause), m_nMaxErrors(maxErrors)
{
}

CCcidConnection::~CCcidConnection()
{
    Stop();
    FreeReaderData();
}

int CCcidConnection::AddCallback(Callback callback)
{
    if (!callback)
        return -1;
    int id = 0;
    {
        std::lock_guard lock(m_Mutex);
        // The first empty slot is reused, so an id freed by RemoveCallback is handed out again;
        // with slots {f, empty, g} the new callback gets id 1.
        const auto slot = std::find_if(m_Callbacks.begin(), m_Callbacks.end(), [](const Callback& c) { return !c; });
        id = static_cast<int>(slot - m_Callbacks.begin());
        if (slot == m_Callbacks.end())
            m_Callbacks.push_back(std::move(callback));
        else
            *slot = std::move(callback);
    }
    // Called after m_Mutex is released; Start returns at once while the thread object is joinable,
    // so only the first callback, or one after a Stop, starts a monitor.
    Start();
    return id;
}

void CCcidConnection::RemoveCallback(int id)
{
    std::lock_guard lock(m_Mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= m_Callbacks.size())
        return;
    m_Callbacks[static_cast<std::size_t>(id)] = nullptr;
    // Trailing empty slots are dropped but inner ones stay so other ids remain valid; removing id
    // 2 from {a, empty, c} leaves {a}.
    while (!m_Callbacks.empty() && !m_Callbacks.back())
        m_Callbacks.pop_back();
}

void CCcidConnection::Start()
{
    std::lock_guard life(m_LifeMutex);
    if (m_Thread.joinable())
        return;
    {
        std::lock_guard lock(m_StopMutex);
        // Reset before the new thread exists, so a later Stop waits for this run and not on the
        // flag left by the previous one.
        m_bThreadEnded = false;
    }
    m_bRunning = true;
    m_Thread = std::thread(&CCcidConnection::Execute, this);
}

void CCcidConnection::Stop()
{
    std::lock_guard life(m_LifeMutex);
    if (!m_Thread.joinable())
        return;
    // Cleared first so the monitor, waking from a cancelled wait, takes the failure as a stop and
    // not as an error.
    m_bRunning = false;
    {
        std::unique_lock lock(m_StopMutex);
        m_StopCv.notify_all(); // ends a pause after an error
        while (!m_bThreadEnded) {
            // The context is read and cancelled under m_StopMutex, which _EndThread and
            // _ReattachDaemon also take to swap it out, so it cannot be released during this
            // cancel.
            if (const SCARDCONTEXT context = m_hContext; context != 0)
                SCardCancel(context);
            m_StopCv.wait_for(lock, kCancelRetry);
        }
    }
    // Joined only after the thread has marked itself ended, and with m_StopMutex already released,
    // because the thread's last steps take that mutex.
    m_Thread.join();
}

void CCcidConnection::DoNotifyAll(MsgKind kind, const char* readerName)
{
    std::lock_guard lock(m_Mutex);
    for (std::size_t i = 0; i < m_Callbacks.size(); ++i) {
        const Callback callback = m_Callbacks[i];
        // Slots emptied by RemoveCallback are skipped.
        if (callback)
            callback(this, kind, readerName);
    }
}

void CCcidConnection::FreeReaderData()
{
    std::lock_guard lock(m_Mutex);
    // Freed under m_Mutex so GetReaderNames never copies names out of blocks being freed.
    Ccid_FreeReaderData(m_States);
}

void CCcidConnection::GetReaderNames(std::vector<std::string>& names)
{
    std::lock_guard lock(m_Mutex);
    names.clear();
    // The table exists only while the monitor runs: from its start until it ends.
    if (!m_States.empty())
        Ccid_GetReaderNames(m_States, names);
    else
        _QueryReaderNames(names);
}

void CCcidConnection::_QueryReaderNames(std::vector<std::string>& names)
{
    SCARDCONTEXT handle = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle);
    // A missing or stopped daemon is not an error here: the caller gets an empty list.
    if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED)
        return;
    if (rv != SCARD_S_SUCCESS) {
        Ccid_LogScError("GetReaderNames", __LINE__, "SCardEstablishContext", rv);
        ThrowMyException(MY_SMART_CARD_ERROR);
    }
    // Declared before multiString, so the list is freed first, while its context is still valid,
    // on every exit including throws.
    CScContext context(handle);
    CAutoScardMemory multiString(context);
    DWORD length = SCARD_AUTOALLOCATE;
    rv = SCardListReaders(context, nullptr, multiString.OutString(), &length);
    if (rv == SCARD_E_NO_READERS_AVAILABLE)
        return;
    if (rv != SCARD_S_SUCCESS) {
        Ccid_LogScError("GetReaderNames", __LINE__, "SCardListReaders", rv);
        ThrowMyException(MY_SMART_CARD_ERROR);
    }
    if (multiString.Str() == nullptr)
        return;
    // length counts the whole multi-string with its terminators; "A\0BB\0\0" with length 7 yields
    // "A" and "BB", stopping at the empty name.
    const char* const end = multiString.Str() + length;
    for (const char* name = multiString.Str(); name < end && *name != '\0';) {
        // strnlen bounded by end keeps an unterminated last name from being read past the buffer.
        const std::size_t n = strnlen(name, static_cast<std::size_t>(end - name));
        names.emplace_back(name, n);
        name += n + 1;
    }
}
