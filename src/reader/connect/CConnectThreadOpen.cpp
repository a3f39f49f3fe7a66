#include "reader/connect/CConnectThread.h"

#include "reader/port/CRdComPort.h"
#include "reader/port/CRdPortException.h"
#include "reader/port/CRdTcpPort.h"
#include "reader/protocol/RdInfo.h"

namespace {
constexpr unsigned int kIdentBaud = 9600;
constexpr unsigned int kFastBaud = 115200;
constexpr long kBusyRetryMs = 1000;
constexpr long kTcpConnectMs = 30000;
constexpr unsigned char kSpeed115200 = 4;
constexpr unsigned char kSpeed230400 = 5;
constexpr unsigned int kQ7UsbMfFastVersion = 0x01080000;

// The reader's card-line layout for a Q-7 Base: an 8-byte Dallas-style number the parser reads back.
constexpr const char* kQ7bFormat = "DALLAS[%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X] 000,00000\\r\\n";
constexpr const char* kQ7bArgs = "b7 b6 b5 b4 b3 b2 b1 b0";
constexpr const char* kQ7bNoCard = "No card\\r\\n";
}

bool CConnectThread::TryConnect()
{
    ReconnectPending = false;
    if (Status == CS_CONNECTED)
        return true;
    LastRequestTime = Clock::now();
    ReaderModel hint;
    {
        std::lock_guard lock(m_Mutex);
        m_LogTag = PortName.raw();
        m_OpenType = m_PortType;
        hint = ModelHint;
    }
    SetConnectStatus(CS_CONNECTING);

    MyStatus result = MY_OK;
    try {
        if (!TryOpenPort(hint == RM_KP2400 ? kFastBaud : kIdentBaud)) {
            result = LastError;
        } else {
            ReaderModel model = RM_NONE;
            int serial = -1;
            unsigned int version = 0;
            long buildTime = 0;
            bool identified = TrySendGetInfo(model, serial, version, buildTime);
            if (!identified && (hint == RM_Q7_USB_MF || hint == RM_Q7_USB_MFI) &&
                (LastError == MY_NO_RESPONSE || LastError == MY_BAD_RESPONSE)) {
                RdPort->SetConfig(kFastBaud, TwoStopBits);
                identified = TrySendGetInfo(model, serial, version, buildTime);
            }
            if (!identified) {
                result = LastError;
            } else {
                {
                    std::lock_guard lock(m_Mutex);
                    ReaderModelInfo = {model, serial, version, buildTime};
                }
                TemicCapable = false;
                IsoAllowed = false;
                IsoActive = false;
                m_ConnectedModel = model;
                result = _PrepareReader(model, version);
                if (result == MY_OK) {
                    LastError = MY_OK;
                    SetConnectStatus(CS_CONNECTED);
                }
            }
        }
    } catch (const CRdPortException&) {
        result = MY_PORT_ERROR;
    } catch (const std::exception&) {
        result = MY_UNKNOWN_ERROR;
    }
    if (result != MY_OK)
        _DestroyPort();
    // Set before the status changes, so that whoever is told of the change sees why.
    LastError = result;
    if (Status == CS_CONNECTING)
        SetConnectStatus(CS_DISCONNECTED);
    LastRequestTime = Clock::now();
    return Status == CS_CONNECTED;
}

MyStatus CConnectThread::_PrepareReader(ReaderModel model, unsigned int version)
{
    switch (model) {
    case RM_Q7_RD_ALL:
    case RM_Q7_EHR:
        Protocol = RP_TEXT;
        RdPort->BinaryLog = false;
        TemicCapable = true;
        Ascii_ScanCard(false);
        return MY_OK;
    case RM_LATTICE3_RD_ALL:
        Protocol = RP_TEXT;
        RdPort->BinaryLog = false;
        Ascii_ScanCard(false);
        return MY_OK;
    case RM_Q7_BASE:
        Protocol = RP_TEXT;
        RdPort->BinaryLog = false;
        SetQ7bFormat(kQ7bFormat, kQ7bArgs, kQ7bNoCard, false);
        Ascii_ScanCard(false);
        return MY_OK;
    case RM_KP2400:
        Protocol = RP_KP24;
        RdPort->SetConfig(kFastBaud, RdPort->TwoStopBits);
        RdPort->BinaryLog = true;
        Kp24_ScanCards(false);
        return MY_OK;
    case RM_Q7_USB_MF:
    case RM_Q7_USB_MFI:
    case RM_LATTICE3_NET:
    case RM_KP_Q7MF:
    case RM_LATTICE6:
        _PrepareMifareReader(model, version);
        return MY_OK;
    default:
        Protocol = RP_TEXT;
        return MY_MODEL_NOT_SUPPORTED;
    }
}

void CConnectThread::_PrepareMifareReader(ReaderModel model, unsigned int version)
{
    IsoAllowed = true;
    Protocol = RP_MIFARE;
    RdPort->SetConfig(RdPort->BaudRate, RdPort->TwoStopBits);
    RdPort->BinaryLog = true;

    unsigned char speed = kMifKeepSpeed;
    const unsigned int major = version >> 24;
    const unsigned int minor = (version >> 16) & 0xFF;
    if (model == RM_Q7_USB_MFI || model == RM_LATTICE6) {
        speed = kSpeed115200;
    } else if (model == RM_Q7_USB_MF) {
        if (version == kQ7UsbMfFastVersion)
            speed = kSpeed115200;
    } else if (model == RM_LATTICE3_NET && (major >= 3 || (major == 2 && minor >= 10))) {
        speed = RdPort->test_baud_rate(230400) ? kSpeed230400 : kSpeed115200;
        // The probe leaves the line at the tried rate; the reader still listens at the old one
        // until it has the speed command.
        RdPort->SetConfig(RdPort->BaudRate, RdPort->TwoStopBits);
    }
    Mif_SetAsciiMode(0x01, speed);
    if (speed != kMifKeepSpeed)
        RdPort->SetConfig(kMifSpeeds[speed], RdPort->TwoStopBits);
    Mif_ScanCards(false, true);
}

bool CConnectThread::TryOpenPort(unsigned int baud)
{
    switch (m_OpenType) {
    case PT_COMPORT:
        return _TryOpenComPort(baud);
    case PT_SERVER:
        return _TryOpenServerPort(baud);
    default:
        // Converters in client or proxy mode connect to a host themselves; this thread has
        // nothing to open for them, and PC/SC readers are not served here.
        LastError = MY_PORT_OPEN_ERROR;
        return false;
    }
}

bool CConnectThread::_TryOpenComPort(unsigned int baud)
{
    const int attempts = RequestAttempts;
    if (attempts < 1) {
        LastError = MY_BAD_PARAMS;
        return false;
    }
    if (!RdPort) {
        auto port = std::make_unique<CRdComPort>();
        port->BaudRate = baud;
        port->TwoStopBits = TwoStopBits;
        port->Name = m_LogTag;
        RdPort = std::move(port);
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            RdPort->Open();
            RdPort->SetConfig(baud, TwoStopBits);
            PollFds[1] = {RdPort->m_fd, POLLIN | POLLHUP | POLLRDHUP, 0};
            PollCount = 2;
            _UpdatePollOut();
            return true;
        } catch (const CRdPortException& e) {
            if (e.status() != MY_PORT_BUSY)
                throw;
            LastError = MY_PORT_BUSY;
        }
        if (attempt + 1 == attempts)
            break;
        const Clock::time_point start = Clock::now();
        for (;;) {
            if (!Running) {
                LastError = MY_CANCELLED;
                return false;
            }
            const int left = _PollRemaining(start, kBusyRetryMs);
            if (left <= 0)
                break;
            _PollAndProcess(left);
        }
    }
    return false;
}

bool CConnectThread::_TryOpenServerPort(unsigned int baud)
{
    if (!RdPort) {
        auto port = std::make_unique<CRdTcpPort>();
        port->BaudRate = baud;
        port->TwoStopBits = TwoStopBits;
        port->Name = m_LogTag;
        RdPort = std::move(port);
    }
    RdPort->Open();
    PollFds[1] = {RdPort->m_fd, POLLIN | POLLHUP | POLLRDHUP, 0};
    PollCount = 2;
    _UpdatePollOut();
    const Clock::time_point start = Clock::now();
    try {
        while (Running && RdPort->Connecting) {
            const int left = _PollRemaining(start, kTcpConnectMs);
            if (left <= 0)
                break;
            _PollAndProcess(left);
        }
    } catch (const CMyException&) {
        // A refused or reset connect surfaces on the first writable event; it is a lost
        // connection like the time-out below, not an unknown failure.
    }
    if (RdPort && !RdPort->Connecting && RdPort->m_fd >= 0)
        return true;
    _DestroyPort();
    LastError = MY_CONNECTION_LOST;
    return false;
}

bool CConnectThread::TrySendGetInfo(ReaderModel& model, int& serial, unsigned int& version, long& buildTime)
{
    const int attempts = RequestAttempts;
    if (attempts < 1) {
        LastError = MY_BAD_PARAMS;
        return false;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = RequestTimeout;
        SendPort("i", 1, timeout);
        if (_ReceiveUntil(timeout, [&] { return !RdPort->InData.empty() && Rd_CheckGetInfoResp(RdPort->InData); })) {
            const std::string text(RdPort->InData.begin(), RdPort->InData.end());
            RdPort->InData.clear();
            if (Rd_ParseInfo(text.c_str(), model, serial, version, buildTime))
                return true;
            LastError = MY_BAD_RESPONSE;
        }
        RdPort->Clear();
        RdPort->Send("~\r", 2);
        _UpdatePollOut();
    }
    return false;
}
