#include "reader/search/CSearchThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "core/CDebugLog.h"
#include "reader/protocol/UdpCvtInfo.h"

namespace {

constexpr int kMaxBroadcasts = 2;
constexpr std::size_t kInterfaceRoom = 30;
// Far beyond any real host; keeps a kernel that always fills the buffer from doubling it for ever.
constexpr std::size_t kInterfaceRoomLimit = kInterfaceRoom << 12;
constexpr std::size_t kAnswerSize = 1023;
// Answers taken from one socket per pass: a flood of datagrams must not keep the loop from its
// other work; epoll reports the socket again on the next pass.
constexpr int kAnswersPerPass = 64;
// Answers of one scan written to the debug log: a flood must not push everything else out of it.
constexpr int kLoggedAnswersPerScan = 32;
constexpr const char* kFreeLine = "0.0.0.0";

std::string _ErrorTag(int line)
{
    return MakeLogTag("CSearchThread", "CSearchThread", "DoUdpScan", line);
}

void _LogSocketError(const char* what, int line)
{
    const int error = errno;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag(line).c_str(), "%s, %s", what, std::strerror(error));
}

/// The IPv4 addresses of the local interfaces, in network order, loopback left out; false (with
/// errno) when the system refuses the list.
bool _ListInterfaces(int fd, std::vector<uint32_t>& addresses)
{
    std::vector<ifreq> room(kInterfaceRoom);
    ifconf ifc{};
    for (;;) {
        ifc.ifc_len = static_cast<int>(room.size() * sizeof(ifreq));
        ifc.ifc_req = room.data();
        if (::ioctl(fd, SIOCGIFCONF, &ifc) < 0)
            return false;
        // A full buffer may have cut the list short.
        if (static_cast<std::size_t>(ifc.ifc_len) < room.size() * sizeof(ifreq) || room.size() >= kInterfaceRoomLimit)
            break;
        room.resize(room.size() * 2);
    }
    addresses.clear();
    const std::size_t count = static_cast<std::size_t>(ifc.ifc_len) / sizeof(ifreq);
    for (std::size_t i = 0; i < count; ++i) {
        if (room[i].ifr_addr.sa_family != AF_INET)
            continue;
        sockaddr_in in{};
        std::memcpy(&in, &room[i].ifr_addr, sizeof(in));
        const uint32_t address = in.sin_addr.s_addr;
        // All of 127/8 is this host; a probe from there would only ask ourselves.
        if ((ntohl(address) >> 24) == IN_LOOPBACKNET)
            continue;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    return true;
}

} // namespace

void CSearchThread::DoUdpScan()
{
    try {
        _DoUdpScan();
    } catch (const std::exception& e) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, _ErrorTag(__LINE__).c_str(), "DoUdpScan exception: %s", e.what());
        StopUdpScan(true);
    }
}

void CSearchThread::_DoUdpScan()
{
    const long window = m_Timing.udpAnswerWindow.count();
    if (m_UdpInterfaces.empty()) {
        const long elapsed = _ElapsedMs(m_tUdpStep);
        const long pause = m_Timing.udpScanPause.count();
        if (!m_bUdpScanRequested && elapsed < pause) {
            _LowerWait(pause - elapsed);
            return;
        }
        _StartUdpScan();
    }
    if (!m_bUdpProbesSent) {
        _SendUdpProbes();
        if (m_bUdpProbesSent) {
            _LowerWait(window);
            return;
        }
        if (++m_nUdpBroadcasts < kMaxBroadcasts) {
            _ClearUdpPorts();
            _LowerWait(0);
        } else {
            StopUdpScan(false);
        }
        return;
    }
    _ReceiveUdpAnswers();
    const long elapsed = _ElapsedMs(m_tUdpStep);
    if (elapsed < window) {
        _LowerWait(window - elapsed);
        return;
    }
    m_bUdpProbesSent = false;
    _ClearUdpPorts();
    m_tUdpStep = Clock::now();
    if (++m_nUdpBroadcasts < kMaxBroadcasts && _UdpEntriesUnconfirmed()) {
        _LowerWait(0);
        return;
    }
    StopUdpScan(false);
}

void CSearchThread::_StartUdpScan()
{
    m_bUdpScanRequested = false;
    m_bUdpProbesSent = false;
    m_nUdpBroadcasts = 0;
    m_tUdpStep = Clock::now();
    m_nUdpAnswersLogged = 0;
    if (m_nUdpRefused == 0)
        m_bUdpBoundLogged = false;
    m_nUdpRefused = 0;

    CFileHandle probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0)
        ThrowSystemError("socket");
    std::vector<uint32_t> interfaces;
    if (!_ListInterfaces(probe.get(), interfaces))
        ThrowSystemError("ioctl(SIOCGIFCONF)");
    m_UdpInterfaces = std::move(interfaces);

    std::lock_guard lock(m_Mutex);
    m_UdpUnconfirmed.clear();
    for (const SReader& r : m_Readers)
        if (r.Type == PT_SERVER)
            m_UdpUnconfirmed.push_back(r.PortName);
}

void CSearchThread::_SendUdpProbes()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kCvtUdpPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (const uint32_t address : m_UdpInterfaces) {
        CFileHandle fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            _LogSocketError("socket", __LINE__);
            continue;
        }
        const int on = 1;
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            _LogSocketError("setsockopt(SO_BROADCAST)", __LINE__);
            continue;
        }
        // Bound to the interface's address, the broadcast leaves through that interface and the
        // answers come back to this socket.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = address;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0) {
            _LogSocketError("bind", __LINE__);
            continue;
        }
        if (::sendto(fd.get(), kCvtUdpRequest, sizeof(kCvtUdpRequest), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof(to)) != static_cast<ssize_t>(sizeof(kCvtUdpRequest))) {
            _LogSocketError("sendto", __LINE__);
            continue;
        }
        if (g_Debug.IsLoggable(LOG_DEBUG))
            g_Debug.LogMsgFmt(LOG_DEBUG, "CSearchThread", "UDP <<< %s", kCvtUdpRequest);
        const int raw = fd.get();
        m_UdpSockets.push_back(std::move(fd));
        AddToEpoll(raw, EPOLLIN, EventKind::UdpSocket, 0, nullptr);
    }
    if (!m_UdpSockets.empty()) {
        m_bUdpProbesSent = true;
        m_tUdpStep = Clock::now();
    }
}

void CSearchThread::_ReceiveUdpAnswers()
{
    for (std::size_t i = m_UdpSockets.size(); i-- > 0;) {
        const int fd = m_UdpSockets[i].get();
        // Read until the socket is empty rather than while FIONREAD counts bytes: an empty datagram
        // counts none, yet keeps the socket readable and the loop awake until it is read.
        for (int n = 0; n < kAnswersPerPass; ++n) {
            char text[kAnswerSize + 1];
            sockaddr_in sender{};
            socklen_t senderLen = sizeof(sender);
            const ssize_t got = ::recvfrom(fd, text, kAnswerSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                                           &senderLen);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                _LogSocketError("recvfrom", __LINE__);
                RemoveFromEpoll(fd);
                m_UdpSockets.erase(m_UdpSockets.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
            text[got] = '\0';
            char address[INET_ADDRSTRLEN] = {};
            if (sender.sin_family != AF_INET || !::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof(address)))
                continue;
            if (g_Debug.IsLoggable(LOG_DEBUG) && m_nUdpAnswersLogged <= kLoggedAnswersPerScan) {
                if (++m_nUdpAnswersLogged > kLoggedAnswersPerScan) {
                    g_Debug.LogMsg(LOG_DEBUG, "CSearchThread", "UDP >>> further answers of this scan not logged");
                } else {
                    std::string shown;
                    g_Debug.LogMsgFmt(LOG_DEBUG, "CSearchThread", "UDP >>> %s %s", address,
                                      CDebugLog::EncodeLogText(reinterpret_cast<const uint8_t*>(text),
                                                               static_cast<std::size_t>(got), shown));
                }
            }
            _TakeUdpAnswer(text, address);
        }
    }
}

void CSearchThread::_TakeUdpAnswer(const char* text, const char* sender)
{
    ConverterModel model = CM_NONE;
    int serial = -1, lock = -1;
    unsigned int version = 0;
    uint16_t ports[2] = {0, 0};
    Glib::ustring clients[2];
    if (!ParseUdpCvtInfo(text, model, serial, version, ports[0], ports[1], clients[0], clients[1], lock))
        return;
    const std::string prefix = std::string(sender) + ":";
    for (int line = 0; line < 2; ++line) {
        if (ports[line] == 0)
            continue;
        if (clients[line] == kFreeLine)
            clients[line].clear();
        _TakeUdpLine(prefix, prefix + std::to_string(ports[line]), clients[line]);
    }
}

void CSearchThread::_TakeUdpLine(const std::string& sender, const Glib::ustring& portName,
                                 const Glib::ustring& client)
{
    // While this thread identifies the line, the identification lists it; the converter may well
    // be reporting this very host as the one connected.
    const bool identifying = FindPollPort(PT_SERVER, portName) != m_PollPorts.end();
    bool listed = false;
    bool changed = false;
    {
        std::lock_guard lock(m_Mutex);
        ReaderIt it;
        listed = SearchReader(PT_SERVER, portName, it);
        if (listed && it->Client != client) {
            it->Client = client;
            changed = true;
        }
    }
    if (listed) {
        std::erase(m_UdpUnconfirmed, portName);
    } else if (!identifying) {
        // A line not known yet takes room that a flood of answers must not use up. A free line
        // refused for want of an identification is taken from a later answer.
        if (const char* bound = _ServerBound(sender, true, client.empty())) {
            _NoteUdpBound(bound, sender);
        } else if (client.empty()) {
            StartPollPort(PT_SERVER, portName, RM_NONE);
        } else {
            // Held by another host: nothing can be asked of the reader, so it is listed as it is.
            std::lock_guard lock(m_Mutex);
            ReaderIt it;
            // Looked up again: Rescan may have emptied the list meanwhile.
            if (!SearchReader(PT_SERVER, portName, it)) {
                SReader reader;
                reader.Type = PT_SERVER;
                reader.PortName = portName;
                reader.Client = client;
                m_Readers.insert(it, reader);
                changed = true;
            }
        }
    }
    if (changed)
        _RaiseListChanged();
}

void CSearchThread::_NoteUdpBound(const char* bound, const std::string& sender)
{
    ++m_nUdpRefused;
    if (m_bUdpBoundLogged)
        return;
    m_bUdpBoundLogged = true;
    if (g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, "CSearchThread",
                          "Converter lines refused, first from %.*s: at most %zu lines per converter, %zu in all, "
                          "%zu identifications per converter and %zu in all (%s reached)",
                          static_cast<int>(sender.size() - 1), sender.c_str(), kMaxLinesPerConverter,
                          kMaxServerEntries, kMaxIdentificationsPerConverter, kMaxIdentificationsInFlight, bound);
}

bool CSearchThread::_UdpEntriesUnconfirmed()
{
    std::lock_guard lock(m_Mutex);
    // Entries dropped meanwhile (Rescan) need no second broadcast.
    std::erase_if(m_UdpUnconfirmed, [this](const Glib::ustring& name) {
        ReaderIt it;
        return !SearchReader(PT_SERVER, name, it);
    });
    return !m_UdpUnconfirmed.empty();
}

void CSearchThread::StopUdpScan(bool keep)
{
    m_tUdpStep = Clock::now();
    // Search IP switched on again while this scan ran: the next one starts without the pause.
    _LowerWait(m_bUdpScanRequested ? 0 : m_Timing.udpScanPause.count());
    _ClearUdpPorts();
    m_UdpInterfaces.clear();
    m_bUdpProbesSent = false;
    m_nUdpBroadcasts = 0;
    std::vector<Glib::ustring> unconfirmed;
    unconfirmed.swap(m_UdpUnconfirmed);
    if (keep)
        return;
    for (const Glib::ustring& name : unconfirmed) {
        {
            std::lock_guard lock(m_Mutex);
            ReaderIt it;
            if (!SearchReader(PT_SERVER, name, it))
                continue;
            m_Readers.erase(it);
        }
        _RaiseListChanged();
    }
}

void CSearchThread::_ClearUdpPorts()
{
    for (CFileHandle& fd : m_UdpSockets)
        RemoveFromEpoll(fd.get());
    m_UdpSockets.clear();
}
