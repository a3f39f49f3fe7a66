/*
 * Runs the reader search on its own thread as a loop of passes. Each pass rebuilds whichever lists
 * are flagged dirty, advances the converter scan, the identification timer and port polling, and
 * updates the searching flag; it then blocks in epoll_wait for the shortest wait any step asked
 * for. Events are dispatched by descriptor through m_EpollData. The reader list stays sorted by
 * (type, name) under m_Mutex and is shared with the GUI thread through GetReaders; changes are
 * gathered as bits in m_nNMsgs and announced through m_OnNotify. Other threads reach the loop by
 * setting the wake event.
 */
#include "reader/search/CSearchThread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <sys/epoll.h>

#include "core/CDebugLog.h"
#include "core/Events.h"
#include "reader/pcsc/CCcidConnection.h"
#include "reader/port/CRdPort.h"
#include "reader/search/udevw.h"

namespace {
constexpr int kMaxEvents = 32;

// Orders by type first and then by name, so all entries of one type sit together; SearchReader's
// binary search relies on this.
bool _Before(const SReader& entry, PortType type, const Glib::ustring& portName)
{
    return entry.Type != type ? entry.Type < type : entry.PortName < portName;
}
}

CSearchThread::PollPort::PollPort() = default;
CSearchThread::PollPort::PollPort(PollPort&&) noexcept = default;
CSearchThread::PollPort& CSearchThread::PollPort::operator=(PollPort&&) noexcept = default;
CSearchThread::PollPort::~PollPort() = default;

CSearchThread::CSearchThread(const SSearchTiming& timing) : m_Timing(timing) {}

// Stop joins the thread first, so nothing else touches epoll, the sockets or the polled ports
// while they are closed.
CSearchThread::~CSearchThread()
{
    Stop();
    EnableComMonitor(false);
    _ClearUdpPorts();
    for (PollPort& p : m_PollPorts)
        _ClosePollPort(p);
    m_PollPorts.clear();
    m_OnNotify = nullptr;
}

void CSearchThread::SetAutoPollPort(bool on)
{
    m_bAutoPoll = on;
    // The once flag lets the next serial rebuild identify new devices even if auto-poll is
    // switched off before that rebuild runs.
    m_bAutoPollOnce = on;
    _Wake();
}

void CSearchThread::SetSearchIP(bool on)
{
    m_bSearchIP = on;
    // Asks for a scan on the next pass rather than at the next periodic step.
    m_bUdpScanRequested = on;
    _Wake();
}

void CSearchThread::Start()
{
    // A second Start while running does nothing; the wake event and epoll outlive Stop, so they
    // are only created when missing.
    if (m_Thread.joinable())
        return;
    if (m_WakeEvent.get() < 0) {
        m_WakeEvent.reset(createEvent(false));
        if (m_WakeEvent.get() < 0)
            ThrowMyException(MY_UNKNOWN_ERROR);
    }
    if (m_Epoll.get() < 0) {
        m_Epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (m_Epoll.get() < 0)
            ThrowMyException(MY_UNKNOWN_ERROR);
        // Without the wake event in epoll the loop could never be woken, so epoll is closed again
        // and a later Start rebuilds both.
        try {
            AddToEpoll(m_WakeEvent.get(), EPOLLIN, EventKind::Wakeup, 0, nullptr);
        } catch (...) {
            m_Epoll.close();
            throw;
        }
    }
    // The first pass then rebuilds both lists from scratch.
    m_bCcidListDirty = true;
    m_bComListDirty = true;
    m_bRunning = true;
    m_Thread = std::thread(&CSearchThread::Execute, this);
}

void CSearchThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    // Cleared before waking, so the loop sees it false once epoll_wait returns.
    m_bRunning = false;
    _Wake();
    m_Thread.join();
}

void CSearchThread::Rescan()
{
    {
        std::lock_guard lock(m_Mutex);
        // GetReaders returns an empty list until the next pass has rebuilt it.
        m_Readers.clear();
    }
    m_bComListDirty = true;
    m_bCcidListDirty = true;
    _Wake();
}

void CSearchThread::GetReaders(std::vector<SReader>& readers) const
{
    std::lock_guard lock(m_Mutex);
    readers = m_Readers;
}

void CSearchThread::GetNMsgs(unsigned int& bits)
{
    std::lock_guard lock(m_Mutex);
    // Read and clear happen under one lock, so a bit set by the search thread in between is not
    // lost.
    bits = m_nNMsgs;
    m_nNMsgs = 0;
}

void CSearchThread::SetReaderInfo(PortType type, const Glib::ustring& portName, const SReaderIdentity& identity)
{
    {
        std::lock_guard lock(m_Mutex);
        ReaderIt it;
        // Unlisted ports are ignored; an unchanged identity raises no ListChanged.
        if (!SearchReader(type, portName, it))
            return;
        if (it->Identity() == identity)
            return;
        it->SetIdentity(identity);
    }
    _RaiseListChanged();
}

void CSearchThread::Execute()
{
    OnInitThread();
    // Whether the scan was on after the previous pass; an exception from a pass is only logged and
    // the loop goes on.
    bool scanning = false;
    while (m_bRunning) {
        try {
            _RunPass();
            // A scan switched off half-way must not leave sockets whose late replies wake the loop.
            const bool searching = m_bSearchIP;
            if (scanning && !searching)
                StopUdpScan(true);
            scanning = searching;
        } catch (const std::exception& e) {
            HandleException(e, "HandleException", __LINE__);
        }
    }
    if (m_nCcidCallbackId != -1 && m_pCcidMonitor)
        m_pCcidMonitor->RemoveCallback(m_nCcidCallbackId);
    m_nCcidCallbackId = -1;
    StopUdpScan(false);
}

void CSearchThread::OnInitThread()
{
    // Id -1 means no callback is registered; it is taken back after the loop ends.
    if (m_nCcidCallbackId == -1 && m_pCcidMonitor)
        m_nCcidCallbackId =
            m_pCcidMonitor->AddCallback([this](CCcidConnection* connection, CCcidConnection::MsgKind kind,
                                       const char* readerName) { OnCcidNotify(connection, kind, readerName); });
}

void CSearchThread::OnCcidNotify(CCcidConnection*, int kind, const char*)
{
    // Runs on the monitor's thread, so it only sets an atomic flag and wakes the loop.
    if (kind != CCcidConnection::ReadersChanged)
        return;
    m_bCcidListDirty = true;
    _Wake();
}

void CSearchThread::_RunPass()
{
    // Steps only lower this via _LowerWait; if none does, -1 makes epoll_wait block until a
    // descriptor is ready.
    m_nWaitMs = -1;
    if (m_bComListDirty)
        UpdateComPortList();
    if (m_bCcidListDirty)
        UpdateCcidPortList();
    if (m_bSearchIP)
        DoUdpScan();
    if (m_bIdentTimer)
        ProcessIdentTimer();
    if (m_bPollingNeeded) {
        m_bPollingNeeded = false;
        // Walking from the end keeps lower indices valid if a step removes its own port.
        for (std::size_t i = m_PollPorts.size(); i-- > 0;)
            PortPolling(i);
    }
    const bool searching = _IdentifyingNewPorts();
    // exchange returns the old value, so observers are told only when the state flips.
    if (m_bSearching.exchange(searching) != searching) {
        {
            std::lock_guard lock(m_Mutex);
            m_nNMsgs |= SearchingChanged;
        }
        if (m_OnNotify)
            m_OnNotify();
    }
    epoll_event events[kMaxEvents];
    const int n = ::epoll_wait(m_Epoll.get(), events, kMaxEvents, m_nWaitMs);
    if (n < 0) {
        // EINTR comes from a signal and is not logged; the next pass simply waits again.
        if (errno != EINTR && g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("CSearchThread", "CSearchThread", "Execute", __LINE__).c_str(),
                              "epoll_wait error %d: %s", errno, std::strerror(errno));
        return;
    }
    ProcessEvents(events, n);
}

bool CSearchThread::_IdentifyingNewPorts()
{
    // A port listed already is only looked at again (a busy one, one that did not answer, every
    // minute): that is no search the operator waits for.
    std::lock_guard lock(m_Mutex);
    for (const PollPort& p : m_PollPorts) {
        ReaderIt it;
        if (!SearchReader(p.Type, p.PortName, it))
            return true;
    }
    return false;
}

void CSearchThread::ProcessEvents(const epoll_event* events, int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            const auto found = m_EpollData.find(events[i].data.fd);
            if (found == m_EpollData.end())
                continue;
            // Copied because a handler may erase the map entry it came from.
            const MyPollEventData data = found->second;
            switch (data.kind) {
            case EventKind::Wakeup:
                // Reset before the flag is read, so a raise that comes after this point sets the
                // event again.
                resetEvent(m_WakeEvent.get());
                // Many raises between wake-ups collapse into one ListChanged bit.
                if (m_bListChanged.exchange(false)) {
                    {
                        std::lock_guard lock(m_Mutex);
                        m_nNMsgs |= ListChanged;
                    }
                    if (m_OnNotify)
                        m_OnNotify();
                }
                break;
            case EventKind::ComMonitor:
                _ProcessComMonEvents();
                break;
            case EventKind::PollPortIo:
                _ProcessPollPortEvents(events[i].events, static_cast<CRdPort*>(data.ptr));
                break;
            case EventKind::UdpSocket:
                // The scan step reads its sockets itself.
                break;
            }
        } catch (const std::exception& e) {
            // One failing event is logged and the rest of the batch is still handled.
            if (g_Debug.IsLoggable(LOG_ERROR))
                g_Debug.LogMsgFmt(LOG_ERROR,
                                  MakeLogTag("CSearchThread", "CSearchThread", "ProcessEvents", __LINE__).c_str(),
                                  "ProcessEvents exception: %s", e.what());
        }
    }
}

void CSearchThread::HandleException(const std::exception& e, const char* function, int line)
{
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsg(LOG_ERROR, MakeLogTag("CSearchThread", "CSearchThread", function, line).c_str(), e.what());
}

void CSearchThread::UpdateCcidPortList()
{
    // Cleared first, so a notification that arrives during the rebuild asks for another one.
    m_bCcidListDirty = false;
    {
        std::lock_guard lock(m_Mutex);
        // Mark and sweep: PC/SC entries found again are unmarked, and the sweep below removes the
        // rest, together with stale entries of any other type.
        for (SReader& r : m_Readers)
            if (r.Type == PT_CCID)
                r.Stale = true;
    }
    std::vector<std::string> names;
    if (m_pCcidMonitor)
        m_pCcidMonitor->GetReaderNames(names);
    for (const std::string& name : names) {
        if (name.find(kReaderMakerName) == std::string::npos)
            continue;
        bool added = false;
        {
            std::lock_guard lock(m_Mutex);
            ReaderIt it;
            if (SearchReader(PT_CCID, name, it)) {
                it->Stale = false;
            } else {
                SReader reader;
                reader.Type = PT_CCID;
                reader.PortName = name;
                reader.Model = RM_Q7_MF_CCID;
                // Inserting at the lower bound keeps the list sorted.
                m_Readers.insert(it, reader);
                added = true;
            }
        }
        if (added)
            _RaiseListChanged();
    }
    _RemoveStaleReaders();
}

bool CSearchThread::SearchReader(PortType type, const Glib::ustring& portName, ReaderIt& it)
{
    // The value 0 is a placeholder: the comparator ignores it and compares each entry with (type,
    // portName).
    it = std::lower_bound(m_Readers.begin(), m_Readers.end(), 0,
                          [&](const SReader& entry, int) { return _Before(entry, type, portName); });
    return it != m_Readers.end() && it->Type == type && it->PortName == portName;
}

void CSearchThread::_RemoveStaleReaders()
{
    // One entry per lock, so each removal raises list-changed with the mutex released.
    for (;;) {
        {
            std::lock_guard lock(m_Mutex);
            const auto stale = std::find_if(m_Readers.begin(), m_Readers.end(), [](const SReader& r) { return r.Stale; });
            if (stale == m_Readers.end())
                return;
            m_Readers.erase(stale);
        }
        _RaiseListChanged();
    }
}

void CSearchThread::_RaiseListChanged()
{
    // Only the first raise since the Wakeup handler cleared the flag sets the event.
    if (!m_bListChanged.exchange(true))
        _Wake();
}

void CSearchThread::_Wake()
{
    if (m_WakeEvent.get() >= 0)
        setEvent(m_WakeEvent.get());
}

void CSearchThread::_LowerWait(long ms)
{
    // An overdue deadline, for example -30, becomes 0, so epoll_wait returns at once. With
    // m_nWaitMs at -1 any value replaces it; otherwise the smaller wins, so 500 then 200 leaves
    // 200.
    if (ms < 0)
        ms = 0;
    if (m_nWaitMs < 0 || ms < m_nWaitMs)
        m_nWaitMs = static_cast<int>(ms);
}

long CSearchThread::_ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void CSearchThread::AddToEpoll(int fd, uint32_t events, EventKind kind, unsigned long param, void* ptr)
{
    // epoll_data is a union, so only the descriptor goes to the kernel; kind, param and ptr live
    // in m_EpollData under the same key.
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (::epoll_ctl(m_Epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        ThrowMyException(MY_UNKNOWN_ERROR);
    // If the map insert throws, the registration is undone, so epoll and the map never disagree.
    try {
        m_EpollData[fd] = {kind, param, ptr};
    } catch (...) {
        ::epoll_ctl(m_Epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        throw;
    }
}

void CSearchThread::RemoveFromEpoll(int fd)
{
    m_EpollData.erase(fd);
    ::epoll_ctl(m_Epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void CSearchThread::ThrowSystemError(const char* call)
{
    // Saved first because the logging below may change errno.
    const int error = errno;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("CSearchThread", "CSearchThread", "ThrowSystemError", __LINE__).c_str(),
                          "%s: %s", call, std::strerror(error));
    throw std::system_error(error, std::generic_category(), call);
}
