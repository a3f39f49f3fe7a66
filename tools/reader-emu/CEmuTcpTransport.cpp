/*
 * Serves the emulated reader on a listening IPv4 TCP socket, one program at a time, with Telnet
 * handled by a CTelnetFilter. Prepare adds the listening socket first and then, while connected,
 * the client socket; Process reads the two entries back from index `first`. Bytes read pass
 * through the filter: payload goes to the emulator's Input, tagged with the last rate the program
 * asked for, and each rate request is logged and answered. Outgoing chunks are Telnet-escaped
 * before they are written. The last requested rate survives reconnects; the filter state does not.
 */
#include "CEmuTcpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

CEmuTcpTransport::CEmuTcpTransport(uint16_t port, const std::string& address)
{
    // Non-blocking, so accept4 in _Accept returns at once inside the poll loop instead of stalling
    // it.
    m_Listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (m_Listen.get() < 0)
        Fail("socket");
    const int on = 1;
    ::setsockopt(m_Listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + address);
    if (::bind(m_Listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        Fail(("bind " + address).c_str());
    if (::listen(m_Listen.get(), 4) != 0)
        Fail("listen");
    // Reads back the bound address, so a requested port of 0 turns into the real port the kernel
    // picked, which Address then reports.
    socklen_t len = sizeof(addr);
    if (::getsockname(m_Listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        Fail("getsockname");
    m_Port = ntohs(addr.sin_port);
}

void CEmuTcpTransport::Prepare(std::vector<pollfd>& fds, int&)
{
    fds.push_back({m_Listen.get(), POLLIN, 0});
    if (m_Client.get() >= 0)
        fds.push_back({m_Client.get(), POLLIN, 0});
}

void CEmuTcpTransport::Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                               CReaderEmu::Clock::time_point now)
{
    // The client entry is used only if it was added after the listening entry and still names the
    // current client. Any revents, including hang-up or error, leads to a read, which sees the end
    // or failure and closes.
    if (first + 1 < fds.size() && fds[first + 1].fd == m_Client.get() && fds[first + 1].revents)
        _Read(emu, now);
    // Reading first matters: a client that just left is closed here, so a new connection waiting
    // in the same pass is accepted instead of refused as a second one.
    if (first < fds.size() && (fds[first].revents & POLLIN))
        _Accept(emu);
}

void CEmuTcpTransport::_Accept(CReaderEmu& emu)
{
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    // Owned by a CFileHandle, so each early return below drops the refused connection when `fd`
    // goes out of scope.
    CFileHandle fd(::accept4(m_Listen.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0)
        return;
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    // The held check comes first, so a held line refuses even when no program is connected.
    if (!m_HeldBy.empty()) {
        emu.Note(std::string("connection from ") + address + " refused: the line is held by " + m_HeldBy);
        return;
    }
    if (m_Client.get() >= 0) {
        emu.Note("second connection refused: the line is in use");
        return;
    }
    m_Client = std::move(fd);
    m_Peer = address;
    // Telnet state from an earlier connection must not leak into this one; m_LineBaud is kept on
    // purpose.
    m_Telnet.Reset();
    emu.Note("program connected");
}

void CEmuTcpTransport::_Read(CReaderEmu& emu, CReaderEmu::Clock::time_point now)
{
    uint8_t buf[1024];
    // Reads until EAGAIN, draining everything the socket has buffered in this pass.
    for (;;) {
        const ssize_t n = ::read(m_Client.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // Zero is end of stream; any other error lands here too. Queued output is discarded so the
        // next program does not get answers meant for this one.
        if (n <= 0) {
            m_Client.close();
            emu.DiscardOutput();
            emu.Note("program disconnected");
            return;
        }
        std::vector<uint8_t> data;
        std::vector<unsigned> bauds;
        // Splits Telnet commands from payload; `bauds` receives each rate the program requested.
        m_Telnet.Feed(buf, static_cast<std::size_t>(n), data, bauds);
        for (unsigned baud : bauds) {
            m_LineBaud = baud;
            emu.NoteTelnetBaud(baud);
            const std::vector<uint8_t> reply = CTelnetFilter::BaudReply(baud);
            // The rate reply bypasses the emulator's output queue, and a failed write is ignored.
            WriteAll(m_Client.get(), reply.data(), reply.size(), kWriteTimeoutMs);
        }
        // All payload of one read is tagged with the rate after the last request in it. An empty
        // `data` is harmless, since Input returns at once on zero length.
        emu.Input(data.data(), data.size(), m_LineBaud, now);
    }
}

bool CEmuTcpTransport::Write(const std::vector<uint8_t>& chunk)
{
    if (m_Client.get() < 0)
        return false;
    const std::vector<uint8_t> wire = CTelnetFilter::Escape(chunk);
    return WriteAll(m_Client.get(), wire.data(), wire.size(), kWriteTimeoutMs);
}

void CEmuTcpTransport::HangUp()
{
    if (m_Client.get() >= 0)
        ::shutdown(m_Client.get(), SHUT_RDWR);
    m_Client.close();
}

} // namespace emu
