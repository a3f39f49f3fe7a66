#include "CLoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds port 0, so the kernel assigns a free port, and reads that port back with getsockname; a
// failed socket, bind or lookup throws.
int _BindLoopback(unsigned short* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    *port = ntohs(a.sin_port);
    return fd;
}

} // namespace

CLoopbackServer::CLoopbackServer()
{
    m_nListen = _BindLoopback(&m_nPort);
    if (::listen(m_nListen, 1) != 0)
        throw std::runtime_error("cannot listen on loopback");
}

CLoopbackServer::~CLoopbackServer()
{
    CloseClient();
    ::close(m_nListen);
}

std::string CLoopbackServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

bool CLoopbackServer::Accept(int limitMs)
{
    pollfd p{m_nListen, POLLIN, 0};
    // A timeout returns 0 and an error returns -1; both mean no client came.
    if (::poll(&p, 1, limitMs) <= 0)
        return false;
    m_nClient = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_nClient >= 0;
}

std::vector<unsigned char> CLoopbackServer::Read(std::size_t count, int limitMs)
{
    std::vector<unsigned char> out;
    // One deadline covers the whole read: with limitMs 5000 and 3000 ms already spent, the next
    // poll waits at most 2000 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{m_nClient, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        unsigned char buf[4096];
        // Asks only for the bytes still missing, so later bytes stay queued for the next call; a
        // zero return means the peer closed, and the loop ends with what came so far.
        const ssize_t n = ::read(m_nClient, buf, std::min(sizeof(buf), count - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool CLoopbackServer::WaitClosed(int limitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{m_nClient, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        unsigned char buf[4096];
        // Zero is the client's orderly close and a negative result also counts as closed; any data
        // read is discarded and the wait goes on.
        if (::read(m_nClient, buf, sizeof(buf)) <= 0)
            return true;
    }
}

void CLoopbackServer::Write(const std::vector<unsigned char>& bytes)
{
    // MSG_NOSIGNAL makes sending to a closed peer an error rather than SIGPIPE; a short send
    // throws too.
    if (::send(m_nClient, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("loopback send failed");
}

void CLoopbackServer::CloseClient()
{
    if (m_nClient != -1)
        ::close(m_nClient);
    m_nClient = -1;
}

void CLoopbackServer::ResetClient()
{
    // Linger on with a zero timeout makes close send RST and drop unsent data.
    const linger abort{1, 0};
    ::setsockopt(m_nClient, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    CloseClient();
}

unsigned short CLoopbackServer::UnusedPort()
{
    unsigned short port = 0;
    ::close(_BindLoopback(&port));
    return port;
}
