#include "CRdComPort.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "CRdPortException.h"
#include "Termios2.h"
#include "core/CDebugLog.h"

namespace {

MyStatus _OpenErrorStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return MY_PORT_ACCESS_DENIED;
    case EBUSY:
        return MY_PORT_BUSY;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MY_PORT_NOT_EXISTS;
    default:
        return MY_PORT_OPEN_ERROR;
    }
}

// A line that stops answering ioctls with EIO (or ENODEV, ENXIO) is an unplugged adapter, as
// Receive sees it; any other refusal is the port's own error.
MyStatus _LineErrorStatus(int error)
{
    switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
        return MY_CONNECTION_LOST;
    default:
        return MY_PORT_ERROR;
    }
}

} // namespace

CRdComPort::~CRdComPort()
{
    Close();
}

void CRdComPort::Open()
{
    Close();
    // O_CLOEXEC: a program started from here (the manual viewer) must not keep the line claimed.
    const int fd = ::open(Name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("Open", __LINE__).c_str(), "Error opening COM port: %s",
                              std::strerror(error));
        throw CRdPortException(_OpenErrorStatus(error), error);
    }
    m_fd = fd;
    if (::ioctl(m_fd, TIOCEXCL) < 0) {
        const int error = errno;
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag("Open", __LINE__).c_str(),
                              "Error enabling exclusive mode (code: %d)", error);
        std::fprintf(stderr, "ioctl: TIOCEXCL - %s\n", std::strerror(error));
        ::close(m_fd);
        m_fd = -1;
        throw CRdPortException(error == EBUSY ? MY_PORT_BUSY : MY_PORT_OPEN_ERROR, error);
    }
    // A line that cannot be made raw would garble every frame: it did not open.
    if (const int error = _ApplyConfig("Open", __LINE__)) {
        _ReleaseExclusive();
        ::close(m_fd);
        m_fd = -1;
        throw CRdPortException(MY_PORT_OPEN_ERROR, error);
    }
    AddLog_Open();
}

void CRdComPort::_ReleaseExclusive()
{
    // A pseudo-terminal keeps the exclusive mode after this descriptor closes, for as long as its
    // master lives: whoever opens the line next would be refused with "busy".
    ::ioctl(m_fd, TIOCNXCL);
}

void CRdComPort::Close()
{
    if (m_fd == -1)
        return;
    _ReleaseExclusive();
    ::close(m_fd);
    m_fd = -1;
    AddLog_Close();
}

void CRdComPort::SetConfig(unsigned int baud, bool twoStopBits)
{
    BaudRate = baud;
    TwoStopBits = twoStopBits;
    if (m_fd == -1)
        return;
    if (const int error = _ApplyConfig("SetConfig", __LINE__))
        throw CRdPortException(_LineErrorStatus(error));
}

int CRdComPort::_ApplyConfig(char const* function, int line)
{
    const int error = Termios2SetRaw(m_fd, BaudRate, TwoStopBits);
    if (error != 0 && g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag(function, line).c_str(),
                          "Error configuring COM port (%u baud): %s", BaudRate, std::strerror(error));
    return error;
}

bool CRdComPort::test_baud_rate(unsigned int baud)
{
    return m_fd != -1 && Termios2SetSpeed(m_fd, baud);
}

bool CRdComPort::Send(void const* data, unsigned long len, std::span<SSecretRange const> secrets)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    OutData.insert(OutData.end(), bytes, bytes + len);
    _DoSend();
    AddLog_Send(bytes, len, secrets);
    return OutData.empty();
}

void CRdComPort::Clear()
{
    if (m_fd != -1) {
        std::size_t total = 0;
        ssize_t n;
        while (total < kReadBudget && (n = ::read(m_fd, m_Chunk, sizeof(m_Chunk))) > 0)
            total += static_cast<std::size_t>(n);
    }
    InData.clear();
    OutData.clear();
    AddLog_Clear();
}

unsigned long CRdComPort::GetInCount()
{
    int count = 0;
    if (m_fd == -1 || ::ioctl(m_fd, FIONREAD, &count) < 0 || count < 0)
        return 0;
    return static_cast<unsigned long>(count);
}

bool CRdComPort::Receive()
{
    bool arrived = false;
    std::size_t total = 0;
    while (total < kReadBudget) {
        const ssize_t n = ::read(m_fd, m_Chunk, sizeof(m_Chunk));
        if (n > 0) {
            InData.insert(InData.end(), m_Chunk, m_Chunk + n);
            AddLog_Receive(m_Chunk, static_cast<unsigned long>(n));
            _LimitInData();
            arrived = true;
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            // End of file is also what an unplugged adapter looks like; only a settings read tells.
            if (!Termios2IsAlive(m_fd))
                _ThrowConnectionLost();
            return arrived;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return arrived;
        _ThrowConnectionLost();
    }
    return arrived;
}

void CRdComPort::ProcessSendEvent()
{
    _DoSend();
}

bool CRdComPort::ProcessReceiveEvent()
{
    return Receive();
}

void CRdComPort::ProcessConnectionClosedEvent()
{
    _ThrowConnectionLost();
}

void CRdComPort::SetDtr(bool on)
{
    _SetModemLine(TIOCM_DTR, on);
}

void CRdComPort::SetRts(bool on)
{
    _SetModemLine(TIOCM_RTS, on);
}

void CRdComPort::_SetModemLine(int line, bool on)
{
    int bits = 0;
    const char* step = "TIOCMGET";
    if (::ioctl(m_fd, TIOCMGET, &bits) == 0) {
        bits = on ? (bits | line) : (bits & ~line);
        step = "TIOCMSET";
        if (::ioctl(m_fd, TIOCMSET, &bits) == 0)
            return;
    }
    // Lines without modem control (a pseudo-terminal, some adapters) say ENOTTY here.
    const int error = errno;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag(line == TIOCM_DTR ? "SetDtr" : "SetRts", __LINE__).c_str(),
                          "Error setting %s %s (%s): %s", line == TIOCM_DTR ? "DTR" : "RTS", on ? "on" : "off", step,
                          std::strerror(error));
    throw CRdPortException(_LineErrorStatus(error));
}
