/*
 * Connects to vpcd as a TCP client whenever the emulator holds a card this reader can read, and
 * drops the link when that card leaves or another takes its place. Follow runs on each loop pass
 * and moves the link through Idle, Connecting and Connected, paced by m_NextTry. Prepare then adds
 * the socket (POLLOUT while connecting, POLLIN once connected) and shortens the poll timeout while
 * a card waits. Process finishes a pending connect or passes what vpcd sends into the emulator.
 * m_Card holds the serial of the card the link belongs to; a different serial from CardInField
 * forces a new link.
 */
#include "CEmuVpcdTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "EmuTokens.h"

namespace emu {

CEmuVpcdTransport::CEmuVpcdTransport(const std::string& address) : m_Address(address)
{
    // Splitting at the last colon keeps the colons of an IPv6 literal in the host: "[::1]:9000"
    // gives host "::1" and port "9000". A colon at index 0 means an empty host.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("vpcd's address is HOST:PORT, not \"" + address + "\"");
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::optional<unsigned long> number = ParseEmuNumber(port, 65535);
    if (!number || *number == 0)
        throw std::invalid_argument("vpcd's port must be a number from 1 to 65535, not \"" + port + "\"");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port was already checked as a number, so no service-name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found)
        throw std::invalid_argument("cannot resolve vpcd's host \"" + host + "\": " + ::gai_strerror(rc));
    // Only the first result is used; sockaddr_storage is large enough for any address family.
    std::memcpy(&m_Peer, found->ai_addr, found->ai_addrlen);
    m_PeerLen = found->ai_addrlen;
    ::freeaddrinfo(found);
}

void CEmuVpcdTransport::Follow(CReaderEmu& emu, CReaderEmu::Clock::time_point now)
{
    const unsigned want = emu.CardInField();
    // A different serial, including 0 when the card left, ends the current link or attempt. The
    // kAbsentGap pause lets pcscd see the reader empty before the next card connects.
    if (m_State != State::Idle && want != m_Card) {
        const bool wasConnected = m_State == State::Connected;
        _Close();
        // Drops half-read bytes and queued answers that belonged to the old card.
        emu.ResetLink();
        if (wasConnected)
            emu.Note("card left: link to vpcd closed");
        m_NextTry = now + kAbsentGap;
    }
    m_Waiting = false;
    if (m_State != State::Idle || want == 0)
        return;
    // A new card gets its own first failure message; repeated failures for the same card stay
    // quiet.
    if (want != m_Card) {
        m_Card = want;
        m_Complained = false;
    }
    // m_Waiting makes Prepare wake the loop when the wait ends.
    if (now < m_NextTry) {
        m_Waiting = true;
        return;
    }
    _Connect(emu, now);
}

void CEmuVpcdTransport::_Connect(CReaderEmu& emu, CReaderEmu::Clock::time_point now)
{
    m_Sock.reset(::socket(m_Peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (m_Sock.get() < 0) {
        _Failed(emu, errno, now);
        return;
    }
    // A non-blocking connect usually returns EINPROGRESS and completes later in Process; it can
    // also succeed at once.
    if (::connect(m_Sock.get(), reinterpret_cast<const sockaddr*>(&m_Peer), m_PeerLen) == 0) {
        _Connected(emu);
    } else if (errno == EINPROGRESS) {
        m_State = State::Connecting;
    } else {
        _Failed(emu, errno, now);
    }
}

void CEmuVpcdTransport::_Connected(CReaderEmu& emu)
{
    m_State = State::Connected;
    m_Complained = false;
    // Starts the new link with an empty input buffer and no queued output.
    emu.ResetLink();
    emu.Note("card inserted: connected to vpcd at " + m_Address);
}

void CEmuVpcdTransport::_Failed(CReaderEmu& emu, int error, CReaderEmu::Clock::time_point now)
{
    _Close();
    // State is Idle and m_Card unchanged, so Follow tries again for the same card once kRetry has
    // passed.
    m_NextTry = now + kRetry;
    if (!m_Complained)
        emu.Note("vpcd at " + m_Address + " not reachable (" + std::strerror(error) + "); trying again every " +
                 std::to_string(kRetry.count()) + " ms");
    m_Complained = true;
}

void CEmuVpcdTransport::_Close()
{
    m_Sock.close();
    m_State = State::Idle;
}

void CEmuVpcdTransport::Prepare(std::vector<pollfd>& fds, int& timeoutMs)
{
    if (m_State == State::Connecting)
        fds.push_back({m_Sock.get(), POLLOUT, 0});
    else if (m_State == State::Connected)
        fds.push_back({m_Sock.get(), POLLIN, 0});
    if (!m_Waiting)
        return;
    // Rounding up keeps poll from waking a fraction early and spinning: 0.3 ms left becomes 1 ms.
    // A time already past becomes 0. A negative timeoutMs means wait forever, so any value
    // replaces it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_NextTry - CReaderEmu::Clock::now()).count();
    const int ms = left < 0 ? 0 : static_cast<int>(left);
    if (timeoutMs < 0 || ms < timeoutMs)
        timeoutMs = ms;
}

void CEmuVpcdTransport::Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                                CReaderEmu::Clock::time_point now)
{
    // The entry is used only while a socket exists and it is still the one Prepare added.
    if (m_State == State::Idle || first >= fds.size() || fds[first].fd != m_Sock.get() || !fds[first].revents)
        return;
    if (m_State == State::Connecting) {
        int error = 0;
        socklen_t len = sizeof(error);
        // Once the socket reports after a pending connect, SO_ERROR holds the result of that
        // connect.
        if (::getsockopt(m_Sock.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error == 0)
            _Connected(emu);
        else
            _Failed(emu, error, now);
        return;
    }
    _Read(emu, now);
}

void CEmuVpcdTransport::_Read(CReaderEmu& emu, CReaderEmu::Clock::time_point now)
{
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_Sock.get(), buf, sizeof(buf));
        if (n > 0) {
            // vpcd writes a message's length and its body apart; acknowledged at once, the body is
            // not held back by vpcd's Nagle algorithm for a delayed acknowledgement (about 40 ms).
            const int one = 1;
            ::setsockopt(m_Sock.get(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
            // Rate 0: no line rate applies to a vpcd link.
            emu.Input(buf, static_cast<std::size_t>(n), 0, now);
            // The card may have left on that message (the "pull" fault); Follow closes the link.
            if (emu.CardInField() != m_Card)
                return;
            // Keeps reading until EAGAIN.
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // vpcd went away (pcscd stopped): the card stays on the reader and waits for it.
        _Close();
        emu.ResetLink();
        emu.Note("vpcd closed the link");
        m_NextTry = now + kRetry;
        return;
    }
}

bool CEmuVpcdTransport::Write(const std::vector<uint8_t>& chunk)
{
    if (m_State != State::Connected)
        return false;
    return WriteAll(m_Sock.get(), chunk.data(), chunk.size(), kWriteTimeoutMs);
}

void CEmuVpcdTransport::HangUp()
{
    _Close();
    // No time is passed in here, so the clock is read directly.
    m_NextTry = CReaderEmu::Clock::now() + kAbsentGap;
}

} // namespace emu
