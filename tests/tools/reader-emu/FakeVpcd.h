#pragma once

// vpcd's side of the card link, played by the tests: a listener on 127.0.0.1 at a port the
// kernel picks, taking one card connection at a time and speaking the two-byte length framing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CFileHandle.h"

class FakeVpcd {
public:
    using Bytes = std::vector<uint8_t>;

    /// Listens on 127.0.0.1; `port` 0 lets the kernel choose.
    explicit FakeVpcd(uint16_t port = 0)
    {
        m_Listen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(m_Listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_Listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(m_Listen.get(), 4) != 0 ||
            ::getsockname(m_Listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            m_Listen.close();
            return;
        }
        m_Port = ntohs(addr.sin_port);
    }

    bool Listening() const { return m_Listen.get() >= 0; }
    uint16_t Port() const { return m_Port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_Port); }

    /// Takes the card's connection (the card is inserted); false when none came in time.
    bool Accept(int waitMs)
    {
        pollfd p{m_Listen.get(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return false;
        m_Card.reset(::accept4(m_Listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        m_Buffer.clear();
        m_Closed = false;
        return m_Card.get() >= 0;
    }

    /// Waits until the card closes its connection (the card is removed).
    bool WaitClosed(int waitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (_Fill(end)) {
        }
        return m_Closed;
    }

    /// Closes the card's connection from vpcd's side, as when pcscd stops.
    void Disconnect()
    {
        m_Card.close();
        m_Buffer.clear();
    }

    void Send(const Bytes& payload)
    {
        Bytes wire{static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
        wire.insert(wire.end(), payload.begin(), payload.end());
        if (::send(m_Card.get(), wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
            m_Closed = true;
    }

    /// The next framed message from the card; nothing when none came in time or the card left.
    std::optional<Bytes> Receive(int waitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (m_Buffer.size() >= 2) {
                const std::size_t len = static_cast<std::size_t>(m_Buffer[0]) << 8 | m_Buffer[1];
                if (m_Buffer.size() >= 2 + len) {
                    Bytes message(m_Buffer.begin() + 2, m_Buffer.begin() + 2 + static_cast<std::ptrdiff_t>(len));
                    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + 2 + static_cast<std::ptrdiff_t>(len));
                    return message;
                }
            }
            if (!_Fill(end))
                return std::nullopt;
        }
    }

    /// Bytes that came after the last whole message, waiting up to `waitMs` for `want` of them.
    Bytes Raw(std::size_t want, int waitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (m_Buffer.size() < want && _Fill(end)) {
        }
        Bytes all;
        all.swap(m_Buffer);
        return all;
    }

    bool Closed() const { return m_Closed; }

private:
    // Reads what is there by `end`; false on timeout or end of stream.
    bool _Fill(std::chrono::steady_clock::time_point end)
    {
        if (m_Card.get() < 0 || m_Closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{m_Card.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        uint8_t buf[512];
        const ssize_t n = ::read(m_Card.get(), buf, sizeof(buf));
        if (n <= 0) {
            m_Closed = true;
            return false;
        }
        m_Buffer.insert(m_Buffer.end(), buf, buf + n);
        return true;
    }

    CFileHandle m_Listen;
    CFileHandle m_Card;
    uint16_t m_Port = 0;
    Bytes m_Buffer;
    bool m_Closed = false;
};
