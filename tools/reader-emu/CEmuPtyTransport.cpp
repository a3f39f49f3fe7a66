#include "CEmuPtyTransport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "PtyTermios.h"

namespace emu {

CEmuPtyTransport::CEmuPtyTransport(unsigned baud) : m_Baud(baud)
{
    _Open();
}

CEmuPtyTransport::CEmuPtyTransport(unsigned baud, int master) : m_Baud(baud), m_Adopted(true)
{
    CFileHandle copy(::fcntl(master, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0)
        throw std::runtime_error(std::string("cannot copy the pseudo-terminal's master: ") + std::strerror(errno));
    const int flags = ::fcntl(copy.get(), F_GETFL);
    if (flags < 0 || ::fcntl(copy.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make the pseudo-terminal non-blocking: ") + std::strerror(errno));
    _Adopt(std::move(copy));
}

void CEmuPtyTransport::_Open()
{
    CFileHandle master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    _Adopt(std::move(master));
}

void CEmuPtyTransport::_Adopt(CFileHandle master)
{
    char path[128];
    if (::ptsname_r(master.get(), path, sizeof(path)) != 0)
        throw std::runtime_error(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
    PtySetRaw(master.get(), m_Baud);
    m_Master = std::move(master);
    m_Path = path;
    m_Peer = false;
}

void CEmuPtyTransport::Prepare(std::vector<pollfd>& fds, int& timeoutMs)
{
    pollfd p{m_Master.get(), POLLIN, 0};
    ::poll(&p, 1, 0);
    const bool wasPeer = m_Peer;
    // Bytes the program wrote just before closing are read first: after the reset below they
    // would be taken at the power-up rate rather than the rate they were sent at.
    m_Peer = (p.revents & POLLHUP) == 0 || (wasPeer && (p.revents & POLLIN));
    // The line keeps the settings of whoever used it last; echo left on would send the
    // reader's first words straight back to it before the next program configures the line.
    if (wasPeer && !m_Peer)
        PtySetRaw(m_Master.get(), m_Baud);
    m_Waiting = m_Peer || (p.revents & POLLIN);
    if (m_Waiting)
        fds.push_back({m_Master.get(), POLLIN, 0});
    else if (timeoutMs < 0 || timeoutMs > kPeerCheckMs)
        timeoutMs = kPeerCheckMs;
}

void CEmuPtyTransport::Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                               CReaderEmu::Clock::time_point now)
{
    if (!m_Waiting || first >= fds.size() || !(fds[first].revents & POLLIN))
        return;
    uint8_t buf[1024];
    for (;;) {
        const ssize_t n = ::read(m_Master.get(), buf, sizeof(buf));
        if (n > 0) {
            emu.Input(buf, static_cast<std::size_t>(n), PtyLineRate(m_Master.get()), now);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO && m_Peer) {
            m_Peer = false;
            PtySetRaw(m_Master.get(), m_Baud);
        }
        return;
    }
}

bool CEmuPtyTransport::Write(const std::vector<uint8_t>& chunk)
{
    // The program may have opened the line since the loop last looked.
    if (!m_Peer) {
        pollfd p{m_Master.get(), POLLIN, 0};
        ::poll(&p, 1, 0);
        m_Peer = (p.revents & POLLHUP) == 0;
    }
    if (!m_Peer)
        return false;
    return WriteAll(m_Master.get(), chunk.data(), chunk.size(), kWriteTimeoutMs);
}

void CEmuPtyTransport::HangUp()
{
    // Whoever made the line owns its slave's name; a fresh pseudo-terminal would be one the
    // program never opens.
    if (m_Adopted)
        throw std::runtime_error("this pseudo-terminal belongs to someone else: unplug its device instead");
    m_Master.close();
    _Open();
}

} // namespace emu
