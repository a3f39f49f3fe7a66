#pragma once

#include <sys/socket.h>

#include <chrono>

#include "CEmuTransport.h"
#include "core/CFileHandle.h"

namespace emu {

/// The card of a PC/SC reader as vpcd (pcscd's virtual reader driver) sees it: a TCP client of
/// vpcd's slot port. Connecting puts the card on the reader, closing the socket takes it away,
/// so the link follows the card the emulator holds: a new card closes the old link and opens
/// another one.
class CEmuVpcdTransport : public CEmuTransport {
public:
    /// After a card leaves, the next one connects no sooner than this. vpcd notices a closed
    /// link only when pcscd next asks for the ATR (about every 0.44 s); a card connecting at
    /// once could take the old one's place without pcscd ever seeing the reader empty.
    static constexpr std::chrono::milliseconds kAbsentGap{1000};
    /// How often a card tries again while vpcd does not take its connection.
    static constexpr std::chrono::milliseconds kRetry{200};

    /// Takes "HOST:PORT" or "[IPV6]:PORT" and resolves the host once; throws
    /// std::invalid_argument on a malformed address or a host that does not resolve.
    explicit CEmuVpcdTransport(const std::string& address);

    /// The address as given.
    std::string Address() const override { return m_Address; }
    void Follow(CReaderEmu& emu, CReaderEmu::Clock::time_point now) override;
    void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
    void Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                 CReaderEmu::Clock::time_point now) override;
    bool Write(const std::vector<uint8_t>& chunk) override;
    /// Closes the link; the card, still on the reader, comes back after kAbsentGap.
    void HangUp() override;

private:
    enum class State { Idle, Connecting, Connected };

    void _Connect(CReaderEmu& emu, CReaderEmu::Clock::time_point now);
    void _Connected(CReaderEmu& emu);
    void _Failed(CReaderEmu& emu, int error, CReaderEmu::Clock::time_point now);
    void _Read(CReaderEmu& emu, CReaderEmu::Clock::time_point now);
    void _Close();

    std::string m_Address;
    sockaddr_storage m_Peer{};
    socklen_t m_PeerLen = 0;

    CFileHandle m_Sock;
    State m_State = State::Idle;
    unsigned m_Card = 0;        ///< CardInField of the card the link is for
    CReaderEmu::Clock::time_point m_NextTry{};
    bool m_Waiting = false;     ///< a card waits for m_NextTry
    bool m_Complained = false;  ///< the failure to reach vpcd is logged once per card
};

} // namespace emu
