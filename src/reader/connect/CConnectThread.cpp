/*
 * Keeps one reader connected on a worker thread. Execute repeats _RunPass, which acts on a pending
 * reconnect, tries to connect once the reconnect delay has passed, or lets the current session do
 * one pass, and then waits on the link for an event, a wake or the poll timeout. GUI-thread
 * setters store under m_Mutex or in atomics and interrupt the link so the worker wakes; getters
 * copy under m_Mutex. Sessions report cards through the CCardSink overrides, which update Card and
 * NewCards, set NMsgs bits and call OnNotify; the window drains these with GetNMsgs and
 * GetNewCards. A failure in a pass is handled by HandleException, which closes the port on port
 * faults and records LastError.
 */
#include "reader/connect/CConnectThread.h"

#include <utility>

#include "core/CDebugLog.h"
#include "core/Convert.h"
#include "core/Events.h"
#include "reader/connect/CAsciiSession.h"
#include "reader/connect/CCcidSession.h"
#include "reader/connect/CKp24Session.h"
#include "reader/connect/CMifSession.h"
#include "reader/connect/CReaderLink.h"
#include "reader/port/CRdPortException.h"

CConnectThread::CConnectThread() : m_pLink(std::make_unique<CReaderLink>(Running))
{
    // The sessions see this object only through its private CCardSink base.
    CCardSink& sink = *this;
    m_Sessions[RP_TEXT] = std::make_unique<CAsciiSession>(*m_pLink, sink);
    m_Sessions[RP_MIFARE] = std::make_unique<CMifSession>(*m_pLink, sink);
    m_Sessions[RP_KP24] = std::make_unique<CKp24Session>(*m_pLink, sink);
    auto ccid = std::make_unique<CCcidSession>(*m_pLink, sink);
    // The PC/SC session is kept by type as well, for SetCcidMonitor.
    m_pCcid = ccid.get();
    m_Sessions[RP_CCID] = std::move(ccid);
}

CConnectThread::~CConnectThread()
{
    // The thread is joined before the port is destroyed, so the worker never uses a destroyed
    // port.
    Stop();
    m_pLink->DestroyPort();
}

void CConnectThread::SetCcidMonitor(CCcidConnection* monitor)
{
    // The session reads its monitor on the worker thread without a lock, hence the call before
    // Start.
    m_pCcid->SetMonitor(monitor);
}

void CConnectThread::Start()
{
    // A second Start while the thread runs does nothing.
    if (m_Thread.joinable())
        return;
    // The wake event is made once and reused across restarts; failure to make it throws.
    if (m_WakeEvent.get() < 0) {
        m_WakeEvent.reset(createEvent(false));
        if (m_WakeEvent.get() < 0)
            ThrowMyException(MY_UNKNOWN_ERROR);
    }
    m_pLink->SetWakeEvent(m_WakeEvent.get());
    Running = true;
    {
        std::lock_guard lock(m_FinishMutex);
        // Reset before the thread starts, so StopWithin never sees the finished flag of an earlier
        // run.
        m_bFinished = false;
    }
    m_Thread = std::thread([this] {
        Execute();
        std::lock_guard lock(m_FinishMutex);
        // Set only after Execute returns, so StopWithin waits through the final Disconnect too.
        m_bFinished = true;
        m_Finished.notify_all();
    });
}

void CConnectThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    Running = false;
    // The event wakes the worker out of WaitForEvents so it sees Running cleared.
    setEvent(m_WakeEvent.get());
    m_Thread.join();
    std::lock_guard lock(m_Mutex);
    // The card is cleared only after the join, when no session can set it again.
    Card = CardInfo{};
}

bool CConnectThread::StopWithin(std::chrono::milliseconds limit)
{
    if (!m_Thread.joinable())
        return true;
    Running = false;
    m_pLink->Interrupt();
    setEvent(m_WakeEvent.get());
    {
        std::unique_lock lock(m_FinishMutex);
        // A timeout leaves the thread joinable and running; the caller must still Stop it or end
        // the process.
        if (!m_Finished.wait_for(lock, limit, [this] { return m_bFinished; }))
            return false;
    }
    Stop();
    return true;
}

void CConnectThread::SetPortName(PortType type, const Glib::ustring& name, ReaderModel hint)
{
    {
        std::lock_guard lock(m_Mutex);
        m_PortType = type;
        PortName = name;
        ModelHint = hint;
        // The new port counts as absent until the window calls SetPortExist(true), which also sets
        // ReconnectPending; until then no pass connects to it.
        PortExists = false;
        // Cards of the old port are not transferred as if the new one had read them.
        NewCards.clear();
    }
    m_pLink->Interrupt();
}

Glib::ustring CConnectThread::GetPortName() const
{
    std::lock_guard lock(m_Mutex);
    return PortName;
}

void CConnectThread::SetConnectOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts)
{
    m_pLink->SetOptions(twoStopBits, requestTimeoutMs, requestAttempts);
}

void CConnectThread::SetCardReadSettings(const SCardReadSettings& settings)
{
    std::lock_guard lock(m_Mutex);
    m_ReadSettings = settings;
}

SCardReadSettings CConnectThread::ReadSettings() const
{
    std::lock_guard lock(m_Mutex);
    return m_ReadSettings;
}

void CConnectThread::SetEnabled(bool enabled)
{
    // exchange returns the old value; an unchanged setting does nothing.
    if (Enabled.exchange(enabled) == enabled)
        return;
    if (!enabled) {
        // Off means off: cards read before are not transferred after it.
        std::lock_guard lock(m_Mutex);
        NewCards.clear();
        m_nDroppedCards = 0;
    }
    // Both directions go through a reconnect: enabling connects, disabling makes the next pass
    // disconnect and stay idle.
    ReconnectPending = true;
    m_pLink->Interrupt();
}

void CConnectThread::SetPortExist(bool exists)
{
    if (PortExists.exchange(exists) == exists)
        return;
    // Only appearance forces a reconnect; on disappearance the interrupt is enough, since the next
    // pass disconnects when PortExists is false.
    if (exists)
        ReconnectPending = true;
    m_pLink->Interrupt();
}

void CConnectThread::Reconnect()
{
    ReconnectPending = true;
    m_pLink->Interrupt();
}

MyStatus CConnectThread::GetLastError() const
{
    return m_pLink->LastError;
}

int CConnectThread::GetLastSystemError() const
{
    return m_pLink->LastSystemError;
}

ConnectionStatus CConnectThread::GetConnectStatus() const
{
    std::lock_guard lock(m_Mutex);
    return Status;
}

SReaderIdentity CConnectThread::GetReaderInfo() const
{
    std::lock_guard lock(m_Mutex);
    return ReaderModelInfo;
}

bool CConnectThread::CardWasOnReaderAtConnect() const
{
    std::lock_guard lock(m_Mutex);
    return m_bCardAtConnect;
}

void CConnectThread::GetNMsgs(unsigned int& bits)
{
    std::lock_guard lock(m_Mutex);
    // Read and cleared together, so each bit is delivered once.
    bits = NMsgs;
    NMsgs = 0;
}

void CConnectThread::GetNewCards(std::vector<CardInfo>& cards)
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(m_Mutex);
        cards = std::move(NewCards);
        // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
        NewCards.clear();
        dropped = std::exchange(m_nDroppedCards, 0);
    }
    // One line for a whole flood, not one for each card lost in it.
    if (dropped != 0 && g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, "CConnectThread",
                          "%zu cards came faster than they were taken: the oldest dropped", dropped);
}

CardInfo CConnectThread::GetCurrentCard() const
{
    std::lock_guard lock(m_Mutex);
    return Card;
}

void CConnectThread::Execute()
{
    while (Running) {
        try {
            // A failing pass does not end the loop; the next pass retries or reconnects.
            _RunPass();
        } catch (const std::exception& e) {
            HandleException(e);
        }
        // Runs after every pass, failed ones included, so failed exchanges are counted.
        _UpdateAnswering();
    }
    try {
        // A normal, not fast, close once Running is cleared, so the session can take leave of the
        // reader.
        Disconnect(false);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void CConnectThread::_RunPass()
{
    CReaderLink& link = *m_pLink;
    // The timeout is reset each pass and only lowered by the steps below.
    link.ResetPollTimeout();
    // An exchange cut short left the reader mid-answer: its port is closed without more words to it.
    const bool interrupted = link.TakeInterrupt();
    bool work = true;
    if (ReconnectPending) {
        Disconnect(interrupted);
        // A port the window has not reported present is left alone, however the flags changed.
        if (Enabled && PortExists) {
            TryConnect();
        } else {
            if (Status == CS_CONNECTED) {
                Disconnect(false);
                return;
            }
            work = false;
        }
    }
    // With a delay of 5000 ms and 1200 ms since the last request, the pass waits at most 3800 ms;
    // at 6000 ms a connection is tried now, and a failed try waits a full delay.
    if (work && Status != CS_CONNECTED) {
        if (Enabled && PortExists) {
            const long elapsed = CReaderLink::ElapsedMs(link.LastRequestTime());
            if (elapsed >= m_nReconnectDelayMs) {
                // After a successful connect the pass returns without waiting, so the session's
                // first pass follows at once.
                if (TryConnect())
                    return;
                link.LowerPollTimeout(m_nReconnectDelayMs);
            } else {
                link.LowerPollTimeout(m_nReconnectDelayMs - elapsed);
            }
        }
        work = false;
    }
    if (work) {
        if (!(Enabled && PortExists)) {
            Disconnect(interrupted);
            return;
        }
        m_pSession->DoWork();
    }
    // Blocks until an event, a wake or the lowest poll timeout set in this pass.
    link.WaitForEvents();
}

void CConnectThread::_UpdateAnswering()
{
    // A pass of a session may exchange several requests: one that failed marks the pass, and
    // only a pass whose requests all decoded clears the streak (a pass may also exchange nothing).
    const unsigned long good = m_pLink->GoodExchanges();
    const unsigned long failed = m_pLink->FailedExchanges();
    // With seen counts 8 good and 2 failed: 3 failed extends the streak; 10 good and 2 failed
    // resets it; no change in either leaves it as it was.
    if (failed != m_nSeenFailed)
        ++m_nFailedPasses;
    else if (good != m_nSeenGood)
        m_nFailedPasses = 0;
    m_nSeenGood = good;
    m_nSeenFailed = failed;
    // Every new connection starts trusted.
    if (Status != CS_CONNECTED)
        m_nFailedPasses = 0;
    const bool answering = m_nFailedPasses < kBadAnswerLimit;
    // The window is told only when the state flips.
    if (m_bAnswering.exchange(answering) == answering)
        return;
    if (!answering && g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, m_LogTag.c_str(), "No answer that decodes to the last %d requests",
                          kBadAnswerLimit);
    SendNotifyMsg(NMsgConnection);
}

void CConnectThread::SetConnectStatus(ConnectionStatus status)
{
    SReaderIdentity info;
    {
        std::lock_guard lock(m_Mutex);
        // An unchanged status produces no log line and no notification.
        if (Status == status)
            return;
        Status = status;
        info = ReaderModelInfo;
        // Counted under m_Mutex with the status change; the GUI reads the atomic without the lock.
        if (status == CS_CONNECTED)
            ++m_nConnects;
    }
    if (g_Debug.IsLoggable(LOG_INFO)) {
        if (status == CS_DISCONNECTED) {
            g_Debug.LogMsg(LOG_INFO, m_LogTag.c_str(), "Reader disconnected");
        } else if (status == CS_CONNECTED) {
            const char* model = info.model < kRdModelCount ? kRdModelNames[info.model] : "";
            g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Reader connected (%s s/n %d FW %s)", model, info.serial,
                              version_to_str(info.version).c_str());
        }
    }
    SendNotifyMsg(NMsgConnection);
}

void CConnectThread::SendNotifyMsg(unsigned int bit)
{
    {
        std::lock_guard lock(m_Mutex);
        // Bits accumulate until the window reads them, so several events coalesce into one read.
        NMsgs |= bit;
    }
    // Called outside m_Mutex, so a callback that calls the getters cannot deadlock on it.
    if (OnNotify)
        OnNotify();
}

static const char* CardTypeName(CardType type)
{
    // An out-of-range type logs as an empty name.
    return type < kCardTypeCount ? kCardTypeNames[type] : "";
}

void CConnectThread::SetCardInfo(const CardInfo& info)
{
    // The previous card is kept for the lost-card log line.
    const CardInfo old = Card;
    {
        std::lock_guard lock(m_Mutex);
        Card = info;
        // A card refused for its number is queued too, so that the refusal is shown.
        if ((info.uid.length != 0 || info.dataStatus == MY_BAD_CARD_NUMBER) && Status != CS_CONNECTING)
            _Queue(info);
    }
    if (g_Debug.IsLoggable(LOG_INFO)) {
        if (info.uid.length != 0)
            g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card found: %s %s", CardTypeName(info.type),
                              CardUidToStr(info.uid).c_str());
        else if (old.type != CT_NONE || old.uid.length != 0)
            g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card lost: %s %s", CardTypeName(old.type),
                              CardUidToStr(old.uid).c_str());
    }
    SendNotifyMsg(NMsgCard);
}

bool CConnectThread::SetNoCard()
{
    // No card: no change and no notification.
    if (!HasCard())
        return false;
    const CardInfo old = Card;
    {
        std::lock_guard lock(m_Mutex);
        // Only type and identifier are cleared; the other fields of Card keep their values.
        Card.type = CT_NONE;
        Card.uid = CardUID{};
    }
    if (g_Debug.IsLoggable(LOG_INFO))
        g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card lost: %s %s", CardTypeName(old.type),
                          CardUidToStr(old.uid).c_str());
    SendNotifyMsg(NMsgCard);
    return true;
}

void CConnectThread::QueueCard(const CardInfo& info)
{
    {
        std::lock_guard lock(m_Mutex);
        _Queue(info);
    }
    SendNotifyMsg(NMsgCard);
}

void CConnectThread::_Queue(const CardInfo& info)
{
    // Cards nobody will transfer are off the reader anyway; the newest is the one on it.
    if (!Enabled)
        return;
    // When the queue is full, the oldest entry goes and the drop is counted for GetNewCards to
    // log.
    if (NewCards.size() >= kMaxQueuedCards) {
        NewCards.erase(NewCards.begin());
        ++m_nDroppedCards;
    }
    NewCards.push_back(info);
}

void CConnectThread::Disconnect(bool fast, MyStatus reason, int systemError)
{
    // Nothing to close: reason and systemError are not stored.
    if (Status == CS_DISCONNECTED)
        return;
    // Close is called only for an established connection; a session still connecting is just
    // dropped.
    if (Status == CS_CONNECTED && m_pSession)
        m_pSession->Close(fast);
    m_pSession = nullptr;
    m_pLink->DestroyPort();
    // The errors are stored before the status change, so the window notified by SetConnectStatus
    // reads them together.
    m_pLink->LastSystemError = systemError;
    m_pLink->LastError = reason;
    SetConnectStatus(CS_DISCONNECTED);
}

void CConnectThread::HandleException(const std::exception& e)
{
    const auto* my = dynamic_cast<const CMyException*>(&e);
    // Exceptions other than CMyException count as MY_UNKNOWN_ERROR.
    const MyStatus status = my ? my->status() : MY_UNKNOWN_ERROR;
    // An exchange the operator cut short (off, another port, reconnect): the next pass acts on it.
    if (status == MY_CANCELLED)
        return;
    if (g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, "CConnectThread", "%s: %s", m_LogTag.c_str(),
                          my ? get_my_error_text(status).c_str() : e.what());
    // The failure that closed the port must stay visible, not the clean disconnect that follows.
    if (const auto* port = dynamic_cast<const CRdPortException*>(&e)) {
        // Taken before Disconnect sets the status to disconnected.
        const bool converterLost = Status == CS_CONNECTED && m_OpenType == PT_SERVER;
        Disconnect(true, status, port->systemError());
        if (converterLost) {
            m_tConverterLost = std::chrono::steady_clock::now();
            m_nReconnectDelayMs = kConverterRetryMs;
            // Marking the request time makes the shorter delay count from this loss.
            m_pLink->MarkRequestTime();
        }
    } else {
        // A reader's own failure (a bad answer) has no system reason behind it.
        m_pLink->LastSystemError = 0;
    }
    // Set for every failure that is not a cancellation, after Disconnect has stored it with the
    // system error.
    m_pLink->LastError = status;
}
