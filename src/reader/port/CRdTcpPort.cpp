/*
 * Talks to a reader through a network serial converter over TCP. Open resolves the name, which
 * Cancelled can abandon, and starts a non-blocking connect. If the connect does not finish at
 * once, Connecting stays set until the first writable event reaches _CheckConnecting, which checks
 * the socket error and queues the stored rate. Send escapes data into OutData, Receive filters raw
 * chunks through m_Telnet into InData, and failures surface as CRdPortException.
 */
#include "CRdTcpPort.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CRdPortException.h"
#include "HostLookup.h"
#include "Telnet.h"
#include "core/CDebugLog.h"

CRdTcpPort::~CRdTcpPort()
{
    Close();
}

void CRdTcpPort::SplitAddress(const std::string& name, std::string& host, std::string& service)
{
    // The last colon splits, so "name:4001" gives host "name" and service "4001"; with no colon
    // the whole name is the host.
    const auto colon = name.rfind(':');
    if (colon == std::string::npos) {
        host = name;
        service = kDefaultService;
    } else {
        host = name.substr(0, colon);
        service = name.substr(colon + 1);
    }
}

void CRdTcpPort::_FailOpen(int fd, MyStatus status, int systemError)
{
    // -1 means no socket exists yet; any other descriptor is closed here, so a failed Open leaves
    // nothing open.
    if (fd != -1)
        ::close(fd);
    throw CRdPortException(status, systemError);
}

void CRdTcpPort::Open()
{
    Close();
    std::string host, service;
    SplitAddress(Name, host, service);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    AddrInfoPtr list(nullptr, &::freeaddrinfo);
    const int rc = LookUpHost(host, service, hints, Cancelled, list);
    if (rc == EAI_CANCELED)
        throw CRdPortException(MY_CANCELLED);
    if (rc != 0) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("Open", __LINE__).c_str(), "getaddrinfo(%s, %s) error (code %d)",
                              host.c_str(), service.c_str(), rc);
        // Only EAI_NONAME reads as a missing port; every other lookup failure is a plain open
        // error.
        throw CRdPortException(rc == EAI_NONAME ? MY_PORT_NOT_EXISTS : MY_PORT_OPEN_ERROR);
    }
    const addrinfo* found = list.get();

    // SOCK_CLOEXEC: a program started from here (the manual viewer) must not inherit the connection.
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        const int error = errno;
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("Open", __LINE__).c_str(), "socket() error (code %d)", error);
        _FailOpen(-1, error == EACCES ? MY_PORT_ACCESS_DENIED : MY_PORT_OPEN_ERROR, error);
    }
    // Without O_NONBLOCK, connect, read and send could stop the worker; with it they return
    // EINPROGRESS or EAGAIN instead.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        _FailOpen(fd, MY_PORT_OPEN_ERROR, errno);

    // Filter state left over from an earlier connection would otherwise swallow the first bytes of
    // this one.
    m_Telnet.Reset();
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        m_fd = fd;
        Connecting = false;
        if (BaudRate != 0)
            _SendBaud(BaudRate);
        return;
    }
    const int error = errno;
    // The connect goes on in the background; the owner's poll reports the socket writable, and
    // ProcessSendEvent finishes the connect.
    if (error == EINPROGRESS) {
        m_fd = fd;
        Connecting = true;
        return;
    }
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("Open", __LINE__).c_str(), "connect() error (code %d)", error);
    _FailOpen(fd, error == EACCES || error == EPERM ? MY_PORT_ACCESS_DENIED : MY_PORT_OPEN_ERROR, error);
}

void CRdTcpPort::Close()
{
    Connecting = false;
    if (m_fd == -1)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    AddLog_Close();
}

void CRdTcpPort::SetConfig(unsigned int baud, bool twoStopBits)
{
    // A rate of 0 is stored but never sent, and a repeated rate is not resent: 9600 then 19200
    // sends one command, and 19200 again sends none. TwoStopBits is only stored.
    const bool changed = baud != 0 && baud != BaudRate;
    BaudRate = baud;
    TwoStopBits = twoStopBits;
    // While connecting, the completed connect sends the stored rate anyway.
    if (changed && m_fd != -1 && !Connecting)
        _SendBaud(baud);
}

bool CRdTcpPort::test_baud_rate(unsigned int)
{
    return true;
}

bool CRdTcpPort::Send(void const* data, unsigned long len, std::span<SSecretRange const> secrets)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    // Escaping happens before queueing, while the log below gets the caller's unescaped bytes, so
    // the secret ranges still line up with the block they were counted from.
    Telnet_AppendEscaped(bytes, len, OutData);
    // While connecting, the escaped bytes wait in OutData until ProcessSendEvent.
    if (!Connecting)
        _DoSend();
    AddLog_Send(bytes, len, secrets);
    return OutData.empty();
}

void CRdTcpPort::Clear()
{
    InData.clear();
    OutData.clear();
    AddLog_Clear();
}

unsigned long CRdTcpPort::GetInCount()
{
    return InData.size();
}

bool CRdTcpPort::Receive()
{
    bool arrived = false;
    std::size_t total = 0;
    // The budget counts raw bytes before Telnet filtering; past it, the rest waits for the next
    // readable event.
    while (total < kReadBudget) {
        const ssize_t n = ::read(m_fd, m_Chunk, sizeof(m_Chunk) - 1);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            const std::size_t before = InData.size();
            // A chunk made only of Telnet commands appends nothing and leaves arrived false.
            if (m_Telnet.Filter(m_Chunk, static_cast<std::size_t>(n), InData) > 0)
                arrived = true;
            AddLog_Receive(InData.data() + before, InData.size() - before);
            _LimitInData();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The peer closing shows up as a hang-up in the owner's poll, not here.
        if (n == 0 || errno == EAGAIN)
            return arrived;
        _ThrowConnectionLost(errno);
    }
    return arrived;
}

void CRdTcpPort::ProcessSendEvent()
{
    if (Connecting)
        _CheckConnecting();
    if (!OutData.empty())
        _DoSend();
}

bool CRdTcpPort::ProcessReceiveEvent()
{
    return Receive();
}

void CRdTcpPort::ProcessConnectionClosedEvent()
{
    // A connect refused or timed out ends here: the socket's error names why.
    int error = 0;
    // SO_ERROR holds the connect failure only while connecting; if it cannot be read, the
    // exception carries 0.
    if (Connecting) {
        socklen_t size = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = 0;
    }
    Connecting = false;
    _ThrowConnectionLost(error);
}

void CRdTcpPort::SetDtr(bool) {}

void CRdTcpPort::SetRts(bool) {}

ssize_t CRdTcpPort::_Write(unsigned char const* data, std::size_t len)
{
    // A converter that resets the connection would otherwise end the whole program with SIGPIPE.
    return ::send(m_fd, data, len, MSG_NOSIGNAL);
}

void CRdTcpPort::_CheckConnecting()
{
    Connecting = false;
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("_CheckConnecting", __LINE__).c_str(),
                              "getsockopt((m_fd, SOL_SOCKET, SO_ERROR) error %d", errno);
        _ThrowConnectionLost();
    }
    if (error != 0) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("_CheckConnecting", __LINE__).c_str(), "Connect error %d", error);
        _ThrowConnectionLost(error);
    }
    // Data that Send queued while connecting is already in OutData, so it goes out ahead of this
    // rate command.
    if (BaudRate != 0)
        _SendBaud(BaudRate);
}

void CRdTcpPort::_SendBaud(unsigned int baud)
{
    Telnet_AppendSetBaudrate(baud, OutData);
    _DoSend();
}
