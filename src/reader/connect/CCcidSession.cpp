/*
 * Runs a PC/SC reader for the connection thread without polling. _TryOpenCcidPort records the
 * reader name, takes a context and registers OnCcidNotify with the monitor. OnCcidNotify runs on
 * the monitor's thread and only ORs event bits into CcidEvents under m_Mutex, then wakes the link.
 * DoWork on the worker thread takes and clears those bits: a lost reader becomes a thrown port
 * exception, and a card change closes the old card handle and, if a card is present, connects the
 * new one, classifies it by ATR, reads its UID and optionally its memory, and hands it to the
 * sink. Close undoes the open in reverse order.
 */
#include "reader/connect/CCcidSession.h"

#include <cstring>

#include "core/CDebugLog.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"
#include "reader/pcsc/CATRParser.h"
#include "reader/port/CRdPortException.h"

CCcidSession::~CCcidSession()
{
    // The registered callback captures this, so the monitor registration must be removed here
    // before the object goes.
    Close(true);
}

bool CCcidSession::_TryOpenCcidPort(const std::string& name)
{
    {
        // The monitor thread compares m_sReaderName in OnCcidNotify, so it is written under the
        // lock; clearing CcidEvents drops bits left over from an earlier reader.
        std::lock_guard lock(m_Mutex);
        m_sReaderName = name;
        CcidEvents = 0;
    }
    // The context is taken once and kept across attempts until Close; a failure leaves LastError
    // at MY_SMART_CARD_ERROR through CheckScStatus.
    if (ScContext == 0) {
        SCARDCONTEXT context = 0;
        if (!CheckScStatus(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context)))
            return false;
        ScContext.Attach(context);
    }
    // A reader that is not there must not pass for a connected one: nothing would ever tell
    // the operator otherwise, since the monitor reports only readers that come and go.
    if (!_ReaderAttached(name)) {
        m_Link.LastError = MY_PORT_NOT_EXISTS;
        return false;
    }
    // Registers only once (-1 means unregistered); with no monitor nothing is registered and cards
    // are never reported.
    if (CcidCallbackId == -1 && m_pMonitor)
        CcidCallbackId = m_pMonitor->AddCallback(
            [this](CCcidConnection* connection, CCcidConnection::MsgKind kind, const char* reader) {
                OnCcidNotify(connection, kind, reader);
            });
    return true;
}

bool CCcidSession::_ReaderAttached(const std::string& name)
{
    // A zero timeout with an UNAWARE current state makes the call return at once with the reader's
    // present state.
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rc = SCardGetStatusChange(ScContext, 0, &state, 1);
    if (rc == SCARD_E_UNKNOWN_READER)
        return false;
    // Any other error goes through CheckScStatus, which returns false for every non-success code
    // and sets MY_SMART_CARD_ERROR.
    if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT)
        return CheckScStatus(rc);
    return !(state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE));
}

void CCcidSession::Close(bool)
{
    // The card handle is released before the context it belongs to is closed.
    if (ScCard != 0) {
        SCardDisconnect(ScCard, SCARD_RESET_CARD);
        ScCard = 0;
    }
    // After RemoveCallback returns the monitor is not inside the callback, and never calls it again.
    if (CcidCallbackId != -1 && m_pMonitor)
        m_pMonitor->RemoveCallback(CcidCallbackId);
    // Events are cleared last, so a notification that arrived before RemoveCallback is not acted
    // on after a later open.
    CcidCallbackId = -1;
    ScContext.Close();
    std::lock_guard lock(m_Mutex);
    CcidEvents = 0;
}

void CCcidSession::OnCcidNotify(CCcidConnection*, CCcidConnection::MsgKind kind, const char* readerName)
{
    {
        std::lock_guard lock(m_Mutex);
        // ReadersChanged is kept for any reader; every other kind counts only when it names our
        // reader, and a null name is ignored.
        if (kind == CCcidConnection::ReadersChanged) {
            CcidEvents |= kReadersChanged;
        } else if (readerName == nullptr || m_sReaderName != readerName) {
            return;
        }
        switch (kind) {
        case CCcidConnection::ReaderAdded:
            CcidEvents |= kReaderChanged | kReaderPresent;
            break;
        case CCcidConnection::ReaderRemoved:
            // Removal clears Present but sets Changed: Added then Removed before the worker runs
            // leaves only kReaderChanged, which ProcessCcidEvents reads as the reader gone.
            CcidEvents = (CcidEvents & ~kReaderPresent) | kReaderChanged;
            break;
        case CCcidConnection::CardInserted:
            CcidEvents |= kCardChanged | kCardPresent;
            break;
        case CCcidConnection::CardRemoved:
            // Inserted then Removed within one pass leaves only kCardChanged: the card is closed
            // and not reopened; Removed then Inserted leaves both bits, so it is closed and
            // reopened.
            CcidEvents = (CcidEvents & ~kCardPresent) | kCardChanged;
            break;
        case CCcidConnection::ReadersChanged:
            break;
        }
    }
    // Woken outside m_Mutex, after the bits are in place for the worker to take.
    m_Link.Wake();
}

void CCcidSession::DoWork()
{
    ProcessCcidEvents();
}

void CCcidSession::ProcessCcidEvents()
{
    unsigned int events;
    {
        std::lock_guard lock(m_Mutex);
        // Taken and cleared in one locked step, so a notification that arrives while these bits
        // are processed waits for the next pass.
        events = CcidEvents;
        CcidEvents = 0;
    }
    if (events == 0)
        return;
    // The reader went away: for the connection that is a lost port, closed like any other; the
    // thread tries again every few seconds and connects when the reader is back.
    if ((events & kReaderChanged) && !(events & kReaderPresent))
        throw CRdPortException(MY_PORT_NOT_EXISTS);
    if (events & kReadersChanged) {
        std::string reader;
        {
            std::lock_guard lock(m_Mutex);
            reader = m_sReaderName;
        }
        if (!_ReaderAttached(reader))
            throw CRdPortException(MY_PORT_NOT_EXISTS);
    }
    // The old handle is always released first, which also tells the sink the card is gone, before
    // a present card is connected.
    if (events & kCardChanged) {
        _Ccid_CloseCard();
        if (events & kCardPresent)
            _Ccid_OpenCard();
    }
}

bool CCcidSession::_Ccid_OpenCard()
{
    std::string reader;
    {
        std::lock_guard lock(m_Mutex);
        reader = m_sReaderName;
    }
    // A handle still held is reused; after _Ccid_CloseCard it is zero and a new connection is
    // made.
    if (ScCard == 0) {
        DWORD protocol = 0;
        SCARDHANDLE card = 0;
        if (!CheckScStatus(SCardConnect(ScContext, reader.c_str(), SCARD_SHARE_SHARED,
                                        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol)))
            return false;
        ScCard = card;
        // Only T0 selects the T0 header; every other negotiated protocol uses T1.
        ScPci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    }
    char name[200];
    DWORD nameLen = sizeof(name);
    DWORD state = 0;
    DWORD protocol = 0;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLen = sizeof(atr);
    // SCardStatus is called for the ATR; the returned reader name and state are not used.
    if (!CheckScStatus(SCardStatus(ScCard, name, &nameLen, &state, &protocol, atr, &atrLen)))
        return false;
    CATRParser parser;
    // An ATR the parser refuses ends the attempt with no card reported to the sink.
    if (!parser.Load(atr, atrLen))
        return false;
    CardInfo info;
    info.type = parser.GetKeyType(&info.plusSL, &info.plusType, &info.memorySize);
    if (!Ccid_GetUID(&info.uid))
        return false;

    // Settings are fetched for each card, so a change takes effect on the next card read.
    const SCardReadSettings rs = m_Sink.ReadSettings();
    // Classic-like covers the range from Mini to Classic 4K, and Plus through SmartMX 4K when the
    // card runs at security level 1; both rely on the order of CardType values.
    const bool classicLike = (info.type >= CT_MF_MINI && info.type <= CT_MF_CLASSIC_4K) ||
                             (info.type >= CT_MF_PLUS && info.type <= CT_SMART_MX_4K && info.plusSL == MP_SL1);
    // A failed memory read only sets info.dataStatus; the card is still reported below.
    if (info.type == CT_MF_ULTRALIGHT && rs.mfulEnabled)
        _Ccid_ReadULData(info, rs.mfulPage, rs.mfulCount);
    else if (classicLike && rs.mfcEnabled)
        _Ccid_ReadClassicData(info, rs.mfcSector, rs.mfcBlock, rs.mfcKeyB, rs.mfcByMask, rs.mfcKey);
    m_Sink.SetCardInfo(info);
    return true;
}

void CCcidSession::_Ccid_CloseCard()
{
    // With no handle there is nothing to close and the sink is not told.
    if (ScCard == 0)
        return;
    SCardDisconnect(ScCard, SCARD_RESET_CARD);
    ScCard = 0;
    m_Sink.SetNoCard();
}

bool CCcidSession::CheckScStatus(LONG rc)
{
    if (rc == SCARD_S_SUCCESS)
        return true;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("CConnectThread", "CConnectThread", "CheckScStatus", __LINE__).c_str(),
                          "Scard error 0x%.8X", static_cast<unsigned int>(rc));
    m_Link.LastError = MY_SMART_CARD_ERROR;
    return false;
}

bool CCcidSession::CheckScResponse(const uint8_t* response, unsigned long length)
{
    // Fewer than two bytes cannot hold a status word.
    if (length < 2) {
        m_Link.LastError = MY_BAD_RESPONSE;
        return false;
    }
    const uint8_t sw1 = response[length - 2];
    const uint8_t sw2 = response[length - 1];
    if (sw1 == 0x90 && sw2 == 0x00)
        return true;
    // The logged value puts SW2 in the high byte: status 6A 82 is logged as 0x826A.
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR,
                          MakeLogTag("CConnectThread", "CConnectThread", "CheckScResponse", __LINE__).c_str(),
                          "Scard response error 0x%.4X", static_cast<unsigned int>(sw1 + 256 * sw2));
    // Ccid_Auth turns this status into MY_CARD_AUTH_ERROR when an authentication is refused.
    m_Link.LastError = MY_UNKNOWN_ERROR;
    return false;
}
