#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CReaderEmu.h"

namespace emu {

/// How the program reaches the emulated reader: a pseudo-terminal or a converter's TCP line;
/// or how the card behind a PC/SC reader reaches vpcd.
class CEmuTransport {
public:
    virtual ~CEmuTransport() = default;

    /// The pseudo-terminal's path, or the TCP port number.
    virtual std::string Address() const = 0;
    /// Adds the descriptors to wait on; lowers `timeoutMs` when it must look again by itself.
    virtual void Prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
    /// Handles what poll reported for the descriptors this transport added from index `first`.
    virtual void Process(const std::vector<pollfd>& fds, std::size_t first, CReaderEmu& emu,
                         CReaderEmu::Clock::time_point now) = 0;
    /// Writes one chunk; false when nobody listens, and the chunk is lost as on a real line.
    virtual bool Write(const std::vector<uint8_t>& chunk) = 0;
    /// Drops the program's connection as an unplugged reader would.
    virtual void HangUp() = 0;
    /// Called on every pass of the loop: a transport whose connection is the card itself
    /// connects and disconnects with the card on the reader.
    virtual void Follow(CReaderEmu& /*emu*/, CReaderEmu::Clock::time_point /*now*/) {}
    /// The address of the connected program, as a converter reports who holds its line; empty
    /// when nobody is connected or the transport has no addresses.
    virtual std::string Peer() const { return {}; }
    /// A converter line held by another host refuses connections; an empty host frees it again.
    virtual void SetHeldBy(const std::string& /*host*/) {}
};

/// How long a transport waits for room to write before it gives up on the answer: a program that
/// stops reading cannot stop the emulator.
inline constexpr int kWriteTimeoutMs = 200;

/// Writes all of `data` to a non-blocking descriptor, waiting up to `timeoutMs` for room.
bool WriteAll(int fd, const uint8_t* data, std::size_t len, int timeoutMs);

} // namespace emu
