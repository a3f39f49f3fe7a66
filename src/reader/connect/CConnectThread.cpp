#include "reader/connect/CConnectThread.h"

#include <unistd.h>

#include "core/CDebugLog.h"
#include "core/Convert.h"
#include "core/Events.h"
#include "reader/port/CRdPort.h"
#include "reader/port/CRdPortException.h"
#include "settings/CAppSettings.h"

namespace {
constexpr long kReconnectDelayMs = 5000;
}

CConnectThread::CConnectThread()
{
    PollFds[0] = {-1, POLLIN, 0};
    PollFds[1] = {-1, 0, 0};
}

CConnectThread::~CConnectThread()
{
    Stop();
    _DestroyPort();
    if (m_WakeEvent >= 0)
        ::close(m_WakeEvent);
}

void CConnectThread::Start()
{
    if (m_Thread.joinable())
        return;
    if (m_WakeEvent < 0) {
        m_WakeEvent = createEvent(false);
        if (m_WakeEvent < 0)
            ThrowMyException(MY_UNKNOWN_ERROR);
    }
    PollFds[0] = {m_WakeEvent, POLLIN, 0};
    PollFds[1] = {-1, 0, 0};
    PollCount = 1;
    Running = true;
    m_Thread = std::thread(&CConnectThread::Execute, this);
}

void CConnectThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    Running = false;
    setEvent(m_WakeEvent);
    m_Thread.join();
    std::lock_guard lock(m_Mutex);
    Card = CardInfo{};
}

void CConnectThread::SetPortName(PortType type, const Glib::ustring& name, ReaderModel hint)
{
    {
        std::lock_guard lock(m_Mutex);
        m_PortType = type;
        PortName = name;
        ModelHint = hint;
        PortExists = false;
    }
    if (m_WakeEvent >= 0)
        setEvent(m_WakeEvent);
}

Glib::ustring CConnectThread::GetPortName() const
{
    std::lock_guard lock(m_Mutex);
    return PortName;
}

void CConnectThread::SetConnectOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts)
{
    std::lock_guard lock(m_Mutex);
    TwoStopBits = twoStopBits;
    RequestTimeout = requestTimeoutMs;
    RequestAttempts = requestAttempts;
}

void CConnectThread::SetEnabled(bool enabled)
{
    if (Enabled.exchange(enabled) == enabled)
        return;
    ReconnectPending = true;
    if (m_Thread.joinable())
        setEvent(m_WakeEvent);
}

void CConnectThread::SetPortExist(bool exists)
{
    if (PortExists.exchange(exists) == exists)
        return;
    if (exists)
        ReconnectPending = true;
    if (m_WakeEvent >= 0)
        setEvent(m_WakeEvent);
}

void CConnectThread::Reconnect()
{
    ReconnectPending = true;
    UpdateThread();
}

void CConnectThread::UpdateThread()
{
    if (m_WakeEvent >= 0)
        setEvent(m_WakeEvent);
}

ConnectionStatus CConnectThread::GetConnectStatus() const
{
    std::lock_guard lock(m_Mutex);
    return Status;
}

void CConnectThread::GetReaderInfo(ReaderModel& model, int& serial, unsigned int& version, long& buildTime) const
{
    std::lock_guard lock(m_Mutex);
    model = ReaderModelInfo.model;
    serial = ReaderModelInfo.serial;
    version = ReaderModelInfo.version;
    buildTime = ReaderModelInfo.buildTime;
}

void CConnectThread::GetNMsgs(unsigned int& bits)
{
    std::lock_guard lock(m_Mutex);
    bits = NMsgs;
    NMsgs = 0;
}

void CConnectThread::GetNewCards(std::vector<CardInfo>& cards)
{
    std::lock_guard lock(m_Mutex);
    cards = std::move(NewCards);
    NewCards.clear();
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
            _RunPass();
        } catch (const std::exception& e) {
            HandleException(e);
        }
    }
    try {
        Disconnect(false);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void CConnectThread::_RunPass()
{
    PollTimeout = -1;
    bool work = true;
    if (ReconnectPending) {
        Disconnect(false);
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
    if (work && Status != CS_CONNECTED) {
        if (Enabled && PortExists) {
            const long elapsed = _ElapsedMs(LastRequestTime);
            if (elapsed >= kReconnectDelayMs) {
                if (TryConnect())
                    return;
                _LowerPollTimeout(kReconnectDelayMs);
            } else {
                _LowerPollTimeout(kReconnectDelayMs - elapsed);
            }
        }
        work = false;
    }
    if (work) {
        if (!(Enabled && PortExists)) {
            Disconnect(false);
            return;
        }
        switch (Protocol) {
        case RP_MIFARE:
            DoMifWork();
            break;
        case RP_KP24:
            DoKP24Work();
            break;
        case RP_TEXT:
            DoAsciiWork();
            break;
        case RP_CCID:
            break;
        }
    }
    _PollAndProcess(PollTimeout);
}

void CConnectThread::ProcessEvents()
{
    if (PollFds[0].revents & POLLIN) {
        resetEvent(m_WakeEvent);
        PollTimeout = 0;
    }
    if (!RdPort || PollCount < 2)
        return;
    const short events = PollFds[1].revents;
    PollFds[1].revents = 0;
    if (events & POLLOUT) {
        RdPort->ProcessSendEvent();
        _UpdatePollOut();
    }
    if (events & POLLIN)
        RdPort->ProcessReceiveEvent();
    if (events & (POLLHUP | POLLRDHUP | POLLERR))
        RdPort->ProcessConnectionClosedEvent();
}

void CConnectThread::_PollAndProcess(int timeoutMs)
{
    PollFds[0].revents = 0;
    PollFds[1].revents = 0;
    const int n = ::poll(PollFds, PollCount, timeoutMs);
    if (n > 0)
        ProcessEvents();
}

void CConnectThread::_UpdatePollOut()
{
    if (!RdPort || PollCount < 2)
        return;
    if (!RdPort->OutData.empty() || RdPort->Connecting)
        PollFds[1].events |= POLLOUT;
    else
        PollFds[1].events &= ~POLLOUT;
}

void CConnectThread::_CheckRunning() const
{
    if (!Running)
        ThrowMyException(MY_CANCELLED);
}

long CConnectThread::_ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

int CConnectThread::_PollRemaining(Clock::time_point since, unsigned int timeoutMs)
{
    const long left = static_cast<long>(timeoutMs) - _ElapsedMs(since);
    return left > 0 ? static_cast<int>(left) : 0;
}

void CConnectThread::_LowerPollTimeout(long ms)
{
    if (ms < 0)
        ms = 0;
    if (PollTimeout < 0 || ms < PollTimeout)
        PollTimeout = static_cast<int>(ms);
}

void CConnectThread::SendPort(const void* data, unsigned long len, unsigned int timeoutMs,
                              std::span<SSecretRange const> secrets)
{
    if (!RdPort)
        ThrowMyException(MY_PORT_ERROR);
    RdPort->Send(data, len, secrets);
    LastRequestTime = Clock::now();
    _UpdatePollOut();
    _WaitSendQueue(timeoutMs);
}

void CConnectThread::_WaitSendQueue(unsigned int timeoutMs)
{
    for (;;) {
        _CheckRunning();
        if (RdPort->OutData.empty())
            return;
        const int left = _PollRemaining(LastRequestTime, timeoutMs);
        if (left <= 0)
            ThrowMyException(MY_NO_RESPONSE);
        _PollAndProcess(left);
    }
}

bool CConnectThread::_ReceiveUntil(unsigned int timeoutMs, const std::function<bool()>& arrived)
{
    for (;;) {
        _CheckRunning();
        RdPort->Receive();
        if (arrived())
            return true;
        const int left = _PollRemaining(LastRequestTime, timeoutMs);
        if (left <= 0) {
            LastError = MY_NO_RESPONSE;
            return false;
        }
        _PollAndProcess(left);
    }
}

void CConnectThread::_SleepMs(unsigned int ms)
{
    // Only the wake event is watched: the field reset must not be cut short by port traffic,
    // but Stop must still end it at once.
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int left = _PollRemaining(start, ms);
        if (left <= 0)
            return;
        pollfd wake = {m_WakeEvent, POLLIN, 0};
        const int n = ::poll(&wake, 1, left);
        _CheckRunning();
        if (n > 0) {
            // Another wake-up reason; the main loop sees its flag on its next pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(_PollRemaining(start, ms)));
            return;
        }
    }
}

void CConnectThread::SetConnectStatus(ConnectionStatus status)
{
    SReaderModelInfo info;
    {
        std::lock_guard lock(m_Mutex);
        if (Status == status)
            return;
        Status = status;
        info = ReaderModelInfo;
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
        NMsgs |= bit;
    }
    if (OnNotify)
        OnNotify();
}

static const char* CardTypeName(CardType type)
{
    return type < kCardTypeCount ? kCardTypeNames[type] : "";
}

void CConnectThread::SetCardInfo(const CardInfo& info)
{
    const CardInfo old = Card;
    {
        std::lock_guard lock(m_Mutex);
        Card = info;
        if (info.uid.length != 0 && Status != CS_CONNECTING)
            NewCards.push_back(info);
    }
    if (g_Debug.IsLoggable(LOG_INFO)) {
        if (info.uid.length != 0)
            g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card found: %s %s", CardTypeName(info.type),
                              CardUidToStr(info.uid).c_str());
        else if (old.type != CT_NONE || old.uid.length != 0)
            g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card lost: %s %s", CardTypeName(old.type),
                              CardUidToStr(old.uid).c_str());
    }
    if (info.uid.length != 0)
        NoCardPending = false;
    SendNotifyMsg(NMsgCard);
}

void CConnectThread::SetCardInfo(CardType type, const CardUID& uid)
{
    CardInfo info;
    info.type = type;
    info.uid = uid;
    SetCardInfo(info);
}

bool CConnectThread::SetNoCard()
{
    if (!_HasCard())
        return false;
    const CardInfo old = Card;
    {
        std::lock_guard lock(m_Mutex);
        Card.type = CT_NONE;
        Card.uid = CardUID{};
    }
    if (g_Debug.IsLoggable(LOG_INFO))
        g_Debug.LogMsgFmt(LOG_INFO, m_LogTag.c_str(), "Card lost: %s %s", CardTypeName(old.type),
                          CardUidToStr(old.uid).c_str());
    SendNotifyMsg(NMsgCard);
    return true;
}

void CConnectThread::_QueueCard(const CardInfo& info)
{
    {
        std::lock_guard lock(m_Mutex);
        NewCards.push_back(info);
    }
    SendNotifyMsg(NMsgCard);
}

void CConnectThread::Disconnect(bool fast, MyStatus reason)
{
    if (Status == CS_DISCONNECTED)
        return;
    if (Status == CS_CONNECTED && Protocol == RP_MIFARE && !fast && RdPort)
        _SendTextModeQuietly();
    _DestroyPort();
    LastError = reason;
    SetConnectStatus(CS_DISCONNECTED);
}

void CConnectThread::_DestroyPort()
{
    RdPort.reset();
    PollCount = 1;
    PollFds[1] = {-1, 0, 0};
}

void CConnectThread::HandleException(const std::exception& e)
{
    const auto* my = dynamic_cast<const CMyException*>(&e);
    const MyStatus status = my ? my->status() : MY_UNKNOWN_ERROR;
    if (g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, "CConnectThread", "%s: %s", m_LogTag.c_str(),
                          my ? get_my_error_text(status).c_str() : e.what());
    // The failure that closed the port must stay visible, not the clean disconnect that follows.
    if (dynamic_cast<const CRdPortException*>(&e))
        Disconnect(true, status);
    LastError = status;
}

SCardReadSettings CConnectThread::_GetReadSettings() const
{
    return g_AppSet ? g_AppSet->GetCardReadSettings() : SCardReadSettings{};
}
