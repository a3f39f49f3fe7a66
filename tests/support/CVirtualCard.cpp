#include "CVirtualCard.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// vpcd's one-byte messages; only "get ATR" expects an answer.
constexpr uint8_t kCtrlGetAtr = 0x04;

/// Waits for `fd` or the wake-up descriptor; false when woken or on error.
bool _WaitReadable(int fd, int wake)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
}

bool _ReadExact(int fd, int wake, uint8_t* data, std::size_t count)
{
    while (count > 0) {
        if (!_WaitReadable(fd, wake))
            return false;
        const ssize_t n = ::recv(fd, data, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool _Send(int fd, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame{static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

} // namespace

const std::vector<uint8_t> CVirtualCard::kClassic1kAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                                                          0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00,
                                                          0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

CVirtualCard::CVirtualCard(std::vector<uint8_t> atr, std::vector<uint8_t> apduAnswer)
    : m_Atr(std::move(atr)), m_ApduAnswer(std::move(apduAnswer))
{
}

CVirtualCard::~CVirtualCard()
{
    Remove();
}

void CVirtualCard::Insert(CFileHandle socket)
{
    Remove();
    m_Socket = std::move(socket);
    m_Wake.reset(::eventfd(0, EFD_CLOEXEC));
    m_bDropped = false;
    m_Thread = std::thread(&CVirtualCard::_Serve, this, m_Socket.get(), m_Wake.get());
}

void CVirtualCard::Remove()
{
    if (m_Thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_Wake.get(), &one, sizeof(one));
        m_Thread.join();
    }
    m_Socket.close();
    m_Wake.close();
}

void CVirtualCard::_Serve(int fd, int wake)
{
    for (;;) {
        // vpcd writes a message's length and its body apart; acknowledged at once, the body is not
        // held back by vpcd's Nagle algorithm for a delayed acknowledgement (about 40 ms each time).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        uint8_t header[2];
        if (!_ReadExact(fd, wake, header, sizeof(header)))
            break;
        std::vector<uint8_t> payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        if (!_ReadExact(fd, wake, payload.data(), payload.size()) || !_Answer(fd, payload))
            break;
    }
    // Not woken by Remove: vpcd closed the connection or sent something unreadable.
    pollfd woken{wake, POLLIN, 0};
    m_bDropped = ::poll(&woken, 1, 0) <= 0;
}

bool CVirtualCard::_Answer(int fd, const std::vector<uint8_t>& payload)
{
    if (payload.size() == 1)
        return payload[0] != kCtrlGetAtr || _Send(fd, m_Atr);
    if (payload.empty())
        return true;
    ++m_nApdus;
    return _Send(fd, m_ApduAnswer);
}
