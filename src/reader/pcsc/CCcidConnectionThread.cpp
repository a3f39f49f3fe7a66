#include <exception>

#include "CAutoScardMemory.h"
#include "CCcidConnection.h"
#include "CcidLog.h"
#include "CcidReaders.h"
#include "core/MyStatus.h"

namespace {

// Results that mean the daemon is gone (stopped, restarted or upgraded), not that a wait failed:
// the context is dead for good and only a new one reaches the daemon again.
bool _DaemonLost(LONG rv)
{
    return rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_F_COMM_ERROR ||
           rv == SCARD_E_INVALID_HANDLE || rv == SCARD_W_SECURITY_VIOLATION;
}

} // namespace

bool CCcidConnection::OnInitThread()
{
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        Ccid_LogScError("OnInitThread", __LINE__, "SCardEstablishContext", rv);
        // A daemon not (yet) there is waited for as one that went away, so that smart-card
        // readers work as soon as it starts, without restarting the program.
        return _DaemonLost(rv) && _ReattachDaemon();
    }
    m_hContext = context;
    {
        std::lock_guard lock(m_Mutex);
        Ccid_ResetReaderTable(m_States);
    }
    try {
        UpdateReaders();
    } catch (const std::exception& e) {
        // The daemon may have gone between the two calls; it is waited for like any other loss.
        Ccid_LogError("OnInitThread", __LINE__, e.what());
        return _ReattachDaemon();
    }
    return true;
}

void CCcidConnection::UpdateReaders()
{
    std::lock_guard lock(m_Mutex);
    CAutoScardMemory multiString(m_hContext);
    DWORD length = SCARD_AUTOALLOCATE;
    const LONG rv = SCardListReaders(m_hContext, nullptr, multiString.OutString(), &length);
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) {
        Ccid_LogScError("UpdateReaders", __LINE__, "SCardListReaders", rv);
        ThrowMyException(MY_SMART_CARD_ERROR);
    }
    if (rv == SCARD_S_SUCCESS)
        Ccid_MergeReaderNames(m_States, multiString.Str(), length);
    else
        Ccid_MergeReaderNames(m_States, nullptr, 0);
}

void CCcidConnection::Execute()
{
    if (OnInitThread()) {
        int errors = 0;
        const CcidNotify notify = [this](MsgKind kind, const char* name) { DoNotifyAll(kind, name); };
        while (m_bRunning) {
            try {
                const LONG rv = SCardGetStatusChange(m_hContext, INFINITE, m_States.data(),
                                                     static_cast<DWORD>(m_States.size()));
                if (rv != SCARD_S_SUCCESS) {
                    if (!m_bRunning)
                        break; // Stop cancelled the wait
                    Ccid_LogScError("Execute", __LINE__, "SCardGetStatusChange", rv);
                    // Not counted as an error: a daemon restart is part of a long day at the desk.
                    if (_DaemonLost(rv)) {
                        if (!_ReattachDaemon())
                            break;
                        continue;
                    }
                    ThrowMyException(MY_SMART_CARD_ERROR);
                }
                if (Ccid_TakeStateChanges(m_States, notify)) {
                    UpdateReaders();
                    DoNotifyAll(ReadersChanged, nullptr);
                }
            } catch (const std::exception& e) {
                Ccid_LogError("Execute", __LINE__, e.what());
                if (++errors >= m_nMaxErrors || !_PauseAfterError())
                    break;
            }
        }
    }
    _EndThread();
}

bool CCcidConnection::_ReattachDaemon()
{
    const std::vector<std::string> lost = Ccid_AvailableReaders(m_States);
    {
        std::lock_guard lock(m_Mutex);
        Ccid_ResetReaderTable(m_States);
    }
    for (const std::string& name : lost)
        DoNotifyAll(ReaderRemoved, name.c_str());
    DoNotifyAll(ReadersChanged, nullptr);
    SCARDCONTEXT dead = 0;
    {
        std::lock_guard lock(m_StopMutex);
        dead = m_hContext.exchange(0);
    }
    if (dead != 0)
        SCardReleaseContext(dead);
    while (_PauseAfterError()) {
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            continue;
        {
            std::lock_guard lock(m_StopMutex);
            m_hContext = context;
        }
        try {
            // The new entries start unaware, so the next wait reports every reader (and card) again.
            UpdateReaders();
        } catch (const std::exception& e) {
            Ccid_LogError("_ReattachDaemon", __LINE__, e.what());
        }
        return true;
    }
    return false;
}

bool CCcidConnection::_PauseAfterError()
{
    std::unique_lock lock(m_StopMutex);
    return !m_StopCv.wait_for(lock, m_ErrorPause, [this] { return !m_bRunning; });
}

void CCcidConnection::_EndThread()
{
    // Every way out, a failed start included, gives back the context and the reader blocks.
    SCARDCONTEXT context = 0;
    {
        std::lock_guard lock(m_StopMutex);
        context = m_hContext.exchange(0);
    }
    if (context != 0)
        SCardReleaseContext(context);
    FreeReaderData();
    {
        std::lock_guard lock(m_StopMutex);
        m_bThreadEnded = true;
    }
    m_StopCv.notify_all();
}
