#include "CRdPort.h"

#include <cerrno>
#include <unistd.h>

#include "CRdPortException.h"
#include "core/CDebugLog.h"

void CRdPort::_DoSend()
{
    while (!OutData.empty()) {
        const ssize_t n = _Write(OutData.data(), OutData.size());
        if (n > 0) {
            OutData.erase(OutData.begin(), OutData.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A driver that takes nothing without an error is full: the next POLLOUT resumes.
        if (n == 0 || errno == EAGAIN)
            return;
        _ThrowConnectionLost(errno);
    }
}

void CRdPort::_LimitInData()
{
    if (InData.size() <= kMaxInData)
        return;
    // Down to half at once, so that a flood costs one move per half buffer, not one per read.
    InData.erase(InData.begin(), InData.end() - static_cast<std::ptrdiff_t>(kMaxInData / 2));
    // One line now and then tells what happens; one per read would flood the log in turn.
    const auto now = std::chrono::steady_clock::now();
    if (m_tOverflowLogged != std::chrono::steady_clock::time_point{} && now - m_tOverflowLogged < kOverflowLogPeriod)
        return;
    m_tOverflowLogged = now;
    if (g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, Name.c_str(), "More than %zu bytes received and not taken: oldest dropped",
                          kMaxInData);
}

ssize_t CRdPort::_Write(unsigned char const* data, std::size_t len)
{
    return ::write(m_fd, data, len);
}

void CRdPort::_ThrowConnectionLost(int systemError)
{
    throw CRdPortException(MY_CONNECTION_LOST, systemError);
}

std::string CRdPort::_ErrorTag(char const* function, int line) const
{
    return MakeLogTag(Name.c_str(), "CRdPort", function, line);
}

void CRdPort::AddLog_Open() const
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsg(LOG_DEBUG, Name.c_str(), "Port is open");
}

void CRdPort::AddLog_Close() const
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsg(LOG_DEBUG, Name.c_str(), "Port is closed");
}

void CRdPort::AddLog_Send(unsigned char const* data, unsigned long len, std::span<SSecretRange const> secrets) const
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsgFmt(LOG_DEBUG, Name.c_str(), "<< (%d) %s", static_cast<int>(len),
                          EncodeTraffic(data, len, BinaryLog, secrets).c_str());
}

void CRdPort::AddLog_Receive(unsigned char const* data, unsigned long len) const
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsgFmt(LOG_DEBUG, Name.c_str(), ">> (%d) %s", static_cast<int>(len),
                          CDebugLog::EncodeLogData(data, len, BinaryLog));
}

void CRdPort::AddLog_Clear() const
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsg(LOG_DEBUG, Name.c_str(), "Port cleared");
}
