#pragma once

#include "CEmuTransport.h"
#include "CTelnetFilter.h"
#include "core/CFileHandle.h"

namespace emu {

/// A converter line in server mode: a TCP port speaking Telnet with RFC 2217.
/// One program at a time; a second connection is closed at once, as a busy line would be.
class CEmuTcpTransport : public CEmuTransport {
public:
    /// Listens on `address`:`port` (0 picks a free port), an IPv4 address in dotted form; the
    /// socket belongs to the network namespace of the calling thread. Throws std::runtime_error.
    explicit CEmuTcpTransport(uint16_t port, const std::string& address = "127.0.0.1");

    std::string Address() const override { return std::to_string(m_Port); }
    void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
    void Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                 CReaderEmu::Clock::time_point now) override;
    bool Write(const std::vector<uint8_t>& chunk) override;
    /// Closes the program's connection; the port keeps listening.
    void HangUp() override;
    std::string Peer() const override { return m_Client.get() >= 0 ? m_Peer : std::string(); }
    void SetHeldBy(const std::string& host) override { m_HeldBy = host; }

private:
    void _Accept(CReaderEmu& emu);
    void _Read(CReaderEmu& emu, CReaderEmu::Clock::time_point now);

    CFileHandle m_Listen;
    CFileHandle m_Client;
    std::string m_Peer;
    std::string m_HeldBy;
    CTelnetFilter m_Telnet;
    uint16_t m_Port = 0;
    // The converter keeps the last rate it was given, also across connections; 0 until then,
    // which means the line runs at whatever rate the reader uses.
    unsigned m_LineBaud = 0;
};

} // namespace emu
