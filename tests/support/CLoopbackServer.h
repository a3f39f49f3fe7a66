#pragma once

#include <string>
#include <vector>

/// A TCP server on 127.0.0.1 with a port the kernel chose, standing in for a network converter.
class CLoopbackServer {
public:
    CLoopbackServer();
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    unsigned short Port() const { return m_nPort; }
    /// "127.0.0.1:<port>", the port name a converter line would have.
    std::string Address() const;
    /// Accepts one client; false when none came within `limitMs`.
    bool Accept(int limitMs = 5000);
    /// Reads until `count` bytes came or `limitMs` passed.
    std::vector<unsigned char> Read(std::size_t count, int limitMs = 5000);
    void Write(const std::vector<unsigned char>& bytes);
    /// Waits until the client closes its end, dropping whatever it still sends; false when it has
    /// not after `limitMs`.
    bool WaitClosed(int limitMs = 5000);
    void CloseClient();
    /// Closes the client connection with a reset instead of an orderly close.
    void ResetClient();

    /// A loopback port on which nobody listens.
    static unsigned short UnusedPort();

private:
    int m_nListen = -1;
    int m_nClient = -1;
    unsigned short m_nPort = 0;
};
