#pragma once

#include "CEmuTransport.h"
#include "core/CFileHandle.h"

namespace emu {

/// A new pseudo-terminal: the program opens the slave path like a USB reader's device node.
class CEmuPtyTransport : public CEmuTransport {
public:
    /// Opens the pseudo-terminal with its line at `baud`; throws std::runtime_error.
    explicit CEmuPtyTransport(unsigned baud);
    /// Serves a pseudo-terminal someone else made (a test's emulated device node), working on a
    /// copy of its master; throws std::runtime_error.
    CEmuPtyTransport(unsigned baud, int master);

    std::string Address() const override { return m_Path; }
    void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
    void Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                 CReaderEmu::Clock::time_point now) override;
    bool Write(const std::vector<uint8_t>& chunk) override;
    /// Closes the master (the program sees a hang-up) and opens a fresh pseudo-terminal. A line
    /// served for someone else cannot be replaced: throws std::runtime_error.
    void HangUp() override;

private:
    void _Open();
    void _Adopt(CFileHandle master);

    // While no one has the slave open the master reports a hang-up at once, so it cannot be
    // waited on; it is looked at again after this long.
    static constexpr int kPeerCheckMs = 50;

    unsigned m_Baud;
    CFileHandle m_Master;
    std::string m_Path;
    bool m_Peer = false;
    bool m_Waiting = false;
    bool m_Adopted = false;
};

} // namespace emu
