#pragma once

#include <cstddef>
#include <vector>

/// Separates the data bytes of a Telnet NVT stream from its commands and subnegotiations.
/// The state carries over between calls, so a command split across two reads is still recognised.
class CTelnetFilter {
public:
    void Reset();
    /// Appends the data bytes of `in` to `out`; returns how many were appended.
    std::size_t Filter(unsigned char const* in, std::size_t n, std::vector<unsigned char>& out);

private:
    bool m_bIacSeen = false;
    bool m_bInSubnegotiation = false;
};
