/*
 * Connects to a reader. TryConnect chooses the reconnect delay, copies the port name, type and
 * model hint under m_Mutex, and hands over to the CCID or serial path, turning any exception into
 * a status. The serial path opens the port and identifies the reader with an "i" request. It then
 * picks the session for that model and lets it prepare before the state becomes connected. On
 * failure everything opened is torn down, and the result is published in the link's LastError
 * before the status leaves CS_CONNECTING.
 */
#include "reader/connect/CConnectThread.h"

#include "reader/connect/CCcidSession.h"
#include "reader/connect/CReaderSession.h"
#include "reader/connect/CReaderLink.h"
#include "reader/port/CRdPortException.h"
#include "reader/protocol/RdInfo.h"

bool CConnectThread::TryConnect()
{
    ReconnectPending = false;
    const bool converterRecentlyLost = m_tConverterLost != CReaderLink::Clock::time_point{} &&
                                       CReaderLink::ElapsedMs(m_tConverterLost) < kConverterRetryWindowMs;
    // The delay is chosen even when already connected. A converter lost within
    // kConverterRetryWindowMs is retried after kConverterRetryMs instead.
    m_nReconnectDelayMs = converterRecentlyLost ? kConverterRetryMs : kReconnectDelayMs;
    if (Status == CS_CONNECTED)
        return true;
    CReaderLink& link = *m_pLink;
    link.MarkRequestTime();
    ReaderModel hint;
    {
        // The settings are copied under the lock so the attempt works on one consistent set while
        // other code may change them.
        std::lock_guard lock(m_Mutex);
        m_LogTag = PortName.raw();
        m_OpenType = m_PortType;
        hint = ModelHint;
    }
    link.LastSystemError = 0;
    SetConnectStatus(CS_CONNECTING);

    MyStatus result = MY_OK;
    try {
        if (m_OpenType == PT_CCID)
            result = _ConnectCcid();
        else
            result = _ConnectSerial(hint);
    } catch (const CRdPortException& e) {
        // The port's own reason (cannot be opened, access denied, busy, ...) is what the operator is shown.
        result = e.status() != MY_OK ? e.status() : MY_PORT_ERROR;
        link.LastSystemError = e.systemError();
    } catch (const CMyException& e) {
        result = e.status();
    } catch (const std::exception&) {
        result = MY_UNKNOWN_ERROR;
    }
    if (result != MY_OK) {
        // Any failure, including an unsupported model, closes the CCID side, drops the session and
        // destroys the port.
        m_pCcid->Close(true);
        m_pSession = nullptr;
        link.DestroyPort();
    }
    // Set before the status changes, so that whoever is told of the change sees why. An attempt
    // cut short by the operator (off, another port) failed for no reason worth showing.
    link.LastError = result == MY_CANCELLED ? MY_OK : result;
    // A path that already reached CS_CONNECTED is left as it is; only an unfinished attempt drops
    // to CS_DISCONNECTED.
    if (Status == CS_CONNECTING)
        SetConnectStatus(CS_DISCONNECTED);
    link.MarkRequestTime();
    // A successful connect ends the shortened converter retry.
    if (Status == CS_CONNECTED)
        m_tConverterLost = {};
    return Status == CS_CONNECTED;
}

MyStatus CConnectThread::_ConnectSerial(ReaderModel hint)
{
    CReaderLink& link = *m_pLink;
    // A KP2400 hint opens the port at kRdFastBaud, and any other hint at kRdIdentBaud.
    if (!TryOpenPort(hint == RM_KP2400 ? kRdFastBaud : kRdIdentBaud))
        return link.LastError;
    for (const std::unique_ptr<CReaderSession>& session : m_Sessions)
        session->BeforeIdentify();
    SReaderIdentity identity;
    bool identified = TrySendGetInfo(identity);
    // Q7 USB Mifare hints get one more try at kRdFastBaud, but only when the first try got no
    // answer or a bad one, not when the port failed.
    if (!identified && (hint == RM_Q7_USB_MF || hint == RM_Q7_USB_MFI) &&
        (link.LastError == MY_NO_RESPONSE || link.LastError == MY_BAD_RESPONSE)) {
        link.Port().SetConfig(kRdFastBaud, link.TwoStopBits());
        identified = TrySendGetInfo(identity);
    }
    if (!identified)
        return link.LastError;
    {
        std::lock_guard lock(m_Mutex);
        ReaderModelInfo = identity;
    }
    m_pSession = _SessionFor(identity.model);
    // An identified but unsupported model fails the connect, and TryConnect then destroys the
    // port.
    if (!m_pSession)
        return MY_MODEL_NOT_SUPPORTED;
    m_pSession->Prepare(identity.model, identity.version);
    link.LastError = MY_OK;
    link.LastSystemError = 0;
    {
        std::lock_guard lock(m_Mutex);
        // Read after Prepare, which for a KP24 session has already scanned for cards.
        m_bCardAtConnect = HasCard();
    }
    SetConnectStatus(CS_CONNECTED);
    return MY_OK;
}

MyStatus CConnectThread::_ConnectCcid()
{
    if (!TryOpenPort(0))
        return m_pLink->LastError;
    {
        // Only the maker's readers are known by model, as discovery lists them.
        const bool ours = m_LogTag.find(kReaderMakerName) != std::string::npos;
        std::lock_guard lock(m_Mutex);
        // The version is -1 because the CCID path never asks the reader.
        ReaderModelInfo = {ours ? RM_Q7_MF_CCID : RM_NONE, -1, 0, 0};
    }
    m_pSession = m_pCcid;
    m_pLink->LastError = MY_OK;
    m_pLink->LastSystemError = 0;
    {
        // PC/SC reports the cards after connecting, and they are transferred.
        std::lock_guard lock(m_Mutex);
        m_bCardAtConnect = false;
    }
    SetConnectStatus(CS_CONNECTED);
    return MY_OK;
}

CReaderSession* CConnectThread::_SessionFor(ReaderModel model) const
{
    switch (model) {
    case RM_Q7_RD_ALL:
    case RM_Q7_EHR:
    case RM_LATTICE3_RD_ALL:
    case RM_Q7_BASE:
        return m_Sessions[RP_TEXT].get();
    case RM_KP2400:
        return m_Sessions[RP_KP24].get();
    case RM_Q7_USB_MF:
    case RM_Q7_USB_MFI:
    case RM_LATTICE3_NET:
    case RM_KP_Q7MF:
    case RM_LATTICE6:
        return m_Sessions[RP_MIFARE].get();
    default:
        // Models that have no session get nullptr.
        return nullptr;
    }
}

bool CConnectThread::TryOpenPort(unsigned int baud)
{
    switch (m_OpenType) {
    case PT_COMPORT:
        return m_pLink->OpenComPort(m_LogTag, baud);
    case PT_SERVER:
        return m_pLink->OpenServerPort(m_LogTag, baud);
    case PT_CCID:
        return m_pCcid->_TryOpenCcidPort(m_LogTag);
    default:
        // Converters in client or proxy mode connect to a host themselves; this thread has
        // nothing to open for them.
        m_pLink->LastError = MY_PORT_OPEN_ERROR;
        return false;
    }
}

bool CConnectThread::TrySendGetInfo(SReaderIdentity& identity)
{
    CReaderLink& link = *m_pLink;
    const int attempts = link.RequestAttempts();
    // An attempt count of zero or less fails at once with MY_BAD_PARAMS.
    if (attempts < 1) {
        link.LastError = MY_BAD_PARAMS;
        return false;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = link.RequestTimeout();
        link.SendPort("i", 1, timeout);
        CRdPort& port = link.Port();
        EInfoAnswer answer = EInfoAnswer::Incomplete;
        const auto answered = [&] {
            answer = Rd_TakeInfo(port.InData, identity);
            // Keeps waiting while Rd_TakeInfo reports Incomplete; any other answer ends the wait.
            return answer != EInfoAnswer::Incomplete;
        };
        if (link.ReceiveUntil(timeout, answered)) {
            if (answer == EInfoAnswer::Read)
                return true;
            // An answer that ends the wait but is not Read counts as a bad response.
            link.LastError = MY_BAD_RESPONSE;
        }
        // Before the next attempt the input is cleared, and "~\r" is sent without waiting for an
        // answer.
        port.Clear();
        link.SendNoWait("~\r", 2);
    }
    return false;
}
