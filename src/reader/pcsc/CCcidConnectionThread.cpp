#include <exception>

#include "CAutoScardMemory.h"
#include "CCcidConnection.h"
#include "CcidLog.h"
#include "CcidReaders.h"
#include "core/MyStatus.h"

bool CCcidConnection::OnInitThread()
{
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        Ccid_LogScError("OnInitThread", __LINE__, "SCardEstablishContext", rv);
        return false;
    }
    m_hContext = context;
    {
        std::lock_guard lock(m_Mutex);
        Ccid_ResetReaderTable(m_States);
    }
    try {
        UpdateReaders();
    } catch (const std::exception& e) {
        Ccid_LogError("OnInitThread", __LINE__, e.what());
        return false;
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
                    ThrowMyException(MY_SMART_CARD_ERROR);
                }
                if (Ccid_TakeStateChanges(m_States, notify)) {
                    UpdateReaders();
                    DoNotifyAll(ReadersChanged, nullptr);
                }
            } catch (const std::exception& e) {
                Ccid_LogError("Execute", __LINE__, e.what());
                if (++errors >= kMaxErrors || !_PauseAfterError())
                    break;
            }
        }
    }
    _EndThread();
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
