/*
 * Identifies readers behind serial ports and converter TCP lines, one queued PollPort per port.
 * StartPollPort queues an entry, and each PortPolling call advances it by its Status: MY_NO_DATA
 * runs _PollStep (open, send "i", read the info answer), retryable failures go to _PollRetry, and
 * anything else ends in StopPollPort. Epoll events reach the port through _ProcessPollPortEvents,
 * which records a failure for the next step. StopPollPort lists the result in m_Readers through
 * _AddSReader under m_Mutex and erases the entry; ProcessIdentTimer starts busy or lost readers
 * again after repollDelay. _ServerBound caps converter lines and identifications.
 */
#include "reader/search/CSearchThread.h"

#include <new>
#include <string>

#include <sys/epoll.h>

#include "core/CDebugLog.h"
#include "reader/port/CRdComPort.h"
#include "reader/port/CRdPortException.h"
#include "reader/port/CRdTcpPort.h"
#include "reader/protocol/RdInfo.h"

namespace {
// Edge-triggered: readiness is reported when it changes, not while it lasts; hangups of either
// side are reported too, so the port can fail the attempt.
constexpr uint32_t kPortEvents = EPOLLIN | EPOLLOUT | EPOLLHUP | EPOLLRDHUP | EPOLLET;

/// Failures after which a port is worth a second attempt.
bool _Retryable(MyStatus status)
{
    // Retryable statuses go to _PollRetry until identAttempts is used up; MY_NO_DATA means the
    // attempt is still running, MY_OK ends it, and every other status ends it at once.
    return status == MY_PORT_BUSY || status == MY_PORT_OPEN_ERROR || status == MY_CONNECTION_LOST ||
           status == MY_NO_RESPONSE || status == MY_BAD_RESPONSE;
}

/// Readers that are looked at again after a while: someone else had the port, or it went away.
bool _Repolled(MyStatus status)
{
    // A subset of the retryable statuses: when the listed reader holds one of these after
    // StopPollPort, the ident timer is armed and ProcessIdentTimer starts the port again after
    // repollDelay.
    return status == MY_PORT_BUSY || status == MY_CONNECTION_LOST;
}

bool _IsOpen(const CRdPort* port)
{
    // A null Port is not created yet; a created one is open while its descriptor is non-negative.
    return port != nullptr && port->m_fd >= 0;
}

/// "ADDRESS:" of a converter line "ADDRESS:PORT"; the colon keeps 10.0.0.1 apart from 10.0.0.10.
std::string _SenderOf(const Glib::ustring& portName)
{
    const std::string& raw = portName.raw();
    const std::size_t colon = raw.rfind(':');
    return colon == std::string::npos ? raw + ":" : raw.substr(0, colon + 1);
}

bool _OfSender(const Glib::ustring& portName, const std::string& sender)
{
    return portName.raw().compare(0, sender.size(), sender) == 0;
}
}

// Linear search on type and name; end() when no poll of that port is running.
CSearchThread::PollPortIt CSearchThread::FindPollPort(PortType type, const Glib::ustring& portName)
{
    return std::find_if(m_PollPorts.begin(), m_PollPorts.end(),
                        [&](const PollPort& p) { return p.Type == type && p.PortName == portName; });
}

CSearchThread::SServerLoad CSearchThread::_ServerLoad(const std::string& sender)
{
    SServerLoad load;
    std::lock_guard lock(m_Mutex);
    for (const SReader& r : m_Readers) {
        if (r.Type != PT_SERVER)
            continue;
        ++load.lines;
        if (_OfSender(r.PortName, sender))
            ++load.senderLines;
    }
    for (const PollPort& p : m_PollPorts) {
        if (p.Type != PT_SERVER)
            continue;
        const bool own = _OfSender(p.PortName, sender);
        ++load.identifying;
        if (own)
            ++load.senderIdentifying;
        // Under its first identification a line is not listed yet, but its result will be.
        ReaderIt it;
        // Called with m_Mutex still held; a poll of an already listed line counts among
        // identifications only.
        if (!SearchReader(PT_SERVER, p.PortName, it)) {
            ++load.lines;
            if (own)
                ++load.senderLines;
        }
    }
    return load;
}

// Returns the name of the first limit the new line or identification would exceed, or nullptr when
// it fits. newLine checks the line limits and identify the identification limits, per converter
// before in all. A limit counts as reached at equality, so with kMaxLinesPerConverter lines
// already counted for the sender the answer is "lines per converter". The returned text goes into
// the log.
const char* CSearchThread::_ServerBound(const std::string& sender, bool newLine, bool identify)
{
    const SServerLoad load = _ServerLoad(sender);
    if (newLine && load.senderLines >= kMaxLinesPerConverter)
        return "lines per converter";
    if (newLine && load.lines >= kMaxServerEntries)
        return "lines in all";
    if (identify && load.senderIdentifying >= kMaxIdentificationsPerConverter)
        return "identifications per converter";
    if (identify && load.identifying >= kMaxIdentificationsInFlight)
        return "identifications in all";
    return nullptr;
}

// Appends without looking for an entry of the same port; callers check FindPollPort first.
// m_bPollingNeeded asks for a polling pass that reaches the new entry.
void CSearchThread::StartPollPort(PortType type, const Glib::ustring& portName, ReaderModel hint)
{
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsgFmt(LOG_DEBUG, "CSearchThread", "start poll port %s", portName.c_str());
    PollPort p;
    p.PortName = portName;
    p.Type = type;
    p.ModelHint = hint;
    m_PollPorts.push_back(std::move(p));
    m_bPollingNeeded = true;
}

// Every waiting branch of the state machine ends here, so a wait always leaves m_bPollingNeeded
// set and the entry is stepped again.
void CSearchThread::_PollWait(long ms)
{
    _LowerWait(ms);
    m_bPollingNeeded = true;
}

void CSearchThread::PortPolling(std::size_t index)
{
    // p refers into m_PollPorts: StopPollPort erases that entry, so each branch returns right
    // after calling it.
    PollPort& p = m_PollPorts[index];
    try {
        if (p.Status == MY_OK) {
            StopPollPort(index, MY_OK);
            return;
        }
        if (_Retryable(p.Status)) {
            _PollRetry(p, index);
            return;
        }
        if (p.Status != MY_NO_DATA) {
            StopPollPort(index, p.Status);
            return;
        }
        _PollStep(p, index);
    } catch (const std::exception& e) {
        // A thrown CMyException carries its status and any other exception counts as
        // MY_UNKNOWN_ERROR; the status then takes the same route as at the top: retry, stop, or
        // for MY_NO_DATA another step later.
        MyStatus status = MY_UNKNOWN_ERROR;
        if (const auto* my = dynamic_cast<const CMyException*>(&e))
            status = my->status();
        p.Status = status;
        if (_Retryable(status))
            _PollRetry(p, index);
        else if (status != MY_NO_DATA)
            StopPollPort(index, status);
    }
}

void CSearchThread::_PollStep(PollPort& p, std::size_t index)
{
    const long identTimeout = m_Timing.identTimeout.count();
    // Create, or open again after a failed attempt.
    if (!p.Port) {
        // Runs only while Port is null: _ClosePollPort closes the port object but keeps it, so a
        // retry reopens the same object below with Attempts kept.
        if (p.Type == PT_COMPORT) {
            p.Port = std::make_unique<CRdComPort>();
        } else if (p.Type == PT_SERVER) {
            p.Port = std::make_unique<CRdTcpPort>();
        } else {
            StopPollPort(index, MY_UNKNOWN_ERROR);
            return;
        }
        p.Port->Name = p.PortName.raw();
        // The baud rate follows the hint: RM_KP2400 opens at kRdFastBaud, any other hint at
        // kRdIdentBaud.
        p.Port->BaudRate = p.ModelHint == RM_KP2400 ? kRdFastBaud : kRdIdentBaud;
        p.Port->TwoStopBits = false;
        p.Attempts = 0;
    }
    if (!_IsOpen(p.Port.get())) {
        const long elapsed = _ElapsedMs(p.StepTime);
        // Only a reopen after a failed attempt waits: with reopenDelay 1000 and 400 ms since
        // StepTime, it waits 600 ms more.
        if (p.Attempts > 0 && elapsed < m_Timing.reopenDelay.count()) {
            _PollWait(m_Timing.reopenDelay.count() - elapsed);
            return;
        }
        p.Port->Open();
        // The port pointer goes with the descriptor so _ProcessPollPortEvents can find the owning
        // entry; if Open throws, PortPolling turns the exception into a status.
        AddToEpoll(p.Port->m_fd, kPortEvents, EventKind::PollPortIo, 0, p.Port.get());
        p.StepTime = Clock::now();
        // A TCP connect still running waits up to connectWait, counted from this StepTime.
        if (p.Port->Connecting) {
            _PollWait(m_Timing.connectWait.count());
            return;
        }
    } else if (p.Port->Connecting) {
        const long elapsed = _ElapsedMs(p.StepTime);
        // Inside connectWait the rest is waited; once it has passed, the step goes on to send.
        if (elapsed < m_Timing.connectWait.count()) {
            _PollWait(m_Timing.connectWait.count() - elapsed);
            return;
        }
    }
    // Send.
    if (!p.RequestSent) {
        // One request per attempt: Send either writes it now (RequestSent) or leaves it in OutData
        // for the port to send later (RequestQueued); StepTime starts the answer clock either way.
        if (!p.RequestQueued) {
            p.Port->Clear();
            if (p.Port->Send("i", 1))
                p.RequestSent = true;
            else
                p.RequestQueued = true;
            p.StepTime = Clock::now();
        }
        // A request still queued when identTimeout has passed counts as MY_NO_RESPONSE.
        if (!p.Port->OutData.empty()) {
            const long elapsed = _ElapsedMs(p.StepTime);
            if (elapsed < identTimeout) {
                _PollWait(identTimeout - elapsed);
                return;
            }
            p.Status = MY_NO_RESPONSE;
            _PollRetry(p, index);
            return;
        }
        // OutData is empty, so the queued request has gone out.
        p.RequestQueued = false;
        p.RequestSent = true;
    }
    // Read.
    p.Port->Receive();
    // Rd_TakeInfo reads the info answer from InData into m_Ident; an incomplete answer keeps
    // waiting.
    switch (Rd_TakeInfo(p.Port->InData, m_Ident)) {
    case EInfoAnswer::Read:
        p.Status = MY_OK;
        StopPollPort(index, MY_OK);
        return;
    case EInfoAnswer::Unreadable:
        p.Status = MY_BAD_RESPONSE;
        _PollRetry(p, index);
        return;
    case EInfoAnswer::Incomplete:
        break;
    }
    // The answer shares the clock started at the send: with identTimeout 3000 and 1200 ms gone,
    // 1800 ms more are waited.
    const long elapsed = _ElapsedMs(p.StepTime);
    if (elapsed < identTimeout) {
        _PollWait(identTimeout - elapsed);
        return;
    }
    p.Status = MY_NO_RESPONSE;
    _PollRetry(p, index);
}

void CSearchThread::_PollRetry(PollPort& p, std::size_t index)
{
    // With identAttempts 2, the first failure gives Attempts 1 and a retry; the second gives 2 and
    // stops the poll with its last status.
    ++p.Attempts;
    if (p.Attempts >= m_Timing.identAttempts) {
        StopPollPort(index, p.Status);
        return;
    }
    if (_IsOpen(p.Port.get())) {
        // A serial reader stays open: the bytes end whatever it took the last request for.
        if (p.Type == PT_COMPORT)
            p.Port->Send("~\r", 2);
        else
            _ClosePollPort(p);
    }
    // Back to MY_NO_DATA so the next PortPolling runs _PollStep, with the request flags cleared
    // for a fresh request; StepTime set now makes _PollStep's reopen delay count from here.
    p.RequestQueued = false;
    p.RequestSent = false;
    p.Status = MY_NO_DATA;
    p.StepTime = Clock::now();
    _PollWait(m_Timing.reopenDelay.count());
}

void CSearchThread::_ProcessPollPortEvents(uint32_t events, CRdPort* port)
{
    // Set before the lookup, so even an event of a port no longer polled leads to a pass.
    m_bPollingNeeded = true;
    const auto owner = std::find_if(m_PollPorts.begin(), m_PollPorts.end(),
                                    [port](const PollPort& p) { return p.Port.get() == port; });
    // Events for a port whose entry is gone are ignored.
    if (owner == m_PollPorts.end())
        return;
    MyStatus failure = MY_OK;
    try {
        if (events & EPOLLOUT)
            port->ProcessSendEvent();
        if (events & EPOLLIN)
            port->ProcessReceiveEvent();
        if (events & (EPOLLHUP | EPOLLRDHUP))
            port->ProcessConnectionClosedEvent();
    } catch (const CRdPortException& e) {
        failure = e.status();
    } catch (const std::exception&) {
        failure = MY_UNKNOWN_ERROR;
    }
    if (failure == MY_OK)
        return;
    // A failure is only recorded here: the port is closed, and the next PortPolling sees the
    // status and retries or stops.
    ++owner->Attempts;
    owner->Status = failure;
    _ClosePollPort(*owner);
}

void CSearchThread::_ClosePollPort(PollPort& p)
{
    // Closed ports are left alone; RemoveFromEpoll runs before Close, while the descriptor is
    // still valid.
    if (!_IsOpen(p.Port.get()))
        return;
    RemoveFromEpoll(p.Port->m_fd);
    p.Port->Close();
}

void CSearchThread::StopPollPort(std::size_t index, MyStatus status)
{
    PollPort& p = m_PollPorts[index];
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsgFmt(LOG_DEBUG, "search", "stop poll port %s (code: %d)", p.PortName.c_str(),
                          static_cast<int>(status));
    _ClosePollPort(p);
    // A failed poll lists the reader by its hint alone, with serial -1 as in an unknown SReader; a
    // success keeps the identity read, and the hint stands in for a model left unread.
    if (status != MY_OK)
        m_Ident = {p.ModelHint, -1, 0, 0};
    else if (m_Ident.model == RM_NONE)
        m_Ident.model = p.ModelHint;
    // Listing errors are only logged: the entry is erased either way.
    try {
        ReaderIt it;
        _AddSReader(p.Type, p.PortName, status, it);
        bool repoll = false;
        {
            std::lock_guard lock(m_Mutex);
            ReaderIt found;
            // Repolling goes by the listed status, which a reader already listed keeps when this
            // poll fails.
            if (SearchReader(p.Type, p.PortName, found))
                repoll = _Repolled(found->Status);
        }
        if (repoll) {
            m_bIdentTimer = true;
            _LowerWait(m_Timing.repollDelay.count());
        }
    } catch (const std::exception& e) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsg(LOG_ERROR, MakeLogTag("CSearchThread", "CSearchThread", "StopPollPort", __LINE__).c_str(),
                           e.what());
    }
    // Entries after index move down by one.
    m_PollPorts.erase(m_PollPorts.begin() + static_cast<std::ptrdiff_t>(index));
}

void CSearchThread::_AddSReader(PortType type, const Glib::ustring& portName, MyStatus status, ReaderIt& it)
{
    {
        // Under m_Mutex, a listed reader gets its StatusTime stamped. After a failure it keeps its
        // identity and status; after a success it takes m_Ident, MY_OK and an empty Client, unless
        // all three already match. An unlisted reader is inserted at the position SearchReader
        // left in it. Both early returns also skip _RaiseListChanged, which otherwise runs after
        // the lock is released.
        std::lock_guard lock(m_Mutex);
        // Stamped before the list is announced: a reader listed without its time would look
        // identified at the start of the clock.
        const Clock::time_point now = Clock::now();
        if (SearchReader(type, portName, it)) {
            it->StatusTime = now;
            // A listed reader keeps what it was known by when a later identification fails.
            if (status != MY_OK)
                return;
            if (it->Status == MY_OK && it->Identity() == m_Ident && it->Client.empty())
                return;
            it->Status = MY_OK;
            it->SetIdentity(m_Ident);
            // Clearing Client marks the line as not held by another host.
            it->Client.clear();
        } else {
            SReader reader;
            reader.Type = type;
            reader.PortName = portName;
            reader.SetIdentity(m_Ident);
            reader.Status = status;
            reader.StatusTime = now;
            it = m_Readers.insert(it, reader);
        }
    }
    _RaiseListChanged();
}

void CSearchThread::ProcessIdentTimer()
{
    // Due readers are copied out under the lock and started after it is released, since
    // _ServerBound takes m_Mutex itself.
    std::vector<SReader> due;
    bool waiting = false;
    {
        std::lock_guard lock(m_Mutex);
        for (const SReader& r : m_Readers) {
            if (!_Repolled(r.Status))
                continue;
            const long elapsed = _ElapsedMs(r.StatusTime);
            // With repollDelay 60000 and 45000 ms since StatusTime, the wait is lowered to 15000
            // and the timer stays armed.
            if (elapsed < m_Timing.repollDelay.count()) {
                _LowerWait(m_Timing.repollDelay.count() - elapsed);
                waiting = true;
            } else {
                due.push_back(r);
            }
        }
    }
    for (const SReader& r : due) {
        // A port already being polled is skipped.
        if (FindPollPort(r.Type, r.PortName) != m_PollPorts.end())
            continue;
        // A converter line waits, still due, for an identification to end.
        if (r.Type == PT_SERVER && _ServerBound(_SenderOf(r.PortName), false, true)) {
            _LowerWait(m_Timing.reopenDelay.count());
            waiting = true;
            continue;
        }
        // The listed model becomes the hint of the new poll.
        StartPollPort(r.Type, r.PortName, r.Model);
    }
    // The timer stays armed only while a reader still waits for its delay or for room;
    // StopPollPort arms it again.
    m_bIdentTimer = waiting;
}
