/*
 * Runs every port wait of the worker thread through one poll set: slot 0 holds the wake-up event,
 * slot 1 the open port's descriptor once _AttachPort adds it. Each wait works out what is left of
 * its budget with _PollRemaining and hands that to _PollAndProcess, which polls and lets the port
 * handle write, read and hang-up events. POLLOUT is asked for only while output is queued or a
 * connect is pending. SendPort stamps the request time that ReceiveUntil and ExchangeFrame measure
 * their time-outs from. Waits call CheckRunning, so clearing the running flag or calling Interrupt
 * ends them with MY_CANCELLED.
 */
#include "reader/connect/CReaderLink.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "core/Events.h"
#include "reader/port/CRdComPort.h"
#include "reader/port/CRdPortException.h"
#include "reader/port/CRdTcpPort.h"

namespace {
// Pause between two tries of a busy serial port.
constexpr long kBusyRetryMs = 1000;
constexpr long kTcpConnectMs = 30000;
}

CReaderLink::CReaderLink(std::atomic<bool> const& running) : m_Running(running) {}

CReaderLink::~CReaderLink() = default;

void CReaderLink::SetOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts)
{
    m_TwoStopBits = twoStopBits;
    m_RequestTimeout = requestTimeoutMs;
    m_RequestAttempts = requestAttempts;
}

void CReaderLink::SetWakeEvent(int fd)
{
    // Until this is set the wake slot holds -1, which poll ignores, and Interrupt skips Wake.
    m_PollFds[0] = {fd, POLLIN, 0};
}

void CReaderLink::Wake() const
{
    setEvent(m_PollFds[0].fd);
}

void CReaderLink::Interrupt()
{
    // Set before the wake-up so the worker, once woken, finds the flag in CheckRunning.
    m_fInterrupted = true;
    if (m_PollFds[0].fd >= 0)
        Wake();
}

bool CReaderLink::OpenComPort(std::string const& name, unsigned int baud)
{
    // Read once so a concurrent SetOptions cannot change the count in the middle of the loop.
    const int attempts = m_RequestAttempts;
    if (attempts < 1) {
        LastError = MY_BAD_PARAMS;
        return false;
    }
    // An existing port object is reopened as it stands: `name` only goes into a new one, while
    // `baud` still reaches SetConfig below.
    if (!m_pPort) {
        auto port = std::make_unique<CRdComPort>();
        port->BaudRate = baud;
        port->TwoStopBits = m_TwoStopBits;
        port->Name = name;
        m_pPort = std::move(port);
    }
    // With two attempts, a busy first try waits about a second, and a busy second one leaves the
    // loop at once and returns false with LastError MY_PORT_BUSY.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            m_pPort->Open();
            m_pPort->SetConfig(baud, m_TwoStopBits);
            _AttachPort();
            // A busy attempt before this one is no reason for what follows.
            LastSystemError = 0;
            return true;
        } catch (const CRdPortException& e) {
            if (e.status() != MY_PORT_BUSY)
                throw;
            LastError = MY_PORT_BUSY;
            LastSystemError = e.systemError();
        }
        if (attempt + 1 == attempts)
            break;
        // This pause checks only the running flag, not Interrupt; wake-ups are consumed by
        // _PollAndProcess but do not end it.
        const Clock::time_point start = Clock::now();
        for (;;) {
            if (!m_Running) {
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

bool CReaderLink::OpenServerPort(std::string const& name, unsigned int baud)
{
    if (!m_pPort) {
        auto port = std::make_unique<CRdTcpPort>();
        port->BaudRate = baud;
        port->TwoStopBits = m_TwoStopBits;
        port->Name = name;
        // A name lookup that waits on a silent DNS server ends with a stop or an interrupt.
        port->Cancelled = [this] { return !m_Running || m_fInterrupted; };
        m_pPort = std::move(port);
    }
    // Open is outside the try below, so its exceptions reach the caller with the port object kept.
    m_pPort->Open();
    _AttachPort();
    const Clock::time_point start = Clock::now();
    bool failed = false;
    bool timedOut = false;
    try {
        // _AttachPort asked for POLLOUT while Connecting is set, so the end of the connect arrives
        // as a writable event.
        while (m_pPort->Connecting) {
            CheckRunning();
            const int left = _PollRemaining(start, kTcpConnectMs);
            if (left <= 0) {
                timedOut = true;
                break;
            }
            _PollAndProcess(left);
        }
    } catch (const CMyException& e) {
        // A connect cut short by a stop or an interrupt is no failure to show.
        if (e.status() == MY_CANCELLED) {
            // The port goes before the rethrow so the poll set no longer watches its descriptor.
            DestroyPort();
            throw;
        }
        // A refused or reset connect surfaces on the first writable event; it is a lost
        // connection like the time-out below, not an unknown failure. The socket is no longer
        // connecting then, but it is not connected either.
        failed = true;
        if (const auto* port = dynamic_cast<const CRdPortException*>(&e))
            LastSystemError = port->systemError();
    }
    // Success needs no exception, a finished connect and an open descriptor.
    if (!failed && m_pPort && !m_pPort->Connecting && m_pPort->m_fd >= 0)
        return true;
    if (timedOut)
        LastSystemError = ETIMEDOUT;
    DestroyPort();
    LastError = MY_CONNECTION_LOST;
    return false;
}

CRdPort& CReaderLink::Port()
{
    if (!m_pPort)
        throw CRdPortException(MY_PORT_ERROR);
    return *m_pPort;
}

void CReaderLink::DestroyPort()
{
    m_pPort.reset();
    // Back to polling the wake-up event alone.
    m_nPollCount = 1;
    m_PollFds[1] = {-1, 0, 0};
}

void CReaderLink::_AttachPort()
{
    m_PollFds[1] = {m_pPort->m_fd, POLLIN | POLLHUP | POLLRDHUP, 0};
    m_nPollCount = 2;
    _UpdatePollOut();
}

void CReaderLink::SendPort(void const* data, unsigned long len, unsigned int timeoutMs,
                           std::span<SSecretRange const> secrets)
{
    Port().Send(data, len, secrets);
    // The time is taken after queueing, and ReceiveUntil counts from it too, so one timeout covers
    // both the write and the answer: 5000 ms with a 1200 ms write leave 3800 ms for the reply.
    m_tLastRequest = Clock::now();
    _UpdatePollOut();
    _WaitSendQueue(timeoutMs);
}

void CReaderLink::SendNoWait(void const* data, unsigned long len)
{
    Port().Send(data, len);
    _UpdatePollOut();
}

bool CReaderLink::SendQuietly(std::span<unsigned char const> data)
{
    try {
        if (!m_pPort)
            return false;
        // Nothing is left queued, so there is nothing to wait for.
        if (m_pPort->Send(data.data(), data.size()))
            return true;
        _UpdatePollOut();
        const Clock::time_point start = Clock::now();
        const unsigned int timeout = m_RequestTimeout;
        // Stops if the port object disappears while events are processed; the result is then
        // false.
        while (m_pPort && !m_pPort->OutData.empty()) {
            const int left = _PollRemaining(start, timeout);
            if (left <= 0)
                return false;
            _PollAndProcess(left);
        }
        return m_pPort != nullptr;
    } catch (const std::exception&) {
        // The port is closed next in any case.
        return false;
    }
}

void CReaderLink::_WaitSendQueue(unsigned int timeoutMs)
{
    for (;;) {
        CheckRunning();
        if (m_pPort->OutData.empty())
            return;
        // Counted from the request time, not from entry into this wait.
        const int left = _PollRemaining(m_tLastRequest, timeoutMs);
        if (left <= 0)
            ThrowMyException(MY_NO_RESPONSE);
        _PollAndProcess(left);
    }
}

bool CReaderLink::ReceiveUntil(unsigned int timeoutMs, std::function<bool()> const& arrived)
{
    for (;;) {
        CheckRunning();
        Port().Receive();
        if (arrived())
            return true;
        const int left = _PollRemaining(m_tLastRequest, timeoutMs);
        if (left <= 0) {
            LastError = MY_NO_RESPONSE;
            return false;
        }
        _PollAndProcess(left);
    }
}

void CReaderLink::ExchangeFrame(SFrameExchange const& x)
{
    // Preset so that zero attempts, which skip the loop, still throw MY_NO_RESPONSE and count as a
    // failure.
    LastError = MY_NO_RESPONSE;
    const int attempts = m_RequestAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Read on each attempt, so a new timeout from SetOptions applies from the next try.
        const unsigned int timeout = m_RequestTimeout;
        SendPort(x.request.data(), x.request.size(), timeout, x.secrets);
        std::size_t frameLen = 0;
        CRdPort& port = Port();
        if (!ReceiveUntil(timeout, [&] { return x.find(port.InData, &frameLen); })) {
            // A late, partial answer must not run into the next attempt's.
            port.Clear();
            continue;
        }
        // Only the frame itself is decoded: bytes that trail it in the same read must not
        // turn a good answer into a bad one.
        if (x.decode(port.InData.data(), frameLen)) {
            port.InData.clear();
            ++m_nGoodExchanges;
            return;
        }
        port.Clear();
        // A later attempt that times out overwrites this with MY_NO_RESPONSE: the last failure is
        // the one thrown.
        LastError = MY_BAD_RESPONSE;
    }
    if (m_pPort)
        m_pPort->InData.clear();
    ++m_nFailedExchanges;
    ThrowMyException(LastError);
}

void CReaderLink::SleepMs(unsigned int ms)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int left = _PollRemaining(start, ms);
        if (left <= 0)
            return;
        // Only the wake-up event is polled; port events wait for the main loop.
        pollfd wake = {m_PollFds[0].fd, POLLIN, 0};
        const int n = ::poll(&wake, 1, left);
        CheckRunning();
        // The event is not reset here, so polling again would return at once; the rest of the time
        // is slept plainly.
        if (n > 0) {
            // Another wake-up reason; the main loop sees its flag on its next pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(_PollRemaining(start, ms)));
            return;
        }
    }
}

void CReaderLink::CheckRunning() const
{
    if (!m_Running)
        ThrowMyException(MY_CANCELLED);
    if (m_fInterrupted) {
        // A stop is checked first and does not mark the exchange as cut; only an interrupt does,
        // for TakeInterrupt to report.
        m_fCut = true;
        ThrowMyException(MY_CANCELLED);
    }
}

void CReaderLink::WaitForEvents()
{
    _PollAndProcess(m_nPollTimeout);
}

void CReaderLink::LowerPollTimeout(long ms)
{
    ms = std::clamp(ms, 0L, static_cast<long>(std::numeric_limits<int>::max()));
    // -1 means poll without limit, so any value lowers it; otherwise only a smaller one does, and
    // the earliest due action of a pass wins.
    if (m_nPollTimeout < 0 || ms < m_nPollTimeout)
        m_nPollTimeout = static_cast<int>(ms);
}

long CReaderLink::ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

int CReaderLink::_PollRemaining(Clock::time_point since, unsigned int timeoutMs) const
{
    // poll() takes an int; a stored timeout of 2^31 ms or more is "as long as poll can wait",
    // not a negative number.
    const long left = static_cast<long>(timeoutMs) - ElapsedMs(since);
    // A 5000 ms timeout after 5200 ms gives 0, never a negative wait.
    return static_cast<int>(std::clamp(left, 0L, static_cast<long>(std::numeric_limits<int>::max())));
}

void CReaderLink::_PollAndProcess(int timeoutMs)
{
    // Clears what the previous pass reported, so a poll that reports nothing leaves no stale
    // events.
    m_PollFds[0].revents = 0;
    m_PollFds[1].revents = 0;
    if (::poll(m_PollFds, m_nPollCount, timeoutMs) > 0)
        _ProcessEvents();
}

void CReaderLink::_ProcessEvents()
{
    if (m_PollFds[0].revents & POLLIN) {
        resetEvent(m_PollFds[0].fd);
        // The main loop's next WaitForEvents then does not block, until ResetPollTimeout.
        m_nPollTimeout = 0;
    }
    if (!m_pPort || m_nPollCount < 2)
        return;
    const short events = m_PollFds[1].revents;
    m_PollFds[1].revents = 0;
    // Writing comes first, then reading, then the hang-up, so bytes that arrive with a close are
    // read before the close is handled.
    if (events & POLLOUT) {
        m_pPort->ProcessSendEvent();
        _UpdatePollOut();
    }
    if (events & POLLIN)
        m_pPort->ProcessReceiveEvent();
    if (events & (POLLHUP | POLLRDHUP | POLLERR))
        m_pPort->ProcessConnectionClosedEvent();
}

void CReaderLink::_UpdatePollOut()
{
    if (!m_pPort || m_nPollCount < 2)
        return;
    // A pending connect reports its end as writable, so POLLOUT stays on while connecting even
    // with nothing to send.
    if (!m_pPort->OutData.empty() || m_pPort->Connecting)
        m_PollFds[1].events |= POLLOUT;
    else
        m_PollFds[1].events &= ~POLLOUT;
}
